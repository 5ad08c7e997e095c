// The site survey, mesh parameters, VHT capabilities, radio switching and the signal LEDs, run by the
// real rc in the sandbox. No radio exists here: iw and iwlist are recording stand-ins, the kernel has
// no nl80211 to answer, radio ports are veth interfaces, LEDs and GPIO pins are plain files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

using argv_t = std::vector<std::string>;

// The mesh test compares the recorded iw commands with this list by position, so order, spelling
// and count all matter. It holds 28 names, and that test hard-codes 28 as the block size per
// interface as well as indexes such as 6 (mesh_ttl), 19 (mesh_rssi_threshold) and 22
// (mesh_power_mode). Adding or moving a name means changing those numbers too.
const char *const mesh_order[] = {
    "mesh_fwding", "mesh_retry_timeout", "mesh_confirm_timeout", "mesh_holding_timeout", "mesh_max_peer_links",
    "mesh_max_retries", "mesh_ttl", "mesh_element_ttl", "mesh_auto_open_plinks", "mesh_hwmp_max_preq_retries",
    "mesh_path_refresh_time", "mesh_min_discovery_timeout", "mesh_hwmp_active_path_timeout",
    "mesh_hwmp_preq_min_interval", "mesh_hwmp_net_diameter_traversal_time", "mesh_hwmp_rootmode",
    "mesh_hwmp_rann_interval", "mesh_gate_announcements", "mesh_sync_offset_max_neighor", "mesh_rssi_threshold",
    "mesh_hwmp_active_path_to_root_timeout", "mesh_hwmp_confirmation_interval", "mesh_power_mode",
    "mesh_awake_window", "mesh_plink_timeout", "mesh_nolearn", "mesh_connected_to_gate", "mesh_connected_to_as"};

TEST(SiteSurvey, NoNetworksGiveAnAllZeroTableReplacedWhole) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/iw");
  ASSERT_EQ(sb.add_port("wlan0"), 0);
  sb.nvram_set("wifi_display", "wlan0");
  // A link left at the table's name by someone else is replaced, never written through.
  sb.write_file("/tmp/victim", "keep");
  // The table's path now resolves to the victim file. Writing through the link would destroy
  // "keep", while replacing the name leaves it intact, which the checks after the run tell apart.
  sb.sh("ln -s /tmp/victim /tmp/site_survey");
  RunResult r = sb.rc({"site_survey", "main"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.commands_of("iw"), (std::vector<argv_t>{{"iw", "dev", "wlan0", "scan"}}));
  // %F reports a regular file only if the link itself is gone, so the type, the fixed size and the
  // mode are checked in one string.
  EXPECT_EQ(stat_of(sb, "/tmp/site_survey", "%F %s %a"), "regular file 63488 644");
  // Deleting every NUL byte and counting what is left gives 0 only when the whole table is zero.
  EXPECT_EQ(q(sb, "tr -d '\\000' < /tmp/site_survey | wc -c"), "0");
  EXPECT_EQ(sb.read_file("/tmp/victim"), "keep");
  EXPECT_EQ(r.err.find("SSID["), std::string::npos);

  // An interface named on the command line is scanned instead; a name that is no interface is refused.
  sb.rc({"site_survey", "main", "wlan1"});
  EXPECT_EQ(sb.commands_of("iw").back(), (argv_t{"iw", "dev", "wlan1", "scan"}));
  // The name has slashes, dots and a space. It must be rejected before iw is started, so the
  // command count below stays at the two earlier scans.
  r = sb.rc({"site_survey", "main", "../../etc/x y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("usage"), std::string::npos);
  EXPECT_EQ(sb.commands_of("iw").size(), 2u);
}

TEST(SiteSurvey, LegacyRadioWithoutResultsWritesTheEmptyTable) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/iwlist");
  sb.add_standin("/usr/sbin/iw");
  sb.set_env("RC_BOARD_NOMAC80211", "wlan0");
  sb.nvram_set("wifi_display", "wlan0");
  RunResult r = sb.rc({"site_survey", "main", "wlan1"});
  EXPECT_EQ(r.status, 0);
  // The legacy path always scans the displayed radio.
  EXPECT_EQ(sb.commands_of("iwlist"), (std::vector<argv_t>{{"iwlist", "wlan0", "scan"}}));
  EXPECT_TRUE(sb.commands_of("iw").empty());
  // A scan without results is reported on stderr yet still exits with 0, and the full-size zero
  // table is written all the same.
  EXPECT_NE(r.err.find("unable to get scan results"), std::string::npos);
  EXPECT_EQ(stat_of(sb, "/tmp/site_survey", "%s"), "63488");
  EXPECT_EQ(q(sb, "tr -d '\\000' < /tmp/site_survey | wc -c"), "0");
}

TEST(SiteSurvey, WithoutAnyInterfacePrintsUsage) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/iw");
  // Neither wifi_display nor an argument names an interface, so there is nothing to scan and no
  // tool may be run.
  RunResult r = sb.rc({"site_survey", "main"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("usage"), std::string::npos);
  EXPECT_TRUE(sb.commands().empty());
}

TEST(MeshParams, EveryEnabledMeshInterfaceGetsTheTableInOrder) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/iw");
  sb.set_env("RC_BOARD_RADIOS", "2");
  // Five candidates, two of which qualify: wlan0 and wlan0.1 are in mesh mode, wlan0.2 is
  // disabled, wlan0.3 is an access point, and wlan1 is in mesh mode but its network is disabled.
  sb.nvram_set_all({{"wlan0_mode", "mesh"}, {"wlan0_mesh_ttl", "9"}, {"wlan0_mesh_power_mode", "deep sleep; reboot"},
                    {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"}, {"wlan0.1_mode", "mesh"}, {"wlan0.2_mode", "disabled"},
                    {"wlan0.3_mode", "ap"}, {"wlan1_mode", "mesh"}, {"wlan1_net_mode", "disabled"}});
  RunResult r = sb.rc({"mesh_params", "main"});
  EXPECT_EQ(r.status, 0);
  std::vector<argv_t> cmds = sb.commands_of("iw");
  // Two interfaces times 28 parameters. This is an ASSERT because the loop and the fixed indexes
  // below would read past the end of a shorter list.
  ASSERT_EQ(cmds.size(), 56u);
  for (size_t i = 0; i < 56; i++) {
    // Commands come in one block per interface. For example, i = 30 falls in the wlan0.1 block,
    // and 30 % 28 = 2 selects mesh_confirm_timeout.
    const char *dev = i < 28 ? "wlan0" : "wlan0.1";
    const char *p = mesh_order[i % 28];
    ASSERT_EQ(cmds[i].size(), 7u);
    EXPECT_EQ(cmds[i][1], "dev");
    EXPECT_EQ(cmds[i][2], dev);
    EXPECT_EQ(cmds[i][4], "mesh_param");
    EXPECT_EQ(cmds[i][5], p) << i;
  }
  EXPECT_EQ(cmds[6][6], "9");
  EXPECT_EQ(cmds[22][6], "deep sleep; reboot");  // one argument, never a shell line
  // Entry 34 is mesh_ttl for wlan0.1, which has no value set: it gets the default 5, not the 9
  // configured for wlan0.
  EXPECT_EQ(cmds[28 + 6][6], "5");
  EXPECT_EQ(cmds[28 + 19][6], "-80");
}

TEST(VhtCaps, PrintsTheDriverWordsForTheSetWidth) {
  Sandbox sb;
  sb.set_env("RC_BOARD_WIFI", "wlan0:5ghz,ht,vht,vht_capa=0x338001f6");
  sb.nvram_set("wlan0_channelbw", "160");
  RunResult r = sb.rc({"vhtcaps", "main", "wlan0"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("vhtcaps: caps = ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("[VHT160]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[SHORT-GI-160]"), std::string::npos) << r.out;
  // Only the short guard interval setting changes between the two runs, and it must remove the
  // flags for every width, not just the 160 one.
  sb.nvram_set("wlan0_shortgi", "0");
  r = sb.rc({"vhtcaps", "main", "wlan0"});
  EXPECT_EQ(r.out.find("SHORT-GI"), std::string::npos) << r.out;
  r = sb.rc({"vhtcaps", "main"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("usage"), std::string::npos);
}

TEST(RadioSwitch, OffTakesEveryInterfaceDownAndOnLeavesDisabledOnesDown) {
  Sandbox sb;
  sb.set_env("RC_BOARD_RADIOS", "2");
  for (const char *p : {"wlan0", "wlan0.1", "wlan0.2", "wlan1"}) {
    ASSERT_EQ(sb.add_port(p), 0);
    sb.sh(std::string("ip link set ") + p + " up");
  }
  sb.nvram_set_all({{"wlan0_vifs", "wlan0.1 wlan0.2 eth0"}, {"wlan0.2_net_mode", "disabled"}});
  // The numbered service acts on radio 0 and its virtual interfaces only, so wlan1 must still be
  // up afterwards.
  sb.rc({"radio_off_0", "start"});
  EXPECT_EQ(link_up(sb, "wlan0"), "false");
  EXPECT_EQ(link_up(sb, "wlan0.1"), "false");
  EXPECT_EQ(link_up(sb, "wlan0.2"), "false");
  EXPECT_EQ(link_up(sb, "wlan1"), "true");
  sb.rc({"radio_off", "start"});
  EXPECT_EQ(link_up(sb, "wlan1"), "false");
  sb.rc({"radio_on", "start"});
  EXPECT_EQ(link_up(sb, "wlan0"), "true");
  EXPECT_EQ(link_up(sb, "wlan0.1"), "true");
  // Its own net_mode is disabled, so radio_on skips it even though its parent radio comes up.
  EXPECT_EQ(link_up(sb, "wlan0.2"), "false");
  EXPECT_EQ(link_up(sb, "wlan1"), "true");
  // A disabled radio stays off.
  sb.nvram_set("wlan1_net_mode", "disabled");
  // wlan1 is still up from the previous step. It has to be taken down first, or the check after
  // radio_on_1 would prove nothing.
  sb.rc({"radio_off_1", "start"});
  sb.rc({"radio_on_1", "start"});
  EXPECT_EQ(link_up(sb, "wlan1"), "false");
  EXPECT_TRUE(sb.logged("wireless: radio wlan0 off"));
}

TEST(SignalLeds, SecurityLedsShowSecuredAccessPoints) {
  // led17 follows the first radio and led18 the second. The expected brightness is "0" when that
  // radio has a secured access point and "1" otherwise. The virtual interface case sets no mode
  // and still counts as an access point.
  struct tcase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> nv;
    const char *led17, *led18;
  } cases[] = {
      {"open access points", {{"wlan0_mode", "ap"}, {"wlan1_mode", "ap"}}, "1", "1"},
      {"psk2 on the first radio", {{"wlan0_mode", "ap"}, {"wlan0_akm", "psk2 psk3"}}, "0", "1"},
      {"wep on the second", {{"wlan1_mode", "wdsap"}, {"wlan1_akm", "wep"}}, "1", "0"},
      {"a word that only contains psk", {{"wlan0_mode", "ap"}, {"wlan0_akm", "nopsk"}}, "1", "1"},
      {"a station is not an access point", {{"wlan0_mode", "sta"}, {"wlan0_akm", "psk2"}}, "1", "1"},
      {"a secured virtual interface", {{"wlan1_vifs", "wlan1.1"}, {"wlan1.1_akm", "owe"}}, "1", "0"},
      {"a disabled radio", {{"wlan0_mode", "ap"}, {"wlan0_akm", "psk2"}, {"wlan0_net_mode", "disabled"}}, "1", "1"},
  };
  for (const tcase &c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each case keeps the nvram values of one from leaking into the next.
    Sandbox sb;
    sb.set_env("RC_BOARD_RADIOS", "2");
    sb.set_env("RC_BOARD_LEDDIR", "/tmp/leds");
    // The "x" is neither expected value, so a match proves that the service wrote both files.
    for (const char *led : {"led17", "led18"}) sb.write_file(std::string("/tmp/leds/") + led + "/brightness", "x");
    sb.nvram_set_all(c.nv);
    sb.rc({"ses_led_control", "start"});
    EXPECT_EQ(sb.read_file("/tmp/leds/led17/brightness"), c.led17);
    EXPECT_EQ(sb.read_file("/tmp/leds/led18/brightness"), c.led18);
  }
}

// Lays out a GPIO directory from plain files. Writing to a plain export file creates nothing, so
// the gpio5 entries are made beforehand. Their starting contents, "in" and "x", differ from what
// the tests expect, so a match shows that the helper wrote them.
struct GpioBoard {
  Sandbox sb;
  GpioBoard() {
    sb.set_env("RC_BOARD_GPIODIR", "/tmp/gpio");
    sb.write_file("/tmp/gpio/export", "");
    sb.write_file("/tmp/gpio/gpio5/direction", "in");
    sb.write_file("/tmp/gpio/gpio5/value", "x");
  }
};

TEST(SignalLeds, LedtrackingBlinksByTheTestSnr) {
  GpioBoard b;
  // snr_max 60 gives snr_min 10; snr 59 is below the range's top: the LED toggles every 71 ms.
  ASSERT_GT(b.sb.spawn("exec /sbin/rc ledtracking main wlan0 5 1 60 59 2>/tmp/lt.err"), 0);
  EXPECT_TRUE(wait_until([&] {
    std::string err = b.sb.read_file("/tmp/lt.err");
    // Waiting for both lines with their newlines ensures that a full on and off cycle is in the
    // file before its beginning is compared.
    return err.find("5,1\n") != std::string::npos && err.find("5,0\n") != std::string::npos;
  }, 30));
  std::string err = b.sb.read_file("/tmp/lt.err");
  // Only the beginning is compared, since the helper goes on appending. The first write uses the
  // given polarity 1, the next its opposite.
  EXPECT_EQ(err.rfind("use testsnr 59\nelse\n5,1\nelse\n5,0\n", 0), 0u) << err;
  EXPECT_EQ(b.sb.read_file("/tmp/gpio/gpio5/direction"), "out");

  // At the top of the range the LED holds the polarity.
  GpioBoard top;
  ASSERT_GT(top.sb.spawn("exec /sbin/rc ledtracking main wlan0 5 0 60 60 2>/tmp/lt.err"), 0);
  const std::string held = "snr >= snr_max - snr_min\n5,0\n";
  // Two identical reports back to back, with no "5,1" in between, show that the LED is held and
  // not toggled.
  EXPECT_TRUE(wait_until([&] { return top.sb.read_file("/tmp/lt.err").find(held + held) != std::string::npos; }, 30));
  EXPECT_EQ(top.sb.read_file("/tmp/gpio/gpio5/value"), "0");
}

TEST(SignalLeds, HelpersCheckTheirArguments) {
  Sandbox sb;
  // Each helper is tried with an argument missing and with a malformed number. "6x" shows that
  // trailing characters after digits are refused too.
  struct tcase {
    argv_t args;
    const char *usage;
  } cases[] = {
      {{"beep", "main", "wlan0", "5"}, "beep <interface> <gpio> <polarity>\n"},
      {{"beep", "main", "wlan0", "five", "1"}, "beep <interface> <gpio> <polarity>\n"},
      {{"ledtracking", "main", "wlan0", "5", "1"}, "ledtracking <interfacex> <gpio> <polarity> <snr-max>\n"},
      {{"ledtracking", "main", "wlan0", "5", "1", "6x"}, "ledtracking <interfacex> <gpio> <polarity> <snr-max>\n"},
  };
  for (const tcase &c : cases) {
    RunResult r = sb.rc(c.args);
    EXPECT_EQ(r.status, 1);
    // The comparison is exact, so nothing but the usage line may reach stderr.
    EXPECT_EQ(r.err, c.usage);
  }
  // Without an associated station beep waits for one.
  ASSERT_GT(sb.spawn("exec /sbin/rc beep main wlan0 5 1 2>/tmp/beep.err"), 0);
  // Equality holds only while the message has been printed once; a second round would append to
  // the file.
  EXPECT_TRUE(wait_until([&] { return sb.read_file("/tmp/beep.err") == "not associated, wait 5 seconds\n"; }, 30));
}

}  // namespace

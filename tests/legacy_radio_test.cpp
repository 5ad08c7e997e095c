// A radio outside nl80211, configured by the real rc in the sandbox with recording stand-ins for
// wlanconfig, iwpriv, iwconfig, ifconfig and the authenticators, fed hostile settings. The kernel here
// has no such radio; what is checked is the commands and files rc makes for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

using argv_t = std::vector<std::string>;

// Compares whole arguments, not parts of them: "wlan0.1" is found only where it stands as an
// argument of its own, not inside a path such as /tmp/wlan0.1_hostap.conf.
bool mentions(const std::vector<argv_t> &cmds, const std::string &word) {
  for (const argv_t &c : cmds)
    for (const std::string &a : c)
      if (a == word) return true;
  return false;
}

// Matches one complete command, program name first, with each argument equal and in the same
// place. An extra or missing argument makes it a different command.
bool has(const std::vector<argv_t> &cmds, const argv_t &want) {
  return std::find(cmds.begin(), cmds.end(), want) != cmds.end();
}

// A sandbox prepared for one radio, wlan0, named in RC_BOARD_NOMAC80211, with the tools rc calls
// replaced before rc can run. The constructor stores only the shared LAN and WAN settings; a test
// adds its wireless settings to sb and then runs configurewifi itself.
struct LegacyRadio {
  Sandbox sb;
  LegacyRadio() {
    for (const char *p : {"/usr/sbin/wlanconfig", "/usr/sbin/iwpriv", "/usr/sbin/iwconfig", "/usr/sbin/ifconfig",
                          "/usr/sbin/iw", "/usr/sbin/hostapd", "/usr/sbin/wpa_supplicant", "/usr/bin/startservice",
                          "/usr/sbin/zovrin-radauth"})
      sb.add_standin(p);
    sb.set_env("RC_BOARD_RADIOS", "1");
    sb.set_env("RC_BOARD_NOMAC80211", "wlan0");
    sb.nvram_set_all({{"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"wan_proto", "disabled"}});
  }
  // Polls for up to 30 seconds until at least n runs of the program are recorded. On a timeout it
  // reports nothing and returns the shorter list it saw last, so callers have to check the result.
  std::vector<argv_t> runs_of(const std::string &name, size_t n) {
    std::vector<argv_t> c;
    wait_until([&] { return (c = sb.commands_of(name)).size() >= n; }, 30);
    return c;
  }
};

TEST(LegacyRadio, DisabledInterfacesAreLeftOutOfEveryStep) {
  LegacyRadio r;
  Sandbox &sb = r.sb;
  ASSERT_EQ(sb.add_port("wlan0.1"), 0);
  // Only configurewifi is run here, not the LAN start, so the test makes the bridge itself for the
  // port check further down.
  sb.sh("ip link add br0 type bridge");
  sb.nvram_set_all({{"wlan0_mode", "ap"}, {"wlan0_ssid", "cafe; reboot"}, {"wlan0_akm", "psk2"},
                    {"wlan0_crypto", "aes"}, {"wlan0_wpa_psk", "correct horse battery"},
                    {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3 ../etc wlan1.1"}});
  // Disabled, with security off: made, it would be an open access point on the LAN.
  sb.nvram_set_all({{"wlan0.1_mode", "ap"}, {"wlan0.1_net_mode", "disabled"}, {"wlan0.1_akm", "disabled"},
                    {"wlan0.1_bridged", "1"}, {"wlan0.2_mode", "ap"}, {"wlan0.2_akm", "radius"},
                    {"wlan0.2_radius_ipaddr", "10.0.0.2"}, {"wlan0.2_radius_port", "1812"},
                    {"wlan0.2_radius_key", "s3cret; rm -rf / &"}, {"wlan0.2_ssid", "-guest"}, {"wlan0.3_mode", "sta"},
                    {"wlan0.3_ssid", "uplink"}, {"wlan0.3_akm", "disabled"}, {"wlan0_scanlist", "1 6 $(reboot) 11"},
                    {"wlan0_channel", "2412"}, {"wlan0_bcn", "100; reboot"}, {"wlan0_macmode", "deny"},
                    {"wlan0_maclist", "00:11:22:33:44:55 00:11:22:33:44:5g;reboot"}, {"wlan0_chanshift", "10"}});
  RunResult res = sb.rc({"configurewifi", "start"});
  EXPECT_EQ(res.status, 0) << res.err;

  // The teardown before the configuration takes an existing wlan0.1 away; nothing after it names it.
  std::vector<argv_t> all;
  // Just these two exact commands may name wlan0.1. Anything else done to it, even another
  // ifconfig call, stays in the list and fails the check below.
  for (const argv_t &c : sb.commands())
    if (c != argv_t{"wlanconfig", "wlan0.1", "destroy"} && c != argv_t{"ifconfig", "wlan0.1", "down"}) all.push_back(c);
  for (const argv_t &c : all) EXPECT_EQ(std::count(c.begin(), c.end(), "wlan0.1"), 0) << testing::PrintToString(c);
  EXPECT_FALSE(mentions(all, "../etc"));
  EXPECT_FALSE(mentions(all, "wlan1.1"));
  std::vector<argv_t> created;
  for (const argv_t &c : sb.commands_of("wlanconfig"))
    if (c.size() > 2 && c[2] == "create") created.push_back(c);
  // The whole list is compared, so order counts: the radio first, then its accepted virtual
  // interfaces as wlan0_vifs lists them. The station beside access points gets nosbeacon, which a
  // radio that is itself the station does not get in the next test.
  EXPECT_EQ(created,
            (std::vector<argv_t>{{"wlanconfig", "wlan0", "create", "wlandev", "wifi0", "wlanmode", "ap"},
                                 {"wlanconfig", "wlan0.2", "create", "wlandev", "wifi0", "wlanmode", "ap"},
                                 {"wlanconfig", "wlan0.3", "create", "wlandev", "wifi0", "wlanmode", "sta", "nosbeacon"}}));
  EXPECT_TRUE(bridge_ports(sb, "br0").empty());
  EXPECT_FALSE(sb.file_exists("/tmp/wlan0.1_hostap.conf"));

  std::vector<argv_t> iwconfig = sb.commands_of("iwconfig"), iwpriv = sb.commands_of("iwpriv");
  // The "--" ends the options, so an SSID that begins with a dash, like "-guest", is taken as a
  // name. The semicolon and space in the other SSID stay inside one argument.
  EXPECT_TRUE(has(iwconfig, {"iwconfig", "wlan0", "essid", "--", "cafe; reboot"}));
  EXPECT_TRUE(has(iwconfig, {"iwconfig", "wlan0.2", "essid", "--", "-guest"}));
  EXPECT_TRUE(has(iwconfig, {"iwconfig", "wlan0", "freq", "2412M"}));
  EXPECT_TRUE(has(iwconfig, {"iwconfig", "wlan0.2", "freq", "2412M"}));
  // The stored "100; reboot" must reach the driver as a bare 100, and the log must name the
  // setting, as checked further down.
  EXPECT_TRUE(has(iwpriv, {"iwpriv", "wlan0", "bintval", "100"}));
  EXPECT_TRUE(has(iwpriv, {"iwpriv", "wlan0", "channelshift", "-2"}));
  EXPECT_TRUE(has(iwpriv, {"iwpriv", "wlan0.2", "channelshift", "-2"}));
  std::vector<argv_t> scans;
  for (const argv_t &c : iwpriv)
    if (c.size() == 4 && c[2] == "setscanlist") scans.push_back(c);
  // Stops the test here if there are too few entries, since begin() + 4 below would run past the
  // end. Only the first four are compared: the list is cleared with -ALL before channels are
  // added, and the "$(reboot)" word between 6 and 11 yields no command.
  ASSERT_GE(scans.size(), 4u);
  EXPECT_EQ(std::vector<argv_t>(scans.begin(), scans.begin() + 4),
            (std::vector<argv_t>{{"iwpriv", "wlan0", "setscanlist", "-ALL"},
                                 {"iwpriv", "wlan0", "setscanlist", "+1"},
                                 {"iwpriv", "wlan0", "setscanlist", "+6"},
                                 {"iwpriv", "wlan0", "setscanlist", "+11"}}));
  EXPECT_TRUE(has(iwpriv, {"iwpriv", "wlan0", "maccmd", "2"}));
  EXPECT_TRUE(has(iwpriv, {"iwpriv", "wlan0", "addmac", "00:11:22:33:44:55"}));
  EXPECT_FALSE(mentions(iwpriv, "00:11:22:33:44:5g;reboot"));
  EXPECT_TRUE(sb.logged("wlan0_bcn"));

  // The access point's file, for the driver this radio speaks, readable by root only.
  std::string conf = sb.read_file("/tmp/wlan0_hostap.conf");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: these two lines must open the file.
  EXPECT_EQ(conf.rfind("interface=wlan0\ndriver=madwifi\n", 0), 0u) << conf;
  EXPECT_NE(conf.find("wpa_passphrase=correct horse battery\n"), std::string::npos) << conf;
  EXPECT_EQ(mode_of(sb, "/tmp/wlan0_hostap.conf"), "600");
  EXPECT_FALSE(r.runs_of("hostapd", 1).empty());

  // The RADIUS helper runs as an argument vector: the key is one argument, never shell text.
  EXPECT_EQ(r.runs_of("zovrin-radauth", 1),
            (std::vector<argv_t>{
                {"zovrin-radauth", "-n1", "wlan0.2", "10.0.0.2", "1812", "s3cret; rm -rf / &", "1", "1", "0"}}));
  EXPECT_FALSE(r.runs_of("wpa_supplicant", 1).empty());
  EXPECT_TRUE(sb.file_exists("/tmp/wlan0.3_wpa_supplicant.conf"));
  EXPECT_TRUE(sb.file_exists("/tmp/wlan0_configured"));
}

TEST(LegacyRadio, StationRadioAndDisabledRadio) {
  {
    LegacyRadio r;
    r.sb.nvram_set_all({{"wlan0_mode", "sta"}, {"wlan0_ssid", "isp"}, {"wlan0_akm", "disabled"}});
    r.sb.rc({"configurewifi", "start"});
    EXPECT_EQ(r.sb.commands_of("wlanconfig"),
              (std::vector<argv_t>{{"wlanconfig", "wlan0", "create", "wlandev", "wifi0", "wlanmode", "sta"}}));
    std::vector<argv_t> iwconfig = r.sb.commands_of("iwconfig");
    // The SSID is expected exactly twice, so dropping either call or adding a third fails the
    // test.
    EXPECT_EQ(std::count(iwconfig.begin(), iwconfig.end(), argv_t{"iwconfig", "wlan0", "essid", "--", "isp"}), 2);
    EXPECT_FALSE(mentions(iwconfig, "freq"));
    EXPECT_FALSE(r.runs_of("wpa_supplicant", 1).empty());
    // Checked after the wait for wpa_supplicant: looked at earlier, the list could be empty only
    // because no daemon had been started yet.
    EXPECT_TRUE(r.sb.commands_of("hostapd").empty());
  }
  {
    LegacyRadio r;
    r.sb.nvram_set("wlan0_net_mode", "disabled");
    r.sb.rc({"configurewifi", "start"});
    EXPECT_TRUE(r.sb.commands_of("wlanconfig").empty());
    EXPECT_TRUE(r.sb.commands_of("iwpriv").empty());
    // The marker file is expected for a disabled radio too, although no interface was created and
    // no driver setting was made.
    EXPECT_TRUE(r.sb.file_exists("/tmp/wlan0_configured"));
  }
}

// A legacy access point is bridged unless <if>_bridged says no: its file names the bridge, so EAPOL
// reaches hostapd. A security word rc does not know leaves the access point down, never open.
TEST(LegacyRadio, AccessPointFileAsTheInterfaceIsBridgedAndNeverOpen) {
  struct {
    const char *name;
    // Stored after the settings common to all cases, so a value here wins over a common one of the
    // same name.
    std::vector<std::pair<std::string, std::string>> nv;
    const char *bridge_line;  // "" for none; nullptr when no file is written
  } cases[] = {
      {"WPA, bridged by default", {{"wlan0_akm", "psk2"}}, "bridge=br0"},
      {"WPA, not bridged", {{"wlan0_akm", "psk2"}, {"wlan0_bridged", "0"}}, ""},
      {"WEP, bridged by default", {{"wlan0_akm", "wep"}, {"wlan0_key1", "0123456789"}}, "bridge=br0"},
      {"unknown security word", {{"wlan0_akm", "foo"}}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox for each case, so that commands, files and log lines of one case cannot
    // satisfy or spoil the checks of the next.
    LegacyRadio r;
    r.sb.nvram_set_all({{"wlan0_mode", "ap"}, {"wlan0_ssid", "home"}, {"wlan0_crypto", "aes"},
                        {"wlan0_wpa_psk", "correct horse battery"}});
    r.sb.nvram_set_all(c.nv);
    ASSERT_EQ(r.sb.rc({"configurewifi", "start"}).status, 0);
    std::string conf = r.sb.read_file("/tmp/wlan0_hostap.conf");
    if (!c.bridge_line) {
      EXPECT_EQ(conf, "");
      EXPECT_TRUE(r.sb.commands_of("hostapd").empty());
      EXPECT_TRUE(r.sb.logged("wlan0: no access point security for 'foo': not started"));
      std::vector<argv_t> ifc = r.sb.commands_of("ifconfig");
      ASSERT_FALSE(ifc.empty());
      // The last ifconfig call decides the state the interface is left in, so it is the one that
      // must be "down"; earlier calls may differ.
      EXPECT_EQ(ifc.back(), (argv_t{"ifconfig", "wlan0", "down"}));
      EXPECT_FALSE(has(r.sb.commands_of("iwconfig"), {"iwconfig", "wlan0", "key", "off"}));
      continue;
    }
    std::string bridges;
    // Joins every bridge= line of the file, so a doubled line gives "bridge=br0bridge=br0" and
    // fails. The newline put in front lets a first line match too, and shifts positions by one, so
    // a match's position is where its line starts in conf. With "interface=wlan0\nbridge=br0\n"
    // the match is at 16, and conf.substr(16, 10) is "bridge=br0".
    for (size_t at = 0; (at = ("\n" + conf).find("\nbridge=", at)) != std::string::npos; at++)
      bridges += conf.substr(at, conf.find('\n', at) - at);
    EXPECT_EQ(bridges, c.bridge_line) << conf;
    EXPECT_FALSE(r.runs_of("hostapd", 1).empty());
  }
}

}  // namespace

namespace {

// The net mode by the channel width: only a 40 MHz channel turns a g or a radio into its turbo
// mode, and every width the setting may hold is read without a complaint.
TEST(LegacyRadio, NetModeByChannelWidth) {
  // last_mode is the argument of the final mode command for wlan0; refused says whether the width
  // must be logged as unknown. The refused "wide" ends in the same mode as "20", while "2040" is
  // accepted and still gives no turbo mode.
  const struct {
    const char *net, *width, *last_mode;
    bool refused;
  } cases[] = {
      {"g-only", "40", "6", false},  {"a-only", "40", "5", false},   {"g-only", "2040", "3", false},
      {"g-only", "20", "3", false},  {"a-only", "80+80", "1", false}, {"g-only", "wide", "3", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.net) + " at " + c.width);
    LegacyRadio r;
    r.sb.nvram_set_all({{"wlan0_mode", "ap"}, {"wlan0_ssid", "home"}, {"wlan0_akm", "disabled"},
                        {"wlan0_net_mode", c.net}, {"wlan0_channelbw", c.width}});
    ASSERT_EQ(r.sb.rc({"configurewifi", "start"}).status, 0);
    std::string mode;
    // Later mode commands replace earlier ones, so the last one is kept. With none at all, mode
    // stays empty and the comparison fails.
    for (const argv_t &a : r.sb.commands_of("iwpriv"))
      if (a.size() == 4 && a[1] == "wlan0" && a[2] == "mode") mode = a[3];
    EXPECT_EQ(mode, c.last_mode);
    // Compared with the flag rather than just expected, so a complaint about a valid width fails
    // as surely as a missing one about "wide".
    EXPECT_EQ(r.sb.logged("wlan0_channelbw: '" + std::string(c.width) + "' is not a channel width"), c.refused);
    // Widths such as "80+80" are words, not plain integers, so reading the setting as a number
    // would bring up this other complaint.
    EXPECT_FALSE(r.sb.logged("wlan0_channelbw: '" + std::string(c.width) + "' is not a number"));
  }
}

}  // namespace

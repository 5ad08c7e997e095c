// Boot and shutdown as the init process runs them, in the sandbox: the order of the steps as the
// crash reporter records them, the boot-failure counter across simulated boots, host and domain name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

// The step names recorded for the crash reporter, from the class-1 trace, in order.
std::vector<std::string> steps_of(const std::string &err, const std::set<std::string> &only) {
  // Names are kept in trace order with their repeats, so a step that runs twice shows up twice in
  // the result.
  std::vector<std::string> steps;
  size_t pos = 0;
  while ((pos = err.find("airbag: ", pos)) != std::string::npos) {
    size_t end = err.find('\n', pos);
    // The 8 is the length of the marker "airbag: ". For "airbag: start_lan" at position 0 the
    // newline is at 17, so the name starts at 8 and is 17 - 0 - 8 = 9 characters long.
    std::string step = err.substr(pos + 8, end - pos - 8);
    // The whole text after the marker must equal a name in the set. Steps outside it are dropped,
    // so a test has to list only the steps whose order it checks.
    if (only.count(step)) steps.push_back(step);
    // The next search starts at the newline that ended this name, so no marker is counted twice.
    pos = end;
  }
  return steps;
}

// Gives the position of the first recorded command whose program name matches, or -1 when there is
// none. Since -1 sorts below every real position, a missing command can pass as "earlier" in a
// less-than check unless the caller tests for it first.
int index_of(const std::vector<std::vector<std::string>> &cmds, const std::string &name) {
  for (size_t i = 0; i < cmds.size(); i++)
    if (!cmds[i].empty() && cmds[i][0] == name) return static_cast<int>(i);
  return -1;
}

void boot_standins(Sandbox &sb) {
  for (const char *p : {"/etc/preinit", "/etc/postinit", "/sbin/startservices", "/sbin/startservice_f",
                        "/sbin/stopservices"})
    sb.add_standin(p);
}

TEST(Boot, InitStartRunsItsStepsInOrder) {
  // start_setup_vlans is expected twice, before and after the bridges and the LAN come up, and
  // start_resetbutton runs again after its stop near the end.
  const std::vector<std::string> want = {
      "start_syslog",     "start_ipv6",        "start_resetbutton", "start_setup_vlans",
      "start_bridging",   "start_lan",         "start_setup_vlans", "start_bonding",
      "start_mkfiles",    "start_stabridge",   "start_vlantagging", "start_bridgesif",
      "start_wan_boot",   "start_ttraff",      "start_radio_on",    "start_radio_timer",
      "start_chilli",     "start_wifidog",     "start_httpd",       "stop_resetbutton",
      "start_resetbutton"};
  // The set folds the repeated names and serves only as the filter; order and repeats are checked
  // against the vector.
  std::set<std::string> names(want.begin(), want.end());
  // This step is not in the expected list. Letting it through the filter makes the comparison fail
  // if the boot runs it.
  names.insert("start_radio_off");

  Sandbox sb;
  boot_standins(sb);
  sb.set_env("RC_DEBUG", "2");
  // Each value is seeded for a check below: the count of 3 must drop to 0, wl_lazy_wds must be
  // copied to wl0_lazy_wds, and the password hash must turn up in the passwd file.
  sb.nvram_set_all({{"boot_fails", "3"}, {"wl_lazy_wds", "1"}, {"http_passwd", "$1$abcdefgh$0123456789abcdefghijkl"}});
  RunResult r = sb.rc({"init_start", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(steps_of(r.err, names), want);

  // The boot counts as good; the programs of the firmware ran in their places.
  EXPECT_TRUE(sb.nvram_holds({{"boot_fails", "0"}, {"sysup", "1"}, {"wl0_lazy_wds", "1"}}));
  auto cmds = sb.commands();
  int preinit = index_of(cmds, "preinit"), services = index_of(cmds, "startservices"),
      forced = index_of(cmds, "startservice_f");
  // Only the first position needs this check. With it at 0 or more, a missing startservices (-1)
  // already fails the next comparison.
  ASSERT_GE(preinit, 0);
  EXPECT_LT(preinit, services);
  EXPECT_LT(services, forced);
  EXPECT_EQ(cmds[forced], (std::vector<std::string>{"startservice_f", "modules_wait"}));
  // mkfiles ran as a step.
  EXPECT_NE(sb.read_file("/tmp/etc/passwd").find("root:$1$abcdefgh$"), std::string::npos);
}

// The radio's interface is what the switches act on: it ends the boot down only when both are on,
// whatever state it came up in.
TEST(Boot, RadiosStayOffOnlyWhenBothSwitchesAreOn) {
  // was_up is the word given to ip link, while up is the "true" or "false" that link_up returns.
  // The state before is the opposite of the one expected after, so a boot that leaves the link
  // alone fails in each case.
  struct Case {
    const char *button, *boot_off, *step, *was_up, *up;
  } cases[] = {{"1", "1", "start_radio_off", "up", "false"},
               {"1", "0", "start_radio_on", "down", "true"},
               {"0", "1", "start_radio_on", "down", "true"}};
  for (const Case &c : cases) {
    Sandbox sb;
    boot_standins(sb);
    sb.set_env("RC_DEBUG", "2");
    sb.set_env("RC_BOARD_RADIOS", "1");
    ASSERT_EQ(sb.add_port("wlan0"), 0);
    sb.sh(std::string("ip link set wlan0 ") + c.was_up);
    sb.nvram_set_all({{"radiooff_button", c.button}, {"radiooff_boot_off", c.boot_off}});
    RunResult r = sb.rc({"init_start", "start"});
    // The filter holds both radio steps, so a list of exactly one name also shows that the other
    // did not run.
    EXPECT_EQ(steps_of(r.err, {"start_radio_off", "start_radio_on"}), std::vector<std::string>{c.step})
        << c.button << c.boot_off;
    EXPECT_EQ(link_up(sb, "wlan0"), c.up) << c.button << c.boot_off;
  }
}

TEST(Boot, InitStopTearsDownInOrderAndRunsShutdownScripts) {
  Sandbox sb;
  boot_standins(sb);
  sb.add_standin("/sbin/udhcpc", {.stay_alive = true, .ignore_term = true});
  sb.sh("/sbin/udhcpc -i ixp1");
  // The client must be seen running first, or the check after the shutdown that it is gone would
  // prove nothing.
  ASSERT_EQ(sb.sh("pidof udhcpc").status, 0);
  sb.write_file("/etc/config/K10last", "#!/bin/sh\necho K10last >> /tmp/down\n", 0755);
  sb.set_env("RC_DEBUG", "2");

  const std::vector<std::string> want = {
      "stop_radio_timer", "stop_ttraff",      "stop_wan",  "stop_stabridge",   "stop_bridging",
      "stop_bonding",     "stop_bridgesif",   "stop_vlantagging", "stop_lan", "stop_resetbutton",
      "stop_ipv6",        "start_run_rc_shutdown"};
  RunResult r = sb.rc({"init_stop", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(steps_of(r.err, std::set<std::string>(want.begin(), want.end())), want);
  // Killed outright: a DHCP client that ignores SIGTERM is gone too.
  EXPECT_NE(sb.sh("pidof udhcpc").status, 0);
  EXPECT_EQ(sb.commands_of("stopservices").size(), 1u);
  // The script appends to its file, so a second run would leave two lines and fail here.
  EXPECT_EQ(sb.read_file("/tmp/down"), "K10last\n");
}

TEST(Boot, InitRestartCopiesLazyWds) {
  Sandbox sb;
  // wl0_lazy_wds starts at "0", so the "1" read back can only come from the copy, not from a value
  // that was already there.
  sb.nvram_set_all({{"wl_lazy_wds", "1"}, {"wl0_lazy_wds", "0"}});
  ASSERT_EQ(sb.rc({"init_restart", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("wl0_lazy_wds"), "1");
}

TEST(Boot, FailureCounterCountsUpAndStops) {
  // A null before or no_bootfails leaves that key unset. A null last means boot_last_fail must not
  // exist afterwards, and a null line means no message is looked for.
  struct Case {
    const char *before, *no_bootfails, *after, *last, *line;
    bool reset;
  } cases[] = {
      {nullptr, nullptr, "1", nullptr, "init: no previous bootfails detected! (all ok)", false},
      {"1", nullptr, "2", "2", "init: boot failed 1 times, will reset after 5 attempts", false},
      {"3", nullptr, "4", "4", "init: boot failed 3 times, will reset after 5 attempts", false},
      // Four boots have failed: the one now starting is the fifth in a row, and it resets.
      {"4", nullptr, "6", "6", "init: boot failed 4 times, will reset after 5 attempts", true},
      {"5", nullptr, "6", "6", "init: boot failed 5 times, do reset and reboot", true},
      {"7", nullptr, "7", nullptr, "init: boot still failed after reset. hopeless. do not alter count anymore", false},
      {"6", nullptr, "6", nullptr, "init: boot still failed after reset. hopeless. do not alter count anymore", false},
      {"3", "1", "3", nullptr, nullptr, false},
  };
  for (const Case &c : cases) {
    Sandbox sb;
    if (c.before) sb.nvram_set("boot_fails", c.before);
    if (c.no_bootfails) sb.nvram_set("no_bootfails", c.no_bootfails);
    // A reset ends with init's reboot, which takes the run down with it.
    RunResult r = sb.rc({"check_bootfails", "start"});
    if (!c.reset) {
      ASSERT_EQ(r.status, 0) << c.before;
    }
    EXPECT_EQ(sb.nvram_get("boot_fails"), c.after) << (c.before ? c.before : "unset");
    if (c.last) {
      EXPECT_EQ(sb.nvram_get("boot_last_fail"), c.last);
    } else {
      EXPECT_FALSE(sb.nvram_exists("boot_last_fail"));
    }
    if (c.line) {
      EXPECT_TRUE(sb.logged(c.line)) << c.line;
    }
    // The comparison works both ways: the message must be logged in the reset cases and absent in
    // the others. The case that starts at 4 therefore needs two messages, its own "failed 4 times"
    // line and this one.
    EXPECT_EQ(sb.logged("init: boot failed 5 times, do reset and reboot"), c.reset) << c.before;
    // 15 is SIGTERM, the signal by which init is asked to reboot. The cases without a reset must
    // send init nothing.
    EXPECT_EQ(sb.init_signals(), c.reset ? std::vector<int>{15} : std::vector<int>{}) << c.before;
  }
}

TEST(Boot, GoodBootClearsTheCounter) {
  Sandbox sb;
  ASSERT_EQ(sb.rc({"check_bootfails", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("boot_fails"), "1");
  ASSERT_EQ(sb.rc({"reset_bootfails", "start"}).status, 0);
  // The counter is set to 0 rather than removed, and the next check counts from there to 1 just as
  // it does from an unset key.
  EXPECT_EQ(sb.nvram_get("boot_fails"), "0");
  ASSERT_EQ(sb.rc({"check_bootfails", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("boot_fails"), "1");
}

// Four boots in a row have failed: the fifth boot's check resets the store and asks init to reboot.
TEST(Boot, FifthFailedBootResetsAndTheResetSurvivesTheNextBoot) {
  Sandbox sb;
  // The LAN address, netmask and gateway should outlive the reset because boot_fail_keepip is set,
  // and the two MAC addresses should too. some_setting stands for the ordinary keys that must go.
  sb.nvram_set_all({{"lan_ipaddr", "10.20.30.1"}, {"lan_netmask", "255.255.255.0"}, {"lan_gateway", "10.20.30.254"},
                    {"boot_fail_keepip", "1"}, {"some_setting", "x"}, {"et0macaddr", "00:1B:21:0A:0B:0C"},
                    {"et1macaddr", "00:1B:21:0A:0B:0D"}});
  // Running the check again with no reset_bootfails between stands for a boot that failed, so the
  // stored count follows the loop from 1 to 4.
  for (int boot = 1; boot <= 4; boot++) {
    ASSERT_EQ(sb.rc({"check_bootfails", "start"}).status, 0);
    EXPECT_EQ(sb.nvram_get("boot_fails"), std::to_string(boot));
  }
  EXPECT_TRUE(sb.init_signals().empty());

  sb.rc({"check_bootfails", "start"});
  EXPECT_TRUE(sb.logged("init: boot failed 4 times, will reset after 5 attempts"));
  EXPECT_TRUE(sb.logged("init: boot failed 5 times, do reset and reboot"));
  EXPECT_EQ(sb.init_signals(), std::vector<int>{15});
  // The count goes from 4 to 6, not 5. A stored 6 is what later boots read as "already reset",
  // which keeps them from resetting again.
  EXPECT_EQ(sb.nvram_get("boot_fails"), "6");
  EXPECT_EQ(sb.nvram_get("boot_last_fail"), "6");
  EXPECT_FALSE(sb.nvram_exists("some_setting"));
  EXPECT_FALSE(sb.nvram_exists("boot_fail_keepip"));
  EXPECT_TRUE(sb.nvram_holds(
      {{"lan_ipaddr", "10.20.30.1"}, {"lan_netmask", "255.255.255.0"}, {"lan_gateway", "10.20.30.254"}}));
  // boot_fail_open is not set here, so the reset leaves the radios disabled, under both the wlan
  // and the wl key names.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(sb.nvram_get("wlan" + std::to_string(i) + "_net_mode"), "disabled");
    EXPECT_EQ(sb.nvram_get("wl" + std::to_string(i) + "_net_mode"), "disabled");
  }
  EXPECT_TRUE(sb.nvram_exists("router_name"));
  EXPECT_EQ(sb.nvram_get("et0macaddr"), "00:1B:21:0A:0B:0C");
  EXPECT_EQ(sb.nvram_get("et1macaddr"), "00:1B:21:0A:0B:0D");

  // The next boot, as post_sysinit runs it: the upgrade finds a store of the current layout (no
  // migration step runs on it), and the defaults fill-in completes it and keeps what the reset left.
  ASSERT_EQ(sb.rc({"nvram", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("nvram_ver"), "10");
  EXPECT_FALSE(sb.nvram_exists("portvlan_count"));
  ASSERT_EQ(sb.rc({"restore_defaults", "start"}).status, 0);
  // The defaults must not replace the 6. A lower count would let the failures add up to another
  // reset.
  EXPECT_EQ(sb.nvram_get("boot_fails"), "6");
  EXPECT_EQ(sb.nvram_get("et1macaddr"), "00:1B:21:0A:0B:0D");
  EXPECT_FALSE(sb.nvram_exists("portvlan_count"));
  EXPECT_EQ(sb.nvram_get("lan_ipaddr"), "10.20.30.1");
  EXPECT_EQ(sb.nvram_get("wlan0_net_mode"), "disabled");
  EXPECT_EQ(sb.nvram_get("lan_ifname"), "br0");  // the board's own value, filled in
  ASSERT_EQ(sb.rc({"check_bootfails", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("boot_fails"), "6");
  EXPECT_TRUE(sb.logged("init: boot still failed after reset. hopeless. do not alter count anymore"));
}

TEST(Boot, ResetWithRadiosOpenAndWithoutKeptAddress) {
  Sandbox sb;
  // A stored count of 5 brings the reset on the first run. wlan0_net_mode starts as "ap", so its
  // absence afterwards shows that it was removed.
  sb.nvram_set_all(
      {{"boot_fails", "5"}, {"boot_fail_open", "1"}, {"lan_ipaddr", "10.20.30.1"}, {"wlan0_net_mode", "ap"}});
  sb.rc({"check_bootfails", "start"});
  EXPECT_EQ(sb.nvram_get("boot_fails"), "6");
  EXPECT_FALSE(sb.nvram_exists("lan_ipaddr"));
  // With boot_fail_open set, the mode keys are left out instead of being written as "disabled".
  for (int i = 0; i < 4; i++) {
    EXPECT_FALSE(sb.nvram_exists("wlan" + std::to_string(i) + "_net_mode"));
    EXPECT_FALSE(sb.nvram_exists("wl" + std::to_string(i) + "_net_mode"));
  }
  EXPECT_EQ(sb.init_signals(), std::vector<int>{15});
}

TEST(Boot, HostAndDomainNameStayInTheSandbox) {
  char host_before[256] = "", domain_before[256] = "";
  gethostname(host_before, sizeof(host_before));
  getdomainname(domain_before, sizeof(domain_before));
  {
    // The inner block ends the sandbox before the names are read again below, so the comparison
    // covers its teardown as well.
    Sandbox sb;
    sb.nvram_set_all({{"router_name", "gw-test"}, {"wan_domain", "lan.example"}});
    ASSERT_EQ(sb.rc({"hostname", "start"}).status, 0);
    EXPECT_EQ(sb.read_file("/proc/sys/kernel/hostname"), "gw-test\n");
    EXPECT_EQ(sb.read_file("/proc/sys/kernel/domainname"), "lan.example\n");

    // Empty names: the host name falls back, the domain name stays as it was.
    sb.nvram_set_all({{"router_name", ""}, {"wan_domain", ""}});
    ASSERT_EQ(sb.rc({"hostname", "start"}).status, 0);
    EXPECT_EQ(sb.read_file("/proc/sys/kernel/hostname"), "zovrin\n");
    EXPECT_EQ(sb.read_file("/proc/sys/kernel/domainname"), "lan.example\n");

    // A name that is no host name leaves the current one, and says so.
    for (std::string bad : std::vector<std::string>{"gw\nevil", "gw;reboot", "$(reboot)", "gw name", "-gw",
                                                    std::string(65, 'a')}) {
      // The bad text goes into both keys, and both names must keep the values of the earlier runs.
      // The 65 letters are one more than the 64 that Linux allows in a host name.
      sb.nvram_set_all({{"router_name", bad}, {"wan_domain", bad + ".example"}});
      ASSERT_EQ(sb.rc({"hostname", "start"}).status, 0);
      EXPECT_EQ(sb.read_file("/proc/sys/kernel/hostname"), "zovrin\n") << bad;
      EXPECT_EQ(sb.read_file("/proc/sys/kernel/domainname"), "lan.example\n") << bad;
    }
    std::vector<std::string> log = sb.syslog();
    EXPECT_NE(std::find(log.begin(), log.end(), "init: router_name: 'gw;reboot' is not a host name, skipped"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "init: wan_domain: '$(reboot).example' is not a domain name, skipped"),
              log.end());
    // A dot and an inner hyphen are accepted, although "-gw" was refused for its leading one.
    // wan_domain still holds the last bad value, so this also shows that a refused domain does not
    // hold back a good host name.
    sb.nvram_set("router_name", "gw-2.lan");
    ASSERT_EQ(sb.rc({"hostname", "start"}).status, 0);
    EXPECT_EQ(sb.read_file("/proc/sys/kernel/hostname"), "gw-2.lan\n");
  }
  char host_after[256] = "", domain_after[256] = "";
  gethostname(host_after, sizeof(host_after));
  getdomainname(domain_after, sizeof(domain_after));
  EXPECT_STREQ(host_before, host_after);
  EXPECT_STREQ(domain_before, domain_after);
}

}  // namespace

// The dispatcher, the change check and the daemon stop routine, run as the real rc in the sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

bool has_line(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

TEST(Dispatcher, UsageListsServicesInTableOrderWithTheirFlags) {
  Sandbox sb;
  RunResult r = sb.rc({});
  EXPECT_EQ(r.status, 255);
  // the first line names the program as it was run
  EXPECT_EQ(r.out.find(" servicename start|stop|restart|shutdown|main args... [-f]\ncommands:\n"),
            r.out.find(' '));
  EXPECT_NE(r.out.find("rc servicename"), std::string::npos);
  EXPECT_TRUE(contains(r.out, "-f : force start of service, no matter if neccessary\nList of services:\n"));
  // name lengths pick the tab count: < 8, 8..15, > 15
  EXPECT_TRUE(contains(r.out, "\tdrivers\t\t\t[start] [stop] [restart] (emulated) \n"));
  EXPECT_TRUE(contains(r.out, "\tnotifier\t\t[start] [stop] [restart] (emulated) \n"));
  EXPECT_TRUE(contains(r.out, "\theartbeat\t\t[stop] \n"));
  EXPECT_TRUE(contains(r.out, "\tprocess_monitor\t\t[start] [stop] [restart] (emulated) \n"));
  EXPECT_TRUE(contains(r.out, "\tdevinit_arch\t\t[start] \n"));
  EXPECT_LT(r.out.find("\tdrivers\t"), r.out.find("\twlconf\t"));
  EXPECT_TRUE(contains(r.out, "\nList of main routines:\n"));

  // Two words that are not "shutdown" are usage too.
  RunResult two = sb.rc({"notifier"});
  EXPECT_EQ(two.status, 255);
  EXPECT_EQ(two.out, r.out);
}

TEST(Dispatcher, UnknownServiceAndMethod) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"nosuch", "start"}, "method nosuch not found\n"},
      {{"nosuch", "main", "x"}, "method nosuch not found\n"},
      {{"notifier", "frobnicate"}, ""},
      {{"heartbeat", "start"}, ""},    // stop only
      {{"overclocking", "stop"}, ""},  // start only
      {{"notifier", "main"}, ""},      // no main
      {{"Notifier", "stop"}, "method Notifier not found\n"},
  };
  for (const Case &c : cases) {
    RunResult r = sb.rc(c.args);
    EXPECT_EQ(r.status, 255) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
  }
}

TEST(Dispatcher, DebugTraceNamesTheCall) {
  Sandbox sb;
  sb.set_env("RC_DEBUG", "4");  // class 2: the dispatcher
  RunResult r = sb.rc({"notifier", "frobnicate"});
  EXPECT_TRUE(contains(r.err, "call service for notifier\n"));
  EXPECT_TRUE(contains(r.err, "function frobnicate_notifier not found\n"));
}

// notifier has a change check on warn_enabled with the process "notifier".
TEST(Dispatcher, ChangeCheckWithLiveAndDeadDaemon) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/notifier", {.stay_alive = true});
  sb.nvram_set("warn_enabled", "1");
  auto starts = [&] { return sb.commands_of("notifier").size(); };

  ASSERT_EQ(sb.rc({"notifier", "start"}).status, 0);  // nothing remembered yet: runs
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(sb.rc({"notifier", "start"}).status, 0);  // unchanged and alive: nothing
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(sb.rc({"notifier", "start", "x", "-f"}).status, 0);  // -f only counts as the fourth word
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(sb.rc({"notifier", "start", "-f"}).status, 0);  // forced
  EXPECT_EQ(starts(), 2u);

  sb.sh("killall -9 notifier");
  ASSERT_EQ(sb.sh("pidof notifier").status, 1);
  EXPECT_EQ(sb.rc({"notifier", "start"}).status, 0);  // dead: started again
  EXPECT_EQ(starts(), 3u);

  sb.nvram_set("warn_enabled", "0");  // changed: start runs, and starts nothing with the key off
  sb.sh("killall -9 notifier");
  EXPECT_EQ(sb.rc({"notifier", "start"}).status, 0);
  EXPECT_EQ(starts(), 3u);
}

TEST(Dispatcher, RestartIsStopThenStartWithoutTheCheck) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/resetbutton", {.stay_alive = true});
  ASSERT_EQ(sb.rc({"resetbutton", "start"}).status, 0);
  ASSERT_EQ(sb.sh("pidof resetbutton").status, 0);
  ASSERT_EQ(sb.rc({"resetbutton", "restart"}).status, 0);
  EXPECT_EQ(sb.commands_of("resetbutton").size(), 2u);
  EXPECT_TRUE(has_line(sb.syslog(), "resetbutton: daemon successfully stopped"));
  EXPECT_EQ(sb.sh("pidof resetbutton").status, 0);
}

TEST(StopProcess, DaemonThatIgnoresTermIsKilled) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/iptqueue", {.stay_alive = true, .ignore_term = true});
  sb.nvram_set("iptqueue_enable", "1");
  ASSERT_EQ(sb.rc({"iptqueue", "start"}).status, 0);
  ASSERT_EQ(sb.sh("pidof iptqueue").status, 0);
  ASSERT_EQ(sb.rc({"iptqueue", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pidof iptqueue").status, 1);
  std::vector<std::string> log = sb.syslog();
  auto hang = std::find(log.begin(), log.end(), "iptqueue: daemon hanging, send SIGKILL");
  auto done = std::find(log.begin(), log.end(), "iptqueue: daemon successfully stopped");
  ASSERT_NE(hang, log.end());
  ASSERT_NE(done, log.end());
  EXPECT_LT(hang, done);
}

TEST(StopProcess, PoliteDaemonAndAbsentDaemon) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/watchdog", {.stay_alive = true});
  ASSERT_EQ(sb.rc({"watchdog", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"watchdog", "start"}).status, 0);  // a running watchdog is not started twice
  EXPECT_EQ(sb.commands_of("watchdog").size(), 1u);
  ASSERT_EQ(sb.rc({"watchdog", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pidof watchdog").status, 1);
  std::vector<std::string> log = sb.syslog();
  EXPECT_TRUE(has_line(log, "watchdog: watchdog timer successfully stopped"));
  EXPECT_FALSE(has_line(log, "watchdog: watchdog timer hanging, send SIGKILL"));

  // Not running: no line at all, unless console_debug asks for the first one.
  size_t before = sb.syslog().size();
  ASSERT_EQ(sb.rc({"nstxd", "stop"}).status, 0);
  EXPECT_EQ(sb.syslog().size(), before);
  sb.nvram_set("console_debug", "1");
  ASSERT_EQ(sb.rc({"nstxd", "stop"}).status, 0);
  EXPECT_TRUE(has_line(sb.syslog(), "nstxd: daemon trying to stop"));
}

TEST(Dispatcher, ShutdownStopsEveryServiceWhateverFollows) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/watchdog", {.stay_alive = true});
  sb.add_standin("/usr/sbin/wland", {.stay_alive = true});
  sb.sh("watchdog; wland");
  ASSERT_EQ(sb.sh("pidof watchdog && pidof wland").status, 0);
  EXPECT_EQ(sb.rc({"shutdown", "now", "please"}).status, 0);
  EXPECT_EQ(sb.sh("pidof watchdog").status, 1);
  EXPECT_EQ(sb.sh("pidof wland").status, 1);
}

TEST(ThinDaemons, StartConditions) {
  Sandbox sb;
  for (const char *p : {"radio_timer", "ttraff", "process_monitor", "nstxd"})
    sb.add_standin(std::string("/usr/sbin/") + p);
  // every radio disabled: no timer even with a timer enabled
  sb.nvram_set("radio0_timer_enable", "1");
  for (const char *k : {"wlan0_net_mode", "wlan1_net_mode", "wlan2_net_mode"}) sb.nvram_set(k, "disabled");
  sb.rc({"radio_timer", "start"});
  EXPECT_EQ(sb.commands_of("radio_timer").size(), 0u);
  sb.nvram_set("wlan1_net_mode", "ap");
  sb.rc({"radio_timer", "start"});
  EXPECT_EQ(sb.commands_of("radio_timer").size(), 1u);

  // ttraff: a named interface wins over a disabled WAN
  sb.nvram_set("ttraff_enable", "1");
  sb.nvram_set("wan_proto", "disabled");
  sb.rc({"ttraff", "start"});
  EXPECT_EQ(sb.commands_of("ttraff").size(), 0u);
  sb.nvram_set("ttraff_iface", "ixp1");
  sb.rc({"ttraff", "start"});
  EXPECT_EQ(sb.commands_of("ttraff").size(), 1u);

  sb.nvram_set("pmonitor_enable", "0");
  sb.rc({"process_monitor", "start"});
  EXPECT_EQ(sb.commands_of("process_monitor").size(), 0u);
  sb.rc({"nstxd", "start"});
  EXPECT_EQ(sb.commands_of("nstxd").size(), 0u);
  sb.nvram_set("nstxd_enable", "1");
  sb.rc({"nstxd", "start"});
  EXPECT_EQ(sb.commands_of("nstxd").size(), 1u);
}

}  // namespace

namespace {

// setuserpasswd's main wants two words and says so with status 22: it shows what main receives.
TEST(Dispatcher, MainGetsTheWordsAfterMainAndLinksReachTheirMain) {
  Sandbox sb;
  const std::string usage = "usage: setuserpasswd [username] [password]\n";
  RunResult one = sb.rc({"setuserpasswd", "main", "admin"});
  EXPECT_EQ(one.status, 22);
  EXPECT_EQ(one.err, usage);
  // "-f" after main is an ordinary argument: two words given, so no usage
  RunResult two = sb.rc({"setuserpasswd", "main", "admin", "-f"});
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.err, "");

  // Daemons call back through links to rc: the link's name is the service, its arguments main's.
  ASSERT_EQ(sb.sh("ln -s /sbin/rc /tmp/setuserpasswd && ln -s /sbin/rc /tmp/no-such-thing").status, 0);
  RunResult link = sb.sh("/tmp/setuserpasswd admin");
  EXPECT_EQ(link.status, 22);
  EXPECT_EQ(link.err, usage);
  // a link that names no service with a main is plain rc
  RunResult plain = sb.sh("/tmp/no-such-thing");
  EXPECT_EQ(plain.status, 255);
  EXPECT_NE(plain.out.find("/tmp/no-such-thing servicename"), std::string::npos);
}

}  // namespace

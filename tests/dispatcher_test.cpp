// The dispatcher, the change check and the daemon stop routine, run as the real rc in the sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "test_paths.h"
#include "text_lines.h"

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

// The fixed order of all services and the entry points each has: s start, t stop, r its own
// restart, m main.
struct TableRow {
  const char *name, *has;
};
const TableRow kTable[] = {
    {"addpppoeconnected", "m"}, {"addpppoetime", "m"}, {"beep", "m"}, {"bonding", "st"},
    {"bridgesif", "st"}, {"bridging", "st"}, {"check_bootfails", "s"}, {"checkhostapd", "s"},
    {"checkwanip", "m"}, {"chilli", "str"}, {"config_vlan", "s"}, {"configurewifi", "s"},
    {"conntrack", "st"}, {"crashtest", "s"}, {"cron", "st"}, {"ddns_success", "m"}, {"ddns", "st"},
    {"deconfigurewifi", "s"}, {"defaults", "s"}, {"delpppoeconnected", "m"}, {"detectdrivers", "s"},
    {"devinit", "s"}, {"devinit_arch", "s"}, {"dhcp6c_state", "m"}, {"dhcp6c", "st"}, {"dhcp6s", "st"},
    {"dhcpc", "tm"}, {"dhcpc_tv", "m"}, {"dhcpfwd", "st"}, {"disconnected_pppoe", "m"},
    {"dns_clear_resolv", "st"}, {"restart_dns", "m"}, {"dnsmasq", "str"}, {"drivers", "st"},
    {"drivers_net", "s"}, {"duallink", "s"}, {"filter", "m"}, {"filtersync", "m"}, {"firewall", "st"},
    {"force_to_dial", "st"}, {"get_nfmark", "m"}, {"get_wanface", "m"}, {"get_wanip", "m"},
    {"getbridge", "m"}, {"getipmask", "m"}, {"getmask", "m"}, {"gpio", "m"}, {"hb_connect", "m"},
    {"hb_disconnect", "m"}, {"heartbeat_boot", "st"}, {"heartbeat_redial", "st"}, {"heartbeat", "t"},
    {"hostapdwan", "s"}, {"hostname", "s"}, {"hotplug_net", "st"}, {"httpd", "st"}, {"igmprt", "st"},
    {"init_restart", "s"}, {"init_start", "s"}, {"init_stop", "s"}, {"ipdown", "m"}, {"ipfmt", "m"},
    {"iptqueue", "st"}, {"ipup", "m"}, {"ipv6", "st"}, {"l2tp_boot", "s"}, {"l2tp_redial", "s"},
    {"l2tp", "t"}, {"lan", "st"}, {"ledtracking", "m"}, {"loadfwmodules", "s"}, {"mesh_params", "m"},
    {"mkfiles", "s"}, {"modules", "st"}, {"modules_wait", "s"}, {"notifier", "st"}, {"nstxd", "st"},
    {"ntpc", "t"}, {"nvram", "s"}, {"olsrd", "st"}, {"openvpn", "st"}, {"openvpnserver", "st"},
    {"openvpnserversys", "st"}, {"openvpnserverwan", "st"}, {"openvpn_wandone", "t"},
    {"overclocking", "s"}, {"post_sysinit", "s"}, {"pppmodules", "st"}, {"pppoerelay", "st"},
    {"pppoeserver", "st"}, {"pppoe", "t"}, {"pppoe_dual", "t"}, {"pptpd", "stm"}, {"pptp", "t"},
    {"process_monitor", "st"}, {"qos", "st"}, {"radio_off", "st"}, {"radio_off_0", "st"},
    {"radio_off_1", "st"}, {"radio_off_2", "st"}, {"radio_on", "st"}, {"radio_on_0", "st"},
    {"radio_on_1", "st"}, {"radio_on_2", "st"}, {"radio_timer", "st"}, {"radvd", "str"},
    {"redial", "st"}, {"reset_bootfails", "s"}, {"resetbutton", "st"}, {"restarthostapd", "s"},
    {"restarthostapd_ifneeded", "s"}, {"restore_defaults", "s"}, {"run_rc_shutdown", "st"},
    {"run_rc_startup", "st"}, {"run_rc_usb", "st"}, {"ses_led_control", "s"}, {"set_routes", "s"},
    {"setpasswd", "m"}, {"setportprio", "m"}, {"setup_vlans", "s"}, {"setuserpasswd", "m"},
    {"sfe", "st"}, {"site_survey", "m"}, {"snmp", "str"}, {"splashd", "st"}, {"sshd", "st"},
    {"stabridge", "st"}, {"supplicant", "m"}, {"sysctl_cleanup", "s"}, {"sysctl_config", "s"},
    {"sysinit", "s"}, {"syslog", "st"}, {"telnetd", "st"}, {"ttraff", "st"}, {"upnpd", "st"},
    {"vhtcaps", "m"}, {"vifs", "st"}, {"vlantagging", "st"}, {"vpn_modules", "st"}, {"wan_boot", "s"},
    {"wan_redial", "s"}, {"wan_service", "s"}, {"wanup", "s"}, {"wan", "t"}, {"watchdog", "st"},
    {"wifi_drivers", "s"}, {"wifidog", "st"}, {"wland", "st"}, {"wlconf", "st"}, {"wol", "st"},
    {"zebra", "st"},
};

std::string usage_line(const std::string &name, const std::string &flags) {
  const char *tabs = name.size() > 15 ? "\t" : name.size() >= 8 ? "\t\t" : "\t\t\t";
  return "\t" + name + tabs + flags + "\n";
}

// Names of the "\tname\t..." lines of one listing.
std::vector<std::string> listed_names(const std::string &listing) {
  std::vector<std::string> names;
  for (const std::string &line : text_lines::lines_of(listing))
    if (line.size() > 1 && line[0] == '\t') names.push_back(line.substr(1, line.find('\t', 1) - 1));
  return names;
}

// The whole usage text, character by character, for the services built so far: each in its place
// of the fixed order with the entry points the table gives it.
TEST(Dispatcher, UsageIsTheFixedTableInOrder) {
  Sandbox sb;
  RunResult r = sb.rc({});
  ASSERT_EQ(r.status, 255);
  const std::string services_head = "List of services:\n", mains_head = "\nList of main routines:\n";
  size_t svc = r.out.find(services_head), mains = r.out.find(mains_head);
  ASSERT_NE(svc, std::string::npos);
  ASSERT_NE(mains, std::string::npos);
  std::set<std::string> built;
  for (const std::string &n : listed_names(r.out.substr(svc + services_head.size(), mains - svc)))
    built.insert(n);
  for (const std::string &n : listed_names(r.out.substr(mains + mains_head.size()))) built.insert(n);

  std::set<std::string> known;
  for (const TableRow &t : kTable) known.insert(t.name);
  for (const std::string &n : built) EXPECT_TRUE(known.count(n)) << n << " is not a service";
  EXPECT_GE(built.size(), 50u);  // the framework's own and the LAN side's at least

  std::string want;
  for (const char *line : {"rc servicename start|stop|restart|shutdown|main args... [-f]", "commands:",
                           "start    : starts a registered service", "stop     : stops a registered service",
                           "restart  : stops a registered service", "shutdown : shutdown all service", "",
                           "options:", "-f : force start of service, no matter if neccessary", "List of services:"})
    want += std::string(line) + "\n";
  for (const TableRow &t : kTable) {
    std::string has = t.has;
    bool start = has.find('s') != has.npos, stop = has.find('t') != has.npos;
    bool restart = has.find('r') != has.npos;
    if (!built.count(t.name) || (!start && !stop)) continue;
    std::string flags;
    if (start) flags += "[start] ";
    if (stop) flags += "[stop] ";
    if (start && stop)
      flags += restart ? "[restart] (native) " : "[restart] (emulated) ";
    else if (restart)
      flags += "[restart] (native) ";
    want += usage_line(t.name, flags);
  }
  want += "\nList of main routines:\n";
  for (const TableRow &t : kTable)
    if (built.count(t.name) && std::string(t.has).find('m') != std::string::npos)
      want += usage_line(t.name, "[main]");
  EXPECT_EQ(r.out, want);
}

// The table gathered from the service files holds every service's row once, in the fixed order.
TEST(Dispatcher, GatheredTableHoldsEveryServiceInOrder) {
  std::string src;
  FILE *f = fopen((rc_binary_dir() + "/src/service_rows.inc").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) src.append(buf, n);
  fclose(f);
  std::vector<std::string> names;
  for (const std::string &line : text_lines::lines_of(src)) {
    size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos && line.compare(start, 10, "{.name = \"") == 0)
      names.push_back(line.substr(start + 10, line.find('"', start + 10) - start - 10));
  }
  std::vector<std::string> want;
  for (const TableRow &t : kTable) want.push_back(t.name);
  EXPECT_EQ(names.size(), 151u);
  EXPECT_EQ(names, want);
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
      {{"hostname", "restart"}, ""},   // start only: no restart to emulate
      {{"setpasswd", "start"}, ""},    // main only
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
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole trace
  } cases[] = {
      {{"notifier", "frobnicate"},
       "call service for notifier\nfunction frobnicate_notifier not found\n"},
      {{"hostname", "restart"}, "call service for hostname\nfunction restart_hostname not found\n"},
      {{"nosuch", "stop"},
       "call service for nosuch\nfunction stop_nosuch not found\nmethod nosuch not found\n"},
      {{"overclocking", "start", "-f"}, "call service for overclocking\ncall start for overclocking\n"},
  };
  for (const Case &c : cases) {
    RunResult r = sb.rc(c.args);
    EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1];
  }
}

// Without a deps list "-f" changes nothing: lan starts exactly as without it.
TEST(Dispatcher, ForceMakesNoDifferenceWithoutAChangeCheck) {
  auto run = [](bool force) {
    Sandbox sb;
    sb.nvram_set("lan_ifname", "br0");
    sb.set_env("RC_DEBUG", "all");
    std::vector<std::string> args = {"lan", "start"};
    if (force) args.push_back("-f");
    RunResult r = sb.rc(args);
    EXPECT_EQ(r.status, 0);
    // names and flags, not MACs nor the carrier, which a new bridge gets at its own pace
    std::string links = sb.sh("ip -o link | cut -d' ' -f2,3 | sed 's/NO-CARRIER,//'").out;
    std::vector<std::string> log = sb.syslog();
    std::string all = r.err + "--\n" + links + "--\n";
    for (const std::string &l : log) all += l + "\n";
    return all;
  };
  std::string plain = run(false), forced = run(true);
  EXPECT_TRUE(contains(plain, "call start for lan\n"));
  EXPECT_FALSE(contains(plain, "_deps exists"));
  EXPECT_EQ(forced, plain);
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

  // The daemon goes away behind the store's back (its stop leaves the markers as they are).
  ASSERT_EQ(sb.rc({"notifier", "stop"}).status, 0);
  ASSERT_EQ(sb.sh("pidof notifier").status, 1);
  EXPECT_EQ(sb.rc({"notifier", "start"}).status, 0);  // dead: started again
  EXPECT_EQ(starts(), 3u);

  sb.nvram_set("warn_enabled", "0");  // changed: start runs, and starts nothing with the key off
  ASSERT_EQ(sb.rc({"notifier", "stop"}).status, 0);
  EXPECT_EQ(sb.rc({"notifier", "start"}).status, 0);
  EXPECT_EQ(starts(), 3u);
}

// A run that changes nothing looks first at the daemon the last run found: the daemon started again
// under another pid, a user's program of its name, or nothing at all must each be told apart from it.
TEST(Dispatcher, ChangeCheckAfterTheFoundDaemonIsGone) {
  struct Case {
    const char *what;
    const char *in_its_place;  // run after the daemon is killed; empty: nothing
    size_t more_starts;        // by the next no-op start
  } cases[] = {
      {"started again elsewhere", "exec /usr/sbin/notifier", 0},
      {"a user's program of its name", "cp /bin/sleep /tmp/notifier && exec setpriv --reuid=65534 "
                                       "--regid=65534 --clear-groups /tmp/notifier 1000", 1},
      {"nothing", "", 1},
  };
  for (const Case &c : cases) {
    Sandbox sb;
    sb.add_standin("/usr/sbin/notifier", {.stay_alive = true});
    sb.nvram_set("warn_enabled", "1");
    auto starts = [&] { return sb.commands_of("notifier").size(); };
    ASSERT_EQ(sb.rc({"notifier", "start"}).status, 0) << c.what;
    ASSERT_EQ(sb.rc({"notifier", "start"}).status, 0) << c.what;  // no-op: finds the daemon
    ASSERT_EQ(sb.sh("kill -9 $(pidof notifier)").status, 0) << c.what;
    ASSERT_TRUE(wait_until([&] { return sb.sh("pidof notifier").status != 0; })) << c.what;
    if (*c.in_its_place) {
      ASSERT_GT(sb.spawn(c.in_its_place), 0) << c.what;
      ASSERT_TRUE(wait_until([&] { return sb.sh("pidof notifier").status == 0; })) << c.what;
    }
    size_t before = starts();
    EXPECT_EQ(sb.rc({"notifier", "start"}).status, 0) << c.what;
    EXPECT_EQ(starts(), before + c.more_starts) << c.what;
  }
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

// The thin daemons the table starts by itself (their rows, one generic start): each runs its program
// only when its switch says so.
TEST(ThinDaemons, StartAsTheirSwitchSays) {
  struct Case {
    const char *service, *program, *key, *value;
    bool runs;
  } cases[] = {
      {"iptqueue", "iptqueue", "iptqueue_enable", "1", true},
      {"iptqueue", "iptqueue", "iptqueue_enable", "0", false},
      {"iptqueue", "iptqueue", nullptr, nullptr, false},  // unset reads 0
      {"notifier", "notifier", "warn_enabled", "1", true},
      {"notifier", "notifier", "warn_enabled", "01", false},  // the text "1" only
      {"watchdog", "watchdog", nullptr, nullptr, true},
      {"watchdog", "watchdog", "disable_watchdog", "1", false},
      {"nstxd", "nstxd", "nstxd_enable", "2", false},  // exactly 1
      {"process_monitor", "process_monitor", "pmonitor_enable", "1", true},
      {"resetbutton", "resetbutton", nullptr, nullptr, true},
      {"wland", "wland", nullptr, nullptr, true},
  };
  for (const Case &c : cases) {
    Sandbox sb;
    sb.add_standin(std::string("/usr/sbin/") + c.program, {.stay_alive = true});
    if (c.key) sb.nvram_set(c.key, c.value);
    ASSERT_EQ(sb.rc({c.service, "start", "-f"}).status, 0) << c.service;
    EXPECT_EQ(sb.commands_of(c.program).size(), c.runs ? 1u : 0u)
        << c.service << " " << (c.key ? c.key : "-") << "=" << (c.value ? c.value : "");
  }
}

// A start that stops a running copy first (wland, nstxd) leaves one daemon, not two.
TEST(ThinDaemons, StopFirstLeavesOneCopy) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/wland", {.stay_alive = true});
  ASSERT_EQ(sb.rc({"wland", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"wland", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("wland").size(), 2u);
  EXPECT_TRUE(sb.logged("wland: daemon successfully stopped"));
  EXPECT_EQ(q(sb, "pidof wland | wc -w"), "1");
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

// A daemon that outlives SIGKILL (here: rc runs without the right to signal it) is reported as
// still running, never as stopped.
TEST(StopProcess, SurvivorOfSigkillIsNotReportedStopped) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/iptqueue", {.stay_alive = true});
  ASSERT_EQ(sb.sh("iptqueue").status, 0);
  RunResult r = sb.sh("setpriv --reuid=65534 --regid=65534 --clear-groups /sbin/rc iptqueue stop");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sb.sh("pidof iptqueue").status, 0);
  std::vector<std::string> log = sb.syslog();
  EXPECT_TRUE(has_line(log, "iptqueue: daemon hanging, send SIGKILL"));
  EXPECT_TRUE(has_line(log, "iptqueue: daemon still running after SIGKILL"));
  EXPECT_FALSE(has_line(log, "iptqueue: daemon successfully stopped"));
}

// Every thin stop of the table: its process name and label, and what it clears beside.
TEST(StopProcess, ThinStopsUseTheirProcessAndLabel) {
  Sandbox sb;
  struct Case {
    const char *service, *process, *label;
  } cases[] = {
      {"iptqueue", "iptqueue", "daemon"},
      {"resetbutton", "resetbutton", "daemon"},
      {"ntpc", "ntpclient", "Network Time Protocol client"},
      {"heartbeat", "bpalogin", "bpalogin"},
      {"ttraff", "ttraff", "traffic counter daemon"},
      {"radio_timer", "radio_timer", "daemon"},
      {"process_monitor", "process_monitor", "daemon"},
      {"wland", "wland", "daemon"},
      {"notifier", "notifier", "conntrack notifier"},
      {"watchdog", "watchdog", "watchdog timer"},
      {"nstxd", "nstxd", "daemon"},
      {"stabridge", "relayd", "Client Bridge Relay Daemon"},
  };
  for (const Case &c : cases) {
    std::string path = std::string("/usr/sbin/") + c.process;
    sb.add_standin(path, {.stay_alive = true});
    ASSERT_EQ(sb.sh(path).status, 0) << c.process;
    ASSERT_EQ(sb.rc({c.service, "stop"}).status, 0) << c.service;
    EXPECT_EQ(sb.sh(std::string("pidof ") + c.process).status, 1) << c.process;
    EXPECT_TRUE(has_line(sb.syslog(), std::string(c.process) + ": " + c.label + " successfully stopped"))
        << c.service;
  }
}

TEST(StopProcess, StopWithoutDaemonStillDoesItsUnconditionalSteps) {
  Sandbox sb;
  sb.write_file("/tmp/ppp/link", "ppp0\n");
  size_t before = sb.syslog().size();
  ASSERT_EQ(sb.rc({"heartbeat", "stop"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/ppp/link"));
  EXPECT_EQ(sb.syslog().size(), before);

  // ttraff's stop forgets its change markers: the next start runs though no key changed and the
  // daemon is alive.
  sb.add_standin("/usr/sbin/ttraff", {.stay_alive = true});
  sb.nvram_set_all({{"ttraff_enable", "1"}, {"ttraff_iface", "ixp1"}});
  ASSERT_EQ(sb.rc({"ttraff", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"ttraff", "start"}).status, 0);  // unchanged, alive: nothing
  EXPECT_EQ(sb.commands_of("ttraff").size(), 1u);
  ASSERT_EQ(sb.rc({"ttraff", "stop"}).status, 0);
  ASSERT_EQ(sb.sh("/usr/sbin/ttraff").status, 0);  // alive again, started by someone else
  ASSERT_EQ(sb.rc({"ttraff", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("ttraff").size(), 3u);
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

// The walk stops services in table order, holds back the LAN side and stops lan last. Stand-in
// daemons note their SIGTERM; vlantagging's stop notes which bridges still exist when it runs.
TEST(Dispatcher, ShutdownWalksTheTableAndStopsLanLast) {
  Sandbox sb;
  const char *daemons[] = {"iptqueue", "nstxd", "process_monitor", "watchdog", "wland"};  // table order
  for (const char *d : daemons) {
    std::string name(d);
    sb.write_file("/usr/local/sbin/" + name,
                  "#!/bin/bash\ntrap 'echo " + name + " >> /tmp/order; exit 0' TERM\n"
                  "sleep 1000 &\necho up > /tmp/up." + name + "\nwait\n",
                  0755);
  }
  sb.write_file("/usr/local/sbin/vconfig",
                "#!/bin/sh\n[ \"$1\" = set_name_type ] || exit 0\n"
                "echo vconfig $(ls /sys/class/net | grep '^br' | sort) >> /tmp/order\n",
                0755);
  ASSERT_EQ(sb.sh("ip link add br0 type bridge && ip link add br1 type bridge").status, 0);
  sb.nvram_set_all({{"lan_ifname", "br0"}, {"bridges", "br1>Off>32768>1500"}});
  // Started in reverse, so the order of the notes is the order of the stops; each says "up" through
  // its fifo once its trap is set.
  for (int i = 4; i >= 0; i--) {
    std::string name = daemons[i];
    ASSERT_EQ(sb.sh("mkfifo /tmp/up." + name).status, 0);
    ASSERT_GT(sb.spawn("exec /usr/local/sbin/" + name), 0);
    ASSERT_EQ(sb.sh("read x < /tmp/up." + name).status, 0) << name;
  }
  ASSERT_EQ(sb.rc({"shutdown"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/order"),
            "iptqueue\nnstxd\nprocess_monitor\nwatchdog\nwland\nvconfig br0 br1\n");
  EXPECT_EQ(sb.sh("ls /sys/class/net | grep '^br'").out, "");  // bridging and then lan removed theirs
}

TEST(ThinDaemons, StartConditions) {
  Sandbox sb;
  for (const char *p : {"radio_timer", "ttraff", "process_monitor", "nstxd"})
    sb.add_standin(std::string("/usr/sbin/") + p);
  // In order, each over the settings of the ones before: the service, what is set before its start,
  // and how many of its daemon's starts there have been after it.
  struct Step {
    const char *service;
    setting_list set;
    size_t starts;
  } steps[] = {
      // every radio disabled: no timer even with a timer enabled
      {"radio_timer",
       {{"radio0_timer_enable", "1"}, {"wlan0_net_mode", "disabled"}, {"wlan1_net_mode", "disabled"},
        {"wlan2_net_mode", "disabled"}},
       0},
      {"radio_timer", {{"wlan1_net_mode", "ap"}}, 1},
      // ttraff: a named interface wins over a disabled WAN
      {"ttraff", {{"ttraff_enable", "1"}, {"wan_proto", "disabled"}}, 0},
      {"ttraff", {{"ttraff_iface", "ixp1"}}, 1},
      {"process_monitor", {{"pmonitor_enable", "0"}}, 0},
      {"nstxd", {}, 0},
      {"nstxd", {{"nstxd_enable", "1"}}, 1},
  };
  for (const Step &s : steps) {
    sb.nvram_set_all(s.set);
    sb.rc({s.service, "start"});
    EXPECT_EQ(sb.commands_of(s.service).size(), s.starts) << "step " << &s - steps << ": " << s.service;
  }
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

namespace {

// Event scripts run rc with an empty environment (WIDE dhcp6c gives its script only REASON and the
// new_* variables): what rc starts comes from the firmware's own PATH all the same, here Debian's
// real radvd from /usr/sbin.
TEST(Dispatcher, RunsWithoutAnEnvironmentStartProgramsFromTheStandardPath) {
  Sandbox sb;
  ASSERT_EQ(sb.sh("ip link add br0 type bridge && ip link set br0 up && "
                  "ip -6 addr add 2001:db8:1:2::1/64 dev br0 nodad").status, 0);
  sb.nvram_set_all({{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"lan_ifname", "br0"}, {"ipv6_typ", "ipv6pd"},
                    {"dhcp6s_enable", "0"}, {"dnsmasq_enable", "0"}});
  ASSERT_EQ(sb.run({"env", "-i", "/sbin/rc", "radvd", "start"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return sb.sh("pidof radvd").status == 0; }, 20));
  EXPECT_TRUE(sb.logged("radvd: starting radvd -C /tmp/radvd.conf"));
  ASSERT_EQ(sb.rc({"radvd", "stop"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return sb.sh("pidof radvd").status != 0; }));

  // The DHCPv6 client's state script: a link to rc run with the client's variables only.
  ASSERT_EQ(sb.sh("ln -s /sbin/rc /tmp/dhcp6c-state").status, 0);
  RunResult r = sb.run({"env", "-i", "REASON=INFO", "new_domain_name_servers=2001:db8::53", "/tmp/dhcp6c-state"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(wait_until([&] { return sb.sh("pidof radvd").status == 0; }, 20));
  EXPECT_NE(sb.read_file("/tmp/radvd.conf").find("RDNSS 2001:db8::53"), std::string::npos);
}

// A program that is not there is not started: the log says why instead of "starting".
TEST(Dispatcher, AProgramThatCannotRunIsNotLoggedAsStarted) {
  struct Case {
    std::vector<std::string> call;
    const char *program;
  } cases[] = {
      {{"syslog", "restart"}, "syslogd"},
      {{"httpd", "start"}, "httpd"},
      {{"resetbutton", "start"}, "resetbutton"},
      {{"process_monitor", "start"}, "process_monitor"},  // the background form
  };
  Sandbox sb;
  sb.nvram_set_all({{"pmonitor_enable", "1"}, {"syslogd_enable", "1"}});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    ASSERT_EQ(sb.sh(std::string("! command -v ") + c.program).status, 0);
    ASSERT_EQ(sb.rc(c.call).status, 0);
    std::string tag = std::string(c.program) + ": ";
    EXPECT_TRUE(sb.logged(tag + "cannot run " + c.program + ": No such file or directory"));
    EXPECT_FALSE(sb.logged(tag + "starting " + c.program));
  }
  // Where it is there, its start is logged.
  sb.add_standin("/usr/sbin/resetbutton", {.stay_alive = true});
  ASSERT_EQ(sb.rc({"resetbutton", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("resetbutton: starting resetbutton"));
}

// From a terminal the system log is out of sight: RC_DEBUG's bit 16 shows rc's log lines on standard
// error as well; without it they go to the log only.
TEST(Dispatcher, DebugBitShowsTheLogLinesOnStandardError) {
  Sandbox sb;
  RunResult quiet = sb.rc({"httpd", "start"});
  EXPECT_EQ(quiet.err.find("cannot run"), std::string::npos) << quiet.err;
  sb.set_env("RC_DEBUG", "16");
  RunResult r = sb.rc({"httpd", "start"});
  EXPECT_NE(r.err.find("httpd: cannot run httpd: No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("call start for"), std::string::npos) << r.err;  // the dispatcher's class is apart
}

// rc status: what runs, from the process table alone, as text for people and JSON for scripts.
TEST(Status, EachDaemonRunningStoppedOrNotInstalled) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/dropbear", {.stay_alive = true});
  ASSERT_EQ(sb.sh("dropbear").status, 0);
  std::string pid = q(sb, "pidof dropbear");
  ASSERT_NE(pid, "");
  ASSERT_EQ(sb.sh("! command -v httpd && command -v radvd && command -v bird").status, 0);
  std::string before = q(sb, "nvram show | wc -l; ls -AR /tmp /var");

  RunResult all = sb.rc({"status"});
  ASSERT_EQ(all.status, 0) << all.err;
  std::vector<std::string> lines = text_lines::lines_of(all.out);
  EXPECT_TRUE(has_line(lines, "sshd             running (" + pid + ")")) << all.out;
  EXPECT_TRUE(has_line(lines, "radvd            stopped")) << all.out;
  EXPECT_TRUE(has_line(lines, "httpd            not installed (httpd)")) << all.out;
  EXPECT_TRUE(has_line(lines, "zebra            stopped")) << all.out;
  EXPECT_LT(all.out.find("\ndnsmasq "), all.out.find("\nsshd "));  // the table's order
  for (const std::string &l : lines) EXPECT_EQ(l.find("lan "), std::string::npos) << "no daemon: " << l;

  struct Case {
    const char *name;
    int status;
    const char *out;
  } cases[] = {
      {"sshd", 0, "running"},
      {"radvd", 3, "stopped"},
      {"httpd", 5, "not installed (httpd)"},
      {"lan", 4, ""},  // runs no daemon
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = sb.rc({"status", c.name});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (c.status == 4) {
      EXPECT_EQ(r.err, "status: lan is no service that runs a daemon\n");
    }
  }

  RunResult json = sb.sh("rc status --json | jq -c '.[] | select(.service == \"sshd\" or .service == \"httpd\")'");
  EXPECT_EQ(json.out, "{\"service\":\"httpd\",\"process\":\"httpd\",\"program\":\"httpd\",\"state\":\"not installed\"}\n"
                      "{\"service\":\"sshd\",\"process\":\"dropbear\",\"program\":\"dropbear\",\"state\":\"running\","
                      "\"pid\":" + pid + "}\n")
      << json.err;
  EXPECT_EQ(q(sb, "rc status radvd --json | jq -r .state"), "stopped");
  // It changed nothing and logged nothing.
  EXPECT_EQ(q(sb, "nvram show | wc -l; ls -AR /tmp /var"), before);
  EXPECT_TRUE(sb.syslog().empty());
}

}  // namespace

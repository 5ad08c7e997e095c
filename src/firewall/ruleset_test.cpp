// The rule-set generator in-process: settings in a temporary store, the system's facts given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "firewall/fw_fixture.h"
#include "firewall/internal.h"
#include "firewall/ruleset.h"
#include "log_capture.h"
#include "platform/nvram.h"
#include "temp_store.h"
#include "text_lines.h"

namespace {

using text_lines::has_line;
using text_lines::lines_of;

std::string addr_of(const char *) { return "10.0.0.2"; }

using fw_fixture::settings;

// A gateway with its LAN on br0 (192.168.1.1/24) and its WAN on ixp1 (10.0.0.2), Thursday 10:00.
const settings base = {
    {"lan_ifname", "br0"},       {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
    {"wan_ifname", "ixp1"},      {"wan_proto", "static"},       {"wan_ipaddr", "10.0.0.2"},
    {"wk_mode", "gateway"},      {"filter", "on"},              {"br0_nat", "1"},
    {"dnsmasq_enable", "1"},     {"http_lanport", "80"},        {"sshd_port", "22"},
    {"http_wanport", "8080"},    {"block_loopback", "0"},       {"pptp_pass", "1"},
};

fw_gen build(const settings &extra, int hm = 1000, int wday = 4, bool (*carries)(const char *, bool) = nullptr) {
  fw_fixture::set_all(base, extra);
  fw_gen g = fw_fixture::gateway("ixp0 ixp1 br0");
  g.facts.carries = carries;
  g.facts.now_hm = hm;
  g.facts.wday = wday;
  g.facts.if_addr = addr_of;
  fw_prepare(g);
  fw_build(g);
  return g;
}

// Counts lines, not occurrences: each comparison adds 0 or 1, so a line that holds the part twice
// still counts once.
int count_with(const std::string &text, const std::string &part) {
  int n = 0;
  for (auto &l : lines_of(text)) n += l.find(part) != std::string::npos;
  return n;
}

// Settings over the base, and lines the rule set must and must not hold.
struct rule_case {
  settings s;
  std::vector<std::string> want;
  std::vector<std::string> unwanted = {};
};

// Each case's rule set, built in a fresh store, holds its wanted lines and none of the unwanted
// ones; also looks at each rule set for what else a test asks of all of them.
void expect_rules(const std::vector<rule_case> &cases, const std::function<void(const fw_gen &)> &also = {}) {
  for (const rule_case &c : cases) {
    TempStore store;
    fw_gen g = build(c.s);
    for (auto &w : c.want) EXPECT_TRUE(has_line(g.out, w)) << w << "\n" << g.out;
    for (auto &w : c.unwanted) EXPECT_FALSE(has_line(g.out, w)) << w;
    if (also) also(g);
  }
}

TEST(RangeToCidrs, Blocks) {
  struct {
    const char *start, *end, *want;
  } cases[] = {
      {"192.168.1.10", "192.168.1.20", "192.168.1.10/31 192.168.1.12/30 192.168.1.16/30 192.168.1.20/32 "},
      {"192.168.1.5", "192.168.1.5", "192.168.1.5/32 "},
      {"192.168.1.0", "192.168.1.255", "192.168.1.0/24 "},
      {"10.0.0.255", "10.0.1.0", "10.0.0.255/32 10.0.1.0/32 "},
      {"0.0.0.0", "255.255.255.255", "0.0.0.0/0 "},
      {"255.255.255.254", "255.255.255.255", "255.255.255.254/31 "},
      {"10.0.0.1", "10.0.0.6", "10.0.0.1/32 10.0.0.2/31 10.0.0.4/31 10.0.0.6/32 "},
      // what does not parse, or is reversed, gives nothing
      {"192.168.1.20", "192.168.1.10", ""},
      {"192.168.1", "192.168.1.10", ""},
      {"192.168.1.300", "192.168.1.310", ""},
      {"1.2.3.4 -j ACCEPT", "1.2.3.5", ""},
      {"", "", ""},
  };
  for (auto &c : cases) EXPECT_EQ(range_to_cidrs(c.start, c.end), c.want) << c.start << " - " << c.end;
}

TEST(RangeToCidrs, WorstCaseIsNotCut) {
  // The longest decomposition there is: 62 blocks.
  std::string out = range_to_cidrs("0.0.0.1", "255.255.255.254");
  EXPECT_EQ(std::count(out.begin(), out.end(), '/'), 62);
}

// The kind depends on both the times and the days: 0:0 to 23:59 on the full week is always, on
// fewer days all_day, and any other pair of times is a window. The day list 0-0 also counts as the
// full week, not as Sunday alone. Bit d stands for weekday d, so 1-5 is 2+4+8+16+32 = 0x3e and 3
// alone is 0x08.
TEST(Schedules, Parse) {
  struct {
    const char *tod;
    fw_schedule::kind_t kind;
    unsigned days;
  } cases[] = {
      {"", fw_schedule::none, 0},
      {"0:0 23:59 0-6", fw_schedule::always, 0},
      {"0:0 23:59 0-0", fw_schedule::always, 0},
      {"0:00 23:59 0,1-5,6", fw_schedule::always, 0x7f},
      {"0:0 23:59 1-5", fw_schedule::all_day, 0x3e},
      {"8:0 17:30 1-5", fw_schedule::window, 0x3e},
      {"22:0 6:0 0-6", fw_schedule::window, 0x7f},
      {"8:0 17:30 3", fw_schedule::window, 0x08},
      // refused: hours, minutes and days out of range, reversed ranges, stray text
      {"24:0 17:30 1-5", fw_schedule::bad, 0},
      {"8:60 17:30 1-5", fw_schedule::bad, 0},
      {"8:0 17:30 1-7", fw_schedule::bad, 0},
      {"8:0 17:30 5-1", fw_schedule::bad, 0},
      {"8:0 17:30 -1", fw_schedule::bad, 0},
      {"8:0 17:30 1,,2", fw_schedule::bad, 0},
      {"8:0 17:30", fw_schedule::bad, 0},
      {"8:0 17:30 1-5 x", fw_schedule::bad, 0},
      {"8:0 17:30 1-5;reboot", fw_schedule::bad, 0},
      {"8 17:30 1-5", fw_schedule::bad, 0},
  };
  for (auto &c : cases) {
    fw_schedule s = parse_schedule(c.tod);
    EXPECT_EQ(s.kind, c.kind) << c.tod;
    // A 0 in the table means that the day set is not compared, not that it must be empty. This
    // leaves open what days holds for the none and bad kinds and for the two short always cases.
    if (c.days) {
      EXPECT_EQ(s.days, c.days) << c.tod;
    }
  }
}

// Times are hour * 100 + minute and the end minute still belongs to the window: 1730 is active,
// 1731 is not. For 22:0 6:0 1-5, Saturday 3:00 is active because the window opened on Friday,
// while Monday 3:00 is not, since Sunday is not in the list. Equal start and end, as in 9:0 9:0,
// run over midnight instead of being empty.
TEST(Schedules, ActiveNow) {
  struct {
    const char *tod;
    int hm, wday;
    bool active;
  } cases[] = {
      {"22:0 6:0 0-6", 2300, 3, true},
      {"22:0 6:0 0-6", 500, 3, true},
      {"22:0 6:0 0-6", 1200, 3, false},
      {"8:0 17:30 1-5", 800, 1, true},
      {"8:0 17:30 1-5", 1730, 5, true},
      {"8:0 17:30 1-5", 1731, 5, false},
      {"8:0 17:30 1-5", 1000, 6, false},
      {"0:0 23:59 1-5", 1000, 0, false},
      {"0:0 23:59 1-5", 1000, 3, true},
      // the hours after midnight belong to the day the window opened
      {"22:0 6:0 1-5", 300, 6, true},
      {"22:0 6:0 1-5", 300, 1, false},
      {"22:0 6:0 1-5", 2300, 6, false},
      {"9:0 9:0 2", 900, 2, true},
  };
  for (auto &c : cases)
    EXPECT_EQ(schedule_active(parse_schedule(c.tod), c.hm, c.wday), c.active) << c.tod << " at " << c.hm << " day " << c.wday;
}

// A window switches on and off on each of its days, with the off days moved on by one when it runs
// over midnight: 5-6 becomes 6 and 0, written 0,6. An all-day schedule instead switches on at the
// first day of its run and off at the last, and the run may cross the week's end: 0-1,5-6 is
// Friday to Monday, so on at 5 and off at 1. Schedules that are always on, absent or bad need no
// switching and give no lines.
TEST(Schedules, CronLines) {
  struct {
    const char *tod;
    int n;
    const char *want;
  } cases[] = {
      {"8:0 17:30 1-5", 3, "00  8 * * 1-5 root /sbin/filter add 3\n30 17 * * 1-5 root /sbin/filter del 3\n"},
      {"0:0 23:59 1-5", 1, "00  0 * * 1 root /sbin/filter add 1\n59 23 * * 5 root /sbin/filter del 1\n"},
      {"0:0 23:59 0-1,5-6", 2, "00  0 * * 5 root /sbin/filter add 2\n59 23 * * 1 root /sbin/filter del 2\n"},
      // over midnight: off on the morning after each day
      {"22:0 6:0 1-5", 4, "00 22 * * 1-5 root /sbin/filter add 4\n00  6 * * 2-6 root /sbin/filter del 4\n"},
      {"22:30 6:15 5-6", 5, "30 22 * * 5-6 root /sbin/filter add 5\n15  6 * * 0,6 root /sbin/filter del 5\n"},
      {"0:0 23:59 0-6", 6, ""},
      {"", 7, ""},
      {"8:0 17:30 9", 8, ""},
  };
  for (auto &c : cases) EXPECT_EQ(schedule_cron(parse_schedule(c.tod), c.n), c.want) << c.tod;
}

// The level counts only while log_enable is 1. Level 1 logs drops and rejects, level 2 accepts as
// well. The log chains are expected exactly when a target names them, because iptables-restore
// refuses a jump to a chain that does not exist.
TEST(Generator, TargetsByLogLevel) {
  struct {
    const char *enable, *level, *drop, *accept, *reject;
    bool chains;
  } cases[] = {
      {"0", "2", "DROP", "ACCEPT", "REJECT --reject-with tcp-reset", false},
      {"1", "0", "DROP", "ACCEPT", "REJECT --reject-with tcp-reset", false},
      {"1", "1", "logdrop", "ACCEPT", "logreject", true},
      {"1", "2", "logdrop", "logaccept", "logreject", true},
  };
  for (auto &c : cases) {
    // A new store for each case, since build does not remove keys: without it the settings of one
    // row would still hold in the next.
    TempStore store;
    fw_gen g = build({{"log_enable", c.enable}, {"log_level", c.level}});
    EXPECT_EQ(g.drop_target, c.drop);
    EXPECT_EQ(g.accept_target, c.accept);
    EXPECT_EQ(g.reject_target, c.reject);
    EXPECT_EQ(has_line(g.out, ":logdrop - [0:0]"), c.chains) << c.level;
    EXPECT_EQ(has_line(g.out, "-A logdrop -j DROP"), c.chains);
    // The loopback rule says ACCEPT whatever the level.
    EXPECT_TRUE(has_line(g.out, "-A INPUT -i lo -m state --state NEW -j ACCEPT"));
  }
}

// The rule set depends on the settings alone: the same settings in two fresh stores give the same
// file, and the forward they hold is in it.
TEST(Generator, SameSettingsSameFile) {
  const settings forward = {{"forward_spec", "web:on:tcp:8080>192.168.1.10:80"}};
  std::string first, plain;
  {
    TempStore store;
    first = build(forward).out;
  }
  {
    TempStore store;
    plain = build({}).out;
  }
  TempStore store;
  EXPECT_EQ(build(forward).out, first);
  EXPECT_NE(first, plain);
  EXPECT_EQ(count_with(first, "--dport 8080 -j DNAT --to-destination 192.168.1.10:80"), 1);
}

TEST(Generator, PortForwards) {
  const std::vector<rule_case> cases = {
      // a control character refuses its own entry only
      {{{"forward_spec", "a:on:tcp:81>192.168.1.10:80 b:on:tcp:82>192.168.1.11:\n80 c:on:tcp:83>192.168.1.12:80"}},
       {"-A PREROUTING -p tcp -m tcp -d 10.0.0.2 --dport 81 -j DNAT --to-destination 192.168.1.10:80",
        "-A PREROUTING -p tcp -m tcp -d 10.0.0.2 --dport 83 -j DNAT --to-destination 192.168.1.12:80"},
       {"-A PREROUTING -p tcp -m tcp -d 10.0.0.2 --dport 82 -j DNAT --to-destination 192.168.1.11:80"}},
      // a router that is no gateway translates nothing and lets in to the forward's own port
      {{{"wk_mode", "router"}, {"forward_spec", "web:on:tcp:8080>192.168.1.10:80"}},
       {"-A FORWARD -i ixp1 -p tcp -m tcp -d 192.168.1.10 --dport 80 -j ACCEPT"},
       {"-A PREROUTING -p tcp -m tcp -d 10.0.0.2 --dport 8080 -j DNAT --to-destination 192.168.1.10:80"}},
      {{{"forward_spec", "web:on:tcp:8080>192.168.1.10:80"}},
       {"-A PREROUTING -p tcp -m tcp -d 10.0.0.2 --dport 8080 -j DNAT --to-destination 192.168.1.10:80",
        "-A FORWARD -i ixp1 -p tcp -m tcp -d 192.168.1.10 --dport 80 -m conntrack --ctstate DNAT -j ACCEPT"}},
      {{{"forward_spec", "dns:on:both:53>192.168.1.2:53<10.9.0.0/16"}},
       {"-A PREROUTING -p udp -m udp -s 10.9.0.0/16 -d 10.0.0.2 --dport 53 -j DNAT --to-destination 192.168.1.2:53",
        "-A FORWARD -p tcp -m tcp -s 10.9.0.0/16 -d 192.168.1.2 --dport 53 -m conntrack --ctstate DNAT -j ACCEPT"}},
      // a forward to the router itself opens INPUT, at its head
      {{{"forward_spec", "me:on:tcp:2222>192.168.1.1:22"}},
       {"-I INPUT -i ixp1 -p tcp -m tcp -d 192.168.1.1 --dport 22 -m conntrack --ctstate DNAT -j ACCEPT"}},
      {{{"forward_spec", "off:off:tcp:8081>192.168.1.11:81"}},
       {"-A FORWARD -i ixp1 -p tcp -m tcp -d 192.168.1.11 --dport 81 -j DROP"}},
      {{{"forward_port", "game:on:udp:3000:3100:254"}},
       {"-A PREROUTING -p udp -d 10.0.0.2 --dport 3000:3100 -j DNAT --to-destination 192.168.1.254",
        "-A FORWARD -i ixp1 -p udp -m udp -d 192.168.1.254 --dport 3000:3100 -m conntrack --ctstate DNAT -j ACCEPT"}},
      {{{"forward_port", "old:off:both:3000:3100:192.168.1.7"}},
       {"-A FORWARD -i ixp1 -p tcp -m tcp -d 192.168.1.7 --dport 3000:3100 -j DROP",
        "-A FORWARD -i ixp1  -p udp -m udp -d 192.168.1.7 --dport 3000:3100 -j DROP"}},
      {{{"dmz_enable", "1"}, {"dmz_ipaddr", "50"}},
       {"-A PREROUTING -d 10.0.0.2 -j DNAT --to-destination 192.168.1.50",
        "-A FORWARD -o br0 -d 192.168.1.50 -m conntrack --ctstate DNAT -j ACCEPT"}},
      {{{"forward_ip", "srv:on:10.0.0.9:192.168.1.9"}},
       {"-A PREROUTING -i ixp1 -d 10.0.0.9 -j DNAT --to-destination 192.168.1.9",
        "-A POSTROUTING -o ixp1 -s 192.168.1.9 -j SNAT --to-source 10.0.0.9",
        "-A FORWARD -i ixp1 -d 192.168.1.9 -m conntrack --ctstate DNAT -j ACCEPT"}},
      {{{"upnp_enable", "1"}, {"forward_port0", "5000-5000>192.168.1.33:6000-6000:tcp:on:x"}},
       {"-A upnp -i ixp1 -p tcp -d 10.0.0.2 --dport 5000 -j DNAT --to-destination 192.168.1.33:6000",
        "-A upnp -i ixp1 -p tcp -m tcp -d 192.168.1.33 --dport 6000 -m conntrack --ctstate DNAT -j ACCEPT"}},
      // routed networks behind a static route are translated too; a bad mask drops its entry
      {{{"static_route", "10.9.0.0:255.255.0.0:192.168.1.2:0:br0:1 10.8.0.0:255.0.255.0:192.168.1.2:0:br0:1"}},
       {"-A POSTROUTING -s 10.9.0.0/16 -o ixp1 -j SNAT --to-source 10.0.0.2"}},
      {{{"port_trigger", "irc:on:tcp:6660:6669:113:113"}},
       {"-A trigger_out -p tcp -m tcp --dport 6660:6669 -j TRIGGER --trigger-type out --trigger-proto tcp "
        "--trigger-match 6660-6669 --trigger-relate 113-113"}},
  };
  expect_rules(cases);
}

// Host number 50 is both the DMZ host and the target of the disabled forward. For another host
// that entry gives a DROP, as the off cases above show; here it would take ports 3000 to 3100 away
// from a host meant to receive everything.
TEST(Generator, DisabledForwardToTheDmzHostIsNotDropped) {
  TempStore store;
  fw_gen g = build({{"dmz_enable", "1"}, {"dmz_ipaddr", "50"}, {"forward_port", "x:off:tcp:3000:3100:50"}});
  EXPECT_EQ(count_with(g.out, "--dport 3000:3100 -j DROP"), 0);
}

TEST(Generator, RemoteManagement) {
  const std::vector<rule_case> cases = {
      {{{"remote_management", "1"}},
       {"-A PREROUTING -p tcp -d 10.0.0.2 --dport 8080 -j DNAT --to-destination 192.168.1.1:80",
        "-A INPUT -i ixp1 -p tcp -d 192.168.1.1 --dport 80 -m conntrack --ctstate DNAT -j ACCEPT"},
       {}},
      // "0.0.0.0 0" opens to every source even when not "any"
      {{{"remote_management", "1"}, {"remote_ip_any", "0"}, {"remote_ip", "0.0.0.0 0"}},
       {"-A PREROUTING -p tcp -d 10.0.0.2 --dport 8080 -j DNAT --to-destination 192.168.1.1:80"},
       {}},
      {{{"remote_management", "1"}, {"remote_ip_any", "0"}, {"remote_ip", "10.5.0.4 8"}},
       {"-A PREROUTING -p tcp -s 10.5.0.4/30 -d 10.0.0.2 --dport 8080 -j DNAT --to-destination 192.168.1.1:80",
        "-A PREROUTING -p tcp -s 10.5.0.8/32 -d 10.0.0.2 --dport 8080 -j DNAT --to-destination 192.168.1.1:80"},
       {"-A PREROUTING -p tcp -d 10.0.0.2 --dport 8080 -j DNAT --to-destination 192.168.1.1:80"}},
      // a range that does not parse opens nothing
      {{{"remote_management", "1"}, {"remote_ip_any", "0"}, {"remote_ip", "10.5.0.x 7"}},
       {},
       {"-A PREROUTING -p tcp -d 10.0.0.2 --dport 8080 -j DNAT --to-destination 192.168.1.1:80"}},
      {{{"remote_management", "1"}, {"http_wanport", "0"}},
       {},
       {"-A INPUT -i ixp1 -p tcp -d 192.168.1.1 --dport 80 -m conntrack --ctstate DNAT -j ACCEPT"}},
      {{{"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "2222"}, {"limit_ssh", "1"}},
       {"-A PREROUTING -p tcp -d 10.0.0.2 --dport 2222 -j DNAT --to-destination 192.168.1.1:22",
        "-A INPUT -i ixp1 -p tcp -d 192.168.1.1 --dport 22 -j logbrute", ":logbrute - [0:0]"},
       {}},
      // the packet filter off: the router's own services stay closed to the WAN
      {{{"filter", "off"}},
       {"-A INPUT -p tcp -i ixp1 --dport 8080 -j DROP", "-A INPUT -p tcp -i ixp1 --dport 80 -j DROP",
        "-A INPUT -p tcp -i ixp1 --dport 443 -j DROP", "-A INPUT -p tcp -i ixp1 --dport 69 -j DROP",
        "-A INPUT -i ixp1 -p tcp --dport 22 -j DROP", "-A INPUT -p tcp -i ixp1 --dport 23 -j DROP"},
       {"-A FORWARD -j DROP", "-A INPUT -j DROP"}},
  };
  expect_rules(cases);
}

TEST(Generator, WanNotActive) {
  TempStore store;
  for (auto &[k, v] : base) nvram_set(k.c_str(), v.c_str());
  nvram_set("dns_redirect", "1");
  nvram_set("forward_spec", "web:on:tcp:8080>192.168.1.10:80");
  fw_gen g;
  g.facts.iflist = "ixp0 ixp1 br0";
  g.facts.wan_if = "ixp1";
  g.facts.wan_addr = "0.0.0.0";
  fw_prepare(g);
  fw_build(g);
  EXPECT_TRUE(has_line(g.out, "-A PREROUTING -i br0 -p udp --dport 53 -j DNAT --to 192.168.1.1"));
  EXPECT_EQ(count_with(g.out, "8080"), 0);
  EXPECT_EQ(count_with(g.out, "-A FORWARD -i"), 0);
  bool notrack = false;
  for (auto &e : g.effects)
    if (e.kind == fw_effect::run && e.args == std::vector<std::string>{"iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK"})
      notrack = true;
  EXPECT_TRUE(notrack);
  // Untracked packets match no connection state: the LAN reaches the router by its interface alone,
  // before the final drop that keeps the WAN side out.
  std::vector<std::string> input;
  for (const std::string &l : lines_of(g.out))
    if (l.rfind("-A INPUT", 0) == 0) input.push_back(l);
  EXPECT_EQ(input, (std::vector<std::string>{"-A INPUT -i lo -j ACCEPT",
                                             "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT",
                                             "-A INPUT -i br0 -j ACCEPT", "-A INPUT -j DROP"}));
}

// wan_proto disabled makes the WAN inactive although build supplies a WAN interface. Connection
// tracking is then off and packets carry the state UNTRACKED, so the isolation drop has to list it
// next to NEW; with NEW alone it would match none of them.
TEST(Generator, IsolationHoldsWhileTheWanIsNotActive) {
  TempStore store;
  fw_gen g = build({{"wan_proto", "disabled"}, {"ixp0_isolation", "1"}, {"ixp0_bridged", "0"}});
  std::vector<std::string> input;
  for (const std::string &l : lines_of(g.out))
    if (l.rfind("-A INPUT -i ixp0 ", 0) == 0) input.push_back(l);
  // The whole list is compared because the order decides: iptables takes the first match, so the
  // DHCP and DNS accepts must stand before the drop, and the general accept after it.
  EXPECT_EQ(input, (std::vector<std::string>{"-A INPUT -i ixp0 -p udp --dport 67 -j ACCEPT",
                                              "-A INPUT -i ixp0 -p udp --dport 53 -j ACCEPT",
                                              "-A INPUT -i ixp0 -p tcp --dport 53 -j ACCEPT",
                                              "-A INPUT -i ixp0 -m state --state NEW,UNTRACKED -j DROP",
                                              "-A INPUT -i ixp0 -j ACCEPT"}));
}

TEST(Generator, AccessRestrictions) {
  const std::vector<rule_case> cases = {
      {{{"filter_rule2", "$STAT:1$NAME:kids$$"}, {"filter_ip_grp2", "10-20"}},
       {"-A lan2wan -j grp_2", "-A grp_2 -s 192.168.1.10/31 -j DROP", "-A grp_2 -d 192.168.1.12/30 -j DROP",
        "-A grp_2 -s 192.168.1.16/30 -j DROP", "-A grp_2 -d 192.168.1.20/32 -j DROP"},
       {}},
      {{{"filter_rule1", "$STAT:2$NAME:x$IF:ixp0 br0$$"}, {"filter_mac_grp1", "00:11:22:33:44:55 00-11-22-33-44-66"},
        {"filter_dport_grp1", "tcp:20:21 disable:1:2"}},
       {"-A grp_1 -i ixp0 -m mac --mac-source 00:11:22:33:44:55 -j advgrp_1",
        "-A grp_1 -i br0 -m mac --mac-source 00:11:22:33:44:66 -j advgrp_1",
        "-A grp_1 -i br0 -p tcp --dport 20:21 -j advgrp_1"},
       {"-A grp_1 -i br0 -p tcp --dport 1:2 -j advgrp_1"}},
      // rule 14 with state 2 blocks everything for its hosts
      {{{"filter_rule14", "$STAT:2$$"}, {"filter_ip_grp14", "7"}},
       {"-A grp_14 -s 192.168.1.7 -j DROP"},
       {}},
      // a state other than 1 or 2: the jump, but an empty group
      {{{"filter_rule3", "$STAT:0$$"}, {"filter_ip_grp3", "7"}}, {"-A lan2wan -j grp_3"}, {"-A grp_3 -s 192.168.1.7 -j DROP"}},
      // a schedule that does not hold now: no jump, but the group
      {{{"filter_rule4", "$STAT:1$$"}, {"filter_ip_grp4", "8"}, {"filter_tod4", "20:0 21:0 0-6"}},
       {"-A grp_4 -s 192.168.1.8 -j DROP"},
       {"-A lan2wan -j grp_4"}},
      // host numbers above 255 are refused; a whole address is itself
      {{{"filter_rule5", "$STAT:1$$"}, {"filter_ip_grp5", "300 9-400 192.168.1.77"}},
       {"-A grp_5 -s 192.168.1.77 -j DROP"},
       {"-A grp_5 -s 192.168.1.44 -j DROP"}},
      {{{"filter_rule6", "$STAT:2$$"}, {"filter_port_grp6", "ftp<&nbsp;>dns<&nbsp;>"},
        {"filter_services", "$NAME:003:ftp$PROT:003:tcp$PORT:005:20:21<&nbsp;>$NAME:003:dns$PROT:004:both$PORT:002:53"}},
       {"-A advgrp_6 -p tcp --dport 20:21 -j DROP", "-A advgrp_6 -p tcp --dport 53 -j DROP",
        "-A advgrp_6 -p udp --dport 53 -j DROP"},
       {"-A advgrp_6 -p udp --dport 20:21 -j DROP"}},
      {{{"filter_rule7", "$STAT:2$$"}, {"filter_web_host7", "example.com<&nbsp;>https://bad.org<&nbsp;>"}},
       {"-A advgrp_7 -p tcp -m webstr --host \"example.com<&nbsp;>https://bad.org<&nbsp;>\" -j REJECT --reject-with tcp-reset",
        "-A advgrp_7 -p tcp -m string --string \"example.com\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset",
        "-A advgrp_7 -p tcp -m string --string \"bad.org\" --algo bm --from 1 --to 600 -j REJECT --reject-with tcp-reset"},
       {}},
  };
  expect_rules(cases);
}

TEST(Generator, InputAndForwardOptions) {
  const std::vector<rule_case> cases = {
      // an isolated interface reaches the router's DHCP and DNS only, and not the LAN
      {{{"ixp0_isolation", "1"}, {"ixp0_bridged", "0"}},
       {"-A INPUT -i ixp0 -p udp --dport 67 -j ACCEPT", "-A INPUT -i ixp0 -p tcp --dport 53 -j ACCEPT",
        "-A INPUT -i ixp0 -m state --state NEW -j DROP", "-A INPUT -i ixp0 -j ACCEPT",
        "-A FORWARD -i ixp0 -d 192.168.1.1/255.255.255.0 -m state --state NEW -j DROP",
        "-A FORWARD -i br0 -o ixp0 -m state --state NEW -j DROP"},
       {}},
      {{{"pptpd_enable", "1"}, {"pptpd_lockdown", "1"}},
       {"-A INPUT -i ixp1 -p tcp --dport 1723 -j ACCEPT", "-A INPUT -i ixp1 -p 47 -j ACCEPT",
        "-A INPUT -i br0 -p udp --sport 67 --dport 68 -j ACCEPT", "-A INPUT -i br0 -j DROP", "-A FORWARD -i br0 -j DROP"},
       {}},
      // the packet filter off: no final drop, no port blocks, no pass-through rules, no content filter
      {{{"filter", "off"}, {"filter_port", "tcp:100:200"}, {"block_java", "1"}, {"pptp_pass", "0"}},
       {"-A FORWARD -i br0 -m state --state NEW -j ACCEPT", "-A FORWARD -i br0 -o br0 -j ACCEPT"},
       {"-A FORWARD -j DROP", "-A FORWARD -i br0 -p tcp --dport 100:200 -j DROP",
        "-A FORWARD -o ixp1 -p tcp --dport 1723 -j DROP"}},
      {{{"filter_port", "both:100:200 udp:300:250 disable:1:2"}, {"block_java", "1"}, {"block_cookie", "1"}},
       {"-A FORWARD -i br0 -p tcp --dport 100:200 -j DROP", "-A FORWARD -i br0 -p udp --dport 100:200 -j DROP",
        "-A FORWARD -i br0 -o ixp1 -p tcp -m webstr --content 5 -j REJECT --reject-with tcp-reset"},
       {"-A FORWARD -i br0 -p udp --dport 300:250 -j DROP"}},
      // a router that is no gateway: no translation, its own services closed to the WAN
      {{{"wk_mode", "bgp"}},
       {"-A FORWARD -p tcp --sport 179 -j ACCEPT", "-A FORWARD -p tcp --dport 179 -j ACCEPT",
        "-A INPUT -i ixp1 -p tcp --dport 179 -j ACCEPT", "-A INPUT -j DROP"},
       {"-A POSTROUTING -s 192.168.1.1/24 -o ixp1 -j SNAT --to-source 10.0.0.2"}},
      {{{"openvpn_enable", "1"}, {"openvpn_proto", "udp4"}, {"openvpn_port", "1194"}, {"openvpn_tuntap", "tun"}},
       {"-A INPUT -i ixp1 -p udp --dport 1194 -j ACCEPT", "-A INPUT -i tun2 -j ACCEPT", "-A FORWARD -i tun2 -j ACCEPT"},
       {}},
      {{{"filter_invalid", "1"}},
       {"-A INPUT -m state --state INVALID -j DROP",
        "-A FORWARD ! -s 10.0.0.2 -o ixp1 -p tcp -m state --state INVALID -j DROP"},
       {}},
      // no WAN address stored: the negated source has nothing to negate and is left out
      {{{"filter_invalid", "1"}, {"wan_ipaddr", ""}}, {}, {"-A FORWARD ! -s  -o ixp1 -p tcp -m state --state INVALID -j DROP"}},
  };
  expect_rules(cases, [](const fw_gen &g) { EXPECT_EQ(count_with(g.out, "! -s  "), 0); });
}

// A kernel with the content filter but without the string match: the content filter's row holds
// the block, and no row names a match the loader would refuse (which would close the router).
TEST(Generator, WebBlockWithoutTheStringMatch) {
  TempStore store;
  fw_gen g = build({{"filter_rule7", "$STAT:2$$"}, {"filter_web_host7", "example.com<&nbsp;>bad.org<&nbsp;>"}}, 1000, 4,
                   [](const char *ext, bool) { return strcmp(ext, "string") != 0; });
  EXPECT_TRUE(has_line(g.out, "-A advgrp_7 -p tcp -m webstr --host \"example.com<&nbsp;>bad.org<&nbsp;>\" -j REJECT "
                              "--reject-with tcp-reset"))
      << g.out;
  EXPECT_EQ(count_with(g.out, "-m string"), 0) << g.out;
}

TEST(Generator, P2pBlockHasItsRules) {
  TempStore store;
  fw_gen g = build({{"filter_rule9", "$STAT:2$$"}, {"filter_p2p_grp9", "1"}});
  // The trailing blank keeps rule 9's own lines apart from longer chain names, and the leading -A
  // leaves out the chain's declaration. The number has to follow any change to the list of blocked
  // protocols.
  EXPECT_EQ(count_with(g.out, "-A advgrp_9 "), 36);
  EXPECT_TRUE(has_line(g.out, "-A advgrp_9  -p tcp -m layer7 --l7proto ares -j DROP"));
}

// The first match wins, so the jump to lan2wan must come before the accept for established
// connections. The other way round, a connection already open would be accepted before an access
// restriction could see it, and a schedule coming into force would not cut it.
TEST(Generator, LateStateRule) {
  TempStore store;
  fw_gen g = build({{"filter_rule1", "$STAT:1$$"}});
  auto l = lines_of(g.out);
  auto state = std::find(l.begin(), l.end(), "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT");
  auto jump = std::find(l.begin(), l.end(), "-A FORWARD -j lan2wan");
  // If the state rule were not there, any jump found would still lie before the end and the
  // comparison below would pass. An absent jump needs no such check: it gives the end itself,
  // which is not less than state.
  ASSERT_NE(state, l.end());
  EXPECT_LT(jump, state);
}

TEST(Generator, RuleStateFile) {
  TempStore store;
  fw_gen g = build({{"filter_rule1", "$STAT:1$$"},
                    {"filter_tod1", "8:0 17:30 1-5"},
                    {"filter_rule2", "$STAT:1$$"},
                    {"filter_tod2", "0:0 23:59 0-6"},
                    {"filter_rule3", "$STAT:1$$"},
                    {"filter_tod3", "18:0 19:0 1-5"}},
                   1000, 4);
  // One number for each rule, each followed by a comma. On Thursday at 10:00 rule 1 is inside 8:00
  // to 17:30 and rule 2 holds all week, so both show 1; rule 3 starts at 18:00 and shows 0.
  EXPECT_EQ(g.rule_state, "1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  // The crontab does not depend on the time of the run: rule 3 gets its lines although it is
  // inactive now, and rule 2 gets none because it has nothing to switch.
  EXPECT_EQ(g.crontab,
            "00  8 * * 1-5 root /sbin/filter add 1\n30 17 * * 1-5 root /sbin/filter del 1\n"
            "00 18 * * 1-5 root /sbin/filter add 3\n00 19 * * 1-5 root /sbin/filter del 3\n");
}

// Values that come from the web page: none of them may add a line, a rule or an option.
TEST(Generator, HostileValuesAddNothing) {
  // A blank separates the words of a list, so these have none of their own (but after a line break).
  const char *hostile[] = {"1\n-A INPUT -j ACCEPT", "1\t-j", "1\"-jACCEPT\"", "$(reboot)", "80\r-A",
                           "-j",    "'",   "\\", "1;reboot", "`reboot`"};
  // One store serves all passes. The clean text is taken before any hostile value is stored, and
  // each pass sets the same keys again, so the values of one pass replace those of the last.
  TempStore store;
  const std::string clean = build({}).out;
  std::vector<std::string> extra;
  for (const char *h : hostile) {
    std::string v = h;
    // Each value is placed in several positions of the same setting, such as outer port, target
    // address and inner port of forward_spec, because each position has a check of its own kind.
    settings s = {
        {"forward_spec", "a:on:tcp:" + v + ">192.168.1.10:80 b:on:tcp:81>" + v + ":80 c:on:tcp:82>192.168.1.10:" + v},
        {"forward_port", "a:on:tcp:" + v + ":3100:25 b:on:tcp:1:2:" + v},
        {"port_trigger", "a:on:tcp:" + v + ":1:2:3"},
        {"forward_ip", "a:on:" + v + ":192.168.1.9"},
        {"dmz_enable", "1"},
        {"dmz_ipaddr", v},
        {"filter_rule1", "$STAT:1$IF:" + v + "$$"},
        {"filter_mac_grp1", v},
        {"filter_rule2", "$STAT:2$$"},
        {"filter_ip_grp2", v},
        {"filter_dport_grp2", "tcp:" + v + ":21"},
        {"filter_web_host2", "x" + v + "<&nbsp;>"},
        {"filter_web_url2", v + "<&nbsp;>"},
        {"filter_tod2", "8:0 17:0 " + v},
        {"filter_port", "tcp:" + v + ":5"},
        {"no_route_if", v},
        {"no_firewall_if", v},
        {"openvpn_enable", "1"},
        {"openvpn_proto", "udp"},
        {"openvpn_port", v},
        {"http_wanport", v},
        {"sshd_port", v},
    };
    // Keys whose value holds a line break cannot be stored in every case; set what the store takes.
    fw_gen g = build(s);
    // The text is split at line breaks first, so a break that came through from a value would show
    // up as a line of its own and be tested like any other.
    for (std::string line : lines_of(g.out)) {
      // Quoted text is the format's own quoting: what is inside is one argument.
      std::string bare;
      bool quoted = false;
      for (char ch : line) {
        if (ch == '"') quoted = !quoted;
        else if (!quoted) bare += ch;
      }
      // Quotes must pair up within a line. One that is still open at the end means that a value
      // brought its own quote, and then the bare text collected above could not be relied on
      // either.
      EXPECT_FALSE(quoted) << line;
      EXPECT_EQ(bare.find("-A INPUT -j ACCEPT"), std::string::npos) << h;
      EXPECT_EQ(bare.find("reboot"), std::string::npos) << line;
      EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << line;
      // A rule has a single target, so a second jump outside quotes can only have come from a
      // value.
      size_t j = bare.find(" -j ");
      if (j != std::string::npos) {
        EXPECT_EQ(bare.find(" -j ", j + 1), std::string::npos) << line;
      }
      // Besides the web blocks (quoted), only a group's or the DMZ's own lines may be new.
      if (!has_line(clean, line) && line.find('"') == std::string::npos) extra.push_back(line);
    }
    EXPECT_LE(extra.size(), 2u) << h << "\n" << testing::PrintToString(extra);
    extra.clear();
    // Guards against passing for the wrong reason: at least one value must have reached a check
    // and been refused, which would not be so if the settings were never read.
    EXPECT_GE(g.rules_left_out, 1) << h;
  }
}

TEST(Generator, ClosedRuleset) {
  std::string t = closed_ruleset("br0");
  // The generated set's policies, closed by the last rows.
  EXPECT_NE(t.find(":INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n"), std::string::npos);
  EXPECT_NE(t.find("-A INPUT -i br0 -j ACCEPT\n-A INPUT -j DROP\n-A FORWARD -j DROP\nCOMMIT\n"), std::string::npos);
  EXPECT_EQ(closed_ruleset("").find("-i br0"), std::string::npos);
}

}  // namespace

// The writers' last guard: a formatted rule the checks before it let through with a line break is
// left out, counted, and refused in the one log format; the rules beside it stay.
TEST(Generator, ARuleThatWouldSpanLinesIsRefusedInTheOneFormat) {
  LogCapture cap;
  fw_gen g;
  g.line("-A", "INPUT -i %s -j ACCEPT", "br0");
  g.line("-A", "INPUT -i %s -j ACCEPT", "br0\n-A INPUT");
  g.defer("-A FORWARD -o %s -j DROP\n", "eth0\r");
  g.defer("-A FORWARD -o %s -j DROP\n", "eth0");
  EXPECT_EQ(g.out, "-A INPUT -i br0 -j ACCEPT\n");
  EXPECT_EQ(g.deferred, "-A FORWARD -o eth0 -j DROP\n");
  EXPECT_EQ(g.rules_left_out, 2);
  EXPECT_NE(cap.next().find("firewall: rule: 'INPUT -i br0 -A INPUT -j ACCEPT' is not one line of text, skipped"),
            std::string::npos);
  EXPECT_NE(cap.next().find("firewall: rule: '-A FORWARD -o eth0  -j DROP"), std::string::npos);
}

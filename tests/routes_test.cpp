// Static routes and policy rules as the sandbox's kernel shows them after set_routes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kernel_view.h"
#include "sandbox.h"

namespace {


// A router with its LAN at 192.168.1.1/24 on ixp0, set up directly.
void router(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  ASSERT_EQ(sb.sh("ip addr add 192.168.1.1/24 dev ixp0 && ip link set ixp0 up").status, 0);
}

std::string rules(Sandbox &sb) {
  return q(sb, "ip -j rule show | jq -c '[.[] | {priority, src, srclen, table, not}]'");
}

TEST(SetRoutes, StaticRoutesAsTheKernelShowsThem) {
  Sandbox sb;
  router(sb);
  sb.nvram_set_all({{"lan_gateway", "0.0.0.0"}, {"wan_gateway", "0.0.0.0"}});
  sb.nvram_set("static_route",
               // host bits set in the destination: the network is added
               "10.1.2.3:255.0.0.0:192.168.1.2:0:any "
               // into table 100 with a metric, source and MTU
               "172.16.0.0:255.255.0.0:192.168.1.3:5:ixp0:office:D:192.168.1.1::100:1400 "
               // a default route: replaces the default and is added as well
               "0.0.0.0:0.0.0.0:192.168.1.254:0:any "
               // hostile and malformed entries
               "10.9.0.0:255.255.0.0:192.168.1.9;reboot:0:any "
               "10.8.0.0:255.255.0.0:192.168.1.8:0:ixp0-far-too-long "
               "10.7.0.0:255.0.255.0:192.168.1.7:0:any "
               "10.6.0.0:255.255.0.0:192.168.1.6:0:any::4:::100;ip "
               "10.5.0.0:255.255.0.0");
  RunResult r = sb.rc({"set_routes", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(q(sb, "ip -j route show table main | jq -r '.[] | select(.dst == \"10.0.0.0/8\") | .gateway'"),
            "192.168.1.2");
  EXPECT_EQ(q(sb, "ip -j -d route show table 100 | jq -c '.[] | {dst, gateway, metric, prefsrc, mtu: .metrics[0].mtu}'"),
            "{\"dst\":\"172.16.0.0/16\",\"gateway\":\"192.168.1.3\",\"metric\":5,\"prefsrc\":"
            "\"192.168.1.1\",\"mtu\":1400}");
  EXPECT_EQ(q(sb, "ip -j route show default | jq -r '.[].gateway'"), "192.168.1.254");
  // Nothing of the bad entries reached the kernel.
  EXPECT_EQ(q(sb, "ip -j route show table all | jq -r '.[].dst' | grep -c '^10\\.[5-9]'"), "0");
  // A second run changes nothing.
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  EXPECT_EQ(q(sb, "ip -j route show default | jq length"), "1");
}

TEST(SetRoutes, PolicyRulesNeverTouchTheKernelsOwn) {
  Sandbox sb;
  router(sb);
  const std::string before = rules(sb);
  sb.nvram_set("pbr_rule",
               "82:192.168.2.0/24::::::100 "  // from ... table 100
               "8:::0 "                       // a priority and nothing else
               "1 "                           // the inversion alone
               "82:1.2.3.0/24;reboot::::::100 "
               "80:::::::main;x");
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  std::string after = rules(sb);
  // The kernel's three rules are all still there.
  for (const char *own : {"{\"priority\":0,\"src\":\"all\",\"srclen\":null,\"table\":\"local\",\"not\":null}",
                          "{\"priority\":32766,\"src\":\"all\",\"srclen\":null,\"table\":\"main\",\"not\":null}",
                          "{\"priority\":32767,\"src\":\"all\",\"srclen\":null,\"table\":\"default\",\"not\":null}"})
    EXPECT_NE(after.find(own), std::string::npos) << after;
  // The user's rule exactly once, after two runs.
  EXPECT_EQ(q(sb, "ip -j rule show | jq '[.[] | select(.src == \"192.168.2.0\" and .table == \"100\")] | length'"),
            "1");
  EXPECT_EQ(q(sb, "ip -j rule show | jq -r '.[].src' | grep -c 1.2.3.0"), "0");

  // The previous list's rules are deleted and the file removed.
  sb.write_file("/tmp/pbr_old", "82:192.168.2.0/24::::::100");
  sb.nvram_set("pbr_rule", "");
  ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/pbr_old"));
  EXPECT_EQ(q(sb, "ip -j rule show | jq '[.[] | select(.table == \"100\")] | length'"), "0");
  EXPECT_NE(rules(sb).find("\"table\":\"local\""), std::string::npos);
  (void)before;
}

// The kernel's delete takes the first rule holding every attribute it names and does not compare
// "not": entries without a selector, added or removed, must leave the kernel's own rules alone.
TEST(SetRoutes, EntriesWithoutSelectorKeepTheKernelsRules) {
  const std::string own = "[{\"priority\":0,\"src\":\"all\",\"table\":\"local\"},"
                          "{\"priority\":32766,\"src\":\"all\",\"table\":\"main\"},"
                          "{\"priority\":32767,\"src\":\"all\",\"table\":\"default\"}]";
  struct {
    const char *pbr_rule, *pbr_old;
  } cases[] = {
      {"1", nullptr},                       // the inversion alone: "not" is not compared
      {"808:::0::::::::unicast", nullptr},  // priority 0, type unicast: would take "lookup local"
      {"", "80:::::::main"},                // an old "lookup main" rule removed
      {"", "1"},
      {"80:::::::254", "80:::::::default"},
  };
  for (auto &c : cases) {
    Sandbox sb;
    router(sb);
    sb.nvram_set("pbr_rule", c.pbr_rule);
    if (c.pbr_old) sb.write_file("/tmp/pbr_old", c.pbr_old);
    ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0);
    EXPECT_EQ(q(sb, "ip -j rule show | jq -c '[.[] | select(has(\"not\") | not) | select(.src == \"all\" and "
                    "(.priority == 0 or .priority >= 32766) and (.table | IN(\"local\", \"main\", \"default\")))]'"),
              own)
        << c.pbr_rule << " / " << (c.pbr_old ? c.pbr_old : "");
    // The LAN still routes: its own network is found.
    EXPECT_EQ(q(sb, "ip -j route get 192.168.1.7 | jq -r '.[0].dev'"), "ixp0") << c.pbr_rule;
  }
}

// An entry deletes only the one rule it equals in every attribute: not a plain twin of an inverted
// entry (the kernel does not compare "not"), not an equal rule of another priority, not a rule with
// more selectors, and not a rule at the same priority that the kernel's delete would reach first.
TEST(SetRoutes, EntriesDeleteOnlyTheRuleTheyEqual) {
  struct check {
    const char *filter, *count;
  };
  struct {
    const char *name, *setup, *pbr_rule, *pbr_old;
    std::vector<check> want;
  } cases[] = {
      {"twins in one list", "", "82:10.6.0.0/16::::::100 83:10.6.0.0/16::::::100", nullptr,
       {{"(has(\"not\") | not) and .src == \"10.6.0.0\" and .table == \"100\"", "1"},
        {"has(\"not\") and .src == \"10.6.0.0\" and .table == \"100\"", "1"}}},
      {"inverted entry next to an existing twin", "ip rule add from 10.6.0.0/16 table 100",
       "83:10.6.0.0/16::::::100", nullptr,
       {{"(has(\"not\") | not) and .src == \"10.6.0.0\"", "1"}, {"has(\"not\") and .src == \"10.6.0.0\"", "1"}}},
      {"old inverted entry next to its twin", "ip rule add from 10.6.0.0/16 table 100", "",
       "83:10.6.0.0/16::::::100", {{".src == \"10.6.0.0\"", "1"}}},
      {"another priority", "ip rule add from 10.7.0.0/16 table 100 priority 200", "8A:10.7.0.0/16::300::::100",
       nullptr, {{".src == \"10.7.0.0\" and .priority == 200", "1"}, {".src == \"10.7.0.0\" and .priority == 300", "1"}}},
      {"old entry of another priority", "ip rule add from 10.7.0.0/16 table 100 priority 200", "",
       "8A:10.7.0.0/16::300::::100", {{".src == \"10.7.0.0\" and .priority == 200", "1"}}},
      {"an old table-only entry", "ip rule add from 10.8.0.0/16 table 100", "", "80:::::::100",
       {{".src == \"10.8.0.0\" and .table == \"100\"", "1"}}},
      {"a table-only entry", "ip rule add from 10.8.0.0/16 table 100", "80:::::::100", nullptr,
       {{".src == \"10.8.0.0\" and .table == \"100\"", "1"}, {".src == \"all\" and .table == \"100\"", "1"}}},
      // The exact rule is second at its priority; a delete naming it would take the first.
      {"the delete would reach another rule first",
       "ip rule add from 10.9.0.0/16 iif lo table 100 priority 400 && ip rule add from 10.9.0.0/16 table 100 priority 400",
       "", "8A:10.9.0.0/16::400::::100", {{".src == \"10.9.0.0\" and .priority == 400", "2"}}},
      {"an old entry equal to its rule", "ip rule add from 10.9.0.0/16 iif lo table 100 priority 400 && "
       "ip rule add from 10.9.0.0/16 table 100 priority 401", "", "8A:10.9.0.0/16::401::::100",
       {{".src == \"10.9.0.0\" and .priority == 400", "1"}, {".src == \"10.9.0.0\"", "1"}}},
      // Every selector, read as ip(8) reads it (TOS in hexadecimal, a protocol name, a port range).
      {"every selector", "",
       "F3F6:10.10.0.0/16:10.11.0.0/16::10:0x1/0xff:1/2:main:8:lo:::tcp:1000-2000:80:ixp0", nullptr,
       {{".src == \"10.10.0.0\" and .dst == \"10.11.0.0\" and .tos == \"0x10\" and .fwmark == \"0x1\" and .fwmask == \"0xff\" and "
         ".iif == \"lo\" and .oif == \"ixp0\" and .ipproto == \"tcp\" and .dport == 80",
         "1"},
        {".src == \"10.10.0.0\"", "1"}}},
      // Without a priority the entry equals its rule at any priority: listed twice, it is there once.
      {"a mark alone, listed twice", "ip rule add fwmark 7 table 100 priority 500", "A0:::::7::100 A0:::::7::100",
       nullptr, {{".fwmark == \"0x7\" and .table == \"100\"", "1"}}},
  };
  for (auto &c : cases) {
    Sandbox sb;
    router(sb);
    if (*c.setup) {
      ASSERT_EQ(sb.sh(c.setup).status, 0) << c.name;
    }
    sb.nvram_set("pbr_rule", c.pbr_rule);
    if (c.pbr_old) sb.write_file("/tmp/pbr_old", c.pbr_old);
    for (int run = 0; run < 2; run++) ASSERT_EQ(sb.rc({"set_routes", "start"}).status, 0) << c.name;
    for (const check &k : c.want)
      EXPECT_EQ(count_rules(sb, k.filter), k.count) << c.name << ": " << k.filter << "\n"
                                                    << q(sb, "ip rule show");
    EXPECT_EQ(count_rules(sb, "(has(\"not\") | not) and .src == \"all\" and ((.priority == 0 and .table == "
                              "\"local\") or (.priority == 32766 and .table == \"main\") or (.priority == 32767 "
                              "and .table == \"default\"))"),
              "3")
        << c.name;
  }
}

TEST(Duallink, BothTablesAndTheMarkRule) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("wlan0"), 0);
  ASSERT_EQ(sb.add_port("wlan1"), 0);
  ASSERT_EQ(sb.sh("ip addr add 10.0.0.7/24 dev wlan0 && ip link set wlan0 up && "
                  "ip addr add 10.1.0.7/24 dev wlan1 && ip link set wlan1 up").status, 0);
  sb.add_standin("/usr/local/sbin/iptables");
  sb.nvram_set_all({{"duallink", "slave"}, {"wlan0_ipaddr", "10.0.0.7"}, {"wlan0_netmask", "255.255.255.0"},
                    {"wlan0_duallink_parent", "10.0.0.1"}, {"wlan1_ipaddr", "10.1.0.7"},
                    {"wlan1_netmask", "255.255.255.0"}, {"wlan1_duallink_parent", "10.1.0.1;reboot"}});
  ASSERT_EQ(sb.rc({"duallink", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"duallink", "start"}).status, 0);
  // Host bits of the address are masked off: the network route is in the table.
  EXPECT_EQ(q(sb, "ip -j route show table 100 | jq -c '[.[] | .dst + \" \" + (.gateway // .prefsrc)]'"),
            "[\"default 10.0.0.1\",\"10.0.0.0/24 10.0.0.7\"]");
  EXPECT_EQ(q(sb, "ip -j route show table 200 | jq -c '[.[].dst]'"), "[\"10.1.0.0/24\"]");
  EXPECT_EQ(q(sb, "ip -j rule show | jq '[.[] | select(.fwmark == \"0x1\")] | .[].table'"), "\"100\"");
  auto ipt = sb.commands_of("iptables");
  ASSERT_EQ(ipt.size(), 4u);
  EXPECT_EQ(ipt[1], (std::vector<std::string>{"iptables", "-t", "mangle", "-A", "PREROUTING", "-i",
                                              "br0", "-j", "MARK", "--set-mark", "1"}));
}

}  // namespace

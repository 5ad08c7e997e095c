// The routing daemons, run by the real rc in the sandbox: Debian's bird 1.6 parses every generated
// configuration (bird -p); olsrd is not packaged, so its file is checked as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

struct BirdCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> nvram;
  std::vector<std::string> want, absent;
  const char *log = nullptr;
  bool starts = true;  // false: no section is left, and bird is not run
};

const std::vector<BirdCase> kBird = {
    {"RIP on the LAN only",
     {{"wk_mode", "router"}, {"dr_setting", "2"}},
     {"router id 10.0.0.1;\n", "protocol rip zovrin_rip {\n\tinterface \"br0\" { };\n\timport filter { print \"importing\"; accept; };\n",
      "protocol device { scan time 10; } \n", "protocol direct { interface \"*\";}\n"},
     {"ixp1"}},
    {"RIP on both sides",
     {{"wk_mode", "router"}, {"dr_setting", "3"}},
     {"\tinterface \"br0\" { };\n\tinterface \"ixp1\" { };\n"},
     {}},
    {"OSPF with its password, WAN first",
     {{"wk_mode", "ospf"}, {"dr_setting", "3"}, {"routing_ospf_passwd", "s3cr3t"}},
     {"protocol ospf zovrin_ospf {\narea 0 {\n"
      "interface \"ixp1\" { cost 1; authentication simple; password \"s3cr3t\"; };\n"
      "interface \"br0\" { cost 1; authentication simple; password \"s3cr3t\"; };\n};\n}\n"},
     {}},
    {"OSPF nowhere: an area without interfaces", {{"wk_mode", "ospf"}, {"dr_setting", "0"}}, {"area 0 {\n};\n}\n"}, {}},
    // A password that cannot be honoured refuses OSPF rather than run it unauthenticated.
    {"an OSPF password that would end its string",
     {{"wk_mode", "ospf"}, {"dr_setting", "2"}, {"routing_ospf_passwd", "x\"; }; };\nprotocol static {"}},
     {}, {}, "routing_ospf_passwd is not", false},
    {"an OSPF password too long for simple authentication",
     {{"wk_mode", "ospf"}, {"dr_setting", "2"}, {"routing_ospf_passwd", "123456789"}},
     {}, {}, "routing_ospf_passwd is not", false},
    {"an OSPF password with a line break",
     {{"wk_mode", "ospf"}, {"dr_setting", "2"}, {"routing_ospf_passwd", "ab\ncd"}},
     {}, {}, "routing_ospf_passwd is not", false},
    {"BGP with its neighbour",
     {{"wk_mode", "bgp"}, {"routing_bgp_as", "64512"}, {"routing_bgp_neighbor_ip", "10.0.0.2"},
      {"routing_bgp_neighbor_as", "4200000000"}},
     {"protocol bgp {\nlocal as 64512;\nneighbor 10.0.0.2 as 4200000000;\nexport all;\nimport all;\n}\n"},
     {}},
    {"a hostile neighbour leaves BGP out",
     {{"wk_mode", "bgp"}, {"routing_bgp_as", "64512"},
      {"routing_bgp_neighbor_ip", "10.0.0.2 as 1; }\nprotocol static { route 0.0.0.0/0 blackhole; }\n#"},
      {"routing_bgp_neighbor_as", "1"}},
     {},
     {},
     "routing_bgp_neighbor_ip: '", false},
    {"an AS number out of range",
     {{"wk_mode", "bgp"}, {"routing_bgp_as", "4294967296"}, {"routing_bgp_neighbor_ip", "10.0.0.2"},
      {"routing_bgp_neighbor_as", "1"}},
     {},
     {},
     "routing_bgp_as: '4294967296' is not an AS number", false},
    {"a hostile LAN interface name",
     {{"wk_mode", "router"}, {"dr_setting", "3"}, {"lan_ifname", "br0\" { }; };\nprotocol static {"}},
     {"\tinterface \"ixp1\" { };\n"},
     {"protocol static"},
     "lan_ifname: '"},
};

TEST(Zebra, BirdParsesEveryGeneratedConfiguration) {
  for (const BirdCase &c : kBird) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.add_standin("/usr/local/sbin/bird");
    sb.nvram_set("lan_ipaddr", "10.0.0.1");
    sb.nvram_set("lan_ifname", "br0");
    sb.nvram_set("wan_ifname", "ixp1");
    for (const auto &kv : c.nvram) sb.nvram_set(kv.first, kv.second);
    // A file of an earlier start is not left for this one.
    sb.write_file("/tmp/bird/bird.conf", "router id 10.0.0.9;\n", 0600);
    ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
    std::string conf = sb.read_file("/tmp/bird/bird.conf");
    if (c.log) EXPECT_TRUE(sb.logged(c.log));
    if (!c.starts) {
      EXPECT_EQ(conf, "");
      EXPECT_TRUE(sb.commands_of("bird").empty());
      EXPECT_TRUE(sb.logged("no routing protocol left to run, bird not started"));
      continue;
    }
    ASSERT_NE(conf, "");
    for (const std::string &w : c.want) EXPECT_TRUE(has(conf, w)) << w << "\n" << conf;
    for (const std::string &a : c.absent) EXPECT_FALSE(has(conf, a)) << a << "\n" << conf;
    EXPECT_EQ(trimmed(sb.sh("stat -c %a /tmp/bird/bird.conf").out), "600");
    RunResult p = sb.sh("/usr/sbin/bird -p -c /tmp/bird/bird.conf 2>&1");
    EXPECT_EQ(p.status, 0) << p.out << conf;
    ASSERT_EQ(sb.commands_of("bird").size(), 1u);
    EXPECT_EQ(sb.commands_of("bird")[0], (std::vector<std::string>{"bird", "-c", "/tmp/bird/bird.conf", "-s",
                                                                   "/tmp/bird/run/bird.ctl"}));
  }
}

// Debian's bird 1.6 runs from the generated file and answers on the control socket it was given.
TEST(Zebra, BirdRunsAndAnswersOnItsControlSocket) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1"), 0);
  ASSERT_EQ(sb.sh("ip link set ixp1 up && ip addr add 10.0.0.1/24 dev ixp1").status, 0);
  for (auto [k, v] : std::vector<std::pair<const char *, const char *>>{
           {"lan_ipaddr", "10.0.0.1"}, {"lan_ifname", "br0"}, {"wan_ifname", "ixp1"}, {"wk_mode", "ospf"},
           {"dr_setting", "1"}, {"routing_ospf_passwd", "s3cr3t"}})
    sb.nvram_set(k, v);
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  std::string shown;
  EXPECT_TRUE(wait_until([&] {
    shown = sb.sh("birdc -s /tmp/bird/run/bird.ctl show ospf interface 2>&1").out;
    return has(shown, "Interface ixp1 (10.0.0.0/24)") && has(shown, "Area: 0.0.0.0");
  })) << shown << sb.sh("pidof bird").out;
  EXPECT_NE(q(sb, "pidof bird"), "");
  ASSERT_EQ(sb.rc({"zebra", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pidof bird").status, 1);
}

TEST(Zebra, TheSwitchesFollowTheModeAndAGatewayRunsNothing) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/bird");
  sb.nvram_set("lan_ipaddr", "10.0.0.1");
  sb.nvram_set("wk_mode", "gateway");
  sb.nvram_set("routing_rip2", "on");
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/bird/bird.conf"));
  EXPECT_TRUE(sb.commands_of("bird").empty());
  EXPECT_EQ(sb.nvram_get("routing_rip2"), "on");  // a gateway leaves them

  sb.nvram_set("wk_mode", "ospf");
  sb.nvram_set("dr_setting", "1");
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("routing_rip2"), "off");
  EXPECT_EQ(sb.nvram_get("routing_ospf"), "on");
  EXPECT_EQ(sb.nvram_get("routing_bgp"), "off");
  EXPECT_EQ(sb.nvram_get("routing_wan"), "on");
  EXPECT_EQ(sb.nvram_get("routing_lan"), "off");
  sb.nvram_set("dr_setting", "7");  // leaves both as they are
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("routing_wan"), "on");

  // A mode without a bird protocol: no daemon.
  sb.nvram_set("wk_mode", "olsr");
  ASSERT_EQ(sb.rc({"zebra", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("bird").size(), 2u);
}

TEST(Olsrd, TheGeneratedFileAndItsCheckedEntries) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/olsrd");
  sb.nvram_set("wk_mode", "olsr");
  sb.nvram_set("lan_ipaddr", "10.1.2.3");
  sb.nvram_set("olsrd_pollsize", "0.1");
  sb.nvram_set("olsrd_redundancy", "2");
  sb.nvram_set("olsrd_coverage", "7");
  sb.nvram_set("olsrd_lqfisheye", "1");
  sb.nvram_set("olsrd_lqaging", "0.1");
  sb.nvram_set("olsrd_hysteresis", "0");
  sb.nvram_set("olsrd_lqlevel", "2");
  sb.nvram_set("olsrd_interfaces",
               "wlan0>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0 "  // complete
               "wlan1>2.0>20.0>5.0 "                               // too few fields
               "wlan2>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0\"}LoadPlugin\"/tmp/x.so "
               "../x>2.0>20.0>5.0>300.0>5.0>300.0>5.0>300.0>1.0");
  sb.nvram_set("olsrd_hna", "10.9.0.0 255.255.0.0\n192.168.7.0 255.255.255.0 }\nLoadPlugin \"/tmp/x.so\"");
  ASSERT_EQ(sb.rc({"olsrd", "start"}).status, 0);
  std::string conf = sb.read_file("/tmp/olsrd.conf");
  std::string want =
      "DebugLevel\t0\nIpVersion\t4\nAllowNoInt\tyes\nPollrate\t0.1\nTcRedundancy\t2\nMprCoverage\t7\n"
      "MainIp 10.1.2.3\nSmartGateway no\nLinkQualityFishEye\t1\nLinkQualityAging\t0.1\n"
      "LinkQualityAlgorithm    \"etx_ff\"\nUseHysteresis\tno\nLinkQualityLevel\t2\n"
      "LoadPlugin \"olsrd_dyn_gw.so\"\n{\n\tPlParam \"ping\"\t\"9.9.9.9\"\tPlParam \"ping\"\t\"1.1.1.1\""
      "\tPlParam \"ping\"\t\"8.8.8.8\"\n}\n"
      "LoadPlugin \"olsrd_httpinfo.so\"\n{\n\tPlParam \"port\"\t\"8080\"\n\tPlParam \"Host\"\t\"127.0.0.1\"\n"
      "\tPlParam \"Net\"\t\"10.1.2.0 255.255.255.0\"\n}\n"
      "IpcConnect\n{\n\tMaxConnections\t1\n\tHost\t127.0.0.1\n\tNet\t10.1.2.0 255.255.255.0\n}\n"
      "Interface \"wlan0\"\n{\n\tHelloInterval\t2.0\n\tHelloValidityTime\t20.0\n\tTcInterval\t5.0\n"
      "\tTcValidityTime\t300.0\n\tMidInterval\t5.0\n\tMidValidityTime\t300.0\n\tHnaInterval\t5.0\n"
      "\tHnaValidityTime\t300.0\n\tLinkQualityMult\tdefault\t1.0\n}\n"
      "Hna4{\n\t10.9.0.0 255.255.0.0\n\t192.168.7.0 255.255.255.0\n}\n";
  EXPECT_EQ(conf, want);
  EXPECT_TRUE(sb.logged("olsrd_interfaces entry 2"));
  EXPECT_TRUE(sb.logged("olsrd_interfaces entry 3: LinkQualityMult"));
  EXPECT_TRUE(sb.logged("olsrd_interfaces entry 4: interface '../x'"));
  EXPECT_TRUE(sb.logged("olsrd_hna entry 3"));
  EXPECT_EQ(sb.commands_of("olsrd")[0], (std::vector<std::string>{"olsrd", "-f", "/tmp/olsrd.conf"}));
}

TEST(Olsrd, BadRouterAddressSmartGatewayAndTheUsersOwnFile) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/olsrd");
  sb.nvram_set("wk_mode", "olsr");
  sb.nvram_set("lan_ipaddr", "10.1.2");  // no address: no network lines rather than garbage
  sb.nvram_set("olsrd_smartgw", "1");
  sb.nvram_set("olsrd_hysteresis", "1");
  ASSERT_EQ(sb.rc({"olsrd", "start"}).status, 0);
  std::string conf = sb.read_file("/tmp/olsrd.conf");
  EXPECT_FALSE(has(conf, "MainIp"));
  EXPECT_FALSE(has(conf, "Net"));
  EXPECT_TRUE(has(conf, "SmartGateway yes\n"));
  EXPECT_TRUE(has(conf, "UseHysteresis\tyes\nLinkQualityLevel\t0\n"));
  EXPECT_TRUE(sb.logged("lan_ipaddr: '10.1.2' is not an IPv4 address"));
  EXPECT_FALSE(sb.logged("olsrd_pollsize"));  // unset: olsrd's own default, no complaint
  EXPECT_FALSE(has(conf, "Pollrate"));
  EXPECT_EQ(sb.nvram_get("ipv6_enable"), "1");  // the smart gateway switches IPv6 on

  sb.nvram_set("olsrd_conf", "DebugLevel 1\nInterface \"wlan0\" {}\n");
  ASSERT_EQ(sb.rc({"olsrd", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/olsrd.conf"), "DebugLevel 1\nInterface \"wlan0\" {}\n");

  // Not the mesh mode: nothing.
  sb.nvram_set("wk_mode", "router");
  ASSERT_EQ(sb.rc({"olsrd", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("olsrd").size(), 2u);
}

}  // namespace

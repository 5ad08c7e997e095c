// The LAN side against the sandbox's real kernel: the LAN bridge and its ports, addresses, MACs,
// STP, routes and rules as `ip -j`, `bridge -j` and /sys show them, and a LAN client pinging the
// router through the bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {


// A board with four ports; ixp0's peer is a LAN client in namespace "lan".
void four_ports(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp0", "lan", "eth0"), 0);
  ASSERT_EQ(sb.add_port("ixp1", "isp", "eth0"), 0);
  ASSERT_EQ(sb.add_port("eth0"), 0);
  ASSERT_EQ(sb.add_port("wlan0"), 0);
}

// The LAN's address and a board with one radio, then settings.
void lan_basics(Sandbox &sb, const setting_list &settings) {
  sb.add_standin("/usr/sbin/gratarp");
  sb.set_env("RC_BOARD_RADIOS", "1");
  sb.nvram_set_all({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"lan_gateway", "0.0.0.0"}});
  sb.nvram_set_all(settings);
}

TEST(LanStart, BuildsTheBridgeFromTheBoardPorts) {
  Sandbox sb;
  four_ports(sb);
  lan_basics(sb, {{"wan_proto", "dhcp"}, {"lan_hwaddr", "02:aa:bb:cc:dd:01"}, {"bridges", "br0>STP>32768>>4>10"},
                  {"ixp0_mtu", "1400"}, {"eth0_txq", "500"}, {"eth0_hwaddr", "02:00:00:00:00:e0"},
                  {"wan_hostname", "gw"}, {"lan_domain", "home.lan"}});
  RunResult r = sb.rc({"lan", "start"});
  ASSERT_EQ(r.status, 0) << r.err;

  EXPECT_EQ(bridge_ports(sb, "br0"), (std::set<std::string>{"ixp0", "eth0", "wlan0"}));
  EXPECT_EQ(q(sb, "ip -j -4 addr show dev br0 | jq -r '.[0].addr_info[0] | \"\\(.local)/\\(.prefixlen)\"'"),
            "192.168.1.1/24");
  EXPECT_EQ(link_field(sb, "br0", "address"), "02:aa:bb:cc:dd:01");
  EXPECT_EQ(link_field(sb, "br0", "flags | any(. == \"UP\")"), "true");
  EXPECT_NE(link_field(sb, "br0", "promiscuity"), "0");
  EXPECT_EQ(link_field(sb, "ixp0", "mtu"), "1400");
  EXPECT_EQ(link_field(sb, "eth0", "txqlen"), "500");
  EXPECT_EQ(link_field(sb, "eth0", "address"), "02:00:00:00:00:e0");
  EXPECT_EQ(link_field(sb, "ixp1", "master"), "null");
  // Spanning tree from the LAN bridge's own settings (timers in hundredths of a second).
  EXPECT_EQ(sb.read_file("/sys/class/net/br0/bridge/stp_state"), "1\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/br0/bridge/forward_delay"), "400\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/br0/bridge/max_age"), "1000\n");
  // Loopback and its route.
  EXPECT_EQ(q(sb, "ip -j route show table main dev lo | jq -r '.[].dst'"), "127.0.0.0/8");

  EXPECT_TRUE(sb.nvram_holds({{"lan_ifname", "br0"}, {"wan_ifname", "ixp1"}, {"wan_ifnames", "ixp1"},
                              {"lan_ifnames", "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm"}}));
  EXPECT_EQ(sb.read_file("/tmp/hosts"),
            "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.home.lan\n");
  EXPECT_EQ(sb.commands_of("gratarp"), (std::vector<std::vector<std::string>>{{"gratarp", "br0"}}));
  EXPECT_NE(r.err.find("check ixp1\n"), std::string::npos);
  EXPECT_NE(r.err.find("name=[ixp0] lan_ifname=[br0]\n"), std::string::npos);
}

// With the WAN disabled its port joins the LAN, and a client behind it reaches the router.
TEST(LanStart, DisabledWanPortCarriesALanClient) {
  Sandbox sb;
  four_ports(sb);
  lan_basics(sb, {{"wan_proto", "disabled"}, {"lan_stp", "0"}});
  RunResult r = sb.rc({"lan", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.nvram_get("wan_ifname"), "");
  EXPECT_EQ(sb.nvram_get("wan_ifnames"), "");
  EXPECT_EQ(bridge_ports(sb, "br0"), (std::set<std::string>{"ixp0", "ixp1", "eth0", "wlan0"}));
  EXPECT_EQ(sb.read_file("/sys/class/net/br0/bridge/stp_state"), "0\n");
  for (auto [dev, ns] : std::vector<std::pair<std::string, std::string>>{
           {"ixp0", ""}, {"ixp1", ""}, {"br0", ""}, {"eth0", "lan"}, {"eth0", "isp"}})
    ASSERT_TRUE(link_ready(sb, dev, ns)) << dev << " " << ns;
  RunResult ping = sb.in_ns("isp", "ip addr add 192.168.1.50/24 dev eth0 && ping -c 1 -W 5 192.168.1.1");
  EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
  ping = sb.in_ns("lan", "ip addr add 192.168.1.51/24 dev eth0 && ping -c 1 -W 5 192.168.1.1");
  EXPECT_EQ(ping.status, 0) << ping.out << ping.err;
}

// A routed port, a station-mode radio, the other WAN port, and the LAN gateway.
TEST(LanStart, RoutedPortStationModeAndGateway) {
  Sandbox sb;
  four_ports(sb);
  ASSERT_EQ(sb.add_port("eth1"), 0);
  lan_basics(sb, {{"wan_proto", "dhcp"}, {"wan_ifname2", "eth1"}, {"eth0_bridged", "0"}, {"eth0_ipaddr", "10.9.9.1"},
                  {"eth0_netmask", "255.255.255.0"}, {"lan_gateway", "192.168.1.254"},
                  {"et0macaddr", "02:10:00:00:00:ff"}});
  RunResult r = sb.rc({"lan", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.nvram_get("wan_ifname"), "eth1");
  EXPECT_EQ(bridge_ports(sb, "br0"), (std::set<std::string>{"ixp0", "ixp1", "wlan0"}));
  EXPECT_EQ(q(sb, "ip -j -4 addr show dev eth0 | jq -r '.[0].addr_info[0].local'"), "10.9.9.1");
  EXPECT_EQ(q(sb, "ip -j route show default | jq -r '.[0].gateway + \" \" + .[0].dev'"),
            "192.168.1.254 br0");
  auto g = sb.commands_of("gratarp");
  EXPECT_NE(std::find(g.begin(), g.end(), std::vector<std::string>{"gratarp", "eth0"}), g.end());
  // No lan_hwaddr: the bridge keeps its own MAC and stores it.
  EXPECT_EQ(sb.nvram_get("lan_hwaddr"), [&] {
    std::string m = link_field(sb, "br0", "address");
    std::transform(m.begin(), m.end(), m.begin(), ::toupper);
    return m;
  }());

  // Station mode: no WAN port; the WAN MAC is the system MAC plus one.
  Sandbox st;
  four_ports(st);
  lan_basics(st, {{"wan_proto", "dhcp"}, {"wlan0_mode", "sta"}, {"et0macaddr", "02:10:00:00:00:ff"}});
  ASSERT_EQ(st.rc({"lan", "start"}).status, 0);
  EXPECT_TRUE(st.nvram_holds({{"wan_ifname", ""}, {"sta_ifname", "wlan0"}, {"wan_hwaddr", "02:10:00:00:01:00"}}));
  EXPECT_EQ(bridge_ports(st, "br0"), (std::set<std::string>{"ixp0", "ixp1", "eth0", "wlan0"}));
}

// MAC cloning puts the cloned wireless MAC on wifi0; an unset clone leaves it alone.
TEST(LanStart, MacCloneOnWifi0) {
  struct {
    const char *enable, *whwaddr, *want;
  } cases[] = {
      {"1", "02:c1:00:00:00:01", "02:c1:00:00:00:01"},
      {"0", "02:c1:00:00:00:01", "02:00:00:00:f1:f1"},
      {"1", "00:00:00:00:00:00", "02:00:00:00:f1:f1"},
      {"1", "02:c1:00:00:00:01\nx", "02:00:00:00:f1:f1"},
  };
  for (auto &c : cases) {
    Sandbox sb;
    four_ports(sb);
    ASSERT_EQ(sb.add_port("wifi0", "", "", "address 02:00:00:00:f1:f1"), 0);
    ASSERT_EQ(sb.sh("ip link set wifi0 up").status, 0);
    lan_basics(sb, {{"wan_proto", "dhcp"}, {"mac_clone_enable", c.enable}, {"def_whwaddr", c.whwaddr}});
    ASSERT_EQ(sb.rc({"lan", "start"}).status, 0);
    EXPECT_EQ(link_field(sb, "wifi0", "address"), c.want) << c.enable << " " << c.whwaddr;
    // Taken down for the change only when the clone applies.
    EXPECT_EQ(link_field(sb, "wifi0", "flags | any(. == \"UP\")"), strcmp(c.want, c.whwaddr) ? "true" : "false")
        << c.enable << " " << c.whwaddr;
  }
}

// Values from the web page that are not of their kind reach no command, file line or route.
TEST(LanStart, HostileValuesAddNothing) {
  Sandbox sb;
  four_ports(sb);
  lan_basics(sb, {{"wan_proto", "dhcp"}, {"wan_hostname", "evil\n6.6.6.6\tbank.example"}, {"router_name", "x"},
                  {"lan_gateway", "192.168.1.9;reboot"}, {"ixp0_mtu", "1400;reboot"},
                  {"eth0_hwaddr", "02:00:00:00:00:e0\nx"}, {"wan_ifname2", "../../etc/x"}, {"lan_domain", "a b"}});
  RunResult r = sb.rc({"lan", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.read_file("/tmp/hosts"), "127.0.0.1\tlocalhost\n");
  EXPECT_EQ(q(sb, "ip -j route show default | jq length"), "0");
  EXPECT_EQ(link_field(sb, "ixp0", "mtu"), "1500");
  EXPECT_NE(link_field(sb, "eth0", "address"), "02:00:00:00:00:e0");
  EXPECT_EQ(sb.nvram_get("wan_ifname"), "ixp1");
  auto has_log = [&](const std::string &part) {
    for (const std::string &l : sb.syslog())
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has_log("lan_gateway"));
  EXPECT_TRUE(has_log("ixp0_mtu"));
  EXPECT_TRUE(has_log("is not a host name"));
  // Only the programs the start names ran: one gratarp for the bridge.
  EXPECT_EQ(sb.commands().size(), 1u);
}

// The board that stored its MAC without separators gets it back from the radio's, one below.
TEST(LanStart, RepairsAMacStoredWithoutSeparators) {
  Sandbox sb;
  four_ports(sb);
  lan_basics(sb, {{"wan_proto", "dhcp"}, {"et0macaddr", "001122334455"}, {"wl0_hwaddr", "02:11:22:33:45:00"}});
  sb.add_standin("/usr/local/sbin/event");
  sb.set_env("RC_BOARD_BRAND", "15895");
  // (the wireless configuration stores the radio's own MAC there)
  sb.sh("ip link set wlan0 address 02:11:22:33:45:00");
  sb.nvram_set("wan_hwaddr", "02:00:00:00:00:09");
  ASSERT_EQ(sb.rc({"lan", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("et0macaddr"), "02:11:22:33:44:FF");
  EXPECT_EQ(sb.nvram_get("lan_hwaddr"), "02:11:22:33:44:FF");
  EXPECT_FALSE(sb.nvram_exists("wan_hwaddr"));
  EXPECT_EQ(link_field(sb, "br0", "address"), "02:11:22:33:44:ff");
  EXPECT_EQ(sb.commands_of("event"), (std::vector<std::vector<std::string>>{{"event", "5", "1", "15"}}));
}

TEST(LanStop, TakesTheBridgeApartButBridgingKeepsIt) {
  Sandbox sb;
  four_ports(sb);
  lan_basics(sb, {{"wan_proto", "dhcp"}, {"bridges", "br0>Off>>>15>20 br1>Off>100"}});
  ASSERT_EQ(sb.rc({"bridging", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"lan", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/sys/class/net/br1/bridge/priority"), "100\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/br1/bridge/stp_state"), "0\n");
  // A bridging restart takes the user's bridges down, never the LAN bridge and its address.
  ASSERT_EQ(sb.rc({"bridging", "restart"}).status, 0);
  EXPECT_EQ(q(sb, "ip -j -4 addr show dev br0 | jq -r '.[0].addr_info[0].local'"), "192.168.1.1");
  EXPECT_EQ(bridge_ports(sb, "br0"), (std::set<std::string>{"ixp0", "eth0", "wlan0"}));
  EXPECT_EQ(q(sb, "test -d /sys/class/net/br1 && echo yes"), "yes");

  ASSERT_EQ(sb.rc({"lan", "stop"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/sys/class/net/br0"));
  EXPECT_EQ(link_field(sb, "ixp0", "flags | any(. == \"UP\")"), "false");
  EXPECT_EQ(link_field(sb, "ixp0", "master"), "null");
}

}  // namespace

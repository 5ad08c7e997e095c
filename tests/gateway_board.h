// The router as a gateway between two peer namespaces, for the scenarios that send packets across it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

// The real loader of the legacy backend, as the board runs it, under the names the firewall calls:
// tools is the list of programs ("iptables iptables-save iptables-restore", and the ip6 ones).
inline void legacy_iptables(Sandbox &sb, const std::string &tools = "iptables iptables-save iptables-restore") {
  ASSERT_EQ(sb.sh("for t in " + tools + "; do ln -sf /usr/sbin/xtables-legacy-multi /usr/local/sbin/$t; done").status,
            0);
}

// LAN bridge br0 (192.168.1.1/24) over ixp0 with a client 192.168.1.10 in namespace "lan"; WAN ixp1
// at 10.0.0.2/24 with the ISP's host 10.0.0.1 in namespace "isp", which has no route to the LAN.
// Every link carries when it returns.
inline void gateway_links(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp0", "lan"), 0);
  ASSERT_EQ(sb.add_port("ixp1", "isp"), 0);
  ASSERT_EQ(sb.sh("ip link add br0 type bridge && ip link set ixp0 master br0 && ip link set ixp0 up && "
                  "ip link set br0 up && ip addr add 192.168.1.1/24 dev br0 && "
                  "ip link set ixp1 up && ip addr add 10.0.0.2/24 dev ixp1")
                .status,
            0);
  ASSERT_EQ(sb.in_ns("lan", "ip addr add 192.168.1.10/24 dev eth0 && ip route add default via 192.168.1.1").status, 0);
  ASSERT_EQ(sb.in_ns("isp", "ip addr add 10.0.0.1/24 dev eth0").status, 0);
  for (auto [dev, ns] : setting_list{{"ixp0", ""}, {"br0", ""}, {"ixp1", ""}, {"eth0", "lan"}, {"eth0", "isp"}})
    ASSERT_TRUE(link_ready(sb, dev, ns)) << dev << " " << ns;
}

// The settings of that gateway with a static WAN and the filter on, then extra.
inline void gateway_settings(Sandbox &sb, const setting_list &extra) {
  sb.nvram_set_all({{"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
                    {"wan_ifname", "ixp1"}, {"wan_proto", "static"}, {"wan_ipaddr", "10.0.0.2"},
                    {"wan_netmask", "255.255.255.0"}, {"wk_mode", "gateway"}, {"filter", "on"}});
  sb.nvram_set_all(extra);
}

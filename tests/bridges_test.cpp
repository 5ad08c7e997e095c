// User bridges and ports, hot-plugged interfaces, VLAN tagging, switch VLANs, bonding, relays and
// virtual interfaces in the sandbox. The kernel here has no 802.1Q or bonding: those steps are
// checked as the commands run, with a vconfig that makes a stand-in device so that the later
// address and bridge steps run for real.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

using cmds = std::vector<std::vector<std::string>>;


TEST(Bridgesif, PortSettingsAsTheKernelShowsThem) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("eth0"), 0);
  ASSERT_EQ(sb.add_port("eth1"), 0);
  ASSERT_EQ(sb.add_port("eth2"), 0);
  sb.nvram_set_all({{"bridges", "br1>STP>4096>1400>4>10 br2>Off broken br3>Off"}, {"lan_hwaddr", "02:00:00:00:01:01"},
                    {"br2_hwaddr", "02:00:00:00:02:02"},
                    {"bridgesif", "br1>eth0>7>1>0>55 br2>eth1 br1>eth2>99;x br1>eth1;x EOPbr>eth2"}});
  ASSERT_EQ(sb.rc({"bridging", "start"}).status, 0);
  // An entry without an STP field ends the list: br3 is not made.
  EXPECT_FALSE(sb.file_exists("/sys/class/net/br3"));
  EXPECT_EQ(sb.read_file("/sys/class/net/br1/bridge/stp_state"), "1\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/br1/bridge/priority"), "4096\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/br1/bridge/forward_delay"), "400\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/br1/bridge/max_age"), "1000\n");
  EXPECT_EQ(sb.nvram_get("br1_mtu"), "1400");
  EXPECT_EQ(sb.read_file("/sys/class/net/br2/bridge/forward_delay"), "1500\n");
  EXPECT_EQ(sb.read_file("/sys/class/net/br2/bridge/max_age"), "2000\n");
  EXPECT_EQ(q(sb, "cat /sys/class/net/br1/address /sys/class/net/br2/address"),
            "02:00:00:00:01:01\n02:00:00:00:02:02");

  ASSERT_EQ(sb.rc({"bridgesif", "start"}).status, 0);
  // A priority that is no number is left out with its line; the port still joins its bridge.
  EXPECT_EQ(bridge_ports(sb, "br1"), (std::set<std::string>{"eth0", "eth2"}));
  EXPECT_EQ(sb.read_file("/sys/class/net/eth2/brport/priority"), "32\n");
  EXPECT_TRUE(sb.logged("bridgesif entry 3: port priority '99;x' is not a number in 0..63, skipped"));
  EXPECT_EQ(bridge_ports(sb, "br2"), (std::set<std::string>{"eth1"}));
  EXPECT_EQ(q(sb, "bridge -j -d link show dev eth0 | jq -c '.[0] | [.priority, .cost, .hairpin, .root_block]'"),
            "[7,55,true,true]");

  // setportprio applies the entries of an interface to it on the bridge named.
  ASSERT_EQ(sb.sh("echo 3 > /sys/class/net/eth0/brport/priority").status, 0);
  EXPECT_EQ(sb.rc({"setportprio", "main", "br1", "eth0"}).status, 0);
  EXPECT_EQ(sb.read_file("/sys/class/net/eth0/brport/priority"), "7\n");
  RunResult r = sb.rc({"setportprio", "main", "br1"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("syntax: setportprio [bridge] [ifname]\n"), std::string::npos);

  ASSERT_EQ(sb.rc({"bridgesif", "stop"}).status, 0);
  EXPECT_TRUE(bridge_ports(sb, "br1").empty());
  ASSERT_EQ(sb.rc({"bridging", "stop"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/sys/class/net/br1"));
}

// The bridges of the list go together in one kernel request: only they, whatever else is there (a
// bridge of the user's in the link group the delete uses, the LAN bridge, a port named in the list).
TEST(Bridging, StopDeletesTheListedBridgesAndNothingElse) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("eth0"), 0);
  ASSERT_EQ(sb.add_port("eth1"), 0);
  std::string list = "br0>Off br9>Off eth0>Off";
  for (int i = 1; i <= 40; i++) list += " b" + std::to_string(i) + ">Off";
  sb.nvram_set_all({{"bridges", list}, {"lan_ifname", "br9"}});
  ASSERT_EQ(sb.rc({"bridging", "start"}).status, 0);
  ASSERT_EQ(sb.sh("ip link add keep group 29283 type bridge && ip link set eth1 master b1 && ip link set b2 up")
                .status,
            0);
  ASSERT_EQ(q(sb, "ip -j link show type bridge | jq length"), "43");
  ASSERT_EQ(sb.rc({"bridging", "stop"}).status, 0);
  EXPECT_EQ(words_of(q(sb, "ip -j link show | jq -r '.[].ifname'")),
            (std::set<std::string>{"lo", "eth0", "eth1", "br0", "br9", "keep"}));
  EXPECT_EQ(q(sb, "ip -j link show eth1 | jq -r '.[0].master'"), "null");
}

// Switch fields read as the system reads them (any non-zero number is on); a bad field falls back
// to the kernel's value and the rest of the entry still applies.
TEST(Bridgesif, SwitchValuesAndABadFieldKeepTheEntry) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("eth0"), 0);
  ASSERT_EQ(sb.add_port("eth1"), 0);
  ASSERT_EQ(sb.sh("ip link add br1 type bridge").status, 0);
  sb.nvram_set("bridgesif", "br1>eth0>5>2>7>x br1>eth1>>>>");
  ASSERT_EQ(sb.rc({"bridgesif", "start"}).status, 0);
  EXPECT_EQ(bridge_ports(sb, "br1"), (std::set<std::string>{"eth0", "eth1"}));
  EXPECT_EQ(q(sb, "bridge -j -d link show dev eth0 | jq -c '.[0] | [.priority, .hairpin, .root_block]'"),
            "[5,true,false]");
  EXPECT_TRUE(sb.logged("bridgesif entry 1: path cost 'x' is not a number in 1..200000000, skipped"));
  ASSERT_EQ(sb.rc({"setportprio", "main", "br1", "eth0"}).status, 0);
  EXPECT_EQ(sb.read_file("/sys/class/net/eth0/brport/priority"), "5\n");
}

TEST(HotplugNet, SteersQueuesAndBridgesStationInterfaces) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("eth0", "", "", "numrxqueues 8 numtxqueues 8"), 0);
  sb.set_env("RC_BOARD_CPUS", "4");
  sb.set_env("INTERFACE", "eth0");
  sb.set_env("ACTION", "add");
  ASSERT_EQ(sb.rc({"hotplug_net", "start"}).status, 0);
  for (int qn = 0; qn < 8; qn++) {
    unsigned long want = qn < 4 ? 1UL << qn : 0;
    std::string rx = sb.read_file("/sys/class/net/eth0/queues/rx-" + std::to_string(qn) + "/rps_cpus");
    std::string tx = sb.read_file("/sys/class/net/eth0/queues/tx-" + std::to_string(qn) + "/xps_cpus");
    EXPECT_EQ(strtoul(rx.c_str(), nullptr, 16), want) << qn << " " << rx;
    EXPECT_EQ(strtoul(tx.c_str(), nullptr, 16), want) << qn << " " << tx;
    // The kernel reads the flow count in decimal (and rounds it up to a power of two).
    EXPECT_EQ(sb.read_file("/sys/class/net/eth0/queues/rx-" + std::to_string(qn) + "/rps_flow_cnt"),
              "256\n");
  }

  // A per-station interface joins its radio's bridge only when the radio is bridged.
  ASSERT_EQ(sb.add_port("wlan0.sta1"), 0);
  ASSERT_EQ(sb.sh("ip link add br1 type bridge").status, 0);
  sb.nvram_set("bridgesif", "br1>wlan0>9");
  sb.set_env("INTERFACE", "wlan0.sta1");
  sb.set_env("RC_BOARD_CPUS", "1");
  ASSERT_EQ(sb.rc({"hotplug_net", "start"}).status, 0);
  EXPECT_TRUE(bridge_ports(sb, "br1").empty());
  sb.nvram_set("wlan0_bridged", "1");
  ASSERT_EQ(sb.rc({"hotplug_net", "start"}).status, 0);
  EXPECT_EQ(bridge_ports(sb, "br1"), (std::set<std::string>{"wlan0.sta1"}));
  EXPECT_EQ(sb.read_file("/sys/class/net/wlan0.sta1/brport/priority"), "9\n");
  sb.set_env("ACTION", "remove");
  ASSERT_EQ(sb.rc({"hotplug_net", "start"}).status, 0);
  EXPECT_TRUE(bridge_ports(sb, "br1").empty());
}

// vconfig that records its call and makes a device of the VLAN's name.
void vconfig_standin(Sandbox &sb) {
  sb.add_standin("/opt/rec/vconfig");
  sb.write_file("/usr/local/sbin/vconfig",
                "#!/bin/sh\n/opt/rec/vconfig \"$@\"\n"
                "[ \"$1\" = add ] && ip link add \"$2.$3\" type veth peer name \"p$3\"\n"
                "exit 0\n",
                0755);
}

TEST(Vlantagging, TaggedInterfacesUpAndBridged) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  vconfig_standin(sb);
  sb.nvram_set("vlan_tags",
               "ixp0>10>3 ixp0>20>1>0 ixp0>30>2>1 ixp0>4095 ixp0>40>9 averylongname0>5 ixp0>50;x");
  sb.nvram_set_all({{"ixp0.20_bridged", "0"}, {"ixp0.20_ipaddr", "10.20.0.1"}, {"ixp0.20_netmask", "255.255.255.0"}});
  ASSERT_EQ(sb.rc({"vlantagging", "start"}).status, 0);
  cmds want = {{"vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD"}, {"vconfig", "add", "ixp0", "10"}};
  for (int i = 0; i < 8; i++) want.push_back({"vconfig", "set_egress_map", "ixp0.10", std::to_string(i), "3"});
  want.push_back({"vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD"});
  want.push_back({"vconfig", "add", "ixp0", "20"});
  for (int i = 0; i < 8; i++) want.push_back({"vconfig", "set_egress_map", "ixp0.20", std::to_string(i), "1"});
  // A priority out of range falls back to 0 (logged) and the VLAN is still made; an id that is no
  // VLAN id, or a name longer than the kernel's, keeps its entry out.
  want.push_back({"vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD"});
  want.push_back({"vconfig", "add", "ixp0", "40"});
  for (int i = 0; i < 8; i++) want.push_back({"vconfig", "set_egress_map", "ixp0.40", std::to_string(i), "0"});
  EXPECT_EQ(sb.commands_of("vconfig"), want);
  EXPECT_TRUE(sb.logged("vlan_tags entry 5: priority '9' is not a number in 0..7, skipped"));
  EXPECT_TRUE(sb.logged("vlan_tags entry 4: VLAN id '4095' is not a number in 1..4094, skipped"));
  EXPECT_TRUE(sb.logged("vlan_tags: 'averylongname0.5' is not an interface name, skipped"));
  EXPECT_EQ(link_up(sb, "ixp0.10"), "true");
  EXPECT_EQ(ipv4_of(sb, "ixp0.20"), "10.20.0.1");

  // bridgesif then puts a tagged interface into its bridge.
  sb.nvram_set_all({{"bridges", "br5>Off"}, {"bridgesif", "br5>ixp0.10"}});
  ASSERT_EQ(sb.rc({"bridging", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"bridgesif", "start"}).status, 0);
  EXPECT_EQ(bridge_ports(sb, "br5"), (std::set<std::string>{"ixp0.10"}));

  ASSERT_EQ(sb.rc({"vlantagging", "stop"}).status, 0);
  cmds all = sb.commands_of("vconfig");
  EXPECT_EQ(all.back(), (std::vector<std::string>{"vconfig", "rem", "ixp0.40"}));
  EXPECT_EQ(all[all.size() - 2], (std::vector<std::string>{"vconfig", "rem", "ixp0.20"}));
  EXPECT_EQ(all[all.size() - 3], (std::vector<std::string>{"vconfig", "rem", "ixp0.10"}));
}

TEST(SetupVlans, SwitchFilesAndCpuVlanInterface) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("eth0"), 0);
  vconfig_standin(sb);
  sb.set_env("RC_BOARD_PORTMAP", "0 1 2 3 4 5");
  sb.nvram_set_all({{"vlans", "1"}, {"portvlan_count", "2"}, {"portvlanlist", "1 2"}, {"port0vlans", "0"},
                    {"port1vlans", "1 16000 21000"}, {"port2vlans", "1 17000 18000"}, {"port5vlans", "0 1 16000"},
                    {"vlan0ports", "0 5*"}, {"lan_ifnames", "vlan0 wlan0"}, {"wan_ifname", "vlan2"}});
  ASSERT_EQ(sb.sh("ip link add br0 type bridge").status, 0);
  RunResult r = sb.rc({"setup_vlans", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  // vconfig for the CPU port's VLANs; vlan2 is the WAN and is not put on the LAN side.
  cmds v = sb.commands_of("vconfig");
  EXPECT_EQ(v, (cmds{{"vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"},
                     {"vconfig", "add", "eth0", "1"},
                     {"vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"},
                     {"vconfig", "add", "eth0", "2"}}));
  EXPECT_NE(r.err.find("configure vlan ports to 0 5*\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("configure vlan ports to 1t 2 5*\n"), std::string::npos) << r.err;

  Sandbox off;
  off.nvram_set("port5vlans", "0");
  ASSERT_EQ(off.rc({"setup_vlans", "start"}).status, 0);
  EXPECT_TRUE(off.commands().empty());
}

// config_vlan puts each VLAN on the Ethernet interface whose MAC its device name stores.
TEST(ConfigVlan, VlanOnTheInterfaceWithTheStoredMac) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp0", "", "", "address 02:00:00:00:0a:01"), 0);
  ASSERT_EQ(sb.add_port("ixp1", "", "", "address 02:00:00:00:0a:02"), 0);
  vconfig_standin(sb);
  sb.nvram_set_all({{"vlan1ports", "0 1 2 5*"}, {"vlan2ports", "4 5; reboot"}, {"vlan1hwname", "et1"}});
  sb.nvram_set("et1macaddr", "02:00:00:00:0A:02");  // either case
  sb.nvram_set("vlan2hwname", "et0");
  sb.nvram_set("et0macaddr", "02:00:00:00:0b:99");  // no interface has it
  sb.nvram_set_all({{"vlan3hwname", "et0;x"}, {"vlan4hwname", "et2"}, {"et2macaddr", "02:00:00:00:0a:01\n"}});
  RunResult r = sb.rc({"config_vlan", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.commands_of("vconfig"),
            (cmds{{"vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD"}, {"vconfig", "add", "ixp1", "1"}}));
  // A down interface is brought up before the VLAN goes on it; the other is left as it was.
  EXPECT_EQ(link_up(sb, "ixp1"), "true");
  EXPECT_EQ(link_up(sb, "ixp0"), "false");
  EXPECT_TRUE(sb.logged("vlan2ports: \"4 5; reboot\" is not a port list"));
  EXPECT_TRUE(sb.logged("vlan3hwname: \"et0;x\" is not a device name"));
  EXPECT_TRUE(sb.logged("et2macaddr: \"02:00:00:00:0a:01 \" is not a MAC address"));  // the log's blank for LF
}

TEST(Bonding, ModuleAndMembersAsCommands) {
  Sandbox sb;
  for (const char *p : {"/usr/local/sbin/insmod", "/usr/local/sbin/ifenslave", "/usr/local/sbin/iwpriv"})
    sb.add_standin(p);
  sb.nvram_set_all({{"bondings", "bond0>eth1 bond0>eth2 bond1>wlan0 bond0;x>eth3 bond0 bond1>eth4"},
                    {"wlan0_mode", "wdsap"}, {"bonding_type", "802.3ad"}, {"bonding_number", "2"},
                    {"bonding_policy", "layer2+3;reboot"}});
  ASSERT_EQ(sb.rc({"bonding", "start"}).status, 0);
  cmds ins = sb.commands_of("insmod");
  // The module loads once, before the first member; the bad policy is left out.
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(ins[0], (std::vector<std::string>{"insmod", "bonding", "miimon=1000", "downdelay=200",
                                              "updelay=200", "mode=802.3ad", "max_bonds=2"}));
  EXPECT_EQ(sb.commands_of("ifenslave"),
            (cmds{{"ifenslave", "bond0", "eth1"}, {"ifenslave", "bond0", "eth2"}, {"ifenslave", "bond1", "wlan0"}}));
  EXPECT_EQ(sb.commands_of("iwpriv"), (cmds{{"iwpriv", "wlan0", "wdssep", "0"}}));
}

TEST(Stabridge, RelayForTheClientBridge) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/relayd");
  sb.set_env("RC_BOARD_RADIOS", "1");
  sb.nvram_set("lan_ipaddr", "192.168.1.1");
  ASSERT_EQ(sb.rc({"stabridge", "start"}).status, 0);
  EXPECT_TRUE(sb.commands().empty());
  sb.nvram_set_all({{"wlan0_mode", "wet"}, {"wlan0_relayd_gw_auto", "0"}, {"wlan0_relayd_gw_ipaddr", "192.168.1.254"}});
  ASSERT_EQ(sb.rc({"stabridge", "start"}).status, 0);
  sb.nvram_set("wlan0_relayd_gw_ipaddr", "1.2.3.4 -X");
  ASSERT_EQ(sb.rc({"stabridge", "start"}).status, 0);
  // The relay runs in the background; wait for its record.
  wait_until([&] { return !sb.commands_of("relayd").empty(); });
  EXPECT_EQ(sb.commands_of("relayd"),
            (cmds{{"relayd", "-I", "br0", "-I", "wlan0", "-G", "192.168.1.254", "-L", "192.168.1.1", "-D", "-B"}}));
}

TEST(Vifs, FilterThenBridgeOrAddress) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/iwpriv");
  sb.set_env("RC_BOARD_RADIOS", "1");
  ASSERT_EQ(sb.add_port("wlan0.1"), 0);
  ASSERT_EQ(sb.add_port("wlan0.2"), 0);
  ASSERT_EQ(sb.sh("ip link add br0 type bridge").status, 0);
  sb.nvram_set_all({{"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3"}, {"wlan0.1_macmode", "deny"},
                    {"wlan0.1_maclist", "00:11:22:33:44:55 00:11:22:33:44:zz"}, {"wlan0.2_bridged", "0"},
                    {"wlan0.2_ipaddr", "10.3.0.1"}, {"wlan0.2_netmask", "255.255.255.0"}, {"wlan0.2_mtu", "1400"},
                    {"wlan0.2_txq", "300"}, {"wlan0.3_mode", "sta"}});
  ASSERT_EQ(sb.rc({"vifs", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("iwpriv"), (cmds{{"iwpriv", "wlan0.1", "maccmd", "3"},
                                           {"iwpriv", "wlan0.1", "maccmd", "2"},
                                           {"iwpriv", "wlan0.1", "addmac", "00:11:22:33:44:55"},
                                           {"iwpriv", "wlan0.2", "maccmd", "3"},
                                           {"iwpriv", "wlan0.3", "maccmd", "3"}}));
  EXPECT_EQ(bridge_ports(sb, "br0"), (std::set<std::string>{"wlan0.1"}));
  EXPECT_EQ(ipv4_of(sb, "wlan0.2"), "10.3.0.1");
  EXPECT_EQ(link_field(sb, "wlan0.2", "mtu"), "1400");
  EXPECT_EQ(link_field(sb, "wlan0.2", "txqlen"), "300");
  ASSERT_EQ(sb.rc({"vifs", "stop"}).status, 0);
  EXPECT_EQ(link_up(sb, "wlan0.1"), "false");
}

// A settings page that writes "" for <vif>_bridged leaves the vif in its bridge: empty reads as the
// default, 1.
TEST(Vifs, EmptyBridgedKeyIsTheDefault) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/iwpriv");
  sb.set_env("RC_BOARD_RADIOS", "1");
  ASSERT_EQ(sb.add_port("wlan0.1"), 0);
  ASSERT_EQ(sb.sh("ip link add br0 type bridge").status, 0);
  sb.nvram_set_all({{"wlan0_vifs", "wlan0.1"}, {"wlan0.1_bridged", ""}});
  ASSERT_EQ(sb.rc({"vifs", "start"}).status, 0);
  EXPECT_EQ(bridge_ports(sb, "br0"), (std::set<std::string>{"wlan0.1"}));
}

}  // namespace

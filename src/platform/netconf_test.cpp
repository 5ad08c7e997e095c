// MAC and netmask arithmetic, per-bridge and per-interface settings, and the bridge an interface is
// configured to join, against a store in a temporary folder.
#include "platform/dns.h"
#include "platform/netconf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/values.h"
#include "temp_store.h"

namespace {



// Each row is stepped once up and once down from the same input. The FF and 00 rows cover the wrap
// at both ends of the 48 bits, the lower-case row a carry into the next byte.
TEST(MacArith, CarriesAcrossBytesAndKeepsCase) {
  struct {
    const char *in, *add, *sub;
  } cases[] = {
      {"00:11:22:33:44:55", "00:11:22:33:44:56", "00:11:22:33:44:54"},
      {"02:10:00:00:00:ff", "02:10:00:00:01:00", "02:10:00:00:00:fe"},
      {"AA:BB:CC:FF:FF:FF", "AA:BB:CD:00:00:00", "AA:BB:CC:FF:FF:FE"},
      {"FF:FF:FF:FF:FF:FF", "00:00:00:00:00:00", "FF:FF:FF:FF:FF:FE"},
      {"00:00:00:00:00:00", "00:00:00:00:00:01", "FF:FF:FF:FF:FF:FF"},
  };
  for (auto &c : cases) {
    // Two copies, because both functions change their argument in place.
    std::string a = c.in, s = c.in;
    EXPECT_TRUE(MAC_ADD(a));
    EXPECT_TRUE(MAC_SUB(s));
    EXPECT_EQ(a, c.add) << c.in;
    EXPECT_EQ(s, c.sub) << c.in;
  }
  // Empty, no colons, five groups, a digit that is not hex, seven groups. Besides the false
  // result, the text must come back untouched.
  for (const char *bad : {"", "001122334455", "00:11:22:33:44", "00:11:22:33:44:5g", "00:11:22:33:44:55:66"}) {
    std::string m = bad;
    EXPECT_FALSE(MAC_ADD(m)) << bad;
    EXPECT_EQ(m, bad);
  }
}

TEST(Getmask, PrefixLengthOfContiguousMasksOnly) {
  struct {
    const char *mask;
    int len;
  } cases[] = {{"0.0.0.0", 0},          {"255.0.0.0", 8},        {"255.255.255.0", 24},
               {"255.255.255.255", 32}, {"255.255.128.0", 17},   {"255.0.255.0", -1},
               {"0.255.255.255", -1},   {"255.255.255.0 ", -1},  {"256.0.0.0", -1},
               {"", -1},                {"24", -1}};
  for (auto &c : cases) EXPECT_EQ(getmask(c.mask), c.len) << c.mask;
}

TEST(WlInstance, RadioOfAnInterface) {
  struct {
    const char *ifname;
    int n;
  } cases[] = {{"wl0", 0}, {"wl1", 1}, {"wlan2", 2}, {"wlan1.3", 1}, {"wlan", -1}, {"eth0", -1},
               {"wlanx", -1}, {"wl0x", -1}};
  for (auto &c : cases) EXPECT_EQ(get_wl_instance(c.ifname), c.n) << c.ifname;
}

TEST(BridgeSettings, FromTheBridgesEntryOrDefaults) {
  TempStore t;
  nvram_set("bridges", "br1>Off>>>4>10 br2>RSTP>>>99>x br0>STP");
  EXPECT_EQ(getBridgeSTP("br1"), 0);
  EXPECT_EQ(getBridgeForwardDelay("br1"), 4);
  EXPECT_EQ(getBridgeMaxAge("br1"), 10);
  EXPECT_EQ(getBridgeSTPType("br2"), "RSTP");
  // Out of the kernel's range or not a number: the default.
  EXPECT_EQ(getBridgeForwardDelay("br2"), 15);
  EXPECT_EQ(getBridgeMaxAge("br2"), 20);
  EXPECT_EQ(getBridgeSTP("br0"), 1);
  nvram_set("bridges", "");
  nvram_set("lan_stp", "0");
  EXPECT_EQ(getBridgeSTPType("br0"), "Off");

  nvram_set("eth0_mtu", "1400");
  nvram_set("eth1_mtu", "1400;reboot");
  nvram_set("eth2_txq", "-1");
  EXPECT_EQ(getMTU("eth0"), "1400");
  EXPECT_EQ(getMTU("eth1"), "");
  EXPECT_EQ(getMTU("eth3"), "1500");
  EXPECT_EQ(getTXQ("eth2"), "");
  EXPECT_EQ(getTXQ("eth3"), "1000");
  EXPECT_EQ(interface_mtu("eth0"), 1400);
  EXPECT_EQ(interface_mtu("eth1"), std::nullopt);
  EXPECT_EQ(interface_txq("eth3"), 1000);
  EXPECT_EQ(interface_mtu("../eth0"), std::nullopt);
}

TEST(GetBridge, ConfiguredBridgeOrNone) {
  TempStore t;
  nvram_set("bridgesif", "br1>eth1 br/x>eth2 br2>eth2");
  nvram_set("wan_ifname", "ixp1");
  nvram_set("lan_ifname", "br0");
  nvram_set("eth3_bridged", "0");
  // The 16 bytes the buffer overload asks for: 15 characters and the terminator.
  char buf[16];
  EXPECT_STREQ(getBridge("eth1", buf), "br1");
  EXPECT_EQ(getBridge("eth2"), "br2");  // the entry with a bad name is passed over
  // No entry, not the WAN, not switched off: the LAN bridge takes it. The next four calls each
  // meet one reason for having no bridge.
  EXPECT_EQ(getBridge("ixp0"), "br0");
  EXPECT_EQ(getBridge("ixp1"), "");
  EXPECT_EQ(getBridge("eth3"), "");
  EXPECT_EQ(getBridge("br0"), "");
  EXPECT_EQ(getBridge("a-name-far-too-long"), "");
  // The same answer as the string form gives above, as null instead of "".
  EXPECT_EQ(getBridge("ixp1", buf), nullptr);
}

TEST(BridgedKey, UnsetOrEmptyIsBridged) {
  TempStore t;
  nvram_set("eth1_bridged", "");
  nvram_set("eth2_bridged", "0");
  nvram_set("eth3_bridged", "1");
  nvram_set("eth4_bridged", "2");
  EXPECT_TRUE(port_bridged("eth0"));
  EXPECT_TRUE(port_bridged("eth1"));
  EXPECT_FALSE(port_bridged("eth2"));
  EXPECT_TRUE(port_bridged("eth3"));
  EXPECT_FALSE(port_bridged("eth4"));  // the system asks for 1
}

// Every reader of bridgesif sees the same entries: one with a bad required field is out for all.
TEST(BridgesifList, OneReadingForEveryUser) {
  TempStore t;
  // Six entries, three survive: ">eth5" has no bridge, "br/x" is no interface name and "br3" has
  // no port. "br2>eth2>x" stays, since only its optional priority is bad.
  nvram_set("bridgesif", "br1>eth1>3>2>0>10 >eth5 br/x>eth2 br2>eth2>x EOPbr>eth4 br3");
  std::vector<bridgesif_entry> l = read_bridgesif(nullptr);
  // An ASSERT, because the indexing below needs all three entries.
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].bridge, "br1");
  EXPECT_EQ(l[0].prio, 3);
  // The stored flag is 2 and reads as 1.
  EXPECT_EQ(l[0].hairpin, 1);
  EXPECT_EQ(l[0].stp, 0);
  EXPECT_EQ(l[0].cost, 10);
  EXPECT_EQ(l[1].port, "eth2");
  EXPECT_EQ(l[1].prio, -1);
  EXPECT_EQ(l[2].bridge, "EOPbr");
}

TEST(SystemMac, SafeCopyFirst) {
  TempStore t;
  nvram_set("et0macaddr", "02:00:00:00:00:01");
  EXPECT_EQ(getSystemMac(), "02:00:00:00:00:01");
  nvram_set("et0macaddr_safe", "02:00:00:00:00:02");
  EXPECT_EQ(getSystemMac(), "02:00:00:00:00:02");
  // A safe copy that is set but is no MAC must not hide the good plain key.
  nvram_set("et0macaddr_safe", "junk");
  EXPECT_EQ(getSystemMac(), "02:00:00:00:00:01");
}

TEST(ValueChecks, HostNamesAndAddresses) {
  for (const char *ok : {"gw", "my-router", "a.b.c", "x1.home.lan"}) EXPECT_TRUE(valid_hostname(ok)) << ok;
  for (const char *bad : {"", "-a", "a-", "a..b", ".a", "a.", "a b", "a\nb", "a;b", "a_b"})
    EXPECT_FALSE(valid_hostname(bad)) << bad;
  // One label of 64 characters; DNS allows 63.
  EXPECT_FALSE(valid_hostname(std::string(64, 'a').c_str()));
  EXPECT_TRUE(valid_ipv4("10.0.0.1"));
  EXPECT_FALSE(valid_ipv4("10.0.0.1;x"));
  EXPECT_FALSE(valid_ipv4("10.0.0"));
  EXPECT_TRUE(valid_mac("02:aa:BB:cc:dd:01"));
  // A trailing newline counts as part of the value, so the check covers the whole string.
  EXPECT_FALSE(valid_mac("02:aa:BB:cc:dd:01\n"));
}

}  // namespace

namespace {

TEST(DnsList, StaticFirstEachOnceOnlyAddresses) {
  TempStore t;
  nvram_set("wan_dns", "9.9.9.9 1.1.1.1;reboot 0.0.0.0");
  nvram_set("wan_get_dns", "8.8.8.8 9.9.9.9 2001:db8::1");
  nvram_set("ipv6_get_dns", "2001:db8::2 nameserver");
  EXPECT_EQ(get_dns_list(), (std::vector<std::string>{"9.9.9.9", "8.8.8.8"}));
  EXPECT_EQ(get_dns_list(1),
            (std::vector<std::string>{"9.9.9.9", "8.8.8.8", "2001:db8::1", "2001:db8::2"}));
}

TEST(WanFace, ByProtocol) {
  TempStore t;
  nvram_set("wan_ifname", "ixp1");
  nvram_set("wan_proto", "dhcp");
  EXPECT_EQ(safe_get_wan_face(), "ixp1");
  nvram_set("wan_proto", "pppoe");
  // pppoe_ifname is still unset here, so the fallback name is expected; two lines on, the stored
  // name replaces it.
  EXPECT_EQ(safe_get_wan_face(), "ppp0");
  nvram_set("pppoe_ifname", "ppp1");
  EXPECT_EQ(safe_get_wan_face(), "ppp1");
  nvram_set("wan_proto", "disabled");
  // lan_ifname is not set in this store, so the LAN bridge is the default br0.
  EXPECT_EQ(safe_get_wan_face(), "br0");
  EXPECT_EQ(get_wan_ipaddr(), "0.0.0.0");
  nvram_set("wan_proto", "static");
  nvram_set("wan_ipaddr", "203.0.113.5");
  // Holds where ixp1 has no address of its own on the machine running the test; otherwise that
  // address would win over the stored one.
  EXPECT_EQ(get_wan_ipaddr(), "203.0.113.5");
}

}  // namespace

// The IPv6 tunnel's LAN prefix by its length setting, in the sandbox (the tunnel itself is a
// stand-in: the kernel here has no sit module).
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"

namespace {

TEST(Ipv6Tunnel, LanPrefixByItsLength) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1", "isp"), 0);
  ASSERT_EQ(sb.sh("/bin/ip link add br0 type bridge && /bin/ip link set br0 up").status, 0);
  sb.add_standin("/usr/local/sbin/ip");
  sb.add_standin("/usr/sbin/gratarp");
  const char *const settings[][2] = {
      {"wan_ifname", "ixp1"},         {"lan_ifname", "br0"},
      {"wan_proto", "static"},        {"wan_ipaddr", "198.51.100.2"},
      {"wan_netmask", "255.255.255.0"}, {"ipv6_enable", "1"},
      {"ipv6_typ", "ipv6in4"},        {"ipv6_tun_end_ipv4", "192.0.2.9"},
      {"ipv6_tun_client_addr", "2001:db8:f::2"}, {"ipv6_tun_client_addr_pref", "64"},
      {"ipv6_prefix", "2001:db8:5::"},
  };
  for (const auto &s : settings) sb.nvram_set(s[0], s[1]);
  struct {
    const char *len, *want;  // the LAN's global address, "" for none
    const char *logged;
  } cases[] = {
      {"48", "2001:db8:5::/48", nullptr},
      // 0 means 64, as for the LAN's own prefix: never all of IPv6 on the LAN's link.
      {"0", "2001:db8:5::/64", nullptr},
      {"", "", "ipv6_prefix/ipv6_pf_len not set"},
      {"129", "", "ipv6_pf_len: '129' is not a number in 0..128"},
  };
  for (const auto &c : cases) {
    sb.nvram_set("ipv6_pf_len", c.len);
    ASSERT_EQ(sb.sh("/bin/ip -6 addr flush dev br0 scope global").status, 0);
    ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0) << c.len;
    RunResult a = sb.sh("/bin/ip -6 -o addr show dev br0 scope global | awk '{print $4}'");
    EXPECT_EQ(a.out, *c.want ? std::string(c.want) + "\n" : "") << c.len;
    if (c.logged) EXPECT_TRUE(sb.logged(c.logged)) << c.len;
  }
}

}  // namespace

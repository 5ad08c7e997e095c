// The IPv6 tunnel's LAN prefix by its length setting, in the sandbox (the tunnel itself is a
// stand-in: the kernel here has no sit module).
#include <gtest/gtest.h>

#include <string>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

// A static WAN with a 6in4 tunnel to 192.0.2.9 and the LAN bridge br0.
void tunnel_board(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp1", "isp"), 0);
  ASSERT_EQ(sb.sh("/bin/ip link add br0 type bridge && /bin/ip link set br0 up").status, 0);
  sb.add_standin("/usr/local/sbin/ip");
  sb.add_standin("/usr/sbin/gratarp");
  const char *const settings[][2] = {
      {"wan_ifname", "ixp1"},
      {"lan_ifname", "br0"},
      {"wan_proto", "static"},
      {"wan_ipaddr", "198.51.100.2"},
      {"wan_netmask", "255.255.255.0"},
      {"ipv6_enable", "1"},
      {"ipv6_typ", "ipv6in4"},
      {"ipv6_tun_end_ipv4", "192.0.2.9"},
      {"ipv6_tun_client_addr", "2001:db8:f::2"},
      {"ipv6_tun_client_addr_pref", "64"},
      {"ipv6_prefix", "2001:db8:5::"},
  };
  for (const auto &s : settings) sb.nvram_set(s[0], s[1]);
}

TEST(Ipv6Tunnel, LanPrefixByItsLength) {
  Sandbox sb;
  tunnel_board(sb);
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

// The tunnel's MTU: ipv6_mtu, else the WAN's less the 20 bytes of the IPv4 header. A veth
// pair stands for the tunnel the stand-in does not make.
TEST(Ipv6Tunnel, MtuFromItsSettings) {
  Sandbox sb;
  tunnel_board(sb);
  ASSERT_EQ(sb.sh("/bin/ip link add ip6tun type veth peer name ip6tunp").status, 0);
  struct {
    const char *ipv6_mtu, *wan_mtu, *want;
    const char *logged;
  } cases[] = {
      {"", "1500", "1480", nullptr},
      {"", "1400", "1380", nullptr},
      {"1300", "1400", "1300", nullptr},
      {"9", "1400", "1480", "ipv6_mtu: '9' is not a number in 1280..65535"},
  };
  sb.nvram_set("mtu_enable", "1");  // the WAN keeps its own MTU
  for (const auto &c : cases) {
    std::string name = std::string(c.ipv6_mtu) + "/" + c.wan_mtu;
    ASSERT_EQ(sb.sh("/bin/ip link set ip6tun mtu 1500").status, 0);
    sb.nvram_set("ipv6_mtu", c.ipv6_mtu);
    sb.nvram_set("wan_mtu", c.wan_mtu);
    ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0) << name;
    EXPECT_EQ(sb.read_file("/sys/class/net/ip6tun/mtu"), std::string(c.want) + "\n") << name;
    if (c.logged) EXPECT_TRUE(sb.logged(c.logged)) << name;
  }
}

// The WAN coming up again tells a running radvd to reread its file: the LAN's hosts keep their
// router. A stop would have it announce the router's departure to every one of them first.
TEST(WanUp, RunningRouterAdvertisementsReloadAndGoOn) {
  Sandbox sb;
  tunnel_board(sb);
  sb.nvram_set("radvd_enable", "1");
  ASSERT_EQ(sb.sh("/bin/ip -6 addr add 2001:db8:5::1/64 dev br0 nodad").status, 0);
  ASSERT_EQ(sb.rc({"radvd", "start"}).status, 0);
  std::string daemon;
  ASSERT_TRUE(wait_until([&] {
    daemon = q(sb, "cat /var/run/radvd.pid 2>/dev/null");
    return !daemon.empty() && sb.logged("radvd: starting radvd");
  }));
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return sb.logged("radvd: config reloaded"); }));
  EXPECT_EQ(q(sb, "cat /var/run/radvd.pid"), daemon);
  EXPECT_EQ(sb.sh("kill -0 " + daemon).status, 0);
}

}  // namespace

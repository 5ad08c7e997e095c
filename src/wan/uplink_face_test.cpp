// The uplink's interface and whether it is up agree for every protocol: a PPP uplink is its
// session's interface and is up once the session is; every other uplink (PPP over ATM among them:
// this board has no DSL port, so the link is configured as a static address on the WAN port) is
// the WAN port and is up once the port has its address.
#include <gtest/gtest.h>

#include <string>

#include "platform/wan_protocol_cases.h"
#include "sandbox.h"

namespace {

TEST(UplinkFace, InterfaceAndLinkCheckByProtocol) {
  struct {
    const char *proto, *face;
    const char *address;  // what checkwanip prints while only the port is up; "": the link is down
  } cases[] = {
      {"static", "ixp1", "203.0.113.5\n"},  {"dhcp", "ixp1", "203.0.113.5\n"},
      {"dhcp_auth", "ixp1", "203.0.113.5\n"}, {"heartbeat", "ixp1", "203.0.113.5\n"},
      {"pppoa", "ixp1", "203.0.113.5\n"},   {"iphone", "ixp1", "203.0.113.5\n"},
      {"android", "ixp1", "203.0.113.5\n"}, {"pppoe", "ppp0", ""},
      {"pppoe_dual", "ppp0", ""},           {"pptp", "ppp0", ""},
      {"l2tp", "ppp0", ""},                 {"3g", "ppp0", ""},
      {"disabled", "br0", ""},
  };
  EXPECT_TRUE(names_every_protocol(cases));
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1", "isp"), 0);
  ASSERT_EQ(sb.sh("ip addr add 203.0.113.5/24 dev ixp1 && ip link set ixp1 up").status, 0);
  sb.nvram_set("wan_ifname", "ixp1");
  sb.nvram_set("lan_ifname", "br0");
  sb.nvram_set("wan_ipaddr", "203.0.113.5");
  for (auto &c : cases) {
    sb.nvram_set("wan_proto", c.proto);
    EXPECT_EQ(sb.rc({"get_wanface", "main"}).out, c.face) << c.proto;
    RunResult r = sb.rc({"checkwanip", "main"});
    EXPECT_EQ(r.out, c.address) << c.proto;
    EXPECT_EQ(r.status, *c.address ? 0 : 255) << c.proto;
  }
}

}  // namespace

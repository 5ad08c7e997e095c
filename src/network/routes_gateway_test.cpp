// The default route the static routes put back, by uplink protocol: a PPTP or L2TP tunnel's own
// address stands for its gateway, every other uplink takes wan_gateway, and a router without an
// uplink adds none.
#include <gtest/gtest.h>

#include <string>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

TEST(SetRoutes, WanDefaultRouteByProtocol) {
  struct {
    const char *proto, *gateway;  // "": no default route
  } cases[] = {
      {"dhcp", "192.168.1.254"}, {"static", "192.168.1.254"},     {"pppoe", "192.168.1.254"},
      {"pppoe_dual", "192.168.1.254"}, {"pptp", "192.168.1.7"},   {"l2tp", "192.168.1.8"},
      {"heartbeat", "192.168.1.254"}, {"3g", "192.168.1.254"},    {"disabled", ""},
  };
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp0"), 0);
  ASSERT_EQ(sb.sh("ip addr add 192.168.1.1/24 dev ixp0 && ip link set ixp0 up").status, 0);
  sb.nvram_set("lan_gateway", "0.0.0.0");
  sb.nvram_set("wan_gateway", "192.168.1.254");
  sb.nvram_set("pptp_get_ip", "192.168.1.7");
  sb.nvram_set("l2tp_get_ip", "192.168.1.8");
  for (auto &c : cases) {
    sb.nvram_set("wan_proto", c.proto);
    sb.sh("ip route del default 2>/dev/null");
    RunResult r = sb.rc({"set_routes", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(q(sb, "ip -j route show default | jq -r '.[].gateway'"), c.gateway) << c.proto;
  }
}

}  // namespace

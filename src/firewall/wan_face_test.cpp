// The interface the rule set takes as the WAN, by uplink protocol: a PPP uplink's session
// interface, except a PPTP tunnel that has no address of its own yet, which is guarded on the port
// under it; the real loader takes the rules into the sandbox's kernel.
#include <gtest/gtest.h>

#include <string>

#include "gateway_board.h"
#include "kernel_view.h"
#include "sandbox.h"

namespace {

TEST(FirewallWan, InterfaceByProtocol) {
  struct {
    const char *proto, *own_address_key, *own_address, *wan_if;
  } cases[] = {
      {"static", "pptp_get_ip", "", "ixp1"},
      {"pptp", "pptp_get_ip", "", "ixp1"},
      {"pptp", "pptp_get_ip", "10.200.0.2", "ppp0"},
      {"l2tp", "l2tp_get_ip", "", "ppp0"},
      {"pppoe", "pptp_get_ip", "", "ppp0"},
  };
  Sandbox sb;
  legacy_iptables(sb);
  gateway_links(sb);
  gateway_settings(sb, {{"br0_nat", "1"}});
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.proto) + " " + c.own_address_key + "=" + c.own_address);
    sb.nvram_set_all(
        {{"wan_proto", c.proto}, {"pptp_get_ip", ""}, {"l2tp_get_ip", ""}, {c.own_address_key, c.own_address}});
    RunResult r = sb.rc({"firewall", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string snat = q(sb, "iptables-save -t nat | grep -- '-j SNAT --to-source 10.0.0.2'");
    EXPECT_EQ(snat, std::string("-A POSTROUTING -s 192.168.1.0/24 -o ") + c.wan_if + " -j SNAT --to-source 10.0.0.2");
  }
}

}  // namespace

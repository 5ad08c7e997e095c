// The protocol table: every name has one row, a value no row names is a static address, and the
// facts the other subsystems ask for hold for exactly the protocols they held for before the table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/nvram.h"
#include "temp_store.h"
#include "wan/protocols.h"

namespace {

using names = std::set<std::string>;

// The protocols whose row has the fact.
names having(bool (*fact)(const wan_protocol &)) {
  names out;
  // The end pointer is one past the last row. Collecting into a set makes the checks independent
  // of row order, yet a protocol too many or too few still fails them.
  for (const wan_protocol *p = wan_protocols_begin(); p != wan_protocols_end(); p++)
    if (fact(*p)) out.insert(p->name);
  return out;
}

TEST(WanProtocols, OneRowPerNameAndStaticForTheRest) {
  names seen;
  for (const wan_protocol *p = wan_protocols_begin(); p != wan_protocols_end(); p++) {
    // insert gives second as false when an earlier row already had this name.
    EXPECT_TRUE(seen.insert(p->name).second) << p->name;
    // Compares addresses, not names: the lookup takes a row's position among the facts as its
    // index into the steps, so this also shows that both tables line up.
    EXPECT_EQ(&wan_protocol_named(p->name), p) << p->name;
    // The platform's calls see the same row's facts.
    EXPECT_STREQ(wan_protocol_facts_named(p->name).name, p->name);
  }
  EXPECT_STREQ(wan_protocol_named("pppoe").name, "pppoe");
  // Names match whole and by case, so a capital or a trailing blank is enough to fall back to
  // static, as do empty text and null.
  for (const char *other : std::initializer_list<const char *>{"", "Static", "pppoe ", "wwan", nullptr})
    EXPECT_STREQ(wan_protocol_named(other).name, "static") << (other ? other : "(null)");
}

TEST(WanProtocols, FactsPerProtocol) {
  EXPECT_EQ(having([](const wan_protocol &p) { return !p.uplink; }), names({"disabled"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.ppp; }), names({"pppoe", "pppoe_dual", "pptp", "l2tp", "3g"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.on_port; }), names({"pppoe", "pppoe_dual", "pptp", "l2tp"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.pppoe; }), names({"pppoe", "pppoe_dual"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.tunnel_dhcp_key != nullptr; }),
            names({"pppoe_dual", "pptp", "l2tp"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.dhcp; }), names({"dhcp", "dhcp_auth", "heartbeat"}));
  // heartbeat takes a lease too, but its row has a login, so it drops out here.
  EXPECT_EQ(having([](const wan_protocol &p) { return p.dhcp && !p.login; }), names({"dhcp", "dhcp_auth"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.gre; }), names({"pptp"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.port_until_addressed; }), names({"pptp"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.pppoe && !p.tunnel_dhcp_key; }), names({"pppoe"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.mobile; }), names({"3g", "iphone", "android"}));
  // With ppp_demand set to 1, wan_done tries the default route up to six times for these, a second
  // apart; for other protocols the first failure is final.
  EXPECT_EQ(having([](const wan_protocol &p) { return p.demand_route_retry; }),
            names({"pppoe", "pppoe_dual", "pppoa"}));
  EXPECT_EQ(having([](const wan_protocol &p) { return p.dialer != nullptr; }),
            names({"pppoe", "pppoe_dual", "pptp", "l2tp", "3g", "heartbeat"}));
  EXPECT_STREQ(wan_protocol_named("pptp").address_key, "pptp_get_ip");
  EXPECT_STREQ(wan_protocol_named("l2tp").address_key, "l2tp_get_ip");
  EXPECT_STREQ(wan_protocol_named("pppoe").address_key, "wan_ipaddr");
  EXPECT_STREQ(wan_protocol_named("pptp").gateway_key, "pptp_get_ip");
  // wan_done routes by gateway_key, so l2tp's default route goes through wan_gateway, although its
  // route_gateway_key below is l2tp_get_ip.
  EXPECT_STREQ(wan_protocol_named("l2tp").gateway_key, "wan_gateway");
  // The lambda runs on every row, disabled included, so no row may leave route_gateway_key null.
  EXPECT_EQ(having([](const wan_protocol &p) { return strcmp(p.route_gateway_key, "wan_gateway") != 0; }),
            names({"pptp", "l2tp"}));
  EXPECT_STREQ(wan_protocol_named("pptp").route_gateway_key, "pptp_get_ip");
  EXPECT_STREQ(wan_protocol_named("l2tp").route_gateway_key, "l2tp_get_ip");
  // redial is an optional, and only rows that set it may be dereferenced like this.
  EXPECT_STREQ(wan_protocol_named("heartbeat").redial->text(), "heartbeat_redial");
  EXPECT_STREQ(wan_protocol_named("l2tp").redial->text(), "wan_redial");
}

TEST(WanProtocols, CurrentRowAndTunnelLease) {
  TempStore store;
  // wan_proto has not been set yet at this point.
  EXPECT_STREQ(wan_protocol_current().name, "static");
  EXPECT_FALSE(wan_disabled());
  nvram_set("wan_proto", "disabled");
  EXPECT_TRUE(wan_disabled());
  EXPECT_FALSE(wan_is_ppp());
  nvram_set("wan_proto", "3g");
  EXPECT_TRUE(wan_is_ppp());
  EXPECT_TRUE(wan_is_mobile());
  EXPECT_FALSE(wan_is_tunnel());
  nvram_set("wan_proto", "pppoe_dual");
  EXPECT_TRUE(wan_is_tunnel());
  EXPECT_FALSE(wan_tunnel_leased(wan_protocol_current()));
  // pppoe_dual shares this key with pptp; there is none named after itself.
  nvram_set("pptp_use_dhcp", "1");
  EXPECT_TRUE(wan_tunnel_leased(wan_protocol_current()));
  // Each tunnel reads its own key.
  EXPECT_FALSE(wan_tunnel_leased(wan_protocol_named("l2tp")));
  // The dhcp row has no tunnel_dhcp_key, so the check ends before it reads nvram.
  EXPECT_FALSE(wan_tunnel_leased(wan_protocol_named("dhcp")));
}

}  // namespace

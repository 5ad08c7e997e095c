// The steps of each WAN protocol, one row beside each row of facts (platform/wan_protocol.h), in
// the same order.
#include "wan/protocols.h"

#include <string_view>

#include "platform/nvram.h"
#include "wan/ppp.h"

// Never defined and not constexpr: a protocol name without facts does not compile.
void not_a_wan_protocol(const char *name);

namespace {

consteval const wan_protocol_facts &facts(const char *name) {
  for (const wan_protocol_facts &f : wan_protocol_rows)
    if (std::string_view(f.name) == name) return f;
  not_a_wan_protocol(name);
  return wan_protocol_rows[0];
}

constexpr wan_protocol rows[] = {
    {facts("disabled"), {}},
    {facts("pppoe"),
     {.dial = pppoe_dial, .dialer = "pppd", .redial = service_name("wan_redial"), .link_stop = service_name("pppoe")}},
    {facts("pppoe_dual"),
     {.dial = pppoe_dual_dial,
      .lease_bound = pppoe_dual_lease_bound,
      .dialer = "pppd",
      .redial = service_name("wan_redial"),
      .link_stop = service_name("pppoe_dual")}},
    {facts("l2tp"),
     {.dial = l2tp_dial,
      .lease_bound = l2tp_lease_bound,
      .tunnel_routes = l2tp_tunnel_routes,
      .ppp_down = l2tp_ppp_down,
      .force_dial = l2tp_connect,
      // The daemon redials a dropped session by itself.
      .dialer = "xl2tpd",
      .redial = service_name("wan_redial"),
      .link_stop = service_name("l2tp")}},
    {facts("dhcp"), {.dial = dhcp_dial, .link_stop = service_name("dhcpc")}},
    {facts("dhcp_auth"), {.dial = dhcp_dial, .link_stop = service_name("dhcpc")}},
    {facts("heartbeat"),
     {.dial = dhcp_dial,
      .lease_bound = heartbeat_lease_bound,
      .force_dial = heartbeat_force_dial,
      .dialer = "bpalogin",
      .redial = service_name("heartbeat_redial"),
      .link_stop = service_name("heartbeat")}},
    {facts("pptp"),
     {.dial = pptp_dial,
      .lease_bound = pptp_lease_bound,
      .tunnel_routes = pptp_tunnel_routes,
      .ppp_up = pptp_ppp_up,
      .ppp_down = pptp_ppp_down,
      .dialer = "pppd",
      .redial = service_name("wan_redial"),
      .link_stop = service_name("pptp")}},
    // The modem's own scripts dial; the link is complete once it is prepared.
    {facts("3g"), {.dial = static_dial, .dialer = "pppd", .redial = service_name("wan_redial")}},
    {facts("pppoa"), {.dial = static_dial}},
    {facts("iphone"), {.dial = static_dial}},
    {facts("android"), {.dial = static_dial}},
    {facts("static"), {.dial = static_dial}},
};
constexpr unsigned row_count = sizeof(rows) / sizeof(rows[0]);

// Every protocol has its facts and its steps, in the same place of both tables.
consteval bool rows_match_facts(void) {
  if (row_count != wan_protocol_count) return false;
  for (unsigned i = 0; i < row_count; i++)
    if (std::string_view(rows[i].name) != wan_protocol_rows[i].name) return false;
  return true;
}
static_assert(rows_match_facts(), "one row of steps per row of facts, in the same order");

}  // namespace

const wan_protocol &wan_protocol_named(const char *name) {
  return rows[&wan_protocol_facts_named(name) - wan_protocol_rows];
}

const wan_protocol &wan_protocol_current(void) { return rows[&wan_protocol_facts_current() - wan_protocol_rows]; }

const wan_protocol *wan_protocols_begin(void) { return rows; }
const wan_protocol *wan_protocols_end(void) { return rows + row_count; }

bool wan_tunnel_leased(const wan_protocol &p) { return p.tunnel_dhcp_key && nvram_matchi(p.tunnel_dhcp_key, 1); }

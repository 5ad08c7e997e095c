// One row per WAN protocol. A value of wan_proto that no row names is a static address, as the web
// interface stores "static".
#include "wan/protocols.h"

#include <cstring>

#include "platform/nvram.h"
#include "wan/ppp.h"

namespace {

constexpr wan_protocol rows[] = {
    {.name = "disabled", .uplink = false},
    {.name = "pppoe",
     .ppp = true,
     .on_port = true,
     .pppoe = true,
     .demand_route_retry = true,
     .mtu_hi = 1492,
     .mtu_forced = true,
     .dial = pppoe_dial,
     .dialer = "pppd",
     .redial = service_name("wan_redial"),
     .link_stop = service_name("pppoe")},
    {.name = "pppoe_dual",
     .ppp = true,
     .on_port = true,
     .pppoe = true,
     .tunnel_dhcp_key = "pptp_use_dhcp",
     .demand_route_retry = true,
     .mtu_hi = 1492,
     .mtu_forced = true,
     .dial = pppoe_dual_dial,
     .lease_bound = pppoe_dual_lease_bound,
     .dialer = "pppd",
     .redial = service_name("wan_redial"),
     .link_stop = service_name("pppoe_dual")},
    {.name = "l2tp",
     .ppp = true,
     .on_port = true,
     .tunnel_dhcp_key = "l2tp_use_dhcp",
     .address_key = "l2tp_get_ip",
     .underlying_default_dropped = true,
     .mtu_lo = 1200,
     .mtu_hi = 1460,
     .dial = l2tp_dial,
     .lease_bound = l2tp_lease_bound,
     .tunnel_routes = l2tp_tunnel_routes,
     .ppp_down = l2tp_ppp_down,
     .force_dial = l2tp_connect,
     // The daemon redials a dropped session by itself.
     .dialer = "xl2tpd",
     .redial = service_name("wan_redial"),
     .link_stop = service_name("l2tp")},
    {.name = "dhcp", .dhcp = true, .dial = dhcp_dial, .link_stop = service_name("dhcpc")},
    {.name = "dhcp_auth", .dhcp = true, .dhcp_auth = true, .dial = dhcp_dial, .link_stop = service_name("dhcpc")},
    {.name = "heartbeat",
     .dhcp = true,
     .login = true,
     .dial = dhcp_dial,
     .lease_bound = heartbeat_lease_bound,
     .force_dial = heartbeat_force_dial,
     .dialer = "bpalogin",
     .redial = service_name("heartbeat_redial"),
     .link_stop = service_name("heartbeat")},
    {.name = "pptp",
     .ppp = true,
     .on_port = true,
     .tunnel_dhcp_key = "pptp_use_dhcp",
     .gre = true,
     .address_key = "pptp_get_ip",
     .gateway_key = "pptp_get_ip",
     .custom_ipup_key = "pptp_customipup",
     .mtu_lo = 1200,
     .mtu_hi = 1460,
     .dial = pptp_dial,
     .lease_bound = pptp_lease_bound,
     .tunnel_routes = pptp_tunnel_routes,
     .ppp_up = pptp_ppp_up,
     .ppp_down = pptp_ppp_down,
     .dialer = "pppd",
     .redial = service_name("wan_redial"),
     .link_stop = service_name("pptp")},
    // The 3G modem's pppd is started by the modem's own scripts; its interface comes up addressed.
    {.name = "3g",
     .ppp = true,
     .mobile = true,
     .redial_on_up = true,
     .dial = static_dial,
     .dialer = "pppd",
     .redial = service_name("wan_redial")},
    // PPP over ATM needs a DSL port this board has not: only the completion's route retry knows it.
    {.name = "pppoa", .demand_route_retry = true, .dial = static_dial},
    {.name = "iphone", .mobile = true, .pairing_daemon = "ipheth-loop", .dial = static_dial},
    {.name = "android", .mobile = true, .dial = static_dial},
    {.name = "static", .dial = static_dial},
};
constexpr size_t row_count = sizeof(rows) / sizeof(rows[0]);

}  // namespace

const wan_protocol &wan_protocol_named(const char *name) {
  for (size_t i = 0; i + 1 < row_count; i++)
    if (name && !strcmp(rows[i].name, name)) return rows[i];
  return rows[row_count - 1];
}

const wan_protocol &wan_protocol_current(void) { return wan_protocol_named(nvram_safe_get("wan_proto")); }

const wan_protocol *wan_protocols_begin(void) { return rows; }
const wan_protocol *wan_protocols_end(void) { return rows + row_count; }

bool wan_disabled(void) { return !wan_protocol_current().uplink; }
bool wan_is_ppp(void) { return wan_protocol_current().ppp; }
bool wan_is_mobile(void) { return wan_protocol_current().mobile; }
bool wan_is_tunnel(void) { return wan_protocol_current().tunnel_dhcp_key != nullptr; }

bool wan_tunnel_leased(const wan_protocol &p) { return p.tunnel_dhcp_key && nvram_matchi(p.tunnel_dhcp_key, 1); }

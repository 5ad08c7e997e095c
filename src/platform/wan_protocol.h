// What each WAN protocol is: a PPP link or not, the link it runs over, where it keeps its address.
// These are the facts every layer may ask about the uplink, the library's own calls (the WAN
// interface, its address, whether the link is up) among them; the steps that dial, redial and end
// each link are the rows of wan/protocols.cpp, one beside each row here and checked against them
// when the program is built. Nothing else reads wan_proto: it asks the current row.
#pragma once

struct wan_protocol_facts {
  const char *name;
  // An uplink at all: "disabled" has none (the WAN port is in the LAN, the router a LAN host).
  bool uplink = true;
  // The face is a PPP interface (ppp0, or the session's pppoe_ifname), up once the PPP link is.
  bool ppp = false;
  // pppd dials over the bare WAN port: the port is prepared without an address and keeps its own MTU.
  bool on_port = false;
  // A PPPoE session (pppoe_ifname names its interface).
  bool pppoe = false;
  // A tunnel over an underlying link of its own (static, or by DHCP when this key is 1).
  const char *tunnel_dhcp_key = nullptr;
  // The face takes a DHCP lease; with credentials (option 90, client id, user class) when dhcp_auth.
  bool dhcp = false;
  bool dhcp_auth = false;
  // A login client keeps the lease open (heartbeat).
  bool login = false;
  // The tunnel speaks GRE to its server (PPTP): the server's control connection and GRE come in.
  bool gre = false;
  // Until the tunnel has its own address (address_key empty) the uplink the firewall guards is the
  // port under it.
  bool port_until_addressed = false;
  // A mobile carrier's link (tethered phone, 3G modem).
  bool mobile = false;
  // A dial-on-demand link whose default route may take a few seconds to be accepted.
  bool demand_route_retry = false;
  // Where the link's own address is kept, and the gateway its default route takes.
  const char *address_key = "wan_ipaddr";
  const char *gateway_key = "wan_gateway";
  // The gateway the static routes give the default route back (a tunnel's own address stands for
  // the far end of its point-to-point link).
  const char *route_gateway_key = "wan_gateway";
  // The underlying link's default routes go before the tunnel's own is added.
  bool underlying_default_dropped = false;
  // The user's script run at every WAN-up of this link.
  const char *custom_ipup_key = nullptr;
  // The redial daemon starts anew with every WAN-up: nothing else here dials the link (the modem's
  // own scripts run its pppd).
  bool redial_on_up = false;
  // A tethering daemon the first lease ends.
  const char *pairing_daemon = nullptr;
  // The WAN MTU's range (mtu_hi 0: no top, and an MTU the user did not set is Ethernet's). A link
  // with a top is always held to it; mtu_forced: the top is also the MTU of a user who set none, and
  // the setting becomes user-set (the PPPoE header does not fit in Ethernet's MTU).
  int mtu_lo = 576, mtu_hi = 0;
  bool mtu_forced = false;
};

// One row per protocol, the static address last: a value of wan_proto that no row names is a
// static address, as the web interface stores "static".
inline constexpr wan_protocol_facts wan_protocol_rows[] = {
    {.name = "disabled", .uplink = false},
    {.name = "pppoe", .ppp = true, .on_port = true, .pppoe = true, .demand_route_retry = true, .mtu_hi = 1492,
     .mtu_forced = true},
    {.name = "pppoe_dual",
     .ppp = true,
     .on_port = true,
     .pppoe = true,
     .tunnel_dhcp_key = "pptp_use_dhcp",
     .demand_route_retry = true,
     .mtu_hi = 1492,
     .mtu_forced = true},
    {.name = "l2tp",
     .ppp = true,
     .on_port = true,
     .tunnel_dhcp_key = "l2tp_use_dhcp",
     .address_key = "l2tp_get_ip",
     .route_gateway_key = "l2tp_get_ip",
     .underlying_default_dropped = true,
     .mtu_lo = 1200,
     .mtu_hi = 1460},
    {.name = "dhcp", .dhcp = true},
    {.name = "dhcp_auth", .dhcp = true, .dhcp_auth = true},
    {.name = "heartbeat", .dhcp = true, .login = true},
    {.name = "pptp",
     .ppp = true,
     .on_port = true,
     .tunnel_dhcp_key = "pptp_use_dhcp",
     .gre = true,
     .port_until_addressed = true,
     .address_key = "pptp_get_ip",
     .gateway_key = "pptp_get_ip",
     .route_gateway_key = "pptp_get_ip",
     .custom_ipup_key = "pptp_customipup",
     .mtu_lo = 1200,
     .mtu_hi = 1460},
    // The 3G modem's pppd is started by the modem's own scripts; its interface comes up addressed.
    {.name = "3g", .ppp = true, .mobile = true, .redial_on_up = true},
    // PPP over ATM needs a DSL port this board has not: nothing here dials it, and the link is the
    // static address of the WAN port (its face, and the address that tells it is up). Only the
    // completion's route retry knows the name.
    {.name = "pppoa", .demand_route_retry = true},
    {.name = "iphone", .mobile = true, .pairing_daemon = "ipheth-loop"},
    {.name = "android", .mobile = true},
    {.name = "static"},
};
inline constexpr unsigned wan_protocol_count = sizeof(wan_protocol_rows) / sizeof(wan_protocol_rows[0]);

// The row of a protocol name (a name no row has is a static address), and of wan_proto as it stands.
const wan_protocol_facts &wan_protocol_facts_named(const char *name);
const wan_protocol_facts &wan_protocol_facts_current(void);

// The questions other subsystems ask about the uplink.
bool wan_disabled(void);  // no uplink: the WAN port is in the LAN
bool wan_is_ppp(void);    // the uplink is a PPP link
bool wan_is_mobile(void);
// A tunnel over an underlying link of its own (PPTP, L2TP, dual-access PPPoE).
bool wan_is_tunnel(void);

// The WAN protocols as rows: what each uplink protocol is (a PPP link or not, the link it runs over,
// where it keeps its address) and how it is dialled, redialled and ended. The code that brings the
// uplink up or down, and every other subsystem that needs a fact about the uplink, asks the current
// row instead of comparing wan_proto itself.
#pragma once

#include <optional>
#include <string>

#include "services/service_names.h"

struct wan_protocol {
  const char *name;
  // An uplink at all: "disabled" has none (the WAN port is in the LAN, the router a LAN host).
  bool uplink = true;
  // The face is a PPP interface (ppp0, or the session's pppoe_ifname).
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
  // A mobile carrier's link (tethered phone, 3G modem).
  bool mobile = false;
  // A dial-on-demand link whose default route may take a few seconds to be accepted.
  bool demand_route_retry = false;
  // Where the link's own address is kept, and the gateway its default route takes.
  const char *address_key = "wan_ipaddr";
  const char *gateway_key = "wan_gateway";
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

  // The link's bring-up, once the interface is prepared (mode 0 boot, 1 redial); null: the uplink is
  // complete as soon as it is prepared.
  void (*dial)(int mode, const std::string &face) = nullptr;
  // The lease of the link under a tunnel (or under the login client) is bound: the tunnel's turn.
  // Null: the lease is the uplink, and the WAN-up completion runs.
  void (*lease_bound)(const std::string &ifname) = nullptr;
  // The host routes of the tunnel's own server and peer at WAN-up, on the underlying link wan_iface
  // (wan_ifname: the physical WAN port).
  void (*tunnel_routes)(const char *wan_iface, const char *wan_ifname) = nullptr;
  // ip-up and ip-down steps of this link beyond the common ones.
  void (*ppp_up)(const std::string &ifname, const std::string &remote) = nullptr;
  void (*ppp_down)(void) = nullptr;
  // Makes a dial-on-demand link connect now; null: outgoing traffic (a ping to the gateway) dials it.
  void (*force_dial)(void) = nullptr;
  // The process that redials the link by itself while it runs, and the service that dials again
  // once it is gone; no dialer: nothing to redial.
  const char *dialer = nullptr;
  std::optional<service_name> redial = std::nullopt;
  // The stop that ends this kind of link.
  std::optional<service_name> link_stop = std::nullopt;
};

// The row of a protocol name; a name no row has is a static address.
const wan_protocol &wan_protocol_named(const char *name);
// The row of wan_proto as it stands.
const wan_protocol &wan_protocol_current(void);
// Every row, the static address last.
const wan_protocol *wan_protocols_begin(void);
const wan_protocol *wan_protocols_end(void);

// The questions other subsystems ask about the uplink.
bool wan_disabled(void);  // no uplink: the WAN port is in the LAN
bool wan_is_ppp(void);    // the uplink is a PPP link
bool wan_is_mobile(void);
// A tunnel over an underlying link of its own (PPTP, L2TP, dual-access PPPoE).
bool wan_is_tunnel(void);
// The link under p's tunnel takes a DHCP lease.
bool wan_tunnel_leased(const wan_protocol &p);

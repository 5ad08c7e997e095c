// The WAN protocols as rows: what each uplink protocol is (its facts, platform/wan_protocol.h) and
// how it is dialled, redialled and ended. The code that brings the uplink up or down, and every
// other subsystem that needs a fact about the uplink, asks the current row instead of comparing
// wan_proto itself.
#pragma once

#include <optional>
#include <string>

#include "platform/wan_protocol.h"
#include "services/service_names.h"

struct wan_protocol_steps {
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

// A protocol's whole row: its facts and its steps.
struct wan_protocol : wan_protocol_facts, wan_protocol_steps {};

// The row of a protocol name; a name no row has is a static address.
const wan_protocol &wan_protocol_named(const char *name);
// The row of wan_proto as it stands.
const wan_protocol &wan_protocol_current(void);
// Every row, the static address last.
const wan_protocol *wan_protocols_begin(void);
const wan_protocol *wan_protocols_end(void);

// The link under p's tunnel takes a DHCP lease.
bool wan_tunnel_leased(const wan_protocol &p);

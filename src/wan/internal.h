// Shared by the files of the WAN (bring-up by protocol, the DHCP client and its events, the WAN-up
// completion, the stops of the uplink, the query tools) and their tests; no other folder calls them.
#pragma once

#include <string>
#include <vector>

#include "services/services.h"

// wan_boot, wan_redial (wan_start.cpp): the interface prepared, then the protocol's row dials it
// (protocols.h).
void start_wan(int mode);  // 0 boot, 1 redial
// The DHCP client (links.cpp).
// The DHCP client on ifname; pidfile null is the main WAN client ("/var/run/udhcpc.pid"). script
// is the link to rc the client runs for its events (null: "/tmp/dhcpc"), made here: no link, no client.
void start_dhcpc(const char *ifname, const char *pidfile, const char *script);
// The client's argument vector for those arguments, from NVRAM.
std::vector<std::string> dhcpc_args(const char *ifname, const char *pidfile, const char *script);

// The WAN MTU after clamping for the protocol: mtu_enable and wan_mtu as read, the values to store.
struct wan_mtu_setting {
  int mtu_enable;
  int wan_mtu;
};
wan_mtu_setting wan_mtu_clamp(const char *proto, int mtu_enable, int wan_mtu);

// dhcpc, dhcpc_tv (dhcpc.cpp)
int dhcpc_bound(void);
void write_lease_expiry(long long lease);
void stop_dhcpc(void);

// The classless static routes of a lease ("staticroutes", "msstaticroutes": "net/len gw" pairs),
// checked: every destination a network with its prefix, every gateway an address. A pair that is not
// is left out with a log line.
struct lease_route {
  std::string net;  // "a.b.c.d"
  int len;
  std::string gw;
  bool operator==(const lease_route &o) const { return net == o.net && len == o.len && gw == o.gw; }
};
std::vector<lease_route> parse_lease_routes(const char *text, const char *var);

// wan_done, wan_service and the IPv6 tunnel (wan_done.cpp)
// 0 when the uplink came up; -1 (logged "WAN is down: <why>", wanup 0) when it has no address or
// no default route through its gateway.
int wan_done(const char *ifname);
void start_ipv6_tunnel(const char *ifname);
void stop_ipv6_tunnel(const char *ifname);


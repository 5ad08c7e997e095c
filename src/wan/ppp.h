// The PPP uplinks: the dial steps of the WAN start for PPPoE, PPTP, L2TP and the dual-access PPPoE
// session, the multi-session PPPoE client, the redial daemon, force-to-dial, the heartbeat login
// client, and the event mains pppd and the login client call back.
#pragma once

#include <optional>
#include <string>

// The dial steps of start_wan (mode 0 boot, 1 redial), after the WAN interface (face) is prepared:
// the rows of the protocol table name them.
void pppoe_dial(int mode, const std::string &face);
void pppoe_dual_dial(int mode, const std::string &face);
void pptp_dial(int mode, const std::string &face);
void l2tp_dial(int mode, const std::string &face);
void start_pppoe_dual(int mode);
void start_pppoecd(int session);  // session 0 or 1

// L2TP: l2tp_boot = start_l2tp(0), l2tp_redial = start_l2tp(1).
void start_l2tp(int mode);

// Heartbeat login: heartbeat_boot = start_heartbeat(0), heartbeat_redial = start_heartbeat(1).
void start_heartbeat(int mode);

// The redial daemon: start_redial runs /tmp/ppp/redial <period>, a link to rc whose name brings rc
// into redial_main, the daemon's loop.
void start_redial(void);
int redial_main(int argc, char **argv);

// Makes a dial-on-demand link connect now.
void heartbeat_force_dial(void);

// The lease of the link under a tunnel (or under the login client) is bound on ifname.
void pptp_lease_bound(const std::string &ifname);
void l2tp_lease_bound(const std::string &ifname);
void pppoe_dual_lease_bound(const std::string &ifname);
void heartbeat_lease_bound(const std::string &ifname);

// The tunnel's host routes at WAN-up (to its peer, and to its server over a leased link).
void pptp_tunnel_routes(const char *wan_iface, const char *wan_ifname);
void l2tp_tunnel_routes(const char *wan_iface, const char *wan_ifname);
// The PPTP and L2TP steps of ip-up and ip-down beyond the common ones.
void pptp_ppp_up(const std::string &ifname, const std::string &remote);
void pptp_ppp_down(void);
void l2tp_ppp_down(void);

// Shared steps of the links (links.cpp).
// The dial steps of the links with no daemon of their own: a DHCP client on the face, or the face's
// static address (the uplink is complete at once).
void dhcp_dial(int mode, const std::string &face);
void static_dial(int mode, const std::string &face);
// An interface name from a setting, or "" (logged) when it is not one.
std::string ifname_setting(const char *key);
// The underlying link of the dual-access and L2TP protocols takes its lease first.
void underlying_dhcpc_start(void);
// Over a leased underlying link: the lease's name servers reached by host routes via gw.
void dns_host_routes(const std::string &ifname, const char *gw);
// wan_gateway_buf keeps the underlying link's gateway across the PPP session.
void gateway_buf_keep(void);
// The tunnel server's address, resolved over the leased link, into ip_key unless it does not resolve.
void tunnel_server_resolve(const char *name_key, const char *ip_key);
// The underlying link's gateway kept across the PPP session; none when no lease kept one.
std::optional<std::string> gateway_buf_saved(void);
// The physical interface under the PPP link: the station interface in station mode, else
// wan_ifname; "" when none is valid.
std::string ppp_physical_ifname(void);
// Dial on demand: brings ifname up and reads its address and peer into the keys (mask
// "255.255.255.255"). false, with nothing stored, when no address could be read.
bool ppp_demand_addresses(const char *ifname, const char *ipkey, const char *maskkey, const char *gwkey);
// /tmp/ppp with its event links, without the files of an earlier session.
void ppp_session_files_prepare(void);
// Publishes the IPTV interface (tvnicfrom) of the dual-access set-ups.
void tvnicfrom_publish(void);
// The static underlying link of PPTP and L2TP: its address, the server's name resolved over it and
// the host route to the server via gw_key; the address is stored in ip_key.
void tunnel_server_route(const char *dev, const char *gw_key, const char *name_key, const char *ip_key);
// The on-demand listener on the LAN, whose outgoing traffic dials the link.
void activity_listener_start(void);
// The L2TP daemon's connect command for the tunnel of l2tp_server_name.
void l2tp_connect(void);
// A variable of the PPP environment without blanks, at most 127 characters; none when unset.
std::optional<std::string> getenv_trimmed(const char *name);

// A host name or an IPv4 address; anything else is logged as "<key>: '<v>' is not a domain name".
bool host_or_address(const char *v, const char *service, const char *key);

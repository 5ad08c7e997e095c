// Address arithmetic, interface address queries, name lookup, the WAN link state and the host
// identity. Queries only read the kernel (getifaddrs, sysinfo); set_host_domain_name changes it.
#pragma once

#include <cstddef>
#include <netinet/in.h>
#include <cstdint>
#include <string>
#include <vector>

// Addresses with a mask, all in network byte order.
// "a.b.c.d/n" (n 0..32) into addr and its mask; 0, or -22 when the text is not that.
int inet_cidr_to_addr(const char *text, struct in_addr *addr, struct in_addr *mask);
struct in_addr inet_netaddr_of(struct in_addr addr, struct in_addr mask);
struct in_addr inet_bcastaddr_of(struct in_addr net, struct in_addr mask);
// "a.b.c.d/n", the address as given with the prefix length of mask; buf holds at least 24 bytes.
// A mask that is not contiguous gives "" (and null).
char *inet_addr_to_cidr(struct in_addr addr, struct in_addr mask, char *buf);

// The broadcast address of the address held in ipaddr (size bytes) under netmask, written over it.
// false, and ipaddr emptied, when either is not of its kind.
bool get_broadcast(char *ipaddr, size_t size, const char *netmask);

// The address of ifname of family AF_INET or AF_INET6 as text into buf (at least 46 bytes); null
// when it has none. For AF_INET6, flags 0 asks for a global address, 1 takes a link-local one too.
char *getifaddr(char *buf, const char *ifname, int family, int flags);
std::string getifaddr(const char *ifname, int family, int flags = 0);
// The interface's IPv4 address with its prefix length ("10.0.0.2/24") into buf (at least 24 bytes);
// "" when it has none.
char *get_ipfrominterface(const char *ifname, char *buf);

// The IPv4 address of a host name (an address is taken as it is) into buf; "0.0.0.0" when the name
// is not a valid host name or does not resolve. Returns buf.
char *getIPFromName(const char *name, char *buf, size_t size);

// Non-zero when the WAN link is up. num 0: the main uplink — for a PPP uplink (its protocol row's
// ppp) the PPP link marker /tmp/ppp/link and its interface up, without an uplink never, otherwise the
// WAN interface up with an IPv4 address. num 1: the second PPPoE session (pppoe_ifname1, default "ppp1") is up with an
// address.
int check_wan_link(int num);

// Host and domain name of the kernel from wan_hostname (else router_name) and wan_domain (else the
// lease's wan_get_domain); a name that is not a valid host name is left out with a log line.
void set_host_domain_name(void);

// Non-zero while the web interface is applying settings, upgrading or restoring: then event scripts
// leave the network alone. The state is the file /tmp/.action holding a decimal action number (0 or
// missing: none); a file that is not root's own and closed to others is not believed.
int check_action(void);

// Seconds since boot.
long system_uptime(void);

// 1 when ifname is an 802.1Q VLAN interface (the kernel lists it in /proc/net/vlan).
int isvlan(const char *ifname);

// The IPv4 networks of the router: every address its interfaces hold, and the LAN's from
// lan_ipaddr/lan_netmask (ifname "" there) even while its bridge is down. Host byte order.
struct local_network {
  std::string ifname;
  uint32_t addr;
  int prefix;
};
std::vector<local_network> local_networks(void);

// Why a peer's address (a DHCP server's router or DNS server, a PPP peer's end) cannot serve as a
// gateway or name server: null when it can. Refused: 0.0.0.0, loopback, multicast and reserved
// (224/3), the limited broadcast, a broadcast address of a local network, and the router's own
// addresses except those on skip_if (the link the address was negotiated for).
const char *peer_address_unusable(uint32_t host, const std::vector<local_network> &local,
                                  const char *skip_if = nullptr);

// Why a route a DHCP server hands out cannot be installed: null when it can. Refused: destinations
// in loopback, link-local, multicast or reserved space, and any that overlap a local network other
// than one on skip_if (the leased interface).
const char *lease_route_unusable(uint32_t net, int prefix, const std::vector<local_network> &local,
                                 const char *skip_if, std::string &detail);

// Waits until ifname has carrier (the kernel's link notices, not polling), at most timeout_ms.
// true when it has.
bool wait_for_carrier(const char *ifname, int timeout_ms);

// Shared by the files of DHCP, DNS and IPv6 for the LAN (dnsmasq, the DHCPv6 client and server,
// router advertisements, the DHCP forwarder, the IGMP proxy) and their tests; no other folder calls
// them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "services/services.h"

// Field `field` of word `index` of the mdhcpd list (both from 0) into buf (size bytes), returned;
// "" when the list has fewer words or the word has no such field (field 4 then reads "3660").
char *mdhcpd_field(int field, int index, char *buf, size_t size);
// The entries of mdhcpd, the first mdhcpd_count words (none when the key does not exist); a bad
// field drops its entry, logged under service.
struct mdhcpd_entry {
  std::string ifname;
  std::string state;  // "On" (served by dnsmasq), "Off", "fwd" (relayed by dhcpfwd)
  int start = 0;      // last octet of the first lease address
  int count = 0;      // lease addresses
  int lease = 3660;   // minutes
};
std::vector<mdhcpd_entry> mdhcpd_list(const char *service);

// What the dnsmasq configuration needs from the running system; everything else comes from NVRAM.
struct dnsmasq_facts {
  std::vector<std::string> ifaces;  // the kernel's interfaces (getIfLists)
  std::string wan_face;
  std::function<std::string(const std::string &)> ipv6_of;  // an interface's IPv6 address, "" none
  bool wet = false;            // a radio is in client-bridge mode
  bool lease_on_jffs = false;  // the lease file lives on /jffs
  bool reserved_names = true;  // the image's /etc/rfc6761.conf is there
};
// A static lease that the configuration hands out, for the hosts file.
struct dnsmasq_static_lease {
  std::string name, ip;
};
// The whole /tmp/dnsmasq.conf text; leases gets the static leases written.
std::string dnsmasq_conf(const dnsmasq_facts &facts, std::vector<dnsmasq_static_lease> *leases);
// The built-in telemetry host lists: the network-equipment maker's hosts, then the operating-system
// maker's.
extern const char *const telemetry_hosts[];
extern const size_t telemetry_hosts_count, telemetry_ubnt_count;

// dhcp6c, dhcp6c_state
std::string dhcp6c_conf(const std::string &wan_face);

// lan_v6: the LAN's IPv6 address ("" none); prefix64: the LAN's /64 as "x:x:x:x::" ("" none).
std::string dhcp6s_conf(const std::string &lan_v6, const std::string &prefix64);

// radvd
void start_radvd(void);
void stop_radvd(void);
// link_mtu: the LAN interface's MTU (-1 unknown).
std::string radvd_conf(const std::string &wan_face, const std::string &prefix64, int link_mtu);

// The forwarder's configuration; "" when it has no client or no server interface.
std::string dhcpfwd_conf(const char *sta, bool wet);
// The proxy's configuration; downstreams gets the number of downstream interfaces.
std::string igmpproxy_conf(const std::string &wan_face, const std::vector<std::string> &ifaces,
                           const std::function<bool(const std::string &)> &is_bridge, int *downstreams);

// Shared by the IPv6 daemons.
// The DUID file of a WIDE daemon from a MAC; the file is removed, and written only when mac parses.
void write_duid(const char *path, const char *mac);
// Stores value (null: clears the key); 1 when the stored value changed.
int set_if_changed(const char *key, const char *value);
// The delegated prefix length: 0 counts as 64; -1 for a length outside 1..128 (logged).
int ipv6_prefix_len(void);
// addr with every bit past len cleared, as text; "" when addr is not an IPv6 address.
std::string ipv6_mask(const std::string &addr, int len);
// The LAN's /64 to announce: the LAN interface's address masked to /64, else the stored prefix's
// first /64; "" when neither is known. A stored prefix that is not one is logged under service.
std::string lan_prefix64(const std::string &lan_v6, const char *service);
// The kernel's interfaces, loopback left out.
std::vector<std::string> kernel_ifaces(void);
// A word safe in every generated file: an interface name of letters, digits and ._@+*-.
bool conf_ifname(std::string_view v);

// Network calls: interfaces, addresses, MACs, bridges, routes, the WAN interface and the resolver file.
// Every kernel operation here is a native call (ioctl, rtnetlink or a /sys write): no program runs,
// and a failure is the kernel's own error (the call returns -1 with errno set, and logs nothing unless
// the value itself was refused). Names and values are checked before they reach the kernel: an
// interface name that is not valid_ifname, a MAC or an address that does not parse is refused
// (-1, errno EINVAL, one log line under "net").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Interface flag sets for ifconfig (the values of <linux/if.h>).
inline constexpr int IFF_UP_ = 0x1, IFF_BROADCAST_ = 0x2, IFF_RUNNING_ = 0x40, IFF_PROMISC_ = 0x100,
                     IFF_ALLMULTI_ = 0x200, IFF_MULTICAST_ = 0x1000;
inline constexpr int IFUP = IFF_UP_ | IFF_BROADCAST_ | IFF_RUNNING_ | IFF_MULTICAST_;
inline constexpr int IFUP_ALLMULTI = IFUP | IFF_ALLMULTI_;

// Sets the flags of name (0 takes it down; other flags are added to the ones it has), then, when
// given, its IPv4 address and netmask ("0.0.0.0" removes the address). addr null leaves the address
// as it is. Works on alias labels ("eth0:0").
int ifconfig(const char *name, int flags, const char *addr, const char *mask);
int ifexists(const char *ifname);  // 1 when the interface exists
// 1 when this process may drive the network stack (a raw IPv4 socket can be opened).
int net_control_available(void);
int ifisup(const char *ifname);    // 1 when it exists and is up
int get_ifflags(const char *ifname);  // the flags, or -1
std::string ifname_by_index(int index);  // "" when no interface has it

// MAC addresses as "xx:xx:xx:xx:xx:xx" (upper case on output, either case accepted).
// get_hwaddr writes into buf (at least 18 bytes) and returns buf, or null when it cannot be read.
char *get_hwaddr(const char *name, char *buf);
std::string get_hwaddr(const char *name);  // "" when it cannot be read
int set_hwaddr(const char *name, const char *mac);
bool valid_mac(const char *mac);  // six hex pairs separated by ':' (or '-')

int set_mtu(const char *ifname, int mtu);
int set_txqueuelen(const char *ifname, int len);
int get_mtu(const char *ifname);  // -1 when unknown

// IPv4 address of an interface as text ("" when it has none).
std::string get_ifaddr(const char *ifname);

// Routes of the main table, IPv4. dst, gateway, mask: dotted quads; null or "" counts as 0.0.0.0.
// dev may be null or "" (the kernel picks the interface). A destination with host bits outside the
// mask is masked to its network first (the kernel refuses it otherwise).
int route_add(const char *dev, int metric, const char *dst, const char *gateway, const char *mask);
int route_del(const char *dev, int metric, const char *dst, const char *gateway, const char *mask);

// Bridges and ports.
int br_add_bridge(const char *br);
int br_del_bridge(const char *br);
int br_add_interface(const char *br, const char *dev);
int br_del_interface(const char *br, const char *dev);
int br_set_stp_state(const char *br, int on);
int br_set_bridge_max_age(const char *br, int seconds);
int br_set_bridge_forward_delay(const char *br, int seconds);
int br_set_bridge_prio(const char *br, int prio);
int br_set_port_prio(const char *br, const char *port, int prio);
int br_set_port_hairpin(const char *br, const char *port, int on);
// Port STP 0 keeps the port from ever becoming the root port (root_block): the kernel bridge has no
// per-port spanning tree switch, and this is the nearest one it offers.
int br_set_port_stp(const char *br, const char *port, int on);
int br_set_path_cost(const char *br, const char *port, int cost);
int is_bridge(const char *ifname);  // 1 when ifname is a bridge
// The bridge ifname is a port of right now, "" when none.
std::string br_of_port(const char *ifname);

// A value written to /sys/class/net/<ifname>/<attr>, without newline. attr is a relative path
// without ".." ("queues/rx-0/rps_cpus"). Returns -1 when the file cannot be written.
int write_netdev_attr(const char *attr, const char *value, const char *ifname);
int write_netdev_attr_hex(const char *attr, unsigned long value, const char *ifname);  // "%lx"
int write_netdev_attr_dec(const char *attr, unsigned long value, const char *ifname);  // "%lu"

// The bridge an interface is configured to join, known before it is bridged: its bridgesif entry,
// else the LAN bridge (lan_ifname, "br0" when unset). An interface that no bridge claims gives null:
// the WAN interface (wan_ifname), one with <if>_bridged "0", a bridge itself, and a name that is not
// a valid interface name. buf holds at least 16 bytes.
const char *getBridge(const char *ifname, char *buf);
std::string getBridge(const char *ifname);  // "" for none

// The radio interface in station mode ("sta", "apsta", "wdssta", "wdssta_mtik") and in client-bridge
// mode ("wet", "apstawet"), taken from wlan<i>_mode over the board's radios; null when none. The
// pointer stays valid until the next call.
const char *getSTA(void);
const char *getWET(void);

// The current WAN interface into buf (at least 16 bytes): the PPP interface for the dial-up
// protocols, the station interface in station mode, else wan_ifname. "" when there is none.
const char *safe_get_wan_face(char *buf);
std::string safe_get_wan_face(void);
// The WAN address: the WAN interface's own, else wan_ipaddr; "0.0.0.0" when there is none. The pointer
// stays valid until the next call.
const char *get_wan_ipaddr(void);

// DNS servers: the user's static ones (wan_dns) first, then the learned ones (wan_get_dns, and with
// ipv6 set also ipv6_get_dns), each address once. Words that are not addresses, and 0.0.0.0, are left
// out.
struct dns_entry {
  std::string ip;
};
struct dns_lists {
  int num_servers = 0;
  std::vector<dns_entry> dns_server;
};
dns_lists *get_dns_list(int ipv6 = 0);
void free_dns_list(dns_lists *list);
// Writes the resolver files: /tmp/resolv.dnsmasq holds one "nameserver <ip>" per upstream server (the
// file dnsmasq reads); /tmp/resolv.conf holds "nameserver 127.0.0.1" when dnsmasq answers DNS
// (dnsmasq_enable "1" and dns_dnsmasq not "0"), else the upstream list, and none known gives
// "nameserver 127.0.0.1" so local lookups still work. A "search <domain>" line comes first when
// wan_get_domain (else wan_domain, else lan_domain) is a valid domain. Returns 0 on success.
int dns_to_resolv(void);

// Value checks.
bool valid_ipv4(const char *addr);  // a dotted quad
bool valid_ipv6(const char *addr);
// A host or domain name: dot-separated labels of letters, digits and '-' (not first or last), each
// 1..63 characters, 253 in all.
bool valid_hostname(const char *name);

// Policy routing rules (IPv4) as the kernel holds them, read with an rtnetlink dump (no program
// runs). The kernel deletes the first rule holding every attribute a delete names, with an unnamed
// or zero attribute matching anything and the inversion never compared; these calls let a caller
// find one exact rule and check that a delete naming all of it takes that rule and no other.
struct fib_rule {
  uint32_t priority = 0;
  bool invert = false;     // "not"
  uint8_t action = 0;      // 1 lookup a table, 2 goto, 3 nop, 6 blackhole, 7 unreachable, 8 prohibit
  uint32_t table = 0;
  uint8_t src_len = 0, dst_len = 0;
  uint32_t src = 0, dst = 0;  // network byte order; 0 when the length is 0
  uint8_t tos = 0;
  std::string iif, oif;
  uint32_t fwmark = 0, fwmask = 0;
  uint32_t realms = 0;  // from << 16 | to
  int32_t suppress_prefixlen = -1, suppress_ifgroup = -1;
  uint32_t goto_target = 0;
  uint64_t tun_id = 0;  // as the kernel sends it (big-endian)
  uint8_t l3mdev = 0, protocol = 0, ip_proto = 0;
  uint16_t sport_lo = 0, sport_hi = 0, dport_lo = 0, dport_hi = 0;
  // A port mask other than the one the kernel gives a single port (all bits) by itself; 0 for none.
  uint16_t sport_mask = 0, dport_mask = 0;
  bool uid_range = false;
  uint32_t uid_lo = 0, uid_hi = 0;
  // The rule carries an attribute not known here (a newer kernel's selector): it equals no rule
  // built by this code.
  bool unknown_attr = false;
};

// One RTM_NEWRULE message (its netlink header included, len bytes) into out; false when it is not
// a whole IPv4 rule message.
bool parse_fib_rule(const void *msg, size_t len, fib_rule &out);
// The kernel's IPv4 rules in the order it walks them. -1 with errno when the dump fails.
int fib_rule_list(std::vector<fib_rule> &out);
// Every attribute equal (the inversion too); the priority only when with_priority.
bool fib_rule_equal(const fib_rule &a, const fib_rule &b, bool with_priority);
// Whether the kernel would take r for a delete naming every attribute of del that it can name,
// its priority included (the kernel's own comparison: zero means unnamed, no inversion).
bool fib_rule_delete_hits(const fib_rule &del, const fib_rule &r);
// The rule as "ip rule" options naming all its attributes (numbers, no names), priority first:
// what a delete of exactly this rule names. Empty when a part of it cannot be named that way.
std::vector<std::string> fib_rule_args(const fib_rule &r);

// Ids of routing tables, realms and IP protocols as ip(8) reads their names: the built-in names,
// then /etc/iproute2/<file> (rt_tables, rt_realms), else a decimal or 0x number up to max.
// false when the name is unknown.
bool rt_table_id(std::string_view name, uint32_t &id);
bool rt_realm_id(std::string_view name, uint32_t &id);
bool ip_proto_id(std::string_view name, uint32_t &id);

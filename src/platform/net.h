// The kernel seam of the network: interfaces, addresses, MACs, bridges and routes.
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
// as it is. Works on alias labels ("eth0:0"): a new alias is made by its address. An address that
// cannot be set is logged under "net".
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
// Deletes these bridges together, in one kernel request (each delete alone waits for the kernel);
// names that are no bridge are left. 0, or -1 when one could not be deleted.
int br_del_bridges(const std::vector<std::string> &names);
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

// Router facts the packet filter and the services around it ask for: the interface list, the
// router's role, the WAN's state and multicast forwarding.
#pragma once

#include <string>
#include <vector>

// Blank-separated names of every network interface but loopback, in the kernel's index order.
std::string getIfLists(void);
// The router routes and translates between WAN and LAN: wk_mode "gateway" (the default when
// unset), or "olsr" with olsrd_gateway 1.
int has_gateway(void);
// The WAN address is a usable address (a dotted quad other than 0.0.0.0) and the WAN is not
// disabled.
int wanactive(const char *wan_addr);
// Greater than 0 when multicast is forwarded from the WAN: block_multicast 0, plus one for each
// interface with <if>_multicast 1.
int doMultiCast(void);

// A service the web interface defines for access restrictions and QoS.
struct filter_service {
  std::string name, proto, port;
};
// filter_services and filter_services_1, as one list of "<&nbsp;>"-separated definitions
// "$NAME:003:ftp$PROT:003:tcp$PORT:005:20:21" (three-digit lengths, each value checked to fit);
// a definition that does not read so, or is longer than 1023 characters, is left out.
std::vector<filter_service> read_filter_services(void);

// Runs "prog /proc/self/fd/<n>" where n reads text from a pipe: a loader (iptables-restore,
// ip6tables-restore) fed from memory, so a full /tmp cannot keep the rule set out. The text must
// fit in a pipe (64 KiB). The loader's exit status; -1 when it could not be fed.
int restore_from_memory(const char *prog, std::string_view text);

// Whether the running kernel carries an xtables extension of IPv4 (ipv6 false) or IPv6: a target
// ("TRIGGER") or match ("webstr") its /proc/net/ip*_tables_{targets,matches} list. A kernel with
// loadable modules gets the chance to load xt_<name> or ipt_<name> first. True when the lists
// cannot be read (nothing is known, so nothing is left out).
bool xt_carried(const char *name, bool ipv6 = false);

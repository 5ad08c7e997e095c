// Address arithmetic and the WAN's address queries. Interface addresses come from getifaddrs (one
// rtnetlink dump, no program); names resolve through the C library's resolver.
#include "platform/values.h"
#include "platform/wanaddr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/resolver.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/wan_protocol.h"

namespace {

int prefix_of(uint32_t mask_host) {
  int len = 0;
  while (len < 32 && (mask_host & (0x80000000u >> len))) len++;
  // Contiguous: nothing set after the first clear bit.
  uint32_t want = len ? ~0u << (32 - len) : 0;
  return mask_host == want ? len : -1;
}

// inet_pton takes only the full dotted form, so "10.1.2" is refused; null is caught before the
// call.
bool parse_addr(const char *text, struct in_addr *out) {
  return text && inet_pton(AF_INET, text, out) == 1;
}

}  // namespace

// addr and mask are written only after the last check has passed, so a refused text leaves them as
// they were.
int inet_cidr_to_addr(const char *text, struct in_addr *addr, struct in_addr *mask) {
  if (!text) return -22;
  const char *slash = strchr(text, '/');
  // 15 characters is the longest dotted address, which with its terminator just fills a[16]; this
  // has to be tested before the copy.
  if (!slash || slash - text > 15) return -22;
  char a[16];
  memcpy(a, text, slash - text);
  a[slash - text] = 0;
  const char *len = slash + 1;
  size_t n = strlen(len);
  // atoi would accept a sign and ignore trailing letters, so "-1" and "8x" are refused here. Two
  // digits at most also keep it from overflowing; 33 to 99 fall to the next check.
  if (n < 1 || n > 2 || strspn(len, "0123456789") != n) return -22;
  int bits = atoi(len);
  struct in_addr ad;
  if (bits > 32 || !parse_addr(a, &ad)) return -22;
  addr->s_addr = ad.s_addr;
  // /0 is a case of its own because shifting by 32 is undefined. For /20 the shift is 12, giving
  // 0xfffff000, 255.255.240.0.
  mask->s_addr = htonl(bits ? ~0u << (32 - bits) : 0);
  return 0;
}

struct in_addr inet_netaddr_of(struct in_addr addr, struct in_addr mask) {
  struct in_addr r;
  r.s_addr = addr.s_addr & mask.s_addr;
  return r;
}

struct in_addr inet_bcastaddr_of(struct in_addr net, struct in_addr mask) {
  struct in_addr r;
  r.s_addr = net.s_addr | ~mask.s_addr;
  return r;
}

char *inet_addr_to_cidr(struct in_addr addr, struct in_addr mask, char *buf) {
  buf[0] = 0;
  int len = prefix_of(ntohl(mask.s_addr));
  if (len < 0) return nullptr;
  char a[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, a, sizeof(a));
  zo_snprintf(buf, 24, "%s/%d", a, len);
  return buf;
}

bool get_broadcast(char *ipaddr, size_t size, const char *netmask) {
  struct in_addr a, m;
  // The failure path below writes ipaddr[0], so a null or zero-sized buffer has to leave before
  // it.
  if (!ipaddr || !size) return false;
  if (!parse_addr(ipaddr, &a) || !parse_addr(netmask, &m) || prefix_of(ntohl(m.s_addr)) < 0) {
    ipaddr[0] = 0;
    return false;
  }
  struct in_addr b = inet_bcastaddr_of(inet_netaddr_of(a, m), m);
  char out[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &b, out, sizeof(out));
  zo_snprintf(ipaddr, size, "%s", out);
  return true;
}

// Takes the first matching address in the kernel's order. An unusable name, another family, a
// failed query and an interface without an address all give the same empty string.
std::string getifaddr(const char *ifname, int family, int flags) {
  if (!ifname || !valid_ifname(ifname) || (family != AF_INET && family != AF_INET6)) return {};
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (struct ifaddrs *i = list; i && found.empty(); i = i->ifa_next) {
    // getifaddrs lists interfaces without an address with a null ifa_addr, so that is tested
    // before the family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != family || strcmp(i->ifa_name, ifname)) continue;
    char text[INET6_ADDRSTRLEN];
    if (family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr, text,
                sizeof(text));
    } else {
      const struct in6_addr &a6 = reinterpret_cast<struct sockaddr_in6 *>(i->ifa_addr)->sin6_addr;
      // Skipping rather than stopping lets a later entry still match: fe80::1 followed by
      // 2001:db8::1 gives the second with flags 0, the first with flags 1.
      if (!flags && (IN6_IS_ADDR_LINKLOCAL(&a6) || IN6_IS_ADDR_LOOPBACK(&a6))) continue;
      inet_ntop(AF_INET6, &a6, text, sizeof(text));
    }
    found = text;
  }
  freeifaddrs(list);
  return found;
}

// buf is left untouched when the result is null, unlike get_ipfrominterface, which empties it.
char *getifaddr(char *buf, const char *ifname, int family, int flags) {
  std::string a = getifaddr(ifname, family, flags);
  if (a.empty()) return nullptr;
  memcpy(buf, a.c_str(), a.size() + 1);  // at most INET6_ADDRSTRLEN
  return buf;
}

char *get_ipfrominterface(const char *ifname, char *buf) {
  buf[0] = 0;
  if (!ifname || !valid_ifname(ifname)) return buf;
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return buf;
  for (struct ifaddrs *i = list; i; i = i->ifa_next) {
    // The netmask is read below as well, so an entry without one is passed over like one without
    // an address.
    if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET ||
        strcmp(i->ifa_name, ifname))
      continue;
    inet_addr_to_cidr(reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr,
                      reinterpret_cast<struct sockaddr_in *>(i->ifa_netmask)->sin_addr, buf);
    // The first IPv4 address decides, even when its mask made inet_addr_to_cidr leave buf empty.
    break;
  }
  freeifaddrs(list);
  return buf;
}

char *getIPFromName(const char *name, char *buf, size_t size) {
  zo_snprintf(buf, size, "0.0.0.0");
  struct in_addr a;
  if (parse_addr(name, &a)) {
    zo_snprintf(buf, size, "%s", name);
    return buf;
  }
  if (!name || !valid_hostname(name)) {
    // A null or empty name is taken as not set and passes without a log line.
    if (name && *name) zo_loginfo("wan", "\"%s\" is not a host name", name);
    return buf;
  }
  std::optional<in_addr> found = resolve_ipv4(name);
  if (!found) return buf;
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &*found, text, sizeof(text));
  zo_snprintf(buf, size, "%s", text);
  return buf;
}

namespace {

bool up_with_address(const char *ifname) {
  if (!ifname || !*ifname || !ifisup(ifname)) return false;
  std::string a = get_ifaddr(ifname);
  return !a.empty() && a != "0.0.0.0";
}

}  // namespace

int check_wan_link(int num) {
  if (num) {
    const char *ppp = nvram_safe_get("pppoe_ifname1");
    return up_with_address(valid_ifname(ppp) ? ppp : "ppp1");
  }
  const wan_protocol_facts &proto = wan_protocol_facts_current();
  if (!proto.uplink) return 0;
  std::string face = safe_get_wan_face();
  if (proto.ppp) {
    struct stat st;
    // lstat does not follow links, so a symbolic link under that name does not count as the
    // marker. The interface is asked too, so a marker left behind by a session that is down is not
    // enough.
    return lstat("/tmp/ppp/link", &st) == 0 && S_ISREG(st.st_mode) && ifisup(face.c_str());
  }
  return up_with_address(face.c_str());
}

namespace {

// The user's own name, else the fallback, given to the kernel by set; a name that is none is logged
// ("<label> "<value>" is not a valid <kind>") and leaves the kernel's as it is.
void set_kernel_name(const char *own_key, const char *fallback_key, const char *label, const char *kind,
                     int (*set)(const char *)) {
  const char *name = nvram_safe_get(own_key);
  // The fallback stands in for an empty setting only: an own name that is invalid is logged and
  // not replaced by it.
  if (!*name) name = nvram_safe_get(fallback_key);
  if (!*name) return;
  if (!valid_hostname(name))
    zo_loginfo("wan", "%s \"%s\" is not a valid %s", label, name, kind);
  else if (set(name))
    zo_loginfo("wan", "cannot set the %s", kind);
}

}  // namespace

void set_host_domain_name(void) {
  set_kernel_name("wan_hostname", "router_name", "host name", "host name", set_hostname);
  set_kernel_name("wan_domain", "wan_get_domain", "domain", "domain name", set_domainname);
}

int check_action(void) {
  std::string text;
  if (!read_trusted_file("/tmp/.action", text)) return 0;
  // Gives 0 or 1, not the action number; text that does not start with a number counts as 0.
  return atoi(text.c_str()) != 0;
}

long system_uptime(void) {
  struct sysinfo si;
  if (sysinfo(&si) != 0) return 0;
  return si.uptime;
}

int isvlan(const char *ifname) {
  // The name becomes part of a path, so it is checked before the path is built.
  if (!ifname || !valid_ifname(ifname)) return 0;
  struct stat st;
  return stat(strprintf("/proc/net/vlan/%s", ifname).c_str(), &st) == 0;
}

std::vector<local_network> local_networks(void) {
  std::vector<local_network> out;
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (struct ifaddrs *i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      uint32_t a = ntohl(reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
      // An entry without a netmask, or with one that is not contiguous, is taken as a single
      // address (/32).
      int len = 32;
      if (i->ifa_netmask)
        len = prefix_of(ntohl(reinterpret_cast<struct sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr));
      out.push_back({i->ifa_name, a, len < 0 ? 32 : len});
    }
    freeifaddrs(list);
  }
  // Added even when getifaddrs failed. With the bridge up its address is listed twice, under its
  // own name and under "", and a skip_if naming the bridge passes over only the first.
  std::optional<ipv4_addr> lan = parse_ipv4(nvram_safe_get("lan_ipaddr"));
  if (lan && lan->host) {
    std::optional<ipv4_mask> m = parse_netmask(nvram_safe_get("lan_netmask"));
    // addr stays the router's own address, not the network's; a netmask that does not parse is
    // taken as /24.
    out.push_back({"", lan->host, m ? m->prefix : 24});
  }
  return out;
}

namespace {

// Prefix 0 gives an empty mask without the undefined shift by 32, so within() with prefix 0 is
// true for any two addresses.
uint32_t mask_bits(int prefix) { return prefix > 0 ? ~uint32_t(0) << (32 - prefix) : 0; }

bool within(uint32_t a, uint32_t net, int prefix) { return (a & mask_bits(prefix)) == (net & mask_bits(prefix)); }

// Address blocks that are no one's on the internet: a route to them or a server there is refused.
struct special_block {
  uint32_t net;
  int prefix;
  const char *what;
};
// The prefix also steers peer_address_unusable, which tests only blocks shorter than /16:
// link-local counts against routes but not against peers. A further row of /16 or longer would be
// passed over there too.
constexpr special_block special_blocks[] = {
    {0x7f000000u, 8, "loopback"},
    {0xa9fe0000u, 16, "link-local"},
    {0xe0000000u, 4, "multicast"},
    {0xf0000000u, 4, "reserved"},
};

}  // namespace

const char *peer_address_unusable(uint32_t host, const std::vector<local_network> &local, const char *skip_if) {
  if (host == 0) return "the unspecified address";
  if (host == 0xffffffffu) return "the broadcast address";
  for (const special_block &b : special_blocks)
    if (b.prefix < 16 && within(host, b.net, b.prefix))
      return b.net == 0x7f000000u ? "a loopback address" : "a multicast or reserved address";
  for (const local_network &n : local) {
    // skip_if excuses the router's own address on that link, but not the link's broadcast address,
    // which is tested regardless.
    bool own_link = skip_if && n.ifname == skip_if;
    if (!own_link && n.addr == host) return "an address of this router";
    if (n.prefix < 31 && host == (n.addr | ~mask_bits(n.prefix))) return "a broadcast address";
  }
  return nullptr;
}

const char *lease_route_unusable(uint32_t net, int prefix, const std::vector<local_network> &local,
                                 const char *skip_if, std::string &detail) {
  detail.clear();
  for (const special_block &b : special_blocks) {
    int p = prefix < b.prefix ? prefix : b.prefix;
    // A default route (prefix 0) would overlap everything, so it is exempt here and from the local
    // networks below.
    if (prefix > 0 && within(net, b.net, p)) {
      detail = b.what;
      return "is in a special range";
    }
  }
  for (const local_network &n : local) {
    if (skip_if && n.ifname == skip_if) continue;
    int p = prefix < n.prefix ? prefix : n.prefix;
    if (prefix > 0 && within(net, n.addr, p)) {
      detail = strprintf("%s/%d%s%s", ipv4_addr{n.addr & mask_bits(n.prefix)}.text().c_str(), n.prefix,
                         n.ifname.empty() ? " of the LAN" : " of ", n.ifname.c_str());
      return "overlaps a local network";
    }
  }
  return nullptr;
}

namespace {

bool has_carrier(const char *ifname) {
  std::string text;
  // The kernel refuses the read (EINVAL) while the interface is down: no carrier then.
  int fd = open(strprintf("/sys/class/net/%s/carrier", ifname).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char c = 0;
  ssize_t n = read(fd, &c, 1);
  close(fd);
  return n == 1 && c == '1';
}

}  // namespace

bool wait_for_carrier(const char *ifname, int timeout_ms) {
  if (!ifname || !valid_ifname(ifname)) return false;
  // Subscribed before the first look, so a change between the two is not missed.
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd >= 0) {
    struct sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK;
    // Without a subscription the loop below is not entered and the answer is that of a single
    // look.
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) != 0) {
      close(fd);
      fd = -1;
    }
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool up = has_carrier(ifname);
  while (!up && fd >= 0) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Recomputed in each round from the monotonic clock, so notices about other interfaces do not
    // stretch the wait. From 10.9 s to 12.1 s is 2000 - 800 = 1200 ms, which leaves 3800 of 5000.
    long left = timeout_ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, (int)left) < 0 && errno != EINTR) break;
    char buf[8192];
    // The notices are not parsed: whatever arrived, the carrier file is read again. The socket
    // does not block, so the loop ends once the queue is empty.
    while (recv(fd, buf, sizeof(buf), 0) > 0) {
    }
    up = has_carrier(ifname);
  }
  if (fd >= 0) close(fd);
  return up;
}

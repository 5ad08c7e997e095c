// Network calls as native kernel requests. One datagram socket per call: rc runs a handful of these
// per process, and keeping a socket around would only add state.
#include "platform/net.h"
#include "platform/netconf.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/strings.h"

namespace {

struct sock_fd {
  int fd;
  sock_fd() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~sock_fd() {
    if (fd >= 0) close(fd);
  }
  sock_fd(const sock_fd &) = delete;
  sock_fd &operator=(const sock_fd &) = delete;
};

int refuse(const char *what, const char *value) {
  zo_loginfo("net", "refusing %s \"%s\"", what, value ? value : "(null)");
  errno = EINVAL;
  return -1;
}

bool name_ok(const char *name) { return name && valid_ifname(name); }

// The address ioctls also take an alias label, "<ifname>:<label>" ("eth0:0"), within the same 15 bytes.
bool alias_ok(const char *name) {
  const char *colon = name ? strchr(name, ':') : nullptr;
  if (!colon || colon == name || strlen(name) > 15 || !colon[1]) return false;
  for (const char *p = colon + 1; *p; p++)
    if (!isalnum(static_cast<unsigned char>(*p))) return false;
  return valid_ifname(std::string_view(name, colon - name));
}

bool fill_ifreq(struct ifreq &ifr, const char *name) {
  memset(&ifr, 0, sizeof(ifr));
  if (!name_ok(name) && !alias_ok(name)) return false;
  memcpy(ifr.ifr_name, name, strlen(name));  // at most 15 bytes: valid_ifname
  return true;
}

// One ioctl on an interface request; the kernel's errno is kept.
int if_ioctl(unsigned long req, struct ifreq &ifr) {
  sock_fd s;
  if (s.fd < 0) return -1;
  return ioctl(s.fd, req, &ifr) < 0 ? -1 : 0;
}

bool parse_ipv4(const char *text, in_addr_t &out) {
  if (!text || !*text) {
    out = 0;
    return true;
  }
  struct in_addr a;
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  out = a.s_addr;
  return true;
}

void set_sin(struct sockaddr &sa, in_addr_t addr) {
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = addr;
  memcpy(&sa, &sin, sizeof(sin));
}

bool parse_mac(const char *mac, unsigned char out[6]) {
  if (!mac || strlen(mac) != 17) return false;
  char sep = mac[2];
  if (sep != ':' && sep != '-') return false;
  for (int i = 0; i < 6; i++) {
    const char *p = mac + i * 3;
    if (!isxdigit((unsigned char)p[0]) || !isxdigit((unsigned char)p[1])) return false;
    if (i < 5 && p[2] != sep) return false;
    char hex[3] = {p[0], p[1], 0};
    out[i] = (unsigned char)strtoul(hex, nullptr, 16);
  }
  return true;
}

// A /sys/class/net attribute. The interface name and the attribute path are checked so that no
// value can point the write elsewhere.
int sys_write(const char *ifname, const char *attr, const char *value) {
  if (!name_ok(ifname)) return refuse("interface name", ifname);
  if (!attr || !*attr || attr[0] == '/' || strstr(attr, "..")) return refuse("attribute", attr);
  std::string path = strprintf("/sys/class/net/%s/%s", ifname, attr);
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  size_t n = strlen(value);
  ssize_t w = write(fd, value, n);
  int err = errno;
  close(fd);
  if (w != (ssize_t)n) {
    errno = w < 0 ? err : EIO;
    return -1;
  }
  return 0;
}

int sys_write_int(const char *ifname, const char *attr, long v) {
  std::string s = strprintf("%ld", v);
  return sys_write(ifname, attr, s.c_str());
}

// A port setting, applied only when the port is on that bridge.
int port_write(const char *br, const char *port, const char *attr, long v) {
  if (!name_ok(br)) return refuse("bridge name", br);
  if (!name_ok(port)) return refuse("interface name", port);
  if (br_of_port(port) != br) {
    errno = ENOENT;
    return -1;
  }
  return sys_write_int(port, attr, v);
}

bool is_dialup(const char *proto) {
  static const char *const dialup[] = {"pppoe", "pptp", "l2tp", "pppoe_dual", "3g"};
  for (const char *d : dialup)
    if (!strcmp(proto, d)) return true;
  return false;
}

const char *radio_in_mode(const char *const modes[], size_t n) {
  static char found[IFNAMSIZ];
  int radios = getdevicecount();
  for (int i = 0; i < radios && i < 16; i++) {
    if (nvram_nmatch("disabled", "wlan%d_net_mode", i)) continue;
    const char *mode = nvram_nget("wlan%d_mode", i);
    for (size_t k = 0; k < n; k++) {
      if (!strcmp(mode, modes[k])) {
        zo_snprintf(found, sizeof(found), "wlan%d", i);
        return found;
      }
    }
  }
  return nullptr;
}

}  // namespace

bool valid_ipv4(const char *addr) {
  struct in_addr a;
  return addr && inet_pton(AF_INET, addr, &a) == 1;
}

bool valid_ipv6(const char *addr) {
  struct in6_addr a;
  return addr && inet_pton(AF_INET6, addr, &a) == 1;
}

bool valid_hostname(const char *name) {
  if (!name) return false;
  size_t len = strlen(name);
  if (len == 0 || len > 253) return false;
  size_t label = 0;
  char prev = '.';
  for (size_t i = 0; i < len; i++) {
    char c = name[i];
    if (c == '.') {
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else if (isalnum((unsigned char)c) || c == '-') {
      if (c == '-' && label == 0) return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
    prev = c;
  }
  return label > 0 && prev != '-';
}

bool valid_mac(const char *mac) {
  unsigned char b[6];
  return parse_mac(mac, b);
}

int get_ifflags(const char *ifname) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, ifname)) return -1;
  if (if_ioctl(SIOCGIFFLAGS, ifr) < 0) return -1;
  return ifr.ifr_flags & 0xffff;
}

int net_control_available(void) {
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

int ifexists(const char *ifname) { return name_ok(ifname) && if_nametoindex(ifname) != 0; }

std::string ifname_by_index(int index) {
  char name[IF_NAMESIZE];
  if (index <= 0 || !if_indextoname((unsigned)index, name)) return {};
  return name;
}

int ifisup(const char *ifname) {
  int f = get_ifflags(ifname);
  return f >= 0 && (f & IFF_UP);
}

int ifconfig(const char *name, int flags, const char *addr, const char *mask) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, name)) return refuse("interface name", name);
  in_addr_t a = 0, m = 0;
  if (addr && !parse_ipv4(addr, a)) return refuse("address", addr);
  if (mask && !parse_ipv4(mask, m)) return refuse("netmask", mask);

  if (if_ioctl(SIOCGIFFLAGS, ifr) < 0) return -1;
  short cur = ifr.ifr_flags;
  ifr.ifr_flags = flags == 0 ? (short)(cur & ~IFF_UP) : (short)(cur | flags);
  if (if_ioctl(SIOCSIFFLAGS, ifr) < 0) return -1;

  if (addr) {
    fill_ifreq(ifr, name);
    set_sin(ifr.ifr_addr, a);
    if (if_ioctl(SIOCSIFADDR, ifr) < 0) return -1;
    // A netmask needs an address to sit on; 0.0.0.0 removed it.
    if (a != 0 && mask && *mask) {
      fill_ifreq(ifr, name);
      set_sin(ifr.ifr_netmask, m);
      if (if_ioctl(SIOCSIFNETMASK, ifr) < 0) return -1;
    }
  }
  return 0;
}

char *get_hwaddr(const char *name, char *buf) {
  struct ifreq ifr;
  if (!buf || !fill_ifreq(ifr, name)) return nullptr;
  if (if_ioctl(SIOCGIFHWADDR, ifr) < 0) return nullptr;
  const unsigned char *e = (const unsigned char *)ifr.ifr_hwaddr.sa_data;
  snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", e[0], e[1], e[2], e[3], e[4], e[5]);
  return buf;
}

std::string get_hwaddr(const char *name) {
  char buf[18];
  return get_hwaddr(name, buf) ? std::string(buf) : std::string();
}

int set_hwaddr(const char *name, const char *mac) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, name)) return refuse("interface name", name);
  unsigned char b[6];
  if (!parse_mac(mac, b)) return refuse("MAC address", mac);
  ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  memcpy(ifr.ifr_hwaddr.sa_data, b, 6);
  if (if_ioctl(SIOCSIFHWADDR, ifr) == 0) return 0;
  if (errno != EBUSY) return -1;
  // A device that cannot change its address while up: down, set, up again.
  int f = get_ifflags(name);
  if (f < 0 || ifconfig(name, 0, nullptr, nullptr) < 0) return -1;
  int r = if_ioctl(SIOCSIFHWADDR, ifr);
  int err = errno;
  ifconfig(name, f & (IFF_UP | IFF_ALLMULTI | IFF_PROMISC), nullptr, nullptr);
  errno = err;
  return r;
}

int set_mtu(const char *ifname, int mtu) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, ifname)) return refuse("interface name", ifname);
  ifr.ifr_mtu = mtu;
  return if_ioctl(SIOCSIFMTU, ifr);
}

int get_mtu(const char *ifname) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, ifname)) return -1;
  if (if_ioctl(SIOCGIFMTU, ifr) < 0) return -1;
  return ifr.ifr_mtu;
}

int set_txqueuelen(const char *ifname, int len) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, ifname)) return refuse("interface name", ifname);
  ifr.ifr_qlen = len;
  return if_ioctl(SIOCSIFTXQLEN, ifr);
}

std::string get_ifaddr(const char *ifname) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, ifname)) return {};
  ifr.ifr_addr.sa_family = AF_INET;
  if (if_ioctl(SIOCGIFADDR, ifr) < 0) return {};
  struct sockaddr_in sin;
  memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
  char buf[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &sin.sin_addr, buf, sizeof(buf))) return {};
  return buf;
}

namespace {
int route_op(unsigned long req, const char *dev, int metric, const char *dst, const char *gateway,
             const char *mask) {
  in_addr_t d, g, m;
  if (!parse_ipv4(dst, d)) return refuse("route destination", dst);
  if (!parse_ipv4(gateway, g)) return refuse("gateway", gateway);
  if (!parse_ipv4(mask, m)) return refuse("netmask", mask);
  if (dev && *dev && !name_ok(dev)) return refuse("interface name", dev);
  // The request carries the metric in a short.
  if (metric < 0 || metric > 32766) return refuse("metric", strprintf("%d", metric).c_str());
  // The kernel refuses a destination with bits outside its mask; the network is what is meant.
  d &= m;
  struct rtentry rt;
  memset(&rt, 0, sizeof(rt));
  set_sin(rt.rt_dst, d);
  set_sin(rt.rt_gateway, g);
  set_sin(rt.rt_genmask, m);
  rt.rt_flags = RTF_UP;
  if (g) rt.rt_flags |= RTF_GATEWAY;
  if (m == 0xffffffffu) rt.rt_flags |= RTF_HOST;
  // The request counts metrics from 1 (0: none given), as route(8) does.
  rt.rt_metric = (short)(metric ? metric + 1 : 0);
  char devbuf[IFNAMSIZ] = {0};
  if (dev && *dev) {
    memcpy(devbuf, dev, strlen(dev));
    rt.rt_dev = devbuf;
  }
  sock_fd s;
  if (s.fd < 0) return -1;
  return ioctl(s.fd, req, &rt) < 0 ? -1 : 0;
}
}  // namespace

int route_add(const char *dev, int metric, const char *dst, const char *gateway, const char *mask) {
  return route_op(SIOCADDRT, dev, metric, dst, gateway, mask);
}

int route_del(const char *dev, int metric, const char *dst, const char *gateway, const char *mask) {
  return route_op(SIOCDELRT, dev, metric, dst, gateway, mask);
}

int br_add_bridge(const char *br) {
  if (!name_ok(br)) return refuse("bridge name", br);
  sock_fd s;
  if (s.fd < 0) return -1;
  char name[IFNAMSIZ] = {0};
  memcpy(name, br, strlen(br));
  return ioctl(s.fd, SIOCBRADDBR, name) < 0 ? -1 : 0;
}

int br_del_bridge(const char *br) {
  if (!name_ok(br)) return refuse("bridge name", br);
  // The kernel deletes only a bridge that is down.
  if (ifisup(br)) ifconfig(br, 0, nullptr, nullptr);
  sock_fd s;
  if (s.fd < 0) return -1;
  char name[IFNAMSIZ] = {0};
  memcpy(name, br, strlen(br));
  return ioctl(s.fd, SIOCBRDELBR, name) < 0 ? -1 : 0;
}

namespace {
int br_port_op(unsigned long req, const char *br, const char *dev) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, br)) return refuse("bridge name", br);
  if (!name_ok(dev)) return refuse("interface name", dev);
  unsigned idx = if_nametoindex(dev);
  if (!idx) return -1;
  ifr.ifr_ifindex = (int)idx;
  return if_ioctl(req, ifr);
}
}  // namespace

int br_add_interface(const char *br, const char *dev) { return br_port_op(SIOCBRADDIF, br, dev); }
int br_del_interface(const char *br, const char *dev) { return br_port_op(SIOCBRDELIF, br, dev); }

int is_bridge(const char *ifname) {
  if (!name_ok(ifname)) return 0;
  return f_exists(strprintf("/sys/class/net/%s/bridge", ifname).c_str());
}

std::string br_of_port(const char *ifname) {
  if (!name_ok(ifname)) return {};
  std::string link = strprintf("/sys/class/net/%s/brport/bridge", ifname);
  char target[256];
  ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return {};
  target[n] = 0;
  const char *slash = strrchr(target, '/');
  return slash ? slash + 1 : target;
}

// Bridge timers in /sys are in hundredths of a second.
int br_set_stp_state(const char *br, int on) {
  if (!name_ok(br)) return refuse("bridge name", br);
  return sys_write(br, "bridge/stp_state", on ? "1" : "0");
}

int br_set_bridge_max_age(const char *br, int seconds) {
  if (!name_ok(br)) return refuse("bridge name", br);
  return sys_write_int(br, "bridge/max_age", (long)seconds * 100);
}

int br_set_bridge_forward_delay(const char *br, int seconds) {
  if (!name_ok(br)) return refuse("bridge name", br);
  return sys_write_int(br, "bridge/forward_delay", (long)seconds * 100);
}

int br_set_bridge_prio(const char *br, int prio) {
  if (!name_ok(br)) return refuse("bridge name", br);
  return sys_write_int(br, "bridge/priority", prio);
}

int br_set_port_prio(const char *br, const char *port, int prio) {
  return port_write(br, port, "brport/priority", prio);
}

int br_set_port_hairpin(const char *br, const char *port, int on) {
  return port_write(br, port, "brport/hairpin_mode", on ? 1 : 0);
}

int br_set_port_stp(const char *br, const char *port, int on) {
  return port_write(br, port, "brport/root_block", on ? 0 : 1);
}

int br_set_path_cost(const char *br, const char *port, int cost) {
  return port_write(br, port, "brport/path_cost", cost);
}

int write_netdev_attr(const char *attr, const char *value, const char *ifname) {
  return sys_write(ifname, attr, value ? value : "");
}

int write_netdev_attr_hex(const char *attr, unsigned long value, const char *ifname) {
  return sys_write(ifname, attr, strprintf("%lx", value).c_str());
}

int write_netdev_attr_dec(const char *attr, unsigned long value, const char *ifname) {
  return sys_write(ifname, attr, strprintf("%lu", value).c_str());
}

const char *getBridge(const char *ifname, char *buf) {
  if (!buf) return nullptr;
  buf[0] = 0;
  std::string br = getBridge(ifname);
  if (br.empty()) return nullptr;
  memcpy(buf, br.c_str(), br.size() + 1);  // at most 16 bytes: valid_ifname
  return buf;
}

std::string getBridge(const char *ifname) {
  if (!name_ok(ifname)) return {};
  for (const bridgesif_entry &e : read_bridgesif(nullptr))
    if (e.port == ifname) return e.bridge;
  if (nvram_nmatch("0", "%s_bridged", ifname)) return {};
  if (nvram_match("wan_ifname", ifname) || is_bridge(ifname)) return {};
  const char *lan = nvram_default_get("lan_ifname", "br0");
  if (!valid_ifname(lan) || !strcmp(lan, ifname)) return {};
  return lan;
}

const char *getSTA(void) {
  static const char *const modes[] = {"sta", "apsta", "wdssta", "wdssta_mtik"};
  return radio_in_mode(modes, sizeof(modes) / sizeof(modes[0]));
}

const char *getWET(void) {
  static const char *const modes[] = {"wet", "apstawet"};
  return radio_in_mode(modes, sizeof(modes) / sizeof(modes[0]));
}

std::string safe_get_wan_face(void) {
  const char *proto = nvram_safe_get("wan_proto");
  if (is_dialup(proto)) {
    const char *ppp = nvram_safe_get("pppoe_ifname");
    return valid_ifname(ppp) ? ppp : "ppp0";
  }
  if (!strcmp(proto, "disabled")) {
    // With the WAN port in the LAN the router's only uplink is the LAN bridge.
    const char *lan = nvram_default_get("lan_ifname", "br0");
    return valid_ifname(lan) ? lan : "br0";
  }
  if (const char *sta = getSTA()) return sta;
  const char *wan = nvram_safe_get("wan_ifname");
  return valid_ifname(wan) ? wan : "";
}

const char *safe_get_wan_face(char *buf) {
  std::string face = safe_get_wan_face();
  memcpy(buf, face.c_str(), face.size() + 1);  // at most 16 bytes
  return buf;
}

const char *get_wan_ipaddr(void) {
  static char addr[INET_ADDRSTRLEN];
  strcpy(addr, "0.0.0.0");
  if (nvram_match("wan_proto", "disabled")) return addr;
  // The interface knows its address now; the stored one may be left from an earlier lease.
  std::string face = safe_get_wan_face();
  std::string own = face.empty() ? std::string() : get_ifaddr(face.c_str());
  if (!own.empty() && own != "0.0.0.0") {
    zo_snprintf(addr, sizeof(addr), "%s", own.c_str());
    return addr;
  }
  const char *stored = nvram_safe_get("wan_ipaddr");
  if (valid_ipv4(stored)) zo_snprintf(addr, sizeof(addr), "%s", stored);
  return addr;
}

dns_lists *get_dns_list(int ipv6) {
  dns_lists *list = new dns_lists;
  auto take = [&](const char *key, bool v6) {
    for (std::string_view w : rc_words(nvram_safe_get(key))) {
      std::string ip(w);
      bool ok = valid_ipv4(ip.c_str()) ? ip != "0.0.0.0" : (v6 && valid_ipv6(ip.c_str()));
      if (!ok) {
        zo_loginfo("net", "%s: \"%s\" is not a DNS server address", key, ip.c_str());
        continue;
      }
      bool dup = false;
      for (const dns_entry &e : list->dns_server) dup = dup || e.ip == ip;
      if (!dup) list->dns_server.push_back({ip});
    }
  };
  take("wan_dns", ipv6 != 0);
  take("wan_get_dns", ipv6 != 0);
  if (ipv6) take("ipv6_get_dns", true);
  list->num_servers = (int)list->dns_server.size();
  return list;
}

void free_dns_list(dns_lists *list) { delete list; }

int dns_to_resolv(void) {
  std::string search;
  for (const char *key : {"wan_get_domain", "wan_domain", "lan_domain"}) {
    const char *d = nvram_safe_get(key);
    if (!*d) continue;
    if (valid_hostname(d)) {
      search = strprintf("search %s\n", d);
      break;
    }
    zo_loginfo("net", "%s: \"%s\" is not a domain name", key, d);
  }
  dns_lists *list = get_dns_list(1);
  std::string upstream;
  for (const dns_entry &e : list->dns_server) upstream += strprintf("nameserver %s\n", e.ip.c_str());
  free_dns_list(list);

  bool local = nvram_match("dnsmasq_enable", "1") && nvram_invmatch("dns_dnsmasq", "0");
  std::string conf = search;
  conf += (local || upstream.empty()) ? std::string("nameserver 127.0.0.1\n") : upstream;
  int r = write_file("/tmp/resolv.conf", conf, 0644);
  if (write_file("/tmp/resolv.dnsmasq", upstream, 0644) < 0) r = -1;
  return r;
}

// Policy rules over rtnetlink.
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace {

// Newer kernels send a port mask with a rule's port (all bits for a single port); the headers here
// may be older.
constexpr unsigned fra_sport_mask = 28, fra_dport_mask = 29;

template <typename T>
T nla_get(const unsigned char *p) {
  T v;
  memcpy(&v, p, sizeof(v));
  return v;
}

struct nl_fd {
  int fd;
  nl_fd() : fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~nl_fd() {
    if (fd >= 0) close(fd);
  }
  nl_fd(const nl_fd &) = delete;
  nl_fd &operator=(const nl_fd &) = delete;
};

// Reads a name table of iproute2 ("<id> <name>" lines, '#' comments).
bool name_in_file(const char *path, std::string_view name, uint32_t &id) {
  std::string text;
  if (!read_file(path, text)) return false;
  for (std::string_view line : rc_words(text, "\n")) {
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    rc_words w(line, " \t\r");
    std::string_view num, nm;
    if (!w.next(num) || !w.next(nm) || nm != name) continue;
    std::string n(num);
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(n.c_str(), &end, 0);
    if (errno || !end || *end || n[0] == '-' || v > 0xffffffffUL) continue;
    id = (uint32_t)v;
    return true;
  }
  return false;
}

// A decimal, 0x hexadecimal or (leading 0) octal number up to max, as strtoul(..., 0) reads it.
bool number_id(std::string_view name, unsigned long max, uint32_t &id) {
  if (name.empty() || name.size() > 12 || !isdigit((unsigned char)name[0])) return false;
  std::string n(name);
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(n.c_str(), &end, 0);
  if (errno || !end || *end || v > max) return false;
  id = (uint32_t)v;
  return true;
}

// The size of the value the kernel sends with an attribute; a shorter one makes the message bad.
size_t fra_size(unsigned type) {
  switch (type) {
    case fra_sport_mask:
    case fra_dport_mask: return 2;
    case FRA_L3MDEV:
    case FRA_PROTOCOL:
    case FRA_IP_PROTO: return 1;
    case FRA_DST:
    case FRA_SRC:
    case FRA_GOTO:
    case FRA_PRIORITY:
    case FRA_FWMARK:
    case FRA_FLOW:
    case FRA_SUPPRESS_IFGROUP:
    case FRA_SUPPRESS_PREFIXLEN:
    case FRA_TABLE:
    case FRA_FWMASK:
    case FRA_SPORT_RANGE:
    case FRA_DPORT_RANGE: return 4;
    case FRA_TUN_ID:
    case FRA_UID_RANGE: return 8;
    default: return 0;
  }
}

}  // namespace

bool rt_table_id(std::string_view name, uint32_t &id) {
  static const struct {
    const char *name;
    uint32_t id;
  } builtin[] = {{"unspec", 0}, {"default", 253}, {"main", 254}, {"local", 255}};
  for (const auto &b : builtin)
    if (name == b.name) {
      id = b.id;
      return true;
    }
  return name_in_file("/etc/iproute2/rt_tables", name, id) || number_id(name, 0xffffffffUL, id);
}

bool rt_realm_id(std::string_view name, uint32_t &id) {
  if (name == "cosmos") {
    id = 0;
    return true;
  }
  if (name_in_file("/etc/iproute2/rt_realms", name, id)) return id <= 255;
  return number_id(name, 255, id);
}

bool ip_proto_id(std::string_view name, uint32_t &id) {
  if (number_id(name, 255, id)) return true;
  // /etc/protocols: "<name> <number> <aliases...>"; read directly, the binary is static.
  std::string text;
  if (!read_file("/etc/protocols", text)) return false;
  for (std::string_view line : rc_words(text, "\n")) {
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    rc_words w(line, " \t\r");
    std::string_view nm, num, alias;
    if (!w.next(nm) || !w.next(num)) continue;
    bool hit = nm == name;
    while (!hit && w.next(alias)) hit = alias == name;
    if (hit && number_id(num, 255, id)) return true;
  }
  return false;
}

bool parse_fib_rule(const void *msg, size_t len, fib_rule &out) {
  out = fib_rule{};
  const unsigned char *base = static_cast<const unsigned char *>(msg);
  if (len < NLMSG_LENGTH(sizeof(struct fib_rule_hdr))) return false;
  struct nlmsghdr nh;
  memcpy(&nh, base, sizeof(nh));
  if (nh.nlmsg_type != RTM_NEWRULE || nh.nlmsg_len > len ||
      nh.nlmsg_len < NLMSG_LENGTH(sizeof(struct fib_rule_hdr)))
    return false;
  struct fib_rule_hdr frh;
  memcpy(&frh, base + NLMSG_HDRLEN, sizeof(frh));
  if (frh.family != AF_INET || frh.src_len > 32 || frh.dst_len > 32) return false;
  out.invert = (frh.flags & FIB_RULE_INVERT) != 0;
  out.action = frh.action;
  out.table = frh.table;
  out.src_len = frh.src_len;
  out.dst_len = frh.dst_len;
  out.tos = frh.tos;

  size_t off = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(frh));
  const size_t end = nh.nlmsg_len;
  while (off + NLA_HDRLEN <= end) {
    struct nlattr na;
    memcpy(&na, base + off, sizeof(na));
    if (na.nla_len < NLA_HDRLEN || off + na.nla_len > end) return false;
    const unsigned char *p = base + off + NLA_HDRLEN;
    const size_t n = na.nla_len - NLA_HDRLEN;
    const unsigned type = na.nla_type & NLA_TYPE_MASK;
    auto str = [&](std::string &s) {
      size_t l = strnlen(reinterpret_cast<const char *>(p), n);
      s.assign(reinterpret_cast<const char *>(p), l);
    };
    if (n < fra_size(type)) return false;
    switch (type) {
      case FRA_DST: out.dst = nla_get<uint32_t>(p); break;
      case FRA_SRC: out.src = nla_get<uint32_t>(p); break;
      case FRA_IIFNAME: str(out.iif); break;
      case FRA_OIFNAME: str(out.oif); break;
      case FRA_GOTO: out.goto_target = nla_get<uint32_t>(p); break;
      case FRA_PRIORITY: out.priority = nla_get<uint32_t>(p); break;
      case FRA_FWMARK: out.fwmark = nla_get<uint32_t>(p); break;
      case FRA_FWMASK: out.fwmask = nla_get<uint32_t>(p); break;
      case FRA_FLOW: out.realms = nla_get<uint32_t>(p); break;
      case FRA_TUN_ID: out.tun_id = nla_get<uint64_t>(p); break;
      case FRA_SUPPRESS_IFGROUP: out.suppress_ifgroup = nla_get<int32_t>(p); break;
      case FRA_SUPPRESS_PREFIXLEN: out.suppress_prefixlen = nla_get<int32_t>(p); break;
      case FRA_TABLE: out.table = nla_get<uint32_t>(p); break;
      case FRA_L3MDEV: out.l3mdev = p[0]; break;
      case FRA_UID_RANGE:
        out.uid_range = true;
        out.uid_lo = nla_get<uint32_t>(p);
        out.uid_hi = nla_get<uint32_t>(p + 4);
        break;
      case FRA_PROTOCOL: out.protocol = p[0]; break;
      case FRA_IP_PROTO: out.ip_proto = p[0]; break;
      case FRA_SPORT_RANGE:
        out.sport_lo = nla_get<uint16_t>(p);
        out.sport_hi = nla_get<uint16_t>(p + 2);
        break;
      case FRA_DPORT_RANGE:
        out.dport_lo = nla_get<uint16_t>(p);
        out.dport_hi = nla_get<uint16_t>(p + 2);
        break;
      case fra_sport_mask: out.sport_mask = nla_get<uint16_t>(p); break;
      case fra_dport_mask: out.dport_mask = nla_get<uint16_t>(p); break;
      case FRA_PAD:
      case FRA_UNUSED2:  // the old NAT gateway: the kernel keeps none
        break;
      default: out.unknown_attr = true; break;
    }
    off += NLA_ALIGN(na.nla_len);
  }
  if (!out.src_len) out.src = 0;
  if (!out.dst_len) out.dst = 0;
  // The mask a single port gets by itself says nothing more than the port: a kernel without masks
  // shows the same rule without it.
  if (out.sport_mask == 0xffff && out.sport_lo == out.sport_hi) out.sport_mask = 0;
  if (out.dport_mask == 0xffff && out.dport_lo == out.dport_hi) out.dport_mask = 0;
  return true;
}

int fib_rule_list(std::vector<fib_rule> &out) {
  out.clear();
  nl_fd s;
  if (s.fd < 0) return -1;
  struct sockaddr_nl local;
  memset(&local, 0, sizeof(local));
  local.nl_family = AF_NETLINK;
  if (bind(s.fd, reinterpret_cast<struct sockaddr *>(&local), sizeof(local)) < 0) return -1;
  struct {
    struct nlmsghdr nh;
    struct fib_rule_hdr frh;
  } req;
  memset(&req, 0, sizeof(req));
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(req.frh));
  req.nh.nlmsg_type = RTM_GETRULE;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = 1;
  req.frh.family = AF_INET;
  struct sockaddr_nl kernel;
  memset(&kernel, 0, sizeof(kernel));
  kernel.nl_family = AF_NETLINK;
  if (sendto(s.fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<struct sockaddr *>(&kernel), sizeof(kernel)) < 0)
    return -1;

  std::vector<unsigned char> buf(32768);
  for (;;) {
    ssize_t got = recv(s.fd, buf.data(), buf.size(), MSG_TRUNC);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if ((size_t)got > buf.size()) {  // cannot happen with a dump's page-sized parts; do not guess
      errno = EMSGSIZE;
      return -1;
    }
    size_t off = 0;
    while (off + NLMSG_HDRLEN <= (size_t)got) {
      struct nlmsghdr nh;
      memcpy(&nh, buf.data() + off, sizeof(nh));
      if (nh.nlmsg_len < NLMSG_HDRLEN || off + nh.nlmsg_len > (size_t)got) {
        errno = EPROTO;
        return -1;
      }
      if (nh.nlmsg_seq == req.nh.nlmsg_seq) {
        if (nh.nlmsg_type == NLMSG_DONE) return 0;
        if (nh.nlmsg_type == NLMSG_ERROR) {
          struct nlmsgerr e;
          if (nh.nlmsg_len < NLMSG_LENGTH(sizeof(e))) {
            errno = EPROTO;
            return -1;
          }
          memcpy(&e, buf.data() + off + NLMSG_HDRLEN, sizeof(e));
          errno = e.error ? -e.error : EPROTO;
          return -1;
        }
        fib_rule r;
        if (parse_fib_rule(buf.data() + off, nh.nlmsg_len, r)) out.push_back(std::move(r));
      }
      off += NLMSG_ALIGN(nh.nlmsg_len);
    }
  }
}

bool fib_rule_equal(const fib_rule &a, const fib_rule &b, bool with_priority) {
  if (a.unknown_attr || b.unknown_attr) return false;
  if (with_priority && a.priority != b.priority) return false;
  return a.invert == b.invert && a.action == b.action && a.table == b.table && a.src_len == b.src_len &&
         a.dst_len == b.dst_len && a.src == b.src && a.dst == b.dst && a.tos == b.tos && a.iif == b.iif &&
         a.oif == b.oif && a.fwmark == b.fwmark && a.fwmask == b.fwmask && a.realms == b.realms &&
         a.suppress_prefixlen == b.suppress_prefixlen && a.suppress_ifgroup == b.suppress_ifgroup &&
         a.goto_target == b.goto_target && a.tun_id == b.tun_id && a.l3mdev == b.l3mdev &&
         a.protocol == b.protocol && a.ip_proto == b.ip_proto && a.sport_lo == b.sport_lo &&
         a.sport_hi == b.sport_hi && a.dport_lo == b.dport_lo && a.dport_hi == b.dport_hi &&
         a.sport_mask == b.sport_mask && a.dport_mask == b.dport_mask &&
         a.uid_range == b.uid_range && a.uid_lo == b.uid_lo && a.uid_hi == b.uid_hi;
}

// What the kernel's delete compares (net/core/fib_rules.c and the IPv4 compare): an attribute
// counts only when the delete names it, and the inversion never does. A port range counts only when
// both its ends are set.
bool fib_rule_delete_hits(const fib_rule &del, const fib_rule &r) {
  if (del.action && r.action != del.action) return false;
  if (del.table && r.table != del.table) return false;
  if (r.priority != del.priority) return false;
  if (!del.iif.empty() && r.iif != del.iif) return false;
  if (!del.oif.empty() && r.oif != del.oif) return false;
  if (del.fwmark && r.fwmark != del.fwmark) return false;
  if (del.suppress_ifgroup != -1 && r.suppress_ifgroup != del.suppress_ifgroup) return false;
  if (del.suppress_prefixlen != -1 && r.suppress_prefixlen != del.suppress_prefixlen) return false;
  if (del.fwmask && r.fwmask != del.fwmask) return false;
  if (del.tun_id && r.tun_id != del.tun_id) return false;
  if (del.l3mdev && r.l3mdev != del.l3mdev) return false;
  if (del.ip_proto && r.ip_proto != del.ip_proto) return false;
  if (del.sport_lo && del.sport_hi && (r.sport_lo != del.sport_lo || r.sport_hi != del.sport_hi)) return false;
  if (del.dport_lo && del.dport_hi && (r.dport_lo != del.dport_lo || r.dport_hi != del.dport_hi)) return false;
  if (del.src_len && (r.src_len != del.src_len || r.src != del.src)) return false;
  if (del.dst_len && (r.dst_len != del.dst_len || r.dst != del.dst)) return false;
  if (del.tos && r.tos != del.tos) return false;
  if (del.realms && r.realms != del.realms) return false;
  return true;
}

std::vector<std::string> fib_rule_args(const fib_rule &r) {
  // Only what ip(8) can name; a rule with more is not one of ours to delete.
  if (r.unknown_attr || r.goto_target || r.tun_id || r.l3mdev || r.uid_range || r.protocol ||
      r.suppress_ifgroup != -1 || r.sport_mask || r.dport_mask)
    return {};
  const char *type = nullptr;
  switch (r.action) {
    case FR_ACT_TO_TBL: type = "unicast"; break;
    case FR_ACT_BLACKHOLE: type = "blackhole"; break;
    case FR_ACT_UNREACHABLE: type = "unreachable"; break;
    case FR_ACT_PROHIBIT: type = "prohibit"; break;
    case RTN_NAT: type = "nat"; break;
    default: return {};
  }
  auto addr = [](uint32_t a, unsigned len) {
    char buf[INET_ADDRSTRLEN];
    struct in_addr in;
    in.s_addr = a;
    inet_ntop(AF_INET, &in, buf, sizeof(buf));
    return strprintf("%s/%u", buf, len);
  };
  std::vector<std::string> args;
  if (r.invert) args.push_back("not");
  args.insert(args.end(), {"priority", strprintf("%u", (unsigned)r.priority)});
  if (r.src_len) args.insert(args.end(), {"from", addr(r.src, r.src_len)});
  if (r.dst_len) args.insert(args.end(), {"to", addr(r.dst, r.dst_len)});
  if (r.tos) args.insert(args.end(), {"tos", strprintf("0x%02x", (unsigned)r.tos)});
  if (r.fwmark || r.fwmask)
    args.insert(args.end(), {"fwmark", strprintf("0x%x/0x%x", (unsigned)r.fwmark, (unsigned)r.fwmask)});
  if (r.realms)
    args.insert(args.end(), {"realms", strprintf("%u/%u", (unsigned)(r.realms >> 16), (unsigned)(r.realms & 0xffff))});
  if (r.table) args.insert(args.end(), {"table", strprintf("%u", (unsigned)r.table)});
  if (r.suppress_prefixlen != -1)
    args.insert(args.end(), {"suppress_prefixlength", strprintf("%d", (int)r.suppress_prefixlen)});
  if (!r.iif.empty()) args.insert(args.end(), {"iif", r.iif});
  if (!r.oif.empty()) args.insert(args.end(), {"oif", r.oif});
  args.insert(args.end(), {"type", type});
  if (r.ip_proto) args.insert(args.end(), {"ipproto", strprintf("%u", (unsigned)r.ip_proto)});
  if (r.sport_lo || r.sport_hi)
    args.insert(args.end(), {"sport", strprintf("%u-%u", (unsigned)r.sport_lo, (unsigned)r.sport_hi)});
  if (r.dport_lo || r.dport_hi)
    args.insert(args.end(), {"dport", strprintf("%u-%u", (unsigned)r.dport_lo, (unsigned)r.dport_hi)});
  return args;
}

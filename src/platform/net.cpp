// Network calls as native kernel requests. One datagram socket per call: rc runs a handful of these
// per process, and keeping a socket around would only add state.
#include "platform/net.h"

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
  for (std::string_view word : rc_words(nvram_safe_get("bridgesif"))) {
    std::string br = getentrybyidx(word, 0), port = getentrybyidx(word, 1);
    if (port != ifname) continue;
    if (!valid_ifname(br)) {
      zo_loginfo("net", "bridgesif: bridge name \"%s\" for %s is not an interface name",
                 br.c_str(), ifname);
      continue;
    }
    return br;
  }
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

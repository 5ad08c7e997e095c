// Network calls as native kernel requests, one socket per call.
#include "platform/net.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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
#include "platform/net_socket.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"

// Changes and reads interfaces, addresses, routes and bridges through ioctls and files under
// /sys/class/net. Public calls check their names and values first; setters send a bad one to
// net_refuse, which logs it and yields -1 with EINVAL, while most readers just return their empty
// result. Valid requests then go through if_ioctl or a socket of their own, or through sys_write
// for attributes. Port settings pass port_write, which first asks br_of_port whether the port
// belongs to the bridge. Nothing is remembered between calls.
int net_refuse(const char *what, const char *value) {
  zo_loginfo("net", "refusing %s \"%s\"", what, value ? value : "(null)");
  errno = EINVAL;
  return -1;
}

namespace {

bool name_ok(const char *name) { return name && valid_ifname(name); }

// The address ioctls also take an alias label, "<ifname>:<label>" ("eth0:0"), within the same 15 bytes.
bool alias_ok(const char *name) {
  const char *colon = name ? strchr(name, ':') : nullptr;
  // "eth0:0" passes; ":0", "eth0:" and anything over 15 characters fail. A second colon fails the
  // letter-or-digit test below.
  if (!colon || colon == name || strlen(name) > 15 || !colon[1]) return false;
  for (const char *p = colon + 1; *p; p++)
    if (!isalnum(static_cast<unsigned char>(*p))) return false;
  return valid_ifname(std::string_view(name, colon - name));
}

// Clears the whole request, so the copied name is followed by a zero byte and no old value
// remains. Callers that reuse a request call it again and then set their field.
bool fill_ifreq(struct ifreq &ifr, const char *name) {
  memset(&ifr, 0, sizeof(ifr));
  if (!name_ok(name) && !alias_ok(name)) return false;
  memcpy(ifr.ifr_name, name, strlen(name));  // at most 15 bytes: valid_ifname
  return true;
}

// One ioctl on an interface request; the kernel's errno is kept.
int if_ioctl(unsigned long req, struct ifreq &ifr) {
  scoped_socket s = inet_socket();
  if (s.fd < 0) return -1;
  return ioctl(s.fd, req, &ifr) < 0 ? -1 : 0;
}

// Null or empty text is valid and means 0.0.0.0. The result is in network byte order, and out is
// left alone when the text does not parse.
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

// A /sys/class/net attribute. The interface name and the attribute path are checked so that no
// value can point the write elsewhere.
int sys_write(const char *ifname, const char *attr, const char *value) {
  if (!name_ok(ifname)) return net_refuse("interface name", ifname);
  // A leading slash or a ".." could lead out of the interface's directory; "bridge/stp_state" is
  // fine.
  if (!attr || !*attr || attr[0] == '/' || strstr(attr, "..")) return net_refuse("attribute", attr);
  std::string path = strprintf("/sys/class/net/%s/%s", ifname, attr);
  // O_NOFOLLOW covers just the last path component, so the interface's own link under
  // /sys/class/net still resolves. Without O_CREAT a missing attribute is an error.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  size_t n = strlen(value);
  // The value goes out in one write, as sysfs takes each write as a complete value. A short write
  // is therefore a failure (EIO), not something to continue.
  ssize_t w = write(fd, value, n);
  // Saved because close may change errno.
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
  if (!name_ok(br)) return net_refuse("bridge name", br);
  if (!name_ok(port)) return net_refuse("interface name", port);
  // br_of_port gives "" for a port on no bridge, which matches no valid name, so that case ends in
  // ENOENT too.
  if (br_of_port(port) != br) {
    errno = ENOENT;
    return -1;
  }
  return sys_write_int(port, attr, v);
}

}  // namespace

int get_ifflags(const char *ifname) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, ifname)) return -1;
  if (if_ioctl(SIOCGIFFLAGS, ifr) < 0) return -1;
  // ifr_flags is a signed short. Without the mask, a set top bit would turn the result negative
  // and look like the error value.
  return ifr.ifr_flags & 0xffff;
}

int net_control_available(void) {
  // Opening a raw socket needs the network privilege, so success is the answer; nothing is sent.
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
  // The sign test matters: -1 has every bit set and would otherwise count as up.
  return f >= 0 && (f & IFF_UP);
}

int ifconfig(const char *name, int flags, const char *addr, const char *mask) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, name)) return net_refuse("interface name", name);
  in_addr_t a = 0, m = 0;
  if (addr && !parse_ipv4(addr, a)) return net_refuse("address", addr);
  if (mask && !parse_ipv4(mask, m)) return net_refuse("netmask", mask);

  auto set_flags = [&]() {
    fill_ifreq(ifr, name);
    if (if_ioctl(SIOCGIFFLAGS, ifr) < 0) return -1;
    short cur = ifr.ifr_flags;
    ifr.ifr_flags = flags == 0 ? (short)(cur & ~IFF_UP) : (short)(cur | flags);
    return if_ioctl(SIOCSIFFLAGS, ifr);
  };
  // An alias label ("ixp1:0") exists only once it has an address: the address comes first, then
  // the flags. Removing one (0.0.0.0) deletes the alias, so there the flags go first.
  if (!addr || a == 0) {
    if (set_flags() < 0) return -1;
    if (!addr) return 0;
    fill_ifreq(ifr, name);
    set_sin(ifr.ifr_addr, a);
    return if_ioctl(SIOCSIFADDR, ifr) < 0 ? -1 : 0;
  }
  fill_ifreq(ifr, name);
  set_sin(ifr.ifr_addr, a);
  const char *step = "address";
  int r = if_ioctl(SIOCSIFADDR, ifr);
  if (r == 0 && mask && *mask) {
    step = "netmask";
    fill_ifreq(ifr, name);
    set_sin(ifr.ifr_netmask, m);
    r = if_ioctl(SIOCSIFNETMASK, ifr);
  }
  if (r == 0) {
    step = "flags";
    r = set_flags();
  }
  if (r < 0) {
    // An address asked for and not there leaves whoever counts on it without a word otherwise.
    int e = errno;
    zo_loginfo("net", "%s: cannot set the %s for %s: %s", name, step, addr, strerror(e));
    errno = e;
    return -1;
  }
  return 0;
}

char *get_hwaddr(const char *name, char *buf) {
  struct ifreq ifr;
  if (!buf || !fill_ifreq(ifr, name)) return nullptr;
  if (if_ioctl(SIOCGIFHWADDR, ifr) < 0) return nullptr;
  const unsigned char *e = (const unsigned char *)ifr.ifr_hwaddr.sa_data;
  // Six pairs and five colons make 17 characters, plus the terminator: the 18 bytes that buf must
  // have.
  snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", e[0], e[1], e[2], e[3], e[4], e[5]);
  return buf;
}

std::string get_hwaddr(const char *name) {
  char buf[18];
  return get_hwaddr(name, buf) ? std::string(buf) : std::string();
}

int set_hwaddr(const char *name, const char *mac) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, name)) return net_refuse("interface name", name);
  std::optional<mac_addr> b = mac ? parse_mac_addr(mac) : std::nullopt;
  if (!b) return net_refuse("MAC address", mac);
  ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
  memcpy(ifr.ifr_hwaddr.sa_data, b->bytes.data(), 6);
  // Tried on the running interface first; only EBUSY leads to the interruption below.
  if (if_ioctl(SIOCSIFHWADDR, ifr) == 0) return 0;
  if (errno != EBUSY) return -1;
  // A device that cannot change its address while up: down, set, up again.
  int f = get_ifflags(name);
  if (f < 0 || ifconfig(name, 0, nullptr, nullptr) < 0) return -1;
  // ifr still holds the MAC, because get_ifflags and ifconfig work on requests of their own.
  int r = if_ioctl(SIOCSIFHWADDR, ifr);
  int err = errno;
  // The old state comes back even when the second attempt failed. An interface that was down has
  // no IFF_UP in f and stays down. The attempt's errno is kept across this call, so the caller
  // learns why the address was refused.
  ifconfig(name, f & (IFF_UP | IFF_ALLMULTI | IFF_PROMISC), nullptr, nullptr);
  errno = err;
  return r;
}

int set_mtu(const char *ifname, int mtu) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, ifname)) return net_refuse("interface name", ifname);
  // The range is left to the kernel, whose error reaches the caller.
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
  if (!fill_ifreq(ifr, ifname)) return net_refuse("interface name", ifname);
  ifr.ifr_qlen = len;
  return if_ioctl(SIOCSIFTXQLEN, ifr);
}

std::string get_ifaddr(const char *ifname) {
  struct ifreq ifr;
  if (!fill_ifreq(ifr, ifname)) return {};
  ifr.ifr_addr.sa_family = AF_INET;
  // Fails when the interface has no IPv4 address, which gives "" just as a missing interface does.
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
  if (!parse_ipv4(dst, d)) return net_refuse("route destination", dst);
  if (!parse_ipv4(gateway, g)) return net_refuse("gateway", gateway);
  if (!parse_ipv4(mask, m)) return net_refuse("netmask", mask);
  if (dev && *dev && !name_ok(dev)) return net_refuse("interface name", dev);
  // The request carries the metric in a short.
  if (metric < 0 || metric > 32766) return net_refuse("metric", strprintf("%d", metric).c_str());
  // The kernel refuses a destination with bits outside its mask; the network is what is meant.
  d &= m;
  struct rtentry rt;
  memset(&rt, 0, sizeof(rt));
  set_sin(rt.rt_dst, d);
  set_sin(rt.rt_gateway, g);
  set_sin(rt.rt_genmask, m);
  rt.rt_flags = RTF_UP;
  // A zero gateway means the destination is reached directly on the device.
  if (g) rt.rt_flags |= RTF_GATEWAY;
  if (m == 0xffffffffu) rt.rt_flags |= RTF_HOST;
  // The request counts metrics from 1 (0: none given), as route(8) does.
  rt.rt_metric = (short)(metric ? metric + 1 : 0);
  // rt_dev is a pointer, so the buffer has to outlive the ioctl. Left null, it lets the kernel
  // choose the device.
  char devbuf[IFNAMSIZ] = {0};
  if (dev && *dev) {
    memcpy(devbuf, dev, strlen(dev));
    rt.rt_dev = devbuf;
  }
  scoped_socket s = inet_socket();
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

int is_bridge(const char *ifname) {
  if (!name_ok(ifname)) return 0;
  return f_exists(strprintf("/sys/class/net/%s/bridge", ifname).c_str());
}

std::string br_of_port(const char *ifname) {
  if (!name_ok(ifname)) return {};
  std::string link = strprintf("/sys/class/net/%s/brport/bridge", ifname);
  char target[256];
  // readlink adds no terminator, hence the byte held back for it. A target such as "../../br0"
  // yields "br0"; an interface that is no port has no such link and yields "".
  ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return {};
  target[n] = 0;
  const char *slash = strrchr(target, '/');
  return slash ? slash + 1 : target;
}

// Bridge timers in /sys are in hundredths of a second.
int br_set_stp_state(const char *br, int on) {
  // Checked here as well as in sys_write, so the log line speaks of a bridge name.
  if (!name_ok(br)) return net_refuse("bridge name", br);
  return sys_write(br, "bridge/stp_state", on ? "1" : "0");
}

int br_set_bridge_max_age(const char *br, int seconds) {
  if (!name_ok(br)) return net_refuse("bridge name", br);
  // 20 seconds are written as 2000.
  return sys_write_int(br, "bridge/max_age", (long)seconds * 100);
}

int br_set_bridge_forward_delay(const char *br, int seconds) {
  if (!name_ok(br)) return net_refuse("bridge name", br);
  return sys_write_int(br, "bridge/forward_delay", (long)seconds * 100);
}

int br_set_bridge_prio(const char *br, int prio) {
  if (!name_ok(br)) return net_refuse("bridge name", br);
  return sys_write_int(br, "bridge/priority", prio);
}

int br_set_port_prio(const char *br, const char *port, int prio) {
  return port_write(br, port, "brport/priority", prio);
}

int br_set_port_hairpin(const char *br, const char *port, int on) {
  return port_write(br, port, "brport/hairpin_mode", on ? 1 : 0);
}

int br_set_port_stp(const char *br, const char *port, int on) {
  // The sense is inverted: on writes 0 to root_block, off writes 1.
  return port_write(br, port, "brport/root_block", on ? 0 : 1);
}

int br_set_path_cost(const char *br, const char *port, int cost) {
  return port_write(br, port, "brport/path_cost", cost);
}

// The interface comes last here but first in sys_write. A null value is written as an empty one.
int write_netdev_attr(const char *attr, const char *value, const char *ifname) {
  return sys_write(ifname, attr, value ? value : "");
}

int write_netdev_attr_hex(const char *attr, unsigned long value, const char *ifname) {
  // No "0x" prefix: 15 is written as "f".
  return sys_write(ifname, attr, strprintf("%lx", value).c_str());
}

int write_netdev_attr_dec(const char *attr, unsigned long value, const char *ifname) {
  return sys_write(ifname, attr, strprintf("%lu", value).c_str());
}

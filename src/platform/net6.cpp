// IPv6 addresses and routes over rtnetlink.
#include "platform/net6.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/net_socket.h"
#include "platform/values.h"

namespace {

// One message in a growable buffer: header, fixed body, then the attributes attr() appends. The
// vector starts zeroed, so body fields a caller leaves alone reach the kernel as 0. A pointer from
// hdr() or body() holds only until the next attr(), which may move the buffer; fill the body
// first.
struct request {
  std::vector<unsigned char> buf;
  explicit request(size_t body, unsigned short type, unsigned short flags) : buf(NLMSG_SPACE(body)) {
    nlmsghdr *h = hdr();
    h->nlmsg_len = NLMSG_LENGTH(body);
    h->nlmsg_type = type;
    h->nlmsg_flags = NLM_F_REQUEST | flags;
    h->nlmsg_seq = 1;
  }
  nlmsghdr *hdr() { return reinterpret_cast<nlmsghdr *>(buf.data()); }
  void *body() { return NLMSG_DATA(hdr()); }
  void attr(unsigned short type, const void *data, size_t len) {
    // Attributes go end to end at aligned offsets. For an address request the header and ifaddrmsg
    // take 24 bytes, so the first 16-byte attribute starts at 24 and takes 20, and the second
    // starts at 44 and ends at 64.
    size_t off = NLMSG_ALIGN(hdr()->nlmsg_len);
    // The resize comes before any pointer into the buffer is formed, since growing may move the
    // storage.
    buf.resize(off + RTA_SPACE(len));
    rtattr *a = reinterpret_cast<rtattr *>(buf.data() + off);
    a->rta_type = type;
    a->rta_len = RTA_LENGTH(len);
    memcpy(RTA_DATA(a), data, len);
    hdr()->nlmsg_len = off + RTA_SPACE(len);
  }
};

bool send_request(int fd, request &r) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return sendto(fd, r.buf.data(), r.hdr()->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                sizeof(kernel)) >= 0;
}

// The next reply datagram, whatever signal comes between.
ssize_t receive(int fd, unsigned char *reply, size_t size) {
  ssize_t n;
  while ((n = recv(fd, reply, size, 0)) < 0 && errno == EINTR) {
  }
  return n;
}

// Sends one request and waits for its acknowledgement; the kernel's error as errno.
int talk(int fd, request &r) {
  if (!send_request(fd, r)) return -1;
  unsigned char reply[8192];
  for (;;) {
    ssize_t n = receive(fd, reply, sizeof(reply));
    if (n < 0) return -1;
    for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(reply); NLMSG_OK(h, (size_t)n);
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type != NLMSG_ERROR) continue;
      int err = reinterpret_cast<nlmsgerr *>(NLMSG_DATA(h))->error;
      if (err == 0) return 0;
      errno = -err;
      return -1;
    }
  }
}

bool parse6(const char *text, in6_addr &out) { return text && inet_pton(AF_INET6, text, &out) == 1; }

std::string text6(const in6_addr &a) {
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, text, sizeof(text));
  return text;
}

// A positive index, or -1 with errno set. 0 is not returned, which lets ipv6_addr_flush_global use
// it for "every interface".
int index_of(const char *dev) {
  if (!dev || !valid_ifname(dev)) return net_refuse("interface name", dev);
  int i = (int)if_nametoindex(dev);
  if (!i) errno = ENODEV;
  return i ? i : -1;
}

// What an add names (an address, or a route's destination, as what), its prefix length and the
// interface: the interface's index, or -1 once refused.
int add_target(const char *what, const char *text, int prefix, const char *dev, in6_addr &out) {
  if (!parse6(text, out)) return net_refuse(what, text);
  if (prefix < 0 || prefix > 128) return net_refuse("IPv6 prefix length", text);
  return index_of(dev);
}

// An address of an interface, as added and as removed: the same address local and as the peer.
request addr_request(unsigned short type, unsigned short flags, const in6_addr &a, unsigned char prefix,
                     unsigned index) {
  request r(sizeof(ifaddrmsg), type, flags);
  ifaddrmsg *m = static_cast<ifaddrmsg *>(r.body());
  m->ifa_family = AF_INET6;
  m->ifa_prefixlen = prefix;
  m->ifa_index = index;
  r.attr(IFA_LOCAL, &a, sizeof(a));
  r.attr(IFA_ADDRESS, &a, sizeof(a));
  return r;
}

}  // namespace

int ipv6_addr_add(const char *dev, const char *addr, int prefix) {
  in6_addr a;
  int idx = add_target("IPv6 address", addr, prefix, dev, a);
  if (idx < 0) return -1;
  scoped_socket s = rtnl_socket();
  if (s.fd < 0) return -1;
  request r =
      addr_request(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, a, (unsigned char)prefix, (unsigned)idx);
  return talk(s.fd, r);
}

int ipv6_route_add(const char *dst, int prefix, const char *dev, int metric) {
  in6_addr d;
  int idx = add_target("IPv6 destination", dst, prefix, dev, d);
  if (idx < 0) return -1;
  scoped_socket s = rtnl_socket();
  if (s.fd < 0) return -1;
  request r(sizeof(rtmsg), RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  rtmsg *m = static_cast<rtmsg *>(r.body());
  m->rtm_family = AF_INET6;
  m->rtm_dst_len = (unsigned char)prefix;
  m->rtm_table = RT_TABLE_MAIN;
  m->rtm_protocol = RTPROT_BOOT;
  m->rtm_scope = RT_SCOPE_UNIVERSE;
  m->rtm_type = RTN_UNICAST;
  r.attr(RTA_DST, &d, sizeof(d));
  unsigned oif = (unsigned)idx, prio = (unsigned)metric;
  r.attr(RTA_OIF, &oif, sizeof(oif));
  r.attr(RTA_PRIORITY, &prio, sizeof(prio));
  return talk(s.fd, r);
}

int ipv6_addr_flush_global(const char *dev) {
  int only = 0;
  if (dev && (only = index_of(dev)) < 0) return -1;
  scoped_socket s = rtnl_socket();
  if (s.fd < 0) return -1;
  request dump(sizeof(ifaddrmsg), RTM_GETADDR, NLM_F_DUMP);
  static_cast<ifaddrmsg *>(dump.body())->ifa_family = AF_INET6;
  if (!send_request(s.fd, dump)) return -1;
  struct victim {
    unsigned index;
    unsigned char prefix;
    in6_addr addr;
  };
  std::vector<victim> found;
  bool done = false;
  unsigned char reply[16384];
  while (!done) {
    ssize_t n = receive(s.fd, reply, sizeof(reply));
    if (n < 0) return -1;
    for (nlmsghdr *h = reinterpret_cast<nlmsghdr *>(reply); NLMSG_OK(h, (size_t)n);
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      if (h->nlmsg_type != RTM_NEWADDR) continue;
      ifaddrmsg *m = static_cast<ifaddrmsg *>(NLMSG_DATA(h));
      if (m->ifa_family != AF_INET6 || m->ifa_scope != RT_SCOPE_UNIVERSE) continue;
      if (only && m->ifa_index != (unsigned)only) continue;
      int len = (int)IFA_PAYLOAD(h);
      for (rtattr *a = IFA_RTA(m); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type != IFA_ADDRESS || RTA_PAYLOAD(a) != sizeof(in6_addr)) continue;
        victim v{m->ifa_index, m->ifa_prefixlen, {}};
        memcpy(&v.addr, RTA_DATA(a), sizeof(in6_addr));
        found.push_back(v);
      }
    }
  }
  int ret = 0;
  for (const victim &v : found) {
    request r = addr_request(RTM_DELADDR, NLM_F_ACK, v.addr, v.prefix, v.index);
    if (talk(s.fd, r) != 0 && errno != EADDRNOTAVAIL) ret = -1;
  }
  return ret;
}

std::string ipv6_normalise(const char *addr) {
  in6_addr a;
  return parse6(addr, a) ? text6(a) : std::string();
}

std::string ipv6_prefix_host1(const char *addr) {
  in6_addr a;
  if (!parse6(addr, a)) return {};
  a.s6_addr[14] = 0;
  a.s6_addr[15] = 1;
  return text6(a);
}

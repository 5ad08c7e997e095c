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
    size_t off = NLMSG_ALIGN(hdr()->nlmsg_len);
    buf.resize(off + RTA_SPACE(len));
    rtattr *a = reinterpret_cast<rtattr *>(buf.data() + off);
    a->rta_type = type;
    a->rta_len = RTA_LENGTH(len);
    memcpy(RTA_DATA(a), data, len);
    hdr()->nlmsg_len = off + RTA_SPACE(len);
  }
};

// Sends one request and waits for its acknowledgement; the kernel's error as errno.
int talk(int fd, request &r) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, r.buf.data(), r.hdr()->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
             sizeof(kernel)) < 0)
    return -1;
  unsigned char reply[8192];
  for (;;) {
    ssize_t n = recv(fd, reply, sizeof(reply), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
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

int index_of(const char *dev) {
  if (!dev || !valid_ifname(dev)) return net_refuse("interface name", dev);
  int i = (int)if_nametoindex(dev);
  if (!i) errno = ENODEV;
  return i ? i : -1;
}

}  // namespace

int ipv6_addr_add(const char *dev, const char *addr, int prefix) {
  in6_addr a;
  if (!parse6(addr, a)) return net_refuse("IPv6 address", addr);
  if (prefix < 0 || prefix > 128) return net_refuse("IPv6 prefix length", addr);
  int idx = index_of(dev);
  if (idx < 0) return -1;
  scoped_socket s = rtnl_socket();
  if (s.fd < 0) return -1;
  request r(sizeof(ifaddrmsg), RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  ifaddrmsg *m = static_cast<ifaddrmsg *>(r.body());
  m->ifa_family = AF_INET6;
  m->ifa_prefixlen = (unsigned char)prefix;
  m->ifa_index = (unsigned)idx;
  r.attr(IFA_LOCAL, &a, sizeof(a));
  r.attr(IFA_ADDRESS, &a, sizeof(a));
  return talk(s.fd, r);
}

int ipv6_route_add(const char *dst, int prefix, const char *dev, int metric) {
  in6_addr d;
  if (!parse6(dst, d)) return net_refuse("IPv6 destination", dst);
  if (prefix < 0 || prefix > 128) return net_refuse("IPv6 prefix length", dst);
  int idx = index_of(dev);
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
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(s.fd, dump.buf.data(), dump.hdr()->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
             sizeof(kernel)) < 0)
    return -1;
  struct victim {
    unsigned index;
    unsigned char prefix;
    in6_addr addr;
  };
  std::vector<victim> found;
  bool done = false;
  unsigned char reply[16384];
  while (!done) {
    ssize_t n = recv(s.fd, reply, sizeof(reply), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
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
    request r(sizeof(ifaddrmsg), RTM_DELADDR, NLM_F_ACK);
    ifaddrmsg *m = static_cast<ifaddrmsg *>(r.body());
    m->ifa_family = AF_INET6;
    m->ifa_prefixlen = v.prefix;
    m->ifa_index = v.index;
    r.attr(IFA_LOCAL, &v.addr, sizeof(v.addr));
    r.attr(IFA_ADDRESS, &v.addr, sizeof(v.addr));
    if (talk(s.fd, r) != 0 && errno != EADDRNOTAVAIL) ret = -1;
  }
  return ret;
}

std::string ipv6_normalise(const char *addr) {
  in6_addr a;
  if (!parse6(addr, a)) return {};
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, text, sizeof(text));
  return text;
}

std::string ipv6_prefix_host1(const char *addr) {
  in6_addr a;
  if (!parse6(addr, a)) return {};
  a.s6_addr[14] = 0;
  a.s6_addr[15] = 1;
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a, text, sizeof(text));
  return text;
}

// Bridges and their ports through rtnetlink: a bridge is a link of kind "bridge", a port a link whose
// master is the bridge. The kernel and qemu-user both carry these requests (qemu has none of the
// bridge ioctls), so the big-endian binary makes its bridges under emulation as on the board.
//
// Deleting many bridges in one kernel request: each delete of its own waits for the kernel's RCU
// grace periods (about a tenth of a second on a busy machine), so a long list took minutes; devices
// deleted together share those waits. The kernel deletes every device of a link group at once: the
// bridges are put in a group no other device is in, and the group is deleted.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <map>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/net_socket.h"
#include "platform/values.h"

namespace {

struct rtnl {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  uint32_t seq = 0;
  ~rtnl() {
    if (fd >= 0) close(fd);
  }
  rtnl() = default;
  rtnl(const rtnl &) = delete;
  rtnl &operator=(const rtnl &) = delete;
};

struct link_info {
  int index;
  uint32_t group;
  bool bridge;
};

void add_attr(std::string &msg, unsigned short type, const void *data, size_t len) {
  struct rtattr a;
  a.rta_type = type;
  a.rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
  msg.append(reinterpret_cast<const char *>(&a), sizeof(a));
  msg.append(static_cast<const char *>(data), len);
  msg.append(RTA_ALIGN(a.rta_len) - a.rta_len, '\0');
}

// A link request: header, ifinfomsg, then attributes already in attrs.
std::string link_msg(rtnl &nl, unsigned short type, unsigned short flags, int index, const std::string &attrs) {
  struct nlmsghdr nh {};
  struct ifinfomsg ifi {};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = index;
  nh.nlmsg_type = type;
  nh.nlmsg_flags = static_cast<unsigned short>(NLM_F_REQUEST | flags);
  nh.nlmsg_seq = ++nl.seq;
  nh.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(sizeof(ifi)) + attrs.size());
  std::string msg(reinterpret_cast<const char *>(&nh), sizeof(nh));
  msg.append(reinterpret_cast<const char *>(&ifi), sizeof(ifi));
  msg.append(NLMSG_LENGTH(sizeof(ifi)) - sizeof(nh) - sizeof(ifi), '\0');
  msg += attrs;
  return msg;
}

// Sends one request and waits for its acknowledgement: 0, or -1 with errno from the kernel.
int request(rtnl &nl, const std::string &msg) {
  if (send(nl.fd, msg.data(), msg.size(), 0) < 0) return -1;
  const uint32_t want = nl.seq;
  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    ssize_t n = recv(nl.fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, static_cast<size_t>(n)); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != want || h->nlmsg_type != NLMSG_ERROR) continue;
      int err = -reinterpret_cast<nlmsgerr *>(NLMSG_DATA(h))->error;
      if (err == 0) return 0;
      errno = err;
      return -1;
    }
  }
}

// Every link of this network namespace by name, from one dump.
bool dump_links(rtnl &nl, std::map<std::string, link_info> &out) {
  std::string ext;
  uint32_t mask = RTEXT_FILTER_SKIP_STATS;
  add_attr(ext, IFLA_EXT_MASK, &mask, sizeof(mask));
  std::string msg = link_msg(nl, RTM_GETLINK, NLM_F_DUMP, 0, ext);
  if (send(nl.fd, msg.data(), msg.size(), 0) < 0) return false;
  const uint32_t want = nl.seq;
  std::vector<char> buf(65536);
  for (;;) {
    ssize_t n = recv(nl.fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (auto *h = reinterpret_cast<nlmsghdr *>(buf.data()); NLMSG_OK(h, static_cast<size_t>(n));
         h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != want) continue;
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
      auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(h));
      link_info li{ifi->ifi_index, 0, false};
      std::string name;
      int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(*ifi)));
      for (auto *a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == IFLA_IFNAME) {
          name.assign(static_cast<const char *>(RTA_DATA(a)), strnlen(static_cast<const char *>(RTA_DATA(a)), RTA_PAYLOAD(a)));
        } else if (a->rta_type == IFLA_GROUP && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
          memcpy(&li.group, RTA_DATA(a), sizeof(uint32_t));
        } else if (a->rta_type == IFLA_LINKINFO) {
          int ilen = static_cast<int>(RTA_PAYLOAD(a));
          for (auto *k = static_cast<rtattr *>(RTA_DATA(a)); RTA_OK(k, ilen); k = RTA_NEXT(k, ilen))
            if (k->rta_type == IFLA_INFO_KIND)
              li.bridge = !strncmp(static_cast<const char *>(RTA_DATA(k)), "bridge", RTA_PAYLOAD(k));
        }
      }
      if (!name.empty()) out[name] = li;
    }
  }
}


// One link request with its acknowledgement; the kernel's errno.
int link_request(unsigned short type, unsigned short flags, int index, const std::string &attrs) {
  rtnl nl;
  if (nl.fd < 0) return -1;
  return request(nl, link_msg(nl, type, static_cast<unsigned short>(NLM_F_ACK | flags), index, attrs));
}

int index_of(const char *name) {
  unsigned idx = if_nametoindex(name);
  if (!idx) errno = ENODEV;
  return static_cast<int>(idx);
}

// A user-mode emulator of another byte order (qemu-user running the big-endian binary on a PC)
// turns the headers of a request's top-level attributes into the kernel's order, but passes their
// payloads and nested attributes as they were written. Whether the kernel reads payloads in our
// order shows harmlessly: the port's own MTU set again is a no-op when read right, and byte-swapped
// it is beyond any MTU (an MTU below 65536 swapped is at least 2^24), refused with EINVAL.
bool payloads_foreign(int index, const char *dev) {
  static int foreign = -1;
  if (foreign >= 0) return foreign == 1;
  int mtu = get_mtu(dev);
  if (mtu <= 0 || mtu >= 65536) return false;  // no answer from this device; ask another time
  uint32_t v = static_cast<uint32_t>(mtu);
  std::string attrs;
  add_attr(attrs, IFLA_MTU, &v, sizeof(v));
  foreign = link_request(RTM_NEWLINK, 0, index, attrs) < 0 && errno == EINVAL ? 1 : 0;
  return foreign == 1;
}

// The link kind in a form every reader takes alike: a nested attribute's header is read in the
// kernel's order whatever the writer's (see above), so the kind goes twice, with its header in each
// byte order and a length that reads the same both ways (0x0101). The kernel takes the copy whose
// type it reads as IFLA_INFO_KIND and passes over the other (type 0x0100, beyond the kinds it knows);
// the kind's text is NUL-padded, as a string attribute may be.
std::string link_kind(const char *kind) {
  char payload[0x0101 - 4] = {};
  memcpy(payload, kind, std::min(strlen(kind), sizeof(payload) - 1));
  std::string out;
  for (uint16_t type : {uint16_t(IFLA_INFO_KIND), __builtin_bswap16(uint16_t(IFLA_INFO_KIND))}) {
    uint16_t len = 0x0101;
    out.append(reinterpret_cast<const char *>(&len), 2);
    out.append(reinterpret_cast<const char *>(&type), 2);
    out.append(payload, sizeof(payload));
    out.append(RTA_ALIGN(len) - len, '\0');
  }
  return out;
}

// A port request names the bridge as the port's master (0: none); it is refused unless br is a
// bridge, as the bridge ioctls refused it, so no other kind of master (a bond) is ever given a port.
int set_master(const char *br, const char *dev, bool add) {
  if (!valid_ifname(br)) return net_refuse("bridge name", br);
  if (!valid_ifname(dev)) return net_refuse("interface name", dev);
  int bridge = index_of(br), port = bridge ? index_of(dev) : 0;
  if (!bridge || !port) return -1;
  if (!is_bridge(br)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (!add && br_of_port(dev) != br) {
    errno = EINVAL;  // not a port of this bridge
    return -1;
  }
  uint32_t master = add ? static_cast<uint32_t>(bridge) : 0;
  if (payloads_foreign(port, dev)) master = __builtin_bswap32(master);
  std::string attrs;
  add_attr(attrs, IFLA_MASTER, &master, sizeof(master));
  return link_request(RTM_NEWLINK, 0, port, attrs);
}

}  // namespace

int br_add_bridge(const char *br) {
  if (!valid_ifname(br)) return net_refuse("bridge name", br);
  std::string kind = link_kind("bridge"), attrs;
  add_attr(attrs, IFLA_IFNAME, br, strlen(br) + 1);
  add_attr(attrs, IFLA_LINKINFO, kind.data(), kind.size());
  return link_request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0, attrs);
}

int br_del_bridge(const char *br) {
  if (!valid_ifname(br)) return net_refuse("bridge name", br);
  int index = if_nametoindex(br);
  if (!index) {
    errno = ENXIO;  // as the bridge ioctl says of a bridge that is not there
    return -1;
  }
  if (!is_bridge(br)) {
    errno = EPERM;  // the same of a device that is no bridge
    return -1;
  }
  return link_request(RTM_DELLINK, 0, index, "");
}

int br_add_interface(const char *br, const char *dev) { return set_master(br, dev, true); }
int br_del_interface(const char *br, const char *dev) { return set_master(br, dev, false); }

namespace {
}  // namespace

int br_del_bridges(const std::vector<std::string> &names) {
  std::vector<std::string> todo;
  for (const std::string &n : names)
    if (valid_ifname(n)) todo.push_back(n);
  if (todo.empty()) return 0;
  rtnl nl;
  std::map<std::string, link_info> links;
  if (nl.fd < 0 || !dump_links(nl, links)) {
    int r = 0;
    for (const std::string &n : todo)
      if (br_del_bridge(n.c_str()) < 0) r = -1;
    return r;
  }
  // A group nobody uses: deleting it must take nothing but these bridges.
  auto in_use = [&links](uint32_t g) {
    for (const auto &[n, li] : links)
      if (li.group == g) return true;
    return false;
  };
  uint32_t group = 0x7263u;
  while (in_use(group)) group++;
  int ret = 0;
  int grouped = 0;
  std::vector<std::string> one_by_one;
  for (const std::string &n : todo) {
    auto it = links.find(n);
    if (it == links.end() || !it->second.bridge) {
      ret = -1;  // as the kernel refuses to delete what is not a bridge
      continue;
    }
    std::string attrs;
    add_attr(attrs, IFLA_GROUP, &group, sizeof(group));
    if (request(nl, link_msg(nl, RTM_NEWLINK, NLM_F_ACK, it->second.index, attrs)) == 0)
      grouped++;
    else
      one_by_one.push_back(n);
  }
  if (grouped) {
    std::string attrs;
    add_attr(attrs, IFLA_GROUP, &group, sizeof(group));
    if (request(nl, link_msg(nl, RTM_DELLINK, NLM_F_ACK, 0, attrs)) < 0) {
      zo_loginfo("bridge", "cannot delete the bridges at once (%s), one by one", strerror(errno));
      for (const std::string &n : todo)
        if (if_nametoindex(n.c_str()) && br_del_bridge(n.c_str()) < 0) ret = -1;
      return ret;
    }
  }
  for (const std::string &n : one_by_one)
    if (br_del_bridge(n.c_str()) < 0) ret = -1;
  return ret;
}

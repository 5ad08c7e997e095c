// Policy routing rules as the kernel holds them: an rtnetlink dump and the comparisons a delete
// needs, and the names ip(8) gives tables, realms and protocols.
#include "platform/rules.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/net_socket.h"
#include "platform/strings.h"

#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace {

// Newer kernels send a port mask with a rule's port (all bits for a single port); the headers here
// may be older.
constexpr unsigned fra_sport_mask = 28, fra_dport_mask = 29;

// Copies the value out with memcpy because a netlink payload is only aligned to 4 bytes, so
// reading an 8-byte value through a cast pointer could be misaligned. There is no bounds check
// here: the caller must already know that sizeof(T) bytes are present, which parse_fib_rule makes
// sure of through fra_size.
template <typename T>
T nla_get(const unsigned char *p) {
  T v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// Reads a name table of iproute2 ("<id> <name>" lines, '#' comments).
bool name_in_file(const char *path, std::string_view name, uint32_t &id) {
  // A line that does not parse is skipped and the search goes on, so the first usable line with
  // this name wins. id is written only on success, which lets rt_table_id try ip_number after a
  // miss.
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
    // strtoul reports overflow only through errno, so it has to be cleared first. Base 0 accepts
    // "100", "0x64" and "0144" alike. A minus sign needs its own test because strtoul would wrap
    // "-1" to a huge value instead of failing, and the upper limit matters where unsigned long is
    // 64 bits wide.
    errno = 0;
    unsigned long v = strtoul(n.c_str(), &end, 0);
    if (errno || !end || *end || n[0] == '-' || v > 0xffffffffUL) continue;
    id = (uint32_t)v;
    return true;
  }
  return false;
}

// The size of the value the kernel sends with an attribute; a shorter one makes the message bad.
size_t fra_size(unsigned type) {
  // The 0 of the default covers the interface names, whose length varies and which are read with a
  // bound of their own, and the types that parse_fib_rule does not read. An attribute newly read
  // there with nla_get or p[0] needs its size here too, or a short one would be read past its end.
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

bool ip_number(std::string_view name, unsigned long max, uint32_t &id) {
  // Requiring a leading digit shuts out the blanks and signs strtoull would otherwise accept, so
  // "-1" and " 5" both fail. With base 0, "010" gives 8, while "08" fails because parsing stops at
  // the 8 and *end is not the terminator.
  if (name.empty() || name.size() > 12 || !isdigit((unsigned char)name[0])) return false;
  std::string n(name);
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(n.c_str(), &end, 0);
  if (errno || !end || *end || v > max) return false;
  id = (uint32_t)v;
  return true;
}

bool rt_table_id(std::string_view name, uint32_t &id) {
  static const struct {
    const char *name;
    uint32_t id;
  } builtin[] = {{"unspec", 0}, {"default", 253}, {"main", 254}, {"local", 255}};
  // The built-in names come first, so a line in rt_tables cannot give "main" another id. The file
  // comes before the plain number, so a table whose name is made of digits resolves to the id
  // listed for it.
  for (const auto &b : builtin)
    if (name == b.name) {
      id = b.id;
      return true;
    }
  return name_in_file("/etc/iproute2/rt_tables", name, id) || ip_number(name, 0xffffffffUL, id);
}

bool rt_realm_id(std::string_view name, uint32_t &id) {
  if (name == "cosmos") {
    id = 0;
    return true;
  }
  // A name found in the file settles the result: with an id above 255 the call fails without
  // trying the name as a number. id has been written by then, so callers may use it only after
  // true.
  if (name_in_file("/etc/iproute2/rt_realms", name, id)) return id <= 255;
  return ip_number(name, 255, id);
}

bool ip_proto_id(std::string_view name, uint32_t &id) {
  // Numbers are tried first, so "6" never needs the file. This is the reverse of the order used
  // for tables and realms.
  if (ip_number(name, 255, id)) return true;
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
    // A matching line whose number is malformed or above 255 does not end the search; a later line
    // with the same name or alias can still match.
    if (hit && ip_number(num, 255, id)) return true;
  }
  return false;
}

bool parse_fib_rule(const void *msg, size_t len, fib_rule &out) {
  // Resetting out first means no attribute of an earlier rule survives in a reused object. After
  // false, out may be partly filled and must not be used.
  out = fib_rule{};
  const unsigned char *base = static_cast<const unsigned char *>(msg);
  if (len < NLMSG_LENGTH(sizeof(struct fib_rule_hdr))) return false;
  struct nlmsghdr nh;
  // The header is copied rather than cast since msg carries no alignment promise. The length test
  // before it makes this copy and the one of the rule header stay within the buffer.
  memcpy(&nh, base, sizeof(nh));
  if (nh.nlmsg_type != RTM_NEWRULE || nh.nlmsg_len > len ||
      nh.nlmsg_len < NLMSG_LENGTH(sizeof(struct fib_rule_hdr)))
    return false;
  struct fib_rule_hdr frh;
  memcpy(&frh, base + NLMSG_HDRLEN, sizeof(frh));
  if (frh.family != AF_INET || frh.src_len > 32 || frh.dst_len > 32) return false;
  out.invert = (frh.flags & FIB_RULE_INVERT) != 0;
  out.action = frh.action;
  // The header's table field is a single byte, so an id such as 1000 cannot fit in it. The
  // FRA_TABLE attribute carries the full 32 bits and replaces this value in the loop below.
  out.table = frh.table;
  out.src_len = frh.src_len;
  out.dst_len = frh.dst_len;
  out.tos = frh.tos;

  size_t off = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(frh));
  // The walk ends at the message's own length, not at len, so bytes that follow it in the caller's
  // buffer are never taken for attributes.
  const size_t end = nh.nlmsg_len;
  while (off + NLA_HDRLEN <= end) {
    struct nlattr na;
    memcpy(&na, base + off, sizeof(na));
    // A length below the header size would leave the offset standing still or give a wrapped
    // payload size, and one beyond the end would read outside the message. Either rejects the
    // whole rule rather than returning it with attributes missing.
    if (na.nla_len < NLA_HDRLEN || off + na.nla_len > end) return false;
    const unsigned char *p = base + off + NLA_HDRLEN;
    const size_t n = na.nla_len - NLA_HDRLEN;
    // The top bits of the type are flags (nested, network byte order), so they are masked off
    // before the type is compared.
    const unsigned type = na.nla_type & NLA_TYPE_MASK;
    auto str = [&](std::string &s) {
      // The name may or may not carry a terminating NUL. strnlen stops at the first one or at the
      // payload's end, whichever comes first.
      size_t l = strnlen(reinterpret_cast<const char *>(p), n);
      s.assign(reinterpret_cast<const char *>(p), l);
    };
    // This must stay ahead of the switch, whose cases read their values without looking at n. A
    // longer payload is accepted and its extra bytes are ignored.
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
      // Recording the attribute instead of failing keeps the rule in the listing, while
      // fib_rule_equal and fib_rule_args both refuse to work with it.
      default: out.unknown_attr = true; break;
    }
    // The stored length leaves out the padding: a 2-byte port mask has nla_len 6 but takes 8
    // bytes. The step may pass the end after the last attribute, which simply ends the loop.
    off += NLA_ALIGN(na.nla_len);
  }
  // An address without a prefix length selects nothing. Clearing it lets fib_rule_equal compare
  // src and dst directly without a false difference.
  if (!out.src_len) out.src = 0;
  if (!out.dst_len) out.dst = 0;
  // The mask a single port gets by itself says nothing more than the port: a kernel without masks
  // shows the same rule without it.
  if (out.sport_mask == 0xffff && out.sport_lo == out.sport_hi) out.sport_mask = 0;
  if (out.dport_mask == 0xffff && out.dport_lo == out.dport_hi) out.dport_mask = 0;
  return true;
}

// Sends one dump request and collects the replies until the kernel's end marker. On -1, out may
// already hold some of the rules, so it must not be taken for the full list.
int fib_rule_list(std::vector<fib_rule> &out) {
  out.clear();
  scoped_socket s = rtnl_socket();
  if (s.fd < 0) return -1;
  struct sockaddr_nl local;
  memset(&local, 0, sizeof(local));
  // The port id stays 0, which makes the kernel assign a unique one at bind.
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
    // With MSG_TRUNC recv returns the datagram's real length even when it exceeds the buffer,
    // which is what lets the next test notice a cut message.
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
      // Messages with another sequence number are no answer to this request and are stepped over.
      // Only NLMSG_DONE ends the dump with success, since the rules may be spread over several
      // datagrams.
      if (nh.nlmsg_seq == req.nh.nlmsg_seq) {
        if (nh.nlmsg_type == NLMSG_DONE) return 0;
        if (nh.nlmsg_type == NLMSG_ERROR) {
          struct nlmsgerr e;
          if (nh.nlmsg_len < NLMSG_LENGTH(sizeof(e))) {
            errno = EPROTO;
            return -1;
          }
          memcpy(&e, buf.data() + off + NLMSG_HDRLEN, sizeof(e));
          // The kernel sends a negated errno. An error value of 0 is an acknowledgement, which
          // this request did not ask for, so it is reported as a protocol error.
          errno = e.error ? -e.error : EPROTO;
          return -1;
        }
        fib_rule r;
        // A message that does not parse as an IPv4 rule is left out without failing the dump.
        if (parse_fib_rule(buf.data() + off, nh.nlmsg_len, r)) out.push_back(std::move(r));
      }
      off += NLMSG_ALIGN(nh.nlmsg_len);
    }
  }
}

bool fib_rule_equal(const fib_rule &a, const fib_rule &b, bool with_priority) {
  // Two rules with unknown attributes are unequal even to themselves, because the flag does not
  // say what the attribute was or held.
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
  // The test is one-sided: del with priority 1000 and table 100 also hits a rule that has an
  // additional iif, whereas a del that names an iif misses a rule without one. Several rules may
  // therefore be hit, and the order of the list decides which comes first.
  if (del.action && r.action != del.action) return false;
  if (del.table && r.table != del.table) return false;
  // Unlike the other fields, the priority is compared even when it is 0.
  if (r.priority != del.priority) return false;
  if (!del.iif.empty() && r.iif != del.iif) return false;
  if (!del.oif.empty() && r.oif != del.oif) return false;
  if (del.fwmark && r.fwmark != del.fwmark) return false;
  // Unset is -1 here rather than 0, because 0 is a meaningful value for both suppressors.
  if (del.suppress_ifgroup != -1 && r.suppress_ifgroup != del.suppress_ifgroup) return false;
  if (del.suppress_prefixlen != -1 && r.suppress_prefixlen != del.suppress_prefixlen) return false;
  // Mark and mask are tested separately. A del with mark 0 and mask 0xff therefore hits a rule
  // with 0x10/0xff, since the zero mark counts as unnamed.
  if (del.fwmask && r.fwmask != del.fwmask) return false;
  if (del.tun_id && r.tun_id != del.tun_id) return false;
  if (del.l3mdev && r.l3mdev != del.l3mdev) return false;
  if (del.ip_proto && r.ip_proto != del.ip_proto) return false;
  if (del.sport_lo && del.sport_hi && (r.sport_lo != del.sport_lo || r.sport_hi != del.sport_hi)) return false;
  if (del.dport_lo && del.dport_hi && (r.dport_lo != del.dport_lo || r.dport_hi != del.dport_hi)) return false;
  // The prefix length decides whether the address counts at all, so an address in del with length
  // 0 is ignored.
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
  // The words are route type names whose numbers are the same as the rule actions. Actions without
  // such a word, goto and nop among them, give an empty list, which callers must treat as "cannot
  // be named" and not as a delete without options.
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
    // The address is already in network byte order, as inet_ntop expects, so it is not swapped.
    in.s_addr = a;
    inet_ntop(AF_INET, &in, buf, sizeof(buf));
    return strprintf("%s/%u", buf, len);
  };
  std::vector<std::string> args;
  if (r.invert) args.push_back("not");
  // Written even when it is 0, as fib_rule_delete_hits compares the priority in every case.
  args.insert(args.end(), {"priority", strprintf("%u", (unsigned)r.priority)});
  if (r.src_len) args.insert(args.end(), {"from", addr(r.src, r.src_len)});
  if (r.dst_len) args.insert(args.end(), {"to", addr(r.dst, r.dst_len)});
  if (r.tos) args.insert(args.end(), {"tos", strprintf("0x%02x", (unsigned)r.tos)});
  // Either one being set is enough: mark 0 with mask 0xff is a real selector and comes out as
  // "0x0/0xff".
  if (r.fwmark || r.fwmask)
    args.insert(args.end(), {"fwmark", strprintf("0x%x/0x%x", (unsigned)r.fwmark, (unsigned)r.fwmask)});
  // The source realm is in the upper half: 0x00020005 becomes "2/5".
  if (r.realms)
    args.insert(args.end(), {"realms", strprintf("%u/%u", (unsigned)(r.realms >> 16), (unsigned)(r.realms & 0xffff))});
  if (r.table) args.insert(args.end(), {"table", strprintf("%u", (unsigned)r.table)});
  if (r.suppress_prefixlen != -1)
    args.insert(args.end(), {"suppress_prefixlength", strprintf("%d", (int)r.suppress_prefixlen)});
  if (!r.iif.empty()) args.insert(args.end(), {"iif", r.iif});
  if (!r.oif.empty()) args.insert(args.end(), {"oif", r.oif});
  args.insert(args.end(), {"type", type});
  if (r.ip_proto) args.insert(args.end(), {"ipproto", strprintf("%u", (unsigned)r.ip_proto)});
  // A single port is written as a range with equal ends, 53 as "53-53", so one format serves both
  // forms.
  if (r.sport_lo || r.sport_hi)
    args.insert(args.end(), {"sport", strprintf("%u-%u", (unsigned)r.sport_lo, (unsigned)r.sport_hi)});
  if (r.dport_lo || r.dport_hi)
    args.insert(args.end(), {"dport", strprintf("%u-%u", (unsigned)r.dport_lo, (unsigned)r.dport_hi)});
  return args;
}

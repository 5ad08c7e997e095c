// Policy routing rules (IPv4) read from the kernel, and ip(8)'s names of tables, realms and protocols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The rules as the kernel holds them, read with an rtnetlink dump (no program
// runs). The kernel deletes the first rule holding every attribute a delete names, with an unnamed
// or zero attribute matching anything and the inversion never compared; these calls let a caller
// find one exact rule and check that a delete naming all of it takes that rule and no other.
struct fib_rule {
  uint32_t priority = 0;
  bool invert = false;     // "not"
  uint8_t action = 0;      // 1 lookup a table, 2 goto, 3 nop, 6 blackhole, 7 unreachable, 8 prohibit
  uint32_t table = 0;
  uint8_t src_len = 0, dst_len = 0;
  uint32_t src = 0, dst = 0;  // network byte order; 0 when the length is 0
  uint8_t tos = 0;
  std::string iif, oif;
  uint32_t fwmark = 0, fwmask = 0;
  uint32_t realms = 0;  // from << 16 | to
  int32_t suppress_prefixlen = -1, suppress_ifgroup = -1;
  uint32_t goto_target = 0;
  uint64_t tun_id = 0;  // as the kernel sends it (big-endian)
  uint8_t l3mdev = 0, protocol = 0, ip_proto = 0;
  uint16_t sport_lo = 0, sport_hi = 0, dport_lo = 0, dport_hi = 0;
  // A port mask other than the one the kernel gives a single port (all bits) by itself; 0 for none.
  uint16_t sport_mask = 0, dport_mask = 0;
  bool uid_range = false;
  uint32_t uid_lo = 0, uid_hi = 0;
  // The rule carries an attribute not known here (a newer kernel's selector): it equals no rule
  // built by this code.
  bool unknown_attr = false;
};

// One RTM_NEWRULE message (its netlink header included, len bytes) into out; false when it is not
// a whole IPv4 rule message.
bool parse_fib_rule(const void *msg, size_t len, fib_rule &out);
// The kernel's IPv4 rules in the order it walks them. -1 with errno when the dump fails.
int fib_rule_list(std::vector<fib_rule> &out);
// Every attribute equal (the inversion too); the priority only when with_priority.
bool fib_rule_equal(const fib_rule &a, const fib_rule &b, bool with_priority);
// Whether the kernel would take r for a delete naming every attribute of del that it can name,
// its priority included (the kernel's own comparison: zero means unnamed, no inversion).
bool fib_rule_delete_hits(const fib_rule &del, const fib_rule &r);
// The rule as "ip rule" options naming all its attributes (numbers, no names), priority first:
// what a delete of exactly this rule names. Empty when a part of it cannot be named that way.
std::vector<std::string> fib_rule_args(const fib_rule &r);

// Ids of routing tables, realms and IP protocols as ip(8) reads their names: the built-in names,
// then /etc/iproute2/<file> (rt_tables, rt_realms), else a decimal or 0x number up to max.
// false when the name is unknown.
bool rt_table_id(std::string_view name, uint32_t &id);
// A number as ip(8) reads most of them: decimal, 0x hexadecimal or leading-0 octal, up to max.
bool ip_number(std::string_view v, unsigned long max, uint32_t &out);
bool rt_realm_id(std::string_view name, uint32_t &id);
bool ip_proto_id(std::string_view name, uint32_t &id);

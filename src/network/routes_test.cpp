// The argument vectors built from static_route and pbr_rule entries.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "network/internal.h"
#include "platform/net.h"
#include "platform/rules.h"

namespace {

using args = std::vector<std::string>;

TEST(StaticRouteArgs, EntriesToVectors) {
  struct {
    const char *entry;
    args want;
  } cases[] = {
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:any", {"ip", "route", "add", "to", "10.0.0.0/8", "via", "192.168.1.2"}},
      {"0.0.0.0:0.0.0.0:192.168.1.254:0:any", {"ip", "route", "add", "to", "0.0.0.0/0", "via", "192.168.1.254"}},
      // host bits of the destination masked off
      {"10.1.2.3:255.255.0.0:0.0.0.0:3:br0", {"ip", "route", "add", "to", "10.1.0.0/16", "dev", "br0", "metric", "3"}},
      {"10.0.0.0:255.0.0.0:0.0.0.0:0:br0:n:1F:192.168.1.1:link:100:1400:1360",
       {"ip", "route", "add", "to", "10.0.0.0/8", "dev", "br0", "src", "192.168.1.1", "scope", "link", "table",
        "100", "mtu", "1400", "advmss", "1360"}},
      // a flag without its field adds nothing
      {"10.0.0.0:255.0.0.0:0.0.0.0:0:br0:n:4", {"ip", "route", "add", "to", "10.0.0.0/8", "dev", "br0"}},
      // missing required fields
      {"10.0.0.0:255.0.0.0:0.0.0.0:0", {}},
      {"10.0.0.0", {}},
      // values not of their kind
      {"10.0.0.0:255.0.0.0:1.2.3.4;reboot:0:any", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:0:br0 x", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:1e3:any", {}},
      {"10.0.0.0:255.0.255.0:1.2.3.4:0:any", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:0:averyveryverylongname", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:0:any:n:4:::100$(x)", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:0:any:n:zz", {}},
  };
  for (auto &c : cases) EXPECT_EQ(static_route_args(c.entry), c.want) << c.entry;
}

TEST(PbrRuleArgs, EntriesToOptions) {
  struct {
    const char *entry;
    args want;
  } cases[] = {
      {"82:192.168.2.0/24::::::100", {"from", "192.168.2.0/24", "table", "100"}},
      {"1", {"not"}},
      {"0", {}},
      {"", {}},
      // every option, in the order the rule is written
      {"FFFE:10.0.0.0/8:10.1.0.0/16:100:0x10:0x1/0xff:5:main:8:eth0:10.2.0.1:unicast:tcp:1000-2000:80:eth1",
       {"from", "10.0.0.0/8", "to", "10.1.0.0/16", "priority", "100", "tos", "0x10", "fwmark", "0x1/0xff",
        "realms", "5", "table", "main", "suppress_prefixlength", "8", "iif", "eth0", "oif", "eth1", "nat",
        "10.2.0.1", "type", "unicast", "ipproto", "tcp", "sport", "1000-2000", "dport", "80"}},
      {"82:1.2.3.0/24;reboot::::::100", {}},
      {"80:::::::main table", {}},
      {"200:::::::::averyveryverylongname", {}},
      {"g2:1.2.3.0/24", {}},
  };
  for (auto &c : cases) EXPECT_EQ(pbr_rule_args(c.entry), c.want) << c.entry;
}

// The kernel's answer to a rule dump for
//   ip rule add not from 10.6.0.0/16 to 10.9.0.0/16 iif lo oif eth9 fwmark 0x1/0xff tos 0x10
//     realms 1/2 table 1000 priority 100 ipproto tcp sport 1000-2000 dport 80 suppress_prefixlength 8
// as a little-endian host got it (the kernel adds a port mask for the single port).
const char captured_rule[] =
    "980000002000020001000000a920000002101010fc0000010200000008000f00e803000008000e000800000005001500"
    "00000000070003006c6f0000090011006574683900000000080006006400000008000a000100000008001000ff000000"
    "08001700e803d007080018005000500006001d00ffff00000500160006000000080001000a090000080002000a060000"
    "08000b0002000100";

void swap_at(std::vector<unsigned char> &m, size_t off, size_t width) {
  for (size_t i = 0; i < width / 2; i++) std::swap(m[off + i], m[off + width - 1 - i]);
}

// The captured bytes in this host's byte order: netlink headers and numbers are host order,
// addresses network order.
std::vector<unsigned char> captured_message() {
  std::vector<unsigned char> m;
  for (size_t i = 0; captured_rule[i]; i += 2) {
    char hex[3] = {captured_rule[i], captured_rule[i + 1], 0};
    m.push_back((unsigned char)strtoul(hex, nullptr, 16));
  }
  if constexpr (std::endian::native == std::endian::big) {
    swap_at(m, 0, 4);
    swap_at(m, 4, 2);
    swap_at(m, 6, 2);
    swap_at(m, 8, 4);
    swap_at(m, 12, 4);
    swap_at(m, 24, 4);  // the rule header's flags
    for (size_t off = 28; off + 4 <= m.size();) {
      size_t len = m[off] | m[off + 1] << 8, type = m[off + 2] | m[off + 3] << 8;
      swap_at(m, off, 2);
      swap_at(m, off + 2, 2);
      switch (type) {
        case 4: case 6: case 10: case 11: case 13: case 14: case 15: case 16: swap_at(m, off + 4, 4); break;
        case 23: case 24: swap_at(m, off + 4, 2); swap_at(m, off + 6, 2); break;
        case 28: case 29: swap_at(m, off + 4, 2); break;
        default: break;
      }
      off += (len + 3) & ~size_t(3);
    }
  }
  return m;
}

uint32_t addr(const char *a) {
  struct in_addr in;
  inet_pton(AF_INET, a, &in);
  return in.s_addr;
}

fib_rule captured_expected() {
  fib_rule r;
  r.priority = 100;
  r.invert = true;
  r.action = 1;
  r.table = 1000;
  r.src_len = r.dst_len = 16;
  r.src = addr("10.6.0.0");
  r.dst = addr("10.9.0.0");
  r.tos = 0x10;
  r.iif = "lo";
  r.oif = "eth9";
  r.fwmark = 1;
  r.fwmask = 0xff;
  r.realms = 1 << 16 | 2;
  r.suppress_prefixlen = 8;
  r.ip_proto = 6;
  r.sport_lo = 1000;
  r.sport_hi = 2000;
  r.dport_lo = r.dport_hi = 80;
  return r;
}

std::string show(const fib_rule &r) {
  std::string s;
  for (const std::string &a : fib_rule_args(r)) s += a + " ";
  return s + (r.unknown_attr ? "(unknown attribute)" : "");
}

TEST(FibRule, ParsesTheKernelsMessage) {
  std::vector<unsigned char> m = captured_message();
  fib_rule r;
  ASSERT_TRUE(parse_fib_rule(m.data(), m.size(), r));
  EXPECT_TRUE(fib_rule_equal(r, captured_expected(), true)) << show(r);
  EXPECT_EQ(r.iif, "lo");
  EXPECT_EQ(r.oif, "eth9");
  EXPECT_FALSE(r.unknown_attr);
  // The delete that names all of it, in numbers.
  EXPECT_EQ(fib_rule_args(r),
            (args{"not", "priority", "100", "from", "10.6.0.0/16", "to", "10.9.0.0/16", "tos", "0x10", "fwmark",
                  "0x1/0xff", "realms", "1/2", "table", "1000", "suppress_prefixlength", "8", "iif", "lo", "oif",
                  "eth9", "type", "unicast", "ipproto", "6", "sport", "1000-2000", "dport", "80-80"}));

  // The entry that adds this rule stands for exactly it.
  fib_rule key;
  bool with_priority = false;
  args opts = pbr_rule_args("F3FF:10.6.0.0/16:10.9.0.0/16:100:10:0x1/0xff:1/2:1000:8:lo:::6:1000-2000:80:eth9");
  ASSERT_TRUE(pbr_rule_key(opts, key, with_priority));
  EXPECT_TRUE(with_priority);
  EXPECT_TRUE(fib_rule_equal(key, r, true)) << show(key) << "\n" << show(r);
}

TEST(FibRule, RefusesBrokenMessagesAndKnowsUnknownAttributes) {
  std::vector<unsigned char> m = captured_message();
  fib_rule r;
  // Cut short: within the header, within an attribute.
  EXPECT_FALSE(parse_fib_rule(m.data(), 20, r));
  EXPECT_FALSE(parse_fib_rule(m.data(), m.size() - 2, r));
  // An attribute longer than the message.
  std::vector<unsigned char> bad = m;
  uint16_t big = 0x200;
  memcpy(&bad[28], &big, 2);
  EXPECT_FALSE(parse_fib_rule(bad.data(), bad.size(), r));
  // Not IPv4.
  bad = m;
  bad[16] = AF_INET6;
  EXPECT_FALSE(parse_fib_rule(bad.data(), bad.size(), r));
  // An attribute of a newer kernel: the rule is none of ours.
  bad = m;
  uint16_t na[2] = {8, 25};
  uint32_t val = 0;
  bad.insert(bad.end(), (unsigned char *)na, (unsigned char *)na + 4);
  bad.insert(bad.end(), (unsigned char *)&val, (unsigned char *)&val + 4);
  uint32_t len = (uint32_t)bad.size();
  memcpy(&bad[0], &len, 4);
  ASSERT_TRUE(parse_fib_rule(bad.data(), bad.size(), r));
  EXPECT_TRUE(r.unknown_attr);
  EXPECT_FALSE(fib_rule_equal(r, captured_expected(), true));
  EXPECT_TRUE(fib_rule_args(r).empty());
}

TEST(FibRule, EntriesStandForTheRuleIpAdds) {
  auto rule = [](auto set) {
    fib_rule r;
    r.action = 1;
    r.table = 254;
    set(r);
    return r;
  };
  struct {
    const char *entry;
    bool ok, with_priority;
    fib_rule want;
  } cases[] = {
      {"82:192.168.2.0/24::::::100", true, false, rule([](fib_rule &r) {
         r.src = addr("192.168.2.0"), r.src_len = 24, r.table = 100;
       })},
      // no table: ip puts a lookup into main
      {"4::10.1.2.3", true, false, rule([](fib_rule &r) { r.dst = addr("10.1.2.3"), r.dst_len = 32; })},
      {"3:all", true, false, rule([](fib_rule &r) { r.invert = true; })},
      {"8:::0", true, true, rule([](fib_rule &r) { r.priority = 0; })},
      // TOS is hexadecimal to ip(8)
      {"10::::12", true, false, rule([](fib_rule &r) { r.tos = 0x12; })},
      {"10::::0x1c", true, false, rule([](fib_rule &r) { r.tos = 0x1c; })},
      // a mark alone is compared whole; a zero mark alone is no selector
      {"20:::::7", true, false, rule([](fib_rule &r) { r.fwmark = 7, r.fwmask = 0xffffffff; })},
      {"20:::::0", true, false, rule([](fib_rule &) {})},
      {"20:::::0/0xff", true, false, rule([](fib_rule &r) { r.fwmask = 0xff; })},
      {"40::::::5", true, false, rule([](fib_rule &r) { r.realms = 5; })},
      {"80:::::::local", true, false, rule([](fib_rule &r) { r.table = 255; })},
      {"80:::::::70000", true, false, rule([](fib_rule &r) { r.table = 70000; })},
      {"880:::::::100::::blackhole", true, false, rule([](fib_rule &r) { r.action = 6, r.table = 100; })},
      {"800:::::::::::prohibit", true, false, rule([](fib_rule &r) { r.action = 8, r.table = 0; })},
      {"400::::::::::1.2.3.4", true, false, rule([](fib_rule &r) { r.action = 10; })},
      {"6000:::::::::::::80:0-10", true, false, rule([](fib_rule &r) { r.sport_lo = r.sport_hi = 80; })},
      // the kernel picks an empty table for a lookup without one: no rule to find
      {"800:::::::::::unicast", false, false, {}},
      {"80:::::::0", false, false, {}},
      {"80:::::::no-such-table", false, false, {}},
      {"10::::100", false, false, {}},
  };
  for (auto &c : cases) {
    fib_rule key;
    bool with_priority = !c.with_priority;
    args opts = pbr_rule_args(c.entry);
    ASSERT_FALSE(opts.empty()) << c.entry;
    EXPECT_EQ(pbr_rule_key(opts, key, with_priority), c.ok) << c.entry;
    if (!c.ok) continue;
    EXPECT_EQ(with_priority, c.with_priority) << c.entry;
    EXPECT_TRUE(fib_rule_equal(key, c.want, true)) << c.entry << ": " << show(key);
  }
}

// A delete takes the first rule holding what it names: unnamed (zero) attributes and the inversion
// match anything.
TEST(FibRule, WhatADeleteReaches) {
  fib_rule del;
  del.action = 1;
  del.table = 100;
  del.priority = 200;
  del.src = addr("10.6.0.0");
  del.src_len = 16;
  struct {
    const char *what;
    void (*change)(fib_rule &);
    bool hits;
  } cases[] = {
      {"itself", [](fib_rule &) {}, true},
      {"its inverted twin", [](fib_rule &r) { r.invert = true; }, true},
      {"one with an input interface more", [](fib_rule &r) { r.iif = "eth0"; }, true},
      {"one with a mark more", [](fib_rule &r) { r.fwmark = 1, r.fwmask = 0xffffffff; }, true},
      {"one with a destination more", [](fib_rule &r) { r.dst = addr("10.0.0.0"), r.dst_len = 8; }, true},
      {"another priority", [](fib_rule &r) { r.priority = 201; }, false},
      {"another table", [](fib_rule &r) { r.table = 101; }, false},
      {"another source length", [](fib_rule &r) { r.src_len = 24; }, false},
      {"another type", [](fib_rule &r) { r.action = 6; }, false},
  };
  for (auto &c : cases) {
    fib_rule r = del;
    c.change(r);
    EXPECT_EQ(fib_rule_delete_hits(del, r), c.hits) << c.what;
  }
}

}  // namespace

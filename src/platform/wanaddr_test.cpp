// Address arithmetic, the broadcast helper, service marks and the IPv6 prefix host.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/net6.h"
#include "platform/nfmark.h"
#include "platform/wanaddr.h"

namespace {

std::string dotted(struct in_addr a) {
  char t[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, t, sizeof(t));
  return t;
}

// Takes the accepted rows there and back: the text is split into address and mask, network and
// broadcast are derived, and the text is rebuilt. The /0 row covers the prefix for which a plain
// shift would be undefined.
TEST(InetHelpers, CidrNetworkBroadcastAndBack) {
  struct {
    const char *text;
    int result;
    const char *net, *bcast, *mask, *cidr;
  } cases[] = {
      {"10.1.2.3/8", 0, "10.0.0.0", "10.255.255.255", "255.0.0.0", "10.1.2.3/8"},
      {"192.168.1.10/24", 0, "192.168.1.0", "192.168.1.255", "255.255.255.0", "192.168.1.10/24"},
      {"0.0.0.0/0", 0, "0.0.0.0", "255.255.255.255", "0.0.0.0", "0.0.0.0/0"},
      {"203.0.113.7/32", 0, "203.0.113.7", "203.0.113.7", "255.255.255.255", "203.0.113.7/32"},
      {"10.1.2.3/33", -22}, {"10.1.2.3", -22}, {"10.1.2/8", -22}, {"10.1.2.3/", -22},
      {"10.1.2.3/8x", -22}, {"10.1.2.3/-1", -22}, {"", -22}, {"1234567890123456789/8", -22},
  };
  for (auto &c : cases) {
    struct in_addr a, m;
    ASSERT_EQ(inet_cidr_to_addr(c.text, &a, &m), c.result) << c.text;
    // The refused rows give no expected texts, so those pointers are null and must not be
    // compared.
    if (c.result) continue;
    EXPECT_EQ(dotted(inet_netaddr_of(a, m)), c.net) << c.text;
    EXPECT_EQ(dotted(inet_bcastaddr_of(inet_netaddr_of(a, m), m)), c.bcast) << c.text;
    EXPECT_EQ(dotted(m), c.mask) << c.text;
    char buf[24];
    ASSERT_NE(inet_addr_to_cidr(a, m, buf), nullptr) << c.text;
    EXPECT_STREQ(buf, c.cidr);
  }
  // Null outputs are fine here because a null text is refused before anything is written.
  EXPECT_EQ(inet_cidr_to_addr(nullptr, nullptr, nullptr), -22);
  struct in_addr a, holey;
  inet_pton(AF_INET, "10.0.0.1", &a);
  inet_pton(AF_INET, "255.0.255.0", &holey);
  char buf[24];
  EXPECT_EQ(inet_addr_to_cidr(a, holey, buf), nullptr);
  EXPECT_STREQ(buf, "");
}

// The refused rows expect "", since the helper empties the buffer rather than leave the old
// address in it.
TEST(InetHelpers, BroadcastInPlace) {
  struct {
    const char *addr, *mask, *want;
    bool ok;
  } cases[] = {
      {"192.168.1.10", "255.255.255.0", "192.168.1.255", true},
      {"10.9.8.7", "255.255.0.0", "10.9.255.255", true},
      {"10.9.8.7", "255.0.255.0", "", false},
      {"10.9.8", "255.255.0.0", "", false},
      {"10.9.8.7", "", "", false},
  };
  for (auto &c : cases) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%s", c.addr);
    EXPECT_EQ(get_broadcast(buf, sizeof(buf), c.mask), c.ok) << c.addr << " " << c.mask;
    EXPECT_STREQ(buf, c.want);
  }
}

// QOS has the low 12 bits, HOTSPOT the next 4 and FORWARD the 4 above: FORWARD 15 is 15 << 16,
// 0xf0000. A value too large for its field (0x1000, 16), and a service name in lower case, give
// "".
TEST(ServiceMarks, EachServiceInItsOwnField) {
  struct {
    const char *service;
    unsigned long mark;
    const char *want;
  } cases[] = {
      {"QOS", 10, "0xa/0xfff"},         {"QOS", 0xfff, "0xfff/0xfff"}, {"QOS", 0x1000, ""},
      {"HOTSPOT", 1, "0x1000/0xf000"},  {"HOTSPOT", 16, ""},           {"FORWARD", 1, "0x10000/0xf0000"},
      {"FORWARD", 15, "0xf0000/0xf0000"}, {"forward", 1, ""},          {"", 1, ""},
  };
  for (auto &c : cases) {
    char buf[32];
    get_NFServiceMark(buf, sizeof(buf), c.service, c.mark);
    EXPECT_STREQ(buf, c.want) << c.service << " " << c.mark;
  }
}

// The host part is replaced, not kept, so an address ending in ffff also becomes ::1. A text with
// a prefix length, and an IPv4 address, give "".
TEST(Ipv6Text, PrefixHostAndShortForm) {
  struct {
    std::string (*text)(const char *);
    const char *in, *want;
  } cases[] = {
      {ipv6_prefix_host1, "2001:db8:1:2::", "2001:db8:1:2::1"},
      {ipv6_prefix_host1, "2001:db8:1:2:0:0:0:ffff", "2001:db8:1:2::1"},
      {ipv6_prefix_host1, "", ""},
      {ipv6_prefix_host1, "2001:db8::/64", ""},
      {ipv6_normalise, "2001:0db8:0000::0001", "2001:db8::1"},
      {ipv6_normalise, "10.0.0.1", ""},
  };
  for (auto &c : cases) EXPECT_EQ(c.text(c.in), c.want) << c.in;
}

}  // namespace

// The stub resolver's readers: the resolver file, the hosts file, the names tried and the replies.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "platform/resolver.h"

namespace {

// Checks the resolver's parsers on literal texts and on DNS messages built byte by byte, without a
// network or the system's files. Replies are made by taking the real query for a.example, patching
// its header and appending answer records, so the question always matches unless a test asks for
// another name. The records depend on fixed offsets in that query: changing the name or the header
// layout breaks their pointers.
std::string text(in_addr a) {
  char b[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, b, sizeof(b));
}

TEST(ResolverConf, ReadAsTheCLibraryReadsIt) {
  resolver_conf c = parse_resolver_conf(
      "# comment\n; another\nnameserver 192.0.2.1\nnameserver  2001:db8::1\nnameserver bogus\n"
      "nameserver 192.0.2.2\nnameserver 192.0.2.3\nsearch a.example b.example\n"
      "options ndots:2 timeout:1 attempts:9 rotate\n");
  ASSERT_EQ(c.servers.size(), 3u);  // the C library's limit
  EXPECT_EQ(text(c.servers[0].addr), "192.0.2.1");
  EXPECT_EQ(c.servers[1].family, AF_INET6);
  EXPECT_EQ(text(c.servers[2].addr), "192.0.2.2");
  EXPECT_EQ(c.search, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(c.ndots, 2);
  EXPECT_EQ(c.timeout_s, 1);
  // The text says 9, which is clamped, and the unknown "rotate" is ignored.
  EXPECT_EQ(c.attempts, 5);

  resolver_conf empty = parse_resolver_conf("search x.example\ndomain only.example\n");
  ASSERT_EQ(empty.servers.size(), 1u);
  EXPECT_EQ(text(empty.servers[0].addr), "127.0.0.1");
  // The later domain line replaces the search list instead of adding to it.
  EXPECT_EQ(empty.search, std::vector<std::string>{"only.example"});
  EXPECT_EQ(empty.timeout_s, 5);
  EXPECT_EQ(empty.attempts, 2);
}

TEST(ResolverConf, NamesTriedInOrder) {
  resolver_conf c = parse_resolver_conf("search lan.example\n");
  // With ndots at 1, "vpn" has too few dots and goes under the search domain first; "vpn.isp" has
  // enough and is tried as it is first.
  EXPECT_EQ(resolver_candidates("vpn", c), (std::vector<std::string>{"vpn.lan.example", "vpn"}));
  EXPECT_EQ(resolver_candidates("vpn.isp", c), (std::vector<std::string>{"vpn.isp", "vpn.isp.lan.example"}));
  EXPECT_EQ(resolver_candidates("vpn.", c), std::vector<std::string>{"vpn"});
}

TEST(HostsFile, FirstIpv4LineOfTheNameOrAnAlias) {
  const char hosts[] = "::1 vpn.example\n# 10.0.0.1 vpn.example\n10.0.0.2 gw  VPN.example # here\n10.0.0.3 vpn.example\n";
  ASSERT_TRUE(hosts_lookup(hosts, "vpn.example"));
  EXPECT_EQ(text(*hosts_lookup(hosts, "vpn.example")), "10.0.0.2");
  EXPECT_FALSE(hosts_lookup(hosts, "here"));
  EXPECT_FALSE(hosts_lookup(hosts, "vpn"));
}

// A reply to dns_query_a("a.example", 0x1234) with these answer records appended.
std::string reply(int rcode, int answers, const std::string &records) {
  std::string m = dns_query_a("a.example", 0x1234);
  // 0x81 is the response bit plus the recursion bit the query already had. The low four bits of
  // the next byte carry rcode, and byte 7 is the low half of the answer count.
  m[2] = char(0x81);
  m[3] = char(0x80 | rcode);
  m[7] = char(answers);
  return m + records;
}

dns_answer parse(const std::string &m, const char *name = "a.example") {
  return dns_parse_reply(reinterpret_cast<const unsigned char *>(m.data()), m.size(), name, 0x1234);
}

// Offset 12 holds the question's name: a pointer to it is "\xc0\x0c".
const std::string kA = std::string("\xc0\x0c\0\x01\0\x01\0\0\0\x3c\0\x04\x0a\0\0\x07", 16);
// The alias is the label "b" followed by a pointer to offset 14, where "example" starts inside the
// question's name, so it reads b.example.
const std::string kCname = std::string("\xc0\x0c\0\x05\0\x01\0\0\0\x3c\0\x04", 12) + std::string("\x01" "b\xc0\x0e", 4);
// The owner is spelled the same way as the alias, so it matches only once the CNAME has moved the
// target.
const std::string kAofB = std::string("\x01" "b\xc0\x0e\0\x01\0\x01\0\0\0\x3c\0\x04\x0a\0\0\x08", 18);

TEST(DnsReply, AnswersAndWhatIsNoAnswer) {
  std::string q = dns_query_a("a.example", 0x1234);
  // 27 bytes: 12 of header, 11 of name and 4 of type and class. Answer records therefore start at
  // offset 27.
  EXPECT_EQ(q, std::string("\x12\x34\x01\x00\0\x01\0\0\0\0\0\0\x01" "a\x07" "example\0\0\x01\0\x01", 27));
  EXPECT_EQ(dns_query_a("a..example", 1), "");
  // 64 characters are one more than a label may have.
  EXPECT_EQ(dns_query_a(std::string(64, 'x') + ".example", 1), "");

  dns_answer a = parse(reply(0, 1, kA));
  EXPECT_EQ(a.kind, dns_answer::address);
  EXPECT_EQ(text(a.addr), "10.0.0.7");
  EXPECT_EQ(parse(reply(0, 1, kA), "A.EXAMPLE").kind, dns_answer::address);
  // An alias and the address of its target ("b.example").
  a = parse(reply(0, 2, kCname + kAofB));
  EXPECT_EQ(a.kind, dns_answer::address);
  EXPECT_EQ(text(a.addr), "10.0.0.8");
  // The address of a name that is not in the chain answers nothing.
  EXPECT_EQ(parse(reply(0, 1, kAofB)).kind, dns_answer::no_address);
  EXPECT_EQ(parse(reply(3, 0, "")).kind, dns_answer::no_such_name);
  EXPECT_EQ(parse(reply(2, 0, "")).kind, dns_answer::server_failed);
  EXPECT_EQ(parse(reply(0, 0, "")).kind, dns_answer::no_address);
}

TEST(DnsReply, RefusesWhatDoesNotHoldTogether) {
  std::string other_id = reply(0, 1, kA);
  // The id becomes 0x1235.
  other_id[1] = 0x35;
  std::string not_reply = reply(0, 1, kA);
  not_reply[2] = 0x01;
  // The record's owner (at offset 27) points at itself.
  std::string loop = reply(0, 1, std::string("\xc0\x1b\0\x01\0\x01\0\0\0\x3c\0\x04\x0a\0\0\x07", 16));
  std::string cut = reply(0, 1, kA);
  // The record still announces four bytes of address, but two are left.
  cut.resize(cut.size() - 2);
  for (const std::string &m : {other_id, not_reply, cut, loop}) EXPECT_EQ(parse(m).kind, dns_answer::not_a_reply);
  EXPECT_EQ(parse(reply(0, 1, kA), "b.example").kind, dns_answer::not_a_reply);
  // The whole message is 61 bytes and its first record ends at 43, so these lengths cut it in the
  // header, in the question and inside that record.
  for (size_t n = 0; n < 40; n++) {
    std::string m = reply(0, 2, kCname + kAofB).substr(0, n);
    parse(m);  // never past the end (the sanitizer build checks)
  }
}

}  // namespace

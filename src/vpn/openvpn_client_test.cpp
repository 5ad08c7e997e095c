// The client's policy rules, configuration and scripts from the settings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "openvpn_settings.h"
#include "platform/nvram.h"
#include "temp_store.h"
#include "text_lines.h"
#include "vpn/internal.h"

namespace {

using words = std::vector<std::string>;
using settings = std::map<std::string, std::string>;
using text_lines::has_line;

// Each row gives one policy line and the words openvpn_policy_rule must return for it. An empty
// list means the line is refused as a whole: a bare address gains "from", while a /33 prefix, a
// keyword without its value or a shell character yields nothing.
TEST(OpenvpnPolicyRule, LinesAsRules) {
  struct {
    const char *line;
    words rule;
  } cases[] = {
      {"192.168.1.10", {"from", "192.168.1.10"}},
      {"192.168.1.0/24", {"from", "192.168.1.0/24"}},
      {"192.168.1.0/33", {}},
      {"192.168.1.0/", {}},
      {"192.168.1.256", {}},
      {"192.168.1", {}},
      {"iif br1", {"iif", "br1"}},
      {"# a comment", {}},
      {"10.0.0.5 # the printer", {"from", "10.0.0.5"}},
      {"10.0.0.5\r", {"from", "10.0.0.5"}},
      {"", {}},
      {"   ", {}},  // never "from all": that would take every host into the tunnel
      {"iif br1;reboot", {}},
      {"iif br1 ; reboot", {}},
      {"iif $(reboot)", {}},
      {"from 10.0.0.0/8 to 1.2.3.4", {"from", "10.0.0.0/8", "to", "1.2.3.4"}},
      {"iif br0 dport 443", {"iif", "br0", "dport", "443"}},
      {"to 8.8.8.8", {"to", "8.8.8.8"}},
      {"10.0.0.5 10.0.0.6", {}},
      {"iif", {}},
      {"iif br1 lookup 254", {}},
  };
  // The quotes around the failing input make the blank and space-only rows visible in the message.
  for (const auto &c : cases) EXPECT_EQ(openvpn_policy_rule(c.line), c.rule) << "'" << c.line << "'";
}

// Built at namespace scope, before any test runs and before a TempStore exists. The tests share
// it, so it is const and each one layers its own changes on top.
const settings base = openvpn_client_base(
    {{"openvpncl_ca", "CA"}, {"openvpncl_client", "CRT"}, {"openvpncl_key", "KEY"}, {"openvpncl_tlsauth", "TA"}});

// Writes the base settings first and the extra ones second, so a key present in both ends with the
// test's value. Needs a live TempStore in the caller.
void set_all(const settings &extra) {
  for (auto &[k, v] : base) nvram_set(k.c_str(), v.c_str());
  for (auto &[k, v] : extra) nvram_set(k.c_str(), v.c_str());
}

// Each row changes a few settings and names lines the client's configuration must hold and must
// not hold. An empty extra map tests the base settings alone.
TEST(OpenvpnClientConf, Cases) {
  struct {
    const char *what;
    settings extra;
    words present, absent;
  } cases[] = {
      {"factory",
       {},
       {"ca /tmp/openvpncl/ca.crt", "client", "nobind", "dev tun1", "proto udp4", "remote 192.0.2.2 1194",
        "tls-crypt /tmp/openvpncl/ta.key", "fast-io", "route-up /tmp/openvpncl/route-up.sh",
        "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305"},
       {"redirect-private def1", "tls-cipher", "tls-client"}},
      {"static key: no client or TLS lines",
       {{"openvpncl_tls_btn", "2"}, {"openvpncl_static", "S"}, {"openvpncl_certtype", "1"}, {"openvpncl_upauth", "1"}},
       {"secret /tmp/openvpncl/static.key"},
       {"client", "tls-client", "tls-crypt /tmp/openvpncl/ta.key", "ca /tmp/openvpncl/ca.crt", "remote-cert-tls server",
        "auth-user-pass /tmp/openvpncl/credentials"}},
      {"tls-auth takes direction 1", {{"openvpncl_tls_btn", "0"}}, {"tls-auth /tmp/openvpncl/ta.key 1"}, {}},
      {"only the listed sources through the tunnel",
       {{"openvpncl_route", "10.0.0.5"}, {"openvpncl_spbr", "1"}},
       {"redirect-private def1", "pull-filter ignore \"redirect-gateway\""},
       {}},
      {"a bad server leaves no remote line",
       {{"openvpncl_remoteip", "vpn.example.net\nup /bin/sh"}},
       {},
       {"up /bin/sh", "remote vpn.example.net 1194"}},
      {"a bad port leaves no remote line",
       {{"openvpncl_remoteport", "1194 --up /bin/sh"}},
       {},
       {"remote 192.0.2.2 1194 --up /bin/sh"}},
      {"a server by name", {{"openvpncl_remoteip", "vpn.example.net"}}, {"remote vpn.example.net 1194"}, {}},
      {"more servers",
       {{"openvpncl_multirem", "1"},
        {"openvpncl_remoteip2", "192.0.2.3"},
        {"openvpncl_remoteport2", "443"},
        {"openvpncl_remoteip3", "192.0.2.4"}},
       {"server-poll-timeout 20", "remote 192.0.2.3 443"},
       {"remote 192.0.2.4 "}},
      {"a cipher outside the data ciphers is added",
       {{"openvpncl_cipher", "AES-256-CBC"}},
       {"cipher AES-256-CBC", "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305:AES-256-CBC"},
       {}},
  };
  for (const auto &c : cases) {
    // Declared inside the loop, so each row has its own store and the settings of one row do not
    // carry into the next.
    TempStore store;
    set_all(c.extra);
    std::string conf = openvpn_client_conf();
    for (const std::string &l : c.present) EXPECT_TRUE(has_line(conf, l)) << c.what << ": " << l << "\n" << conf;
    for (const std::string &l : c.absent) EXPECT_FALSE(has_line(conf, l)) << c.what << ": " << l << "\n" << conf;
    // Holds for every row: no line may start with an "up" directive, which would run a command.
    // The added newline lets the search match the first line too, and "route-up" does not match
    // because its "up" does not follow a newline.
    EXPECT_EQ(("\n" + conf).find("\nup "), std::string::npos) << c.what;
  }
}

// A source list alone is not enough to bring in table 10: with openvpncl_spbr at 0 neither script
// may mention it, although openvpncl_route is filled.
TEST(OpenvpnClientScripts, NoPolicyRoutingNoTable) {
  TempStore store;
  set_all({{"openvpncl_route", "10.0.0.5"}, {"openvpncl_spbr", "0"}});
  EXPECT_EQ(openvpn_client_route_up().find("table 10"), std::string::npos);
  EXPECT_EQ(openvpn_client_route_down().find("table 10"), std::string::npos);
}

// The prohibit default has to be in table 10 before the tunnel's routes are flushed. With the
// table empty, even briefly, lookups would fall through to the next rule and listed hosts could
// leave outside the tunnel.
TEST(OpenvpnClientScripts, KillSwitchRouteIsNeverFlushed) {
  TempStore store;
  set_all({{"openvpncl_route", "10.0.0.5\niif br1"},
           {"openvpncl_spbr", "1"},
           {"openvpncl_killswitch", "1"},
           {"openvpncl_splitdns", "1"}});
  std::string up = openvpn_client_route_up();
  size_t prohibit = up.find("ip route replace prohibit default table 10");
  // An assertion that stops the test, since the position is compared on the next line and npos
  // would mean nothing there.
  ASSERT_NE(prohibit, std::string::npos) << up;
  EXPECT_LT(prohibit, up.find("ip route flush table 10 type unicast")) << up;
  // The newline in the search text tells a bare flush, which would also drop the prohibit route,
  // from the permitted one that ends in "type unicast".
  EXPECT_EQ(up.find("ip route flush table 10\n"), std::string::npos) << up;
  // Split DNS of the listed sources, their values literal.
  EXPECT_NE(up.find("iptables -t nat -I PREROUTING -p udp -s 10.0.0.5 --dport 53 -j DNAT --to $dns"), std::string::npos)
      << up;
  // The second listed source is an interface, so "iif br1" has to become "-i br1" where the
  // address became "-s".
  EXPECT_NE(up.find("iptables -t nat -I PREROUTING -p tcp -i br1 --dport 53 -j DNAT --to $dns"), std::string::npos)
      << up;
  // dash runs these: no bash tests.
  EXPECT_EQ(up.find("[["), std::string::npos) << up;
  EXPECT_EQ(openvpn_client_route_down().find("[["), std::string::npos);
}

// Four lines go in and three rules come out: "from" turns into -s, "iif" into -i, and "dport 443"
// into a TCP port match. The line with ";reboot" is dropped whole instead of being cut down to
// br2.
TEST(OpenvpnClientScripts, WanEscapeChainFromCheckedLines) {
  TempStore store;
  set_all({{"openvpncl_route", "10.0.0.5\niif br1\niif br2;reboot\ndport 443"},
           {"openvpncl_spbr", "2"},
           {"openvpncl_killswitch", "1"}});
  std::string up = openvpn_client_route_up();
  EXPECT_NE(up.find("iptables -A vpn-pbr -s 10.0.0.5 -j ACCEPT"), std::string::npos) << up;
  EXPECT_NE(up.find("iptables -A vpn-pbr -i br1 -j ACCEPT"), std::string::npos) << up;
  EXPECT_NE(up.find("iptables -A vpn-pbr -p tcp --dport 443 -j ACCEPT"), std::string::npos) << up;
  EXPECT_NE(up.find("iptables -I FORWARD -o ixp1 -j vpn-pbr"), std::string::npos) << up;
  // Searches the whole script, so the refused line may not survive even inside a comment or a
  // quoted string.
  EXPECT_EQ(up.find("reboot"), std::string::npos) << up;
  EXPECT_EQ(up.find("policy_ips"), std::string::npos) << up;
}

}  // namespace

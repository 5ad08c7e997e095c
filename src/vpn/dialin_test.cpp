// The dial-in servers' files as text, built from NVRAM cases: the device's pppd lines, the lines
// each setting gives, and settings that would add a line or an option.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/nvram.h"
#include "temp_store.h"
#include "text_lines.h"
#include "vpn/internal.h"

namespace {

using text_lines::has_line;
using text_lines::lines_of;

using settings = std::map<std::string, std::string>;

// Counts the lines of t that begin with prefix. The match is on text, not on words: "mtu" counts
// "mtu 1450" and would count a longer word too, so a trailing space, as in "mppe ", limits the
// match to that word. A line shorter than the prefix compares unequal, and an empty prefix would
// count every line.
int count_prefix(const std::string &t, const std::string &prefix) {
  int n = 0;
  for (const std::string &l : lines_of(t))
    if (l.compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

// One row of the table in LinesBySetting. The rows are brace lists filled in by position, so a
// field moved or inserted here shifts the meaning of every row.
struct Case {
  const char *what;
  // Written to NVRAM before build runs. A key given twice in a row would keep its first value
  // only, as the map drops the second.
  settings nv;
  // A plain function pointer without parameters, so a builder that takes a dialect or an address
  // needs a wrapper that fixes it.
  std::string (*build)();
  std::vector<std::string> want;   // whole lines
  std::vector<std::string> never;  // line prefixes
};

// The device and stock wrappers put the same settings through both dialects. With pptpd_forcemppe
// at 1 the device text has "mppe required,stateless,no40,no56", the stock text "require-mppe-128".
std::string pptp_device() { return pptpd_options_text(pppd_dialect::device); }
std::string pptp_stock() { return pptpd_options_text(pppd_dialect::stock); }
std::string pptp_conf() { return pptpd_conf_text(); }
std::string pptp_radius() { return pptpd_radiusclient_text(); }
std::string pppoe_device() { return pppoe_server_options_text(pppd_dialect::device); }
// Stock differs by leaving lines out: with lzs and mppc both set to 1, neither these words nor
// their "no" forms may appear.
std::string pppoe_stock() { return pppoe_server_options_text(pppd_dialect::stock); }
std::string pppoe_secrets() { return pppoe_chap_secrets_text(); }
std::string pppoe_radius() { return pppoe_radiusclient_text(); }
std::string pppoe_servers() { return pppoe_radius_servers_text(); }
std::string pppoe_up() { return pppoe_ip_up_text(); }
std::string pppoe_down() { return pppoe_ip_down_text(); }
// The address must match the --to-destination in the ip-up row of the table.
std::string pptp_up() { return pptpd_ip_up_text("192.168.1.255"); }

TEST(DialinFiles, LinesBySetting) {
  // Prefixes that a newline inside a PPPoE setting could turn into lines of their own. The last
  // one carries a path because the file rightly has an ip-up-script line, for
  // /tmp/pppoeserver/ip-up.sh, which it does not match.
  const std::vector<std::string> injected = {"ppp ", "plugin", "connect", "pty", "init", "ip-up-script /tmp/x"};
  const Case cases[] = {
      {"pptpd device, MPPE forced", {{"pptpd_forcemppe", "1"}, {"pptpd_mtu", "1450"}, {"pptpd_mru", "1400"}},
       pptp_device,
       {"mppe required,stateless,no40,no56", "mppc", "ms-ignore-domain", "chap-secrets /tmp/pptpd/chap-secrets",
        "mtu 1450", "mru 1400", "logfd 2", "lcp-echo-adaptive"},
       {"ms-wins", "plugin", "+ipv6"}},
      {"pptpd device, MPPE offered", {}, pptp_device, {"mppe stateless", "mppc"}, {"mtu", "mru"}},
      {"pptpd stock", {{"pptpd_forcemppe", "1"}}, pptp_stock, {"require-mppe-128"},
       {"mppe ", "mppc", "ms-ignore-domain", "chap-secrets"}},
      {"pptpd WINS and DNS through dnsmasq",
       {{"wan_wins", "10.9.9.9"}, {"pptpd_wins2", "10.8.8.8"}, {"dnsmasq_enable", "1"}, {"lan_ipaddr", "192.168.1.1"},
        {"wan_dns", "1.1.1.1 8.8.8.8"}, {"pptpd_dns1", "9.9.9.9"}, {"ipv6_enable", "1"}},
       pptp_device, {"ms-wins 10.9.9.9", "ms-wins 10.8.8.8", "ms-dns 192.168.1.1", "ms-dns 9.9.9.9", "+ipv6"},
       {"ms-dns 1.1.1.1", "ms-dns 8.8.8.8"}},
      {"pptpd upstream DNS without dnsmasq", {{"wan_wins", "0.0.0.0"}, {"wan_dns", "1.1.1.1 8.8.8.8"}}, pptp_device,
       {"ms-dns 1.1.1.1", "ms-dns 8.8.8.8"}, {"ms-wins"}},
      {"pptpd with RADIUS", {{"pptpd_radius", "1"}}, pptp_device,
       {"plugin radius.so", "plugin radattr.so", "radius-config-file /tmp/pptpd/radius/radiusclient.conf"}, {}},
      {"pptpd hostile values",
       {{"pptpd_mtu", "1400\nppp /tmp/evil"}, {"pptpd_mru", "1400 plugin /tmp/x.so"}, {"pptpd_wins1", "1.2.3.4\ninit /x"},
        {"pptpd_dns1", "1.2.3.4 connect /bin/sh"}, {"lan_ipaddr", "1.2.3.4\npty /bin/sh"}, {"dnsmasq_enable", "1"}},
       pptp_device, {}, {"mtu", "mru", "ms-wins", "ms-dns", "ppp ", "plugin", "init", "connect", "pty"}},
      {"pptpd.conf",
       {{"pptpd_bcrelay", "1"}, {"lan_ifname", "br0"}, {"pptpd_conn", "5"}, {"pptpd_lip", "192.168.1.1"},
        {"pptpd_rip", "192.168.1.100-110,192.168.1.120"}},
       pptp_conf, {"bcrelay br0", "connections 5", "localip 192.168.1.1", "remoteip 192.168.1.100-110,192.168.1.120"}, {}},
      {"pptpd.conf hostile values",
       {{"pptpd_bcrelay", "1"}, {"lan_ifname", "br0\nppp /tmp/evil"}, {"pptpd_conn", "5\nppp /tmp/evil"},
        {"pptpd_lip", "192.168.1.1\nppp /tmp/evil"}, {"pptpd_rip", "192.168.1.100-99"}},
       pptp_conf, {}, {"bcrelay", "connections", "localip", "remoteip", "ppp"}},
      {"pptpd RADIUS without ports", {{"pptpd_radserver", "radius.example.net"}, {"pptpd_radpass", "s"}}, pptp_radius,
       {"authserver radius.example.net:radius", "servers /tmp/pptpd/radius/servers", "radius_retries 3"},
       {"acctserver"}},
      {"pptpd RADIUS with ports",
       {{"pptpd_radserver", "10.0.0.5"}, {"pptpd_radport", "1812"}, {"pptpd_acctport", "1813"}}, pptp_radius,
       {"authserver 10.0.0.5:1812", "acctserver 10.0.0.5:1813"}, {}},
      {"pptpd RADIUS hostile server", {{"pptpd_radserver", "x\nservers /tmp/mine"}}, pptp_radius, {},
       {"authserver", "servers"}},
      {"pptpd ip-up with RADIUS and the user's lines", {{"pptpd_radius", "1"}, {"pptpd_ipdown_script", "logger hi"}},
       pptp_up,
       {"startservice set_routes -f", "iptables -I INPUT -i $1 -j ACCEPT",
        "iptables -t nat -I PREROUTING -i $1 -p udp -m udp --sport 9 -j DNAT --to-destination 192.168.1.255",
        "logger hi", "\t tc qdisc add dev $1 handle ffff: ingress", "then\ttc qdisc del root dev $1"},
       {"echo $PPPD_PID"}},
      {"pppoe device, defaults", {{"pppoeserver_interface", "br0"}}, pppoe_device,
       {"nobsdcomp", "nodeflate", "nolzs", "nomppc", "nomppe", "require-mschap-v2", "netmask 255.255.255.255",
        "ip-up-script /tmp/pppoeserver/ip-up.sh", "proxyarp", "ktune"},
       {"defaultroute", "noktune", "mtu", "idle"}},
      {"pppoe device, every switch",
       {{"pppoeserver_bsdcomp", "1"}, {"pppoeserver_deflate", "1"}, {"pppoeserver_lzs", "1"}, {"pppoeserver_mppc", "1"},
        {"pppoeserver_encryption", "1"}, {"pppoeserver_mtu", "1492"}, {"pppoeserver_mru", "1492"},
        {"pppoeserver_lcpechoint", "10"}, {"pppoeserver_lcpechofail", "5"}, {"pppoeserver_idle", "600"},
        {"pppoeserver_interface", "eth2"}, {"wan_wins", "10.1.1.1"}, {"wan_dns", "1.1.1.1"}},
       pppoe_device,
       {"bsdcomp 12", "deflate 12", "lzs", "mppc", "require-mppe-128", "mtu 1492", "mru 1492", "lcp-echo-interval 10",
        "lcp-echo-failure 5", "idle 600", "noktune", "ms-wins 10.1.1.1", "ms-dns 1.1.1.1"},
       {"proxyarp", "defaultroute"}},
      {"pppoe stock", {{"pppoeserver_lzs", "1"}, {"pppoeserver_mppc", "1"}}, pppoe_stock, {"nomppe"},
       {"lzs", "nolzs", "mppc", "nomppc"}},
      {"pppoe hostile values",
       {{"pppoeserver_mtu", "1492\nplugin /tmp/x.so"}, {"pppoeserver_idle", "1 connect /bin/sh"},
        {"pppoeserver_lcpechoint", "-1"}, {"wan_wins", "1.1.1.1\npty /bin/sh"}},
       pppoe_device, {}, injected},
      {"pppoe local users",
       {{"pppoeserver_chaps",
         "joe:pw:0.0.0.0:on ann:pw2:10.0.0.7:on off:pw:10.0.0.8:off short:pw:on bad:pw:10.0.0:on"}},
       pppoe_secrets, {"\"joe\" * \"pw\" *", "\"ann\" * \"pw2\" 10.0.0.7"}, {"\"off\"", "\"short\"", "\"bad\""}},
      {"pppoe passwords pppd must read as one word", {{"pppoeserver_chaps", "joe:p#a\"s\\s:0.0.0.0:on"}},
       pppoe_secrets, {"\"joe\" * \"p#a\\\"s\\\\s\" *"}, {}},
      {"pppoe RADIUS, no backup",
       {{"pppoeserver_authserverip", "10.0.0.5"}, {"pppoeserver_authserverport", "1812"},
        {"pppoeserver_acctserverport", "1813"}, {"pppoeserver_authserverip_backup", "0.0.0.0"}},
       pppoe_radius,
       {"auth_order\tradius", "default_realm", "login_local\t/bin/login", "authserver 10.0.0.5:1812",
        "acctserver 10.0.0.5:1813"},
       {}},
      {"pppoe RADIUS with a backup",
       {{"pppoeserver_authserverip", "10.0.0.5"}, {"pppoeserver_authserverport", "1812"},
        {"pppoeserver_acctserverport", "1813"}, {"pppoeserver_authserverip_backup", "10.0.0.6"},
        {"pppoeserver_authserverport_backup", "1645"}, {"pppoeserver_acctserverport_backup", "1646"}},
       pppoe_radius, {"authserver 10.0.0.5:1812, 10.0.0.6:1645", "acctserver 10.0.0.5:1813, 10.0.0.6:1646"}, {}},
      {"pppoe RADIUS servers, no backup",
       {{"pppoeserver_authserverip", "10.0.0.5"}, {"pppoeserver_sharedkey", "k1"},
        {"pppoeserver_authserverip_backup", "0.0.0.0"}, {"pppoeserver_sharedkey_backup", "k2"}},
       pppoe_servers, {"10.0.0.5 k1"}, {"0.0.0.0"}},
      {"pppoe session rules, WAN by DHCP", {{"wan_proto", "dhcp"}, {"filter", "on"}}, pppoe_up,
       {"iptables -I INPUT -i $1 -j ACCEPT", "rc addpppoeconnected main \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\""},
       {"iptables -I FORWARD"}},
  };
  for (const Case &c : cases) {
    // Made anew for each row, before its settings. The second row sets nothing and bars "mtu",
    // which the 1450 of the first row would break if it carried over.
    TempStore store;
    // The map yields keys in sorted order, not in the order a row lists them, so no row can rely
    // on the order of writing.
    for (auto &[k, v] : c.nv) nvram_set(k.c_str(), v.c_str());
    std::string t = c.build();
    // Neither the order of the lines nor repeats are checked. A failed EXPECT does not end the
    // test, so one run reports every failing row, with its name and the whole text.
    for (const std::string &w : c.want) EXPECT_TRUE(has_line(t, w)) << c.what << ": " << w << "\n" << t;
    for (const std::string &n : c.never) EXPECT_EQ(count_prefix(t, n), 0) << c.what << ": " << n << "\n" << t;
  }
}

// Every PPP uplink is a way in from the internet: per-session rules then, never ppp+ ones.
TEST(DialinFiles, PppWansGetSessionRules) {
  for (const char *proto : {"pppoe", "pptp", "pppoe_dual", "l2tp", "3g", "dhcp", "static"}) {
    TempStore store;
    nvram_set("wan_proto", proto);
    // The expected value comes by exclusion: a protocol added to the list counts as PPP unless it
    // is named here too. The std::string makes this compare text, not pointers.
    bool ppp = std::string(proto) != "dhcp" && std::string(proto) != "static";
    EXPECT_EQ(dialin_wan_is_ppp(), ppp) << proto;
    // Compared with ppp instead of just expected, so dhcp and static also prove that the rule is
    // absent.
    EXPECT_EQ(has_line(pppoe_up(), "iptables -I FORWARD -o $1 -j ACCEPT"), ppp) << proto;
    // The down script must delete what a session added, under the same condition, or rules would
    // pile up with each session.
    EXPECT_EQ(has_line(pppoe_down(), "iptables -D FORWARD -i $1 -j ACCEPT"), ppp) << proto;
  }
}

// The three upstream servers must give way to a single router line. That line plus pptpd_dns1 and
// pptpd_dns2 makes 3; a router line for each upstream server would make 5.
TEST(DialinFiles, DnsmasqGivesOneRouterDnsLine) {
  TempStore store;
  nvram_set("dnsmasq_enable", "1");
  nvram_set("lan_ipaddr", "192.168.1.1");
  nvram_set("wan_dns", "1.1.1.1 8.8.8.8 9.9.9.9");
  nvram_set("pptpd_dns1", "10.0.0.53");
  nvram_set("pptpd_dns2", "10.0.0.54");
  EXPECT_EQ(count_prefix(pptp_device(), "ms-dns "), 3);
  // The count alone does not tell which three lines were written, so the router's own is looked
  // for by its text.
  EXPECT_TRUE(has_line(pptp_device(), "ms-dns 192.168.1.1"));
}

TEST(DialinFiles, PeerNames) {
  // The last name is UTF-8. Its bytes above 0x7f are negative where char is signed, so a control
  // character test on plain char would wrongly refuse it.
  for (const char *good : {"joe", "bob@example.net", "x-1_2", "\xc3\xa9t\xc3\xa9"}) EXPECT_TRUE(dialin_peer_name_ok(good));
  // The byte 0x7f is a control character that lies above the printable ones, so a test for values
  // below the space alone would let it through.
  for (const char *bad : {"", "mallory $(reboot)", "a\tb", "a\nb", "x\x7f", "a b"})
    EXPECT_FALSE(dialin_peer_name_ok(bad)) << bad;
  // One character over the limit of 64.
  EXPECT_FALSE(dialin_peer_name_ok(std::string(65, 'a')));
}

}  // namespace

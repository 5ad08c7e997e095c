// The IPv6 filter generator in-process: settings in a temporary store, the WAN interface given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "firewall/fw_fixture.h"
#include "firewall/ruleset.h"
#include "platform/nvram.h"
#include "temp_store.h"
#include "text_lines.h"

namespace {

using text_lines::has_line;
using text_lines::lines_of;

// Goes by the "br" prefix alone, so of the four interfaces build6 lists, br0 and br1 count as
// bridges while ixp0 and ixp1 do not.
bool is_br(const char *ifname) { return std::string(ifname).rfind("br", 0) == 0; }

using fw_fixture::settings;

// A gateway, LAN br0, WAN ixp1, a second own bridge br1 and a bridged port ixp0.
const settings base = {{"lan_ifname", "br0"},  {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"},
                       {"wan_ifname", "ixp1"}, {"wan_proto", "static"},       {"wk_mode", "gateway"},
                       {"filter", "on"},       {"ipv6_enable", "1"},          {"sshd_port", "22"}};

// Runs the generator in the order it needs: settings, facts, fw_prepare, fw_ipv6. The settings go
// to nvram, so the caller has to hold a TempStore while this runs. A key in extra is written after
// base and replaces it, as {"lan_ifname", ""} does for the case without a LAN. The wan argument
// sets only the interface fact; the wan_ifname setting stays ixp1 unless extra changes it.
fw_gen build6(const settings &extra, const std::string &wan = "ixp1") {
  fw_fixture::set_all(base, extra);
  fw_gen g = fw_fixture::gateway("ixp0 ixp1 br0 br1", wan);
  // Has to be set before fw_prepare: the fixture's own answer is that nothing is a bridge, which
  // would hold for br1 too.
  g.facts.is_bridge = is_br;
  fw_prepare(g);
  fw_ipv6(g);
  return g;
}

// Compares whole lines and gives the position of the first match, counted from 0, or -1 when there
// is none. The Order test relies on -1 being lower than a real position.
int index_of(const std::string &text, const std::string &line) {
  auto l = lines_of(text);
  auto it = std::find(l.begin(), l.end(), line);
  return it == l.end() ? -1 : static_cast<int>(it - l.begin());
}

// Keeps the commands in the order they were asked for. Other effects, such as the module load on a
// mobile WAN, are left out, and the result no longer tells run from run_silent.
std::vector<std::vector<std::string>> commands(const fw_gen &g) {
  std::vector<std::vector<std::string>> out;
  for (auto &e : g.effects)
    if (e.kind == fw_effect::run || e.kind == fw_effect::run_silent) out.push_back(e.args);
  return out;
}

// Each case builds one rule set and checks which rows are there and which are not. Where a row
// stands is not checked here; the Order test does that.
TEST(Ipv6Filter, Rows) {
  struct {
    // Printed when a check fails, since the cases share the same few checks in the loop below.
    const char *why;
    settings s;
    // The WAN interface as a fact, apart from the wan_ifname setting. Empty stands for a router
    // without one, where rows that name the WAN must vanish instead of being written with an empty
    // name.
    std::string wan;
    // The unwanted rows include the forms a slip would produce: an empty interface name, an echo
    // accept without its limit, a port setting copied in unparsed.
    std::vector<std::string> want, unwanted;
  } cases[] = {
      {"plain",
       {},
       "ixp1",
       {":INPUT DROP [0:0]", ":FORWARD DROP [0:0]", "-A INPUT -i ixp1 -s fc00::/7 -j DROP", "-A INPUT -i br0 -j ACCEPT",
        "-A INPUT ! -i ixp1 -s fe80::/10 -j ACCEPT", "-A FORWARD -m conntrack --ctstate NEW -i br1 -j ACCEPT",
        "-A INPUT -i br1 -j ACCEPT", "-A INPUT -p ipv6-icmp --icmpv6-type 128 -j ACCEPT -m limit --limit 30/minute",
        "-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type 128 -j ACCEPT",
        "-A INPUT -j REJECT --reject-with icmp6-adm-prohibited"},
       // link-local from every interface, echo requests beyond the limit, a bridged port
       {"-A INPUT -s fe80::/10 -j ACCEPT", "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 128 -j ACCEPT",
        "-A INPUT -i ixp0 -j ACCEPT", ":logdrop - [0:0]"}},
      {"remote management",
       {{"remote_management", "1"}, {"http_wanport", "8080"}, {"http_lanport", "8000"}, {"remote_mgt_ssh", "1"},
        {"sshd_enable", "1"}, {"sshd_wanport", "22"}, {"sshd_port", "2222"}, {"remote_mgt_telnet", "1"},
        {"telnetd_enable", "1"}, {"telnet_wanport", "23"}},
       "ixp1",
       {"-A INPUT -i ixp1 -p tcp --dport 8000 -j ACCEPT", "-A INPUT -i ixp1 -p tcp --dport 2222 -j ACCEPT",
        "-A INPUT -i ixp1 -p tcp --dport 23 -j ACCEPT"},
       {}},
      {"an SSH port that is not one",
       {{"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "22"}, {"sshd_port", "22 -j ACCEPT; reboot"}},
       "ixp1",
       {},
       {"-A INPUT -i ixp1 -p tcp --dport 22 -j ACCEPT"}},
      {"SSH port 0", {{"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "22"}, {"sshd_port", "0"}},
       "ixp1", {}, {"-A INPUT -i ixp1 -p tcp --dport 0 -j ACCEPT"}},
      {"no WAN interface",
       {{"remote_management", "1"}, {"http_wanport", "8080"}},
       "",
       {"-A INPUT -i br0 -j ACCEPT"},
       {"-A INPUT -i  -s fc00::/7 -j DROP", "-A INPUT ! -i  -s fe80::/10 -j ACCEPT", "-A INPUT -s fe80::/10 -j ACCEPT",
        "-A INPUT -i  -p tcp --dport 80 -j ACCEPT"}},
      {"no LAN interface", {{"lan_ifname", ""}}, "ixp1", {}, {"-A INPUT -i  -j ACCEPT"}},
      {"packet filter off",
       {{"filter", "off"}},
       "ixp1",
       {"-I INPUT -j ACCEPT", "-I FORWARD -j ACCEPT", ":INPUT DROP [0:0]"},
       {"-A INPUT -j REJECT --reject-with icmp6-adm-prohibited"}},
      {"WAN disabled", {{"wan_proto", "disabled"}}, "br0", {"-I INPUT -j ACCEPT"}, {}},
      {"logging",
       {{"log_enable", "1"}, {"log_level", "2"}, {"log_rejected", "1"}},
       "ixp1",
       {":logdrop - [0:0]", "-A INPUT -j logreject", "-A FORWARD -j logreject", "-A INPUT -i br0 -j logaccept",
        "-A logreject -j LOG --log-prefix \"WEBDROP \" --log-tcp-sequence --log-tcp-options --log-ip-options",
        "-A logreject -p tcp -j REJECT --reject-with icmp6-adm-prohibited"},
       {"-A INPUT -j REJECT --reject-with icmp6-adm-prohibited"}},
      {"OpenVPN server",
       {{"openvpn_enable", "1"}, {"openvpn_v6netmask", "64"}, {"openvpn_proto", "udp6"}, {"openvpn_port", "1194"},
        {"openvpn_tuntap", "tun"}},
       "ixp1",
       {"-I INPUT -p udp --dport 1194 -i ixp1 -j ACCEPT", "-I INPUT -i tun2 -j ACCEPT", "-I FORWARD -i tun2 -j ACCEPT"},
       {}},
      {"OpenVPN port that is not one",
       {{"openvpn_enable", "1"}, {"openvpn_v6netmask", "64"}, {"openvpn_proto", "tcp-server"},
        {"openvpn_port", "1194 -j ACCEPT"}},
       "ixp1",
       {},
       {"-I INPUT -p tcp --dport 1194 -j ACCEPT -i ixp1 -j ACCEPT"}},
  };
  for (auto &c : cases) {
    // A new store for each case: set_all writes keys but removes none, so in a shared store a
    // setting such as filter=off would carry over into later cases.
    TempStore store;
    fw_gen g = build6(c.s, c.wan);
    for (auto &w : c.want) EXPECT_TRUE(has_line(g.out, w)) << c.why << ": " << w << "\n" << g.out;
    for (auto &w : c.unwanted) EXPECT_FALSE(has_line(g.out, w)) << c.why << ": " << w;
    // Two spaces after -i are what "-i %s -j" becomes with an empty name, so this finds a row in
    // whichever chain that was written without an interface.
    EXPECT_EQ(g.out.find("-i  "), std::string::npos) << c.why;
    EXPECT_EQ(g.out.find("-o  "), std::string::npos) << c.why;
  }
}

// The listed rows must come in this order, with other rows allowed between them. Order decides the
// outcome because a packet is settled by the first accept, drop or reject it matches: the closing
// reject placed earlier would cut off the rows after it.
TEST(Ipv6Filter, Order) {
  TempStore store;
  // The INVALID row in the list is written only when this setting is 1.
  fw_gen g = build6({{"filter_invalid", "1"}});
  // Every chain starts by dropping type-0 routing headers; the WAN's unique-local sources are
  // dropped before anything is accepted from the LAN side; the closing reject is last in INPUT.
  std::vector<std::string> order = {
      "-A INPUT -m rt --rt-type 0 -j DROP",
      "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT",
      "-A INPUT -m conntrack --ctstate INVALID -j DROP",
      "-A INPUT -i lo -j ACCEPT",
      "-A INPUT -i ixp1 -s fc00::/7 -j DROP",
      "-A INPUT -p udp --sport 547 --dport 546 -m conntrack --ctstate NEW -j ACCEPT",
      "-A INPUT -i br0 -j ACCEPT",
      "-A INPUT ! -i ixp1 -s fe80::/10 -j ACCEPT",
      "-A INPUT -d ff00::/8 -j ACCEPT",
      "-A INPUT -p ipv6-icmp --icmpv6-type 128 -j ACCEPT -m limit --limit 30/minute",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 129 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 135 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 143 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 153 -m hl --hl-eq 1 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 147 -j ACCEPT",
      "-A INPUT -j REJECT --reject-with icmp6-adm-prohibited",
      "COMMIT",
  };
  // Starts below the first position, so a row at 0 would still pass.
  int last = -1;
  for (auto &l : order) {
    int at = index_of(g.out, l);
    // Also catches a missing row: index_of then gives -1, which is never greater than last.
    EXPECT_GT(at, last) << l << "\n" << g.out;
    last = at;
  }
  // The restore text is one table, opened by its name and closed by COMMIT, so rows added later by
  // openvpn_rules or schedule_rules must still land between the two.
  EXPECT_EQ(lines_of(g.out).front(), "*filter");
  EXPECT_EQ(lines_of(g.out).back(), "COMMIT");
}

// Compares the complete command list, so an additional command or a changed order fails as well.
// The delete in front of each mangle rule keeps a second run from stacking a duplicate.
TEST(Ipv6Filter, CommandsBesideTheTable) {
  struct {
    settings s;
    // One inner vector is one command with its arguments, exactly as handed over and without a
    // shell line in between.
    std::vector<std::vector<std::string>> want;
  } cases[] = {
      {{},
       {{"ip6tables", "-t", "mangle", "-D", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j",
         "TCPMSS", "--clamp-mss-to-pmtu"},
        {"ip6tables", "-t", "mangle", "-A", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j",
         "TCPMSS", "--clamp-mss-to-pmtu"}}},
      {{{"wan_proto", "3g"}, {"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "198.51.100.7"}},
       {{"ip6tables", "-t", "mangle", "-D", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j",
         "TCPMSS", "--clamp-mss-to-pmtu"},
        {"ip6tables", "-t", "mangle", "-A", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j",
         "TCPMSS", "--clamp-mss-to-pmtu"},
        {"ip6tables", "-t", "mangle", "-D", "POSTROUTING", "-o", "ixp1", "-j", "HL", "--hl-set", "65"},
        {"ip6tables", "-t", "mangle", "-I", "POSTROUTING", "-o", "ixp1", "-j", "HL", "--hl-set", "65"},
        {"iptables", "-I", "INPUT", "-p", "41", "-j", "ACCEPT"},
        {"iptables", "-I", "INPUT", "-p", "icmp", "-s", "198.51.100.7", "-j", "ACCEPT"}}},
      // a tunnel end that is not an address is left out
      {{{"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "1.2.3.4 -j ACCEPT"}},
       {{"ip6tables", "-t", "mangle", "-D", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j",
         "TCPMSS", "--clamp-mss-to-pmtu"},
        {"ip6tables", "-t", "mangle", "-A", "FORWARD", "-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,RST", "SYN", "-j",
         "TCPMSS", "--clamp-mss-to-pmtu"},
        {"iptables", "-I", "INPUT", "-p", "41", "-j", "ACCEPT"}}},
  };
  for (auto &c : cases) {
    TempStore store;
    fw_gen g = build6(c.s);
    EXPECT_EQ(commands(g), c.want);
  }
  // The stores of the loop are gone by now, so this check needs its own. No tunnel end is set
  // here: the forward row for ip6tun depends on ipv6_typ alone, unlike the ICMP accept above.
  TempStore store;
  EXPECT_TRUE(has_line(build6({{"ipv6_typ", "ipv6in4"}}).out, "-A FORWARD -o ip6tun -j ACCEPT"));
}

// The DNS side of a telemetry block is one setting for both families: the IPv6 pass, whose
// effects run after the IPv4 pass's, must leave it as the IPv4 pass set it.
TEST(Ipv6Filter, KeepsTheTelemetryDnsBlock) {
  // Written out here instead of through build6, because the IPv4 pass has to run before the IPv6
  // one.
  TempStore store;
  fw_fixture::set_all(base, {{"filter_rule6", "$STAT:2$$"},
                             {"filter_port_grp6", "windows-telemetry<&nbsp;>ubnt-telemetry<&nbsp;>"},
                             {"filter_services", "$NAME:017:windows-telemetry$PROT:002:l7$PORT:003:0:0<&nbsp;>"
                                                 "$NAME:014:ubnt-telemetry$PROT:002:l7$PORT:003:0:0"}});
  fw_gen g4 = fw_fixture::gateway("ixp0 ixp1 br0 br1");
  g4.facts.is_bridge = is_br;
  fw_prepare(g4);
  fw_build(g4);
  // Copies the prepared state, including what fw_build changed in it, then marks it as IPv6 and
  // empties text and effects so that g6 holds the second pass only.
  fw_gen g6 = g4;
  g6.ipv6 = true;
  g6.out.clear();
  g6.effects.clear();
  fw_ipv6(g6);
  // Joined in running order, IPv4 first, so the last write to a key in this list is the value that
  // remains.
  std::vector<fw_effect> effects = g4.effects;
  effects.insert(effects.end(), g6.effects.begin(), g6.effects.end());
  for (const char *key : {"dnsmasq_ms_telemetry", "dnsmasq_ubnt_telemetry"}) {
    // Stays empty if neither pass writes the key, which fails the check as surely as a wrong value
    // does.
    std::string last;
    for (const fw_effect &e : effects)
      if (e.kind == fw_effect::nvram_set && e.args[0] == key) last = e.args[1];
    EXPECT_EQ(last, "1") << key;
  }
  // The address tables are IPv4 networks: none of them in the IPv6 set.
  EXPECT_NE(g4.out.find("-A advgrp_6 -d "), std::string::npos);
  // filter_rule6 is restriction 6, whose rows go to advgrp_6. The line before proves that the IPv4
  // set does have address rows there, so their absence here means something.
  EXPECT_EQ(g6.out.find("-A advgrp_6 -d "), std::string::npos) << g6.out;
}

// The fallback text takes no settings, only the LAN name, so no store is needed. With an empty
// name the LAN row must be left out altogether.
TEST(Ipv6Filter, ClosedRuleSet) {
  std::string t = closed_ipv6_ruleset("br0");
  EXPECT_TRUE(has_line(t, ":INPUT DROP [0:0]"));
  EXPECT_TRUE(has_line(t, ":FORWARD DROP [0:0]"));
  EXPECT_TRUE(has_line(t, "-A INPUT -i br0 -j ACCEPT"));
  EXPECT_EQ(closed_ipv6_ruleset("").find("-i  "), std::string::npos);
}

}  // namespace

// The IPv6 filter in the sandbox: the rule set loaded by the real ip6tables-restore (legacy
// backend, as the board runs it) into the sandbox's kernel, and packets from a WAN peer and a LAN
// client.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gateway_board.h"
#include "kernel_view.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

// A loader in place of the real ip6tables-restore (the link to it removed first, so the real one
// stays as it is).
void ip6_loader(Sandbox &sb, const std::string &script) {
  ASSERT_EQ(sb.sh("rm -f /usr/local/sbin/ip6tables-restore").status, 0);
  sb.write_file("/usr/local/sbin/ip6tables-restore", script, 0755);
}

// A gateway: LAN bridge br0 over ixp0 with a client in namespace "lan", WAN ixp1 with the ISP in
// namespace "isp". Link-local addresses fe80::1 on the router's side of both links (fe80::10 the
// client, fe80::20 the ISP), global ones 2001:db8:1::1 (LAN) and 2001:db8::1 (WAN).
void router(Sandbox &sb) {
  legacy_iptables(sb, "iptables iptables-save iptables-restore ip6tables ip6tables-save ip6tables-restore");
  gateway_links(sb);
  RunResult r = sb.sh(
      "set -e; ip addr add fe80::1/64 dev br0 nodad; ip addr add 2001:db8:1::1/64 dev br0 nodad\n"
      "ip addr add fe80::1/64 dev ixp1 nodad; ip addr add 2001:db8::1/64 dev ixp1 nodad\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sb.in_ns("lan", "ip addr add fe80::10/64 dev eth0 nodad && ip addr add 2001:db8:1::10/64 dev eth0 nodad")
                .status,
            0);
  ASSERT_EQ(sb.in_ns("isp", "ip addr add fe80::20/64 dev eth0 nodad && ip addr add 2001:db8::20/64 dev eth0 nodad")
                .status,
            0);
  gateway_settings(sb, {{"ipv6_enable", "1"}});
}

// A TCP service of the router on port 8000, on every IPv6 address.
void serve(Sandbox &sb) {
  ASSERT_GT(sb.spawn("exec socat TCP6-LISTEN:8000,ipv6only=1,fork,reuseaddr SYSTEM:'echo hello'"), 0);
  ASSERT_TRUE(wait_until([&] { return sb.sh("ss -ltn | grep -q ':8000 '").status == 0; }));
}

// What the router's service says to a client in namespace ns at addr ("" when it cannot be reached).
std::string ask(Sandbox &sb, const std::string &ns, const std::string &addr, int wait = 30) {
  std::string w = std::to_string(wait);
  return trimmed(sb.in_ns(ns, "socat -T " + w + " - 'TCP6:[" + addr + "]:8000,connect-timeout=" + w + "' </dev/null").out);
}

// The rules of the filter table as ip6tables-save gives them.
std::vector<std::string> saved_rules(Sandbox &sb) {
  std::vector<std::string> out;
  std::string text = sb.sh("ip6tables-save -t filter | sed 's/\\[[0-9]*:[0-9]*\\]/[0:0]/'").out;
  for (const std::string &l : text_lines::lines_of(text))
    if (l.rfind("-A ", 0) == 0 || l.rfind(":", 0) == 0) out.push_back(l);
  return out;
}

// How many of n echo requests, each from a new ping, the address answers.
int answered(Sandbox &sb, const std::string &ns, const std::string &addr, int n) {
  std::string cmd = "ok=0; for i in $(seq " + std::to_string(n) + "); do ping -6 -c 1 -W 2 " + addr +
                    " >/dev/null 2>&1 && ok=$((ok+1)); done; echo $ok";
  return std::stoi(trimmed(sb.in_ns(ns, cmd).out));
}

TEST(Ipv6Firewall, RuleSetLoadsAsWritten) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.sh("ip link add br1 type bridge").status, 0);
  sb.nvram_set_all({{"log_enable", "1"}, {"log_level", "1"}, {"log_dropped", "1"}, {"filter_invalid", "1"},
                    {"remote_mgt_ssh", "1"}, {"sshd_enable", "1"}, {"sshd_wanport", "22"}, {"sshd_port", "2222"},
                    {"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "198.51.100.7"}, {"openvpn_enable", "1"},
                    {"openvpn_v6netmask", "64"}, {"openvpn_proto", "udp"}, {"openvpn_port", "1194"},
                    {"filter_rule1", "$STAT:1$NAME:tablet$$"}, {"filter_mac_grp1", "02:00:00:00:00:10"}});
  RunResult r = sb.rc({"firewall", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(sb.logged("did not load")) << testing::PrintToString(sb.syslog());
  std::vector<std::string> want = {
      ":INPUT DROP [0:0]",
      ":FORWARD DROP [0:0]",
      ":OUTPUT ACCEPT [0:0]",
      ":logaccept - [0:0]",
      ":logdrop - [0:0]",
      ":logreject - [0:0]",
      "-A INPUT -i ixp1 -p udp -m udp --dport 1194 -j ACCEPT",
      "-A INPUT -m rt --rt-type 0 -j logdrop",
      "-A INPUT -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT",
      "-A INPUT -m conntrack --ctstate INVALID -j logdrop",
      "-A INPUT -i ixp1 -p tcp -m tcp --dport 2222 -j ACCEPT",
      "-A INPUT -i lo -j ACCEPT",
      "-A INPUT -s ::1/128 ! -i lo -j logdrop",
      "-A INPUT -s fc00::/7 -i ixp1 -j logdrop",
      "-A INPUT -p udp -m udp --sport 547 --dport 546 -m conntrack --ctstate NEW -j ACCEPT",
      "-A INPUT -i br0 -j ACCEPT",
      "-A INPUT -s fe80::/10 ! -i ixp1 -j ACCEPT",
      "-A INPUT -d ff00::/8 -j ACCEPT",
      "-A INPUT -i br1 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 128 -m limit --limit 30/min -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 1 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 2 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 3 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 4 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 129 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 133 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 134 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 135 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 136 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 141 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 142 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 130 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 131 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 132 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 143 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 148 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 149 -m hl --hl-eq 255 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 151 -m hl --hl-eq 1 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 152 -m hl --hl-eq 1 -j ACCEPT",
      "-A INPUT -s fe80::/10 -p ipv6-icmp -m icmp6 --icmpv6-type 153 -m hl --hl-eq 1 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 144 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 145 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 146 -j ACCEPT",
      "-A INPUT -p ipv6-icmp -m icmp6 --icmpv6-type 147 -j ACCEPT",
      "-A INPUT -j logreject",
      "-A FORWARD -m rt --rt-type 0 -j logdrop",
      "-A FORWARD -j lan2wan",
      "-A FORWARD -s ::1/128 -j logdrop",
      "-A FORWARD -s fc00::/7 -i ixp1 -j logdrop",
      "-A FORWARD -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT",
      "-A FORWARD -i br0 -m conntrack --ctstate NEW -j ACCEPT",
      "-A FORWARD -i br1 -m conntrack --ctstate NEW -j ACCEPT",
      "-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type 1 -j ACCEPT",
      "-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type 2 -j ACCEPT",
      "-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type 3 -j ACCEPT",
      "-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type 4 -j ACCEPT",
      "-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type 128 -j ACCEPT",
      "-A FORWARD -p ipv6-icmp -m icmp6 --icmpv6-type 129 -j ACCEPT",
      "-A FORWARD -o ip6tun -j ACCEPT",
      "-A FORWARD -j logreject",
      "-A OUTPUT -m rt --rt-type 0 -j logdrop",
      "-A grp_1 -m mac --mac-source 02:00:00:00:00:10 -j logdrop",
      "-A lan2wan -j grp_1",
      "-A logaccept -j ACCEPT",
      "-A logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" --log-tcp-sequence --log-tcp-options "
      "--log-ip-options",
      "-A logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" --log-tcp-sequence --log-tcp-options "
      "--log-ip-options",
      "-A logdrop -j DROP",
      "-A logreject -p tcp -j REJECT --reject-with icmp6-adm-prohibited",
  };
  // The access restrictions' chains, as the IPv4 set has them (the tool lists them by name).
  std::set<std::string> chains = {":lan2wan - [0:0]"};
  for (int n = 1; n <= 20; n++) {
    chains.insert(":grp_" + std::to_string(n) + " - [0:0]");
    chains.insert(":advgrp_" + std::to_string(n) + " - [0:0]");
  }
  want.insert(want.begin() + 3, chains.begin(), chains.end());
  EXPECT_EQ(saved_rules(sb), want);
  // The mangle rule and the tunnel's IPv4 rules went in beside it, once each.
  EXPECT_EQ(q(sb, "ip6tables -t mangle -S FORWARD"),
            "-P FORWARD ACCEPT\n-A FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
  const char *tunnel = "iptables -S INPUT | grep -c -x -e '-A INPUT -p ipv6 -j ACCEPT' "
                       "-e '-A INPUT -s 198.51.100.7/32 -p icmp -j ACCEPT'";
  EXPECT_EQ(q(sb, tunnel), "2");
  // A second start loads the same rule set.
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(saved_rules(sb), want);
  EXPECT_EQ(q(sb, "ip6tables -t mangle -S FORWARD | wc -l"), "2");
  EXPECT_EQ(q(sb, tunnel), "2");
}

// A device blocked by its MAC address gets out over IPv6 no more than over IPv4, and the schedule's
// switch lets it out again on both.
TEST(Ipv6Firewall, AccessRestrictionByMacHoldsForIpv6) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.in_ns("lan", "ip -6 route add default via 2001:db8:1::1").status, 0);
  ASSERT_EQ(sb.in_ns("isp", "ip -6 route add 2001:db8:1::/64 via 2001:db8::1").status, 0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(answered(sb, "lan", "2001:db8::20", 1), 1);
  sb.nvram_set_all({{"filter_rule1", "$STAT:1$NAME:tablet$$"},
                    {"filter_mac_grp1", trimmed(sb.in_ns("lan", "cat /sys/class/net/eth0/address").out)}});
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(answered(sb, "lan", "2001:db8::20", 2), 0);
  EXPECT_EQ(answered(sb, "lan", "2001:db8:1::1", 1), 1);  // the router itself still answers
  ASSERT_EQ(sb.rc({"filter", "main", "del", "1"}).status, 0);
  EXPECT_EQ(answered(sb, "lan", "2001:db8::20", 1), 1);
  ASSERT_EQ(sb.rc({"filter", "main", "add", "1"}).status, 0);
  EXPECT_EQ(answered(sb, "lan", "2001:db8::20", 2), 0);
}

TEST(Ipv6Firewall, LinkLocalReachesTheRouterFromTheLanOnly) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  ASSERT_FALSE(sb.logged("did not load")) << testing::PrintToString(sb.syslog());
  serve(sb);
  EXPECT_EQ(ask(sb, "lan", "fe80::1%eth0"), "hello");
  // The WAN peer's link-local address opens nothing, while the link itself works: neighbour
  // discovery and echo get through.
  EXPECT_EQ(ask(sb, "isp", "fe80::1%eth0", 3), "");
  EXPECT_EQ(sb.in_ns("isp", "ping -6 -c 1 -W 5 fe80::1%eth0").status, 0);
  EXPECT_EQ(ask(sb, "isp", "2001:db8::1", 3), "");
  // The LAN side reaches it on its global address too.
  EXPECT_EQ(ask(sb, "lan", "2001:db8:1::1"), "hello");
}

TEST(Ipv6Firewall, EchoRequestsFromTheWanAreLimited) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  ASSERT_FALSE(sb.logged("did not load")) << testing::PrintToString(sb.syslog());
  // Five at once, then one every two seconds: a quick burst gets about five answers.
  int wan = answered(sb, "isp", "2001:db8::1", 20);
  EXPECT_GE(wan, 5);
  EXPECT_LE(wan, 8);
  // The LAN is not limited.
  EXPECT_EQ(answered(sb, "lan", "2001:db8:1::1", 20), 20);
}

TEST(Ipv6Firewall, FailedLoadLeavesTheFilterClosed) {
  Sandbox sb;
  router(sb);
  // Open at first: the packet filter off accepts everything.
  sb.nvram_set("filter", "off");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  serve(sb);
  ASSERT_EQ(ask(sb, "isp", "2001:db8::1"), "hello");
  // The generated set does not load, the closed one does.
  ip6_loader(sb,
             "#!/bin/sh\ncase \"$1\" in */.ipt6) exit 1 ;; esac\n"
             "exec /usr/sbin/xtables-legacy-multi ip6tables-restore \"$@\"\n");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("firewall: the IPv6 rule set did not load (status 1)"));
  EXPECT_EQ(ask(sb, "isp", "2001:db8::1", 3), "");
  EXPECT_EQ(ask(sb, "isp", "fe80::1%eth0", 3), "");
  EXPECT_EQ(ask(sb, "lan", "2001:db8:1::1"), "hello");
  std::vector<std::string> rules = saved_rules(sb);
  EXPECT_EQ(rules.front(), ":INPUT DROP [0:0]");
  EXPECT_EQ(rules[1], ":FORWARD DROP [0:0]");
  // No loader at all: the policies and the LAN's row by single commands.
  ip6_loader(sb, "#!/bin/sh\nexit 2\n");
  ASSERT_EQ(sb.sh("ip6tables -P INPUT ACCEPT && ip6tables -P FORWARD ACCEPT && ip6tables -F").status, 0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("firewall: the closed IPv6 rule set did not load either"));
  EXPECT_EQ(saved_rules(sb),
            (std::vector<std::string>{":INPUT DROP [0:0]", ":FORWARD DROP [0:0]", ":OUTPUT ACCEPT [0:0]",
                                      "-A INPUT -i lo -j ACCEPT", "-A INPUT -i br0 -j ACCEPT"}));
  EXPECT_EQ(ask(sb, "isp", "2001:db8::1", 3), "");
  EXPECT_EQ(ask(sb, "lan", "2001:db8:1::1"), "hello");
}

TEST(Ipv6Firewall, OffLeavesTheTablesAlone) {
  Sandbox sb;
  router(sb);
  sb.nvram_set("ipv6_enable", "0");
  ASSERT_EQ(sb.sh("ip6tables -A INPUT -s 2001:db8::99 -j DROP").status, 0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(saved_rules(sb), (std::vector<std::string>{":INPUT ACCEPT [0:0]", ":FORWARD ACCEPT [0:0]",
                                                       ":OUTPUT ACCEPT [0:0]", "-A INPUT -s 2001:db8::99/128 -j DROP"}));
  EXPECT_FALSE(sb.file_exists("/tmp/.ipt6"));
}

}  // namespace

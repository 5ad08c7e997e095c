// The firewall in the sandbox: the generated rule set loaded by the real iptables-restore (legacy
// backend, as the board runs it) into the sandbox's kernel, and packets between namespaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway_board.h"
#include "kernel_view.h"
#include "sandbox.h"

namespace {

// A gateway: LAN bridge br0 (192.168.1.1/24) over ixp0 with a client 192.168.1.10 in namespace
// "lan"; WAN ixp1 at 10.0.0.2/24 with the ISP's host 10.0.0.1 in namespace "isp", which has no
// route to the LAN.
void router(Sandbox &sb) {
  legacy_iptables(sb);
  gateway_links(sb);
  gateway_settings(sb, {{"br0_nat", "1"}, {"block_loopback", "0"}, {"block_wan", "1"}, {"http_wanport", "8080"},
                        {"sshd_port", "22"}});
}

// A TCP service in namespace ns on port that answers with the address it saw the client come from.
void serve(Sandbox &sb, const std::string &ns, int port) {
  ASSERT_GT(sb.spawn("exec ip netns exec " + ns + " socat TCP-LISTEN:" + std::to_string(port) +
                     ",fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"),
            0);
  // Ready once it listens.
  ASSERT_TRUE(wait_until([&] { return sb.in_ns(ns, "ss -ltn | grep -q ':" + std::to_string(port) + " '").status == 0; }));
}

// What the service at addr:port says to a client in namespace ns; "" when it cannot be reached
// within wait seconds (short where the test expects nothing, long where a slow machine must not
// make an answer look like a block).
std::string ask(Sandbox &sb, const std::string &ns, const std::string &addr, int port, int wait = 30) {
  std::string w = std::to_string(wait);
  return trimmed(sb.in_ns(ns, "socat -T " + w + " - TCP:" + addr + ":" + std::to_string(port) +
                                  ",connect-timeout=" + w + " </dev/null")
                     .out);
}

int rule_count(const std::string &text) {
  int n = 0;
  size_t at = 0;
  while ((at = text.find('\n', at)) != std::string::npos) {
    at++;
    if (text.compare(at, 3, "-A ") == 0 || text.compare(at, 3, "-I ") == 0) n++;
  }
  return n;
}

TEST(Firewall, GeneratedRulesLoadAsWritten) {
  Sandbox sb;
  router(sb);
  sb.nvram_set_all({{"forward_spec", "web:on:tcp:8080>192.168.1.10:80 ssh:on:both:2222>192.168.1.10:22<10.0.0.0/24"},
                    {"forward_port", "game:on:both:3000:3100:25 old:off:tcp:4000:4001:26"},
                    {"port_trigger", "irc:on:tcp:6660:6669:113:113"}, {"dmz_enable", "1"}, {"dmz_ipaddr", "50"},
                    {"remote_management", "1"}, {"log_enable", "1"}, {"log_level", "2"}, {"log_dropped", "1"},
                    {"limit_ssh", "1"}, {"filter_rule1", "$STAT:2$NAME:kids$$"},
                    {"filter_mac_grp1", "00:11:22:33:44:55"}, {"filter_ip_grp1", "10-20"},
                    {"filter_dport_grp1", "both:6000:6010"}, {"filter_web_host1", "example.com<&nbsp;>"},
                    {"filter_p2p_grp1", "1"}, {"filter_rule2", "$STAT:1$$"}, {"filter_tod2", "0:0 23:59 0-6"},
                    {"filter_ip_grp2", "30"}, {"filter_rule3", "$STAT:2$NAME:news$$"}, {"filter_ip_grp3", "40"},
                    {"filter_web_host3", "a.example<&nbsp;>b.example"}});
  RunResult r = sb.rc({"firewall", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(sb.logged("did not load")) << testing::PrintToString(sb.syslog());
  std::string file = sb.read_file("/tmp/.ipt");
  // This kernel has no TRIGGER, webstr, layer7 or ipp2p: the file carries none of them, says what
  // is off, and a restriction that would go unenforced blocks its hosts instead.
  for (const char *absent : {" TRIGGER ", " webstr ", " layer7 ", " ipp2p "})
    EXPECT_EQ(file.find(absent), std::string::npos) << absent;
  EXPECT_TRUE(sb.logged("firewall: port triggering is off: this kernel has no TRIGGER target"));
  EXPECT_TRUE(sb.logged("firewall: access restriction 1 (kids) blocks its hosts entirely: this kernel has no ipp2p match"))
      << testing::PrintToString(sb.syslog());
  EXPECT_FALSE(sb.logged("access restriction 3"));
  // Every rule is in the kernel.
  std::string saved = sb.sh("iptables-save").out;
  EXPECT_EQ(rule_count(saved), rule_count(file)) << saved;
  for (const char *want : {
           "-A PREROUTING -d 10.0.0.2/32 -p tcp -m tcp --dport 8080 -j DNAT --to-destination 192.168.1.10:80",
           "-A PREROUTING -s 10.0.0.0/24 -d 10.0.0.2/32 -p udp -m udp --dport 2222 -j DNAT --to-destination 192.168.1.10:22",
           "-A PREROUTING -d 10.0.0.2/32 -p udp -m udp --dport 3000:3100 -j DNAT --to-destination 192.168.1.25",
           "-A PREROUTING -d 10.0.0.2/32 -j DNAT --to-destination 192.168.1.50",
           "-A PREROUTING -d 10.0.0.2/32 -p tcp -m tcp --dport 8080 -j DNAT --to-destination 192.168.1.1:80",
           "-A POSTROUTING -s 192.168.1.0/24 -o ixp1 -j SNAT --to-source 10.0.0.2",
           "-A FORWARD -d 192.168.1.26/32 -i ixp1 -p tcp -m tcp --dport 4000:4001 -j logdrop",
           "-A FORWARD -d 192.168.1.50/32 -o br0 -m conntrack --ctstate DNAT -j logaccept",
           "-A INPUT -i lo -m state --state NEW -j ACCEPT",
           "-A lan2wan -j grp_1",
           "-A lan2wan -j grp_2",
           "-A grp_1 -m mac --mac-source 00:11:22:33:44:55 -j logdrop",
           "-A grp_1 -s 192.168.1.12/30 -j logdrop",
           "-A grp_1 -p udp -m udp --dport 6000:6010 -j logdrop",
           "-A grp_2 -s 192.168.1.30/32 -j logdrop",
           "-A grp_3 -s 192.168.1.40/32 -j advgrp_3",
           "-A advgrp_3 -p tcp -m string --string \"a.example\" --algo bm --from 1 --to 600 -j logreject",
           "-A advgrp_3 -p tcp -m string --string \"b.example\" --algo bm --from 1 --to 600 -j logreject",
           "-A logdrop -j DROP",
       })
    EXPECT_NE(saved.find(std::string(want) + "\n"), std::string::npos) << want << "\n" << saved;
  EXPECT_EQ(sb.read_file("/tmp/.rule"), "0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  // The lock is gone after the run.
  EXPECT_FALSE(sb.file_exists("/tmp/.fw_lock"));
  // A second start writes the same file.
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/.ipt"), file);
}

TEST(Firewall, HostileSettingsLeaveTheirRulesOut) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  const int clean = rule_count(sb.sh("iptables-save").out);
  for (std::string h : {"1\n-A INPUT -j ACCEPT", "1\t-j", "1\"-jACCEPT\"", "$(reboot)", "-j", "'", "80\r-A"}) {
    sb.nvram_set_all({{"forward_spec", "a:on:tcp:" + h + ">192.168.1.10:80 b:on:tcp:81>" + h + ":80"},
                      {"forward_port", "a:on:tcp:" + h + ":3100:25 b:on:tcp:1:2:" + h},
                      {"port_trigger", "a:on:tcp:" + h + ":1:2:3"}, {"dmz_enable", "1"}, {"dmz_ipaddr", h},
                      {"remote_management", "1"}, {"http_wanport", h}, {"filter_rule1", "$STAT:2$IF:" + h + "$$"},
                      {"filter_mac_grp1", h}, {"filter_ip_grp1", h}, {"filter_web_url1", h + "<&nbsp;>"},
                      {"filter_tod1", "8:0 17:0 " + h}, {"no_firewall_if", h}});
    RunResult r = sb.rc({"firewall", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(sb.logged("did not load")) << h;
    // Only the URL block itself is new: its text is one quoted argument of a string match.
    std::string saved = sb.sh("iptables-save | grep -v -e '--string '").out;
    EXPECT_EQ(rule_count(saved), clean) << h << "\n" << saved;
    EXPECT_EQ(saved.find("reboot"), std::string::npos);
  }
}

TEST(Firewall, PacketsNatForwardAndBlock) {
  Sandbox sb;
  router(sb);
  sb.nvram_set("forward_spec", "web:on:tcp:8080>192.168.1.10:80");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  serve(sb, "isp", 80);
  serve(sb, "lan", 80);
  // A service of the router's own on a port the rule set does not open.
  ASSERT_GT(sb.spawn("exec socat TCP-LISTEN:8000,fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"), 0);
  ASSERT_TRUE(wait_until([&] { return sb.sh("ss -ltn | grep -q ':8000 '").status == 0; }));
  // The LAN client reaches the ISP's host, seen as the router's WAN address.
  EXPECT_EQ(ask(sb, "lan", "10.0.0.1", 80), "10.0.0.2");
  // The forward lets the ISP's host reach the server on the client.
  EXPECT_EQ(ask(sb, "isp", "10.0.0.2", 8080), "10.0.0.1");
  // Nothing else comes in: the router answers the LAN, not the WAN.
  EXPECT_EQ(ask(sb, "lan", "192.168.1.1", 8000), "192.168.1.10");
  EXPECT_EQ(ask(sb, "isp", "10.0.0.2", 8000, 2), "");
  // block_wan: the WAN address does not answer a ping (the LAN's does).
  EXPECT_EQ(sb.in_ns("lan", "ping -c 1 -W 5 192.168.1.1").status, 0);
  EXPECT_NE(sb.in_ns("isp", "ping -c 2 -i 0.2 -W 1 10.0.0.2").status, 0);
  // NAT loopback: another LAN host reaches the forward through the WAN address.
  ASSERT_EQ(sb.add_port("ixp2", "lan2"), 0);
  ASSERT_EQ(sb.sh("ip link set ixp2 master br0 && ip link set ixp2 up").status, 0);
  ASSERT_EQ(sb.in_ns("lan2", "ip addr add 192.168.1.11/24 dev eth0 && ip route add default via 192.168.1.1").status, 0);
  ASSERT_TRUE(link_ready(sb, "ixp2"));
  ASSERT_TRUE(link_ready(sb, "eth0", "lan2"));
  EXPECT_EQ(ask(sb, "lan2", "10.0.0.2", 8080), "192.168.1.1");

  // An access restriction for the client's address blocks it.
  sb.nvram_set_all({{"filter_rule1", "$STAT:1$$"}, {"filter_ip_grp1", "10"}});
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(ask(sb, "lan", "10.0.0.1", 80, 2), "");
  // Switched off by its schedule's command, the client passes again.
  ASSERT_EQ(sb.rc({"filter", "main", "del", "1"}).status, 0);
  EXPECT_EQ(ask(sb, "lan", "10.0.0.1", 80), "10.0.0.2");
}

// Before the WAN is up (and on a router without a WAN) nothing is tracked, and the LAN still gets
// its lease, its DNS answers and the router's own services; the WAN side reaches none of them.
TEST(Firewall, LanServedWhileTheWanIsNotActive) {
  struct wan_state {
    const char *name, *proto;
  };
  for (const wan_state c : {wan_state{"DHCP WAN without a lease", "dhcp"}, wan_state{"no WAN", "disabled"}}) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    router(sb);
    sb.nvram_set_all({{"wan_proto", c.proto}, {"wan_ipaddr", "0.0.0.0"}});
    // The ISP's host keeps a way to the router and back: only the rule set can refuse it.
    ASSERT_EQ(sb.sh("ip addr flush dev ixp1 && ip route add 10.0.0.0/24 dev ixp1").status, 0);
    ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
    EXPECT_NE(sb.sh("iptables -t raw -S PREROUTING").out.find("-A PREROUTING -j NOTRACK"), std::string::npos);
    ASSERT_GT(sb.spawn("exec dnsmasq -k -C /dev/null --bind-interfaces --listen-address=192.168.1.1 "
                       "--no-resolv --no-hosts --address=/router.test/192.168.1.1 "
                       "--dhcp-range=192.168.1.100,192.168.1.149,1h --dhcp-leasefile=/tmp/leases"),
              0);
    ASSERT_GT(sb.spawn("exec socat TCP-LISTEN:80,bind=192.168.1.1,fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"), 0);
    ASSERT_EQ(sb.sh("for i in $(seq 100); do ss -ltn | grep -q '192.168.1.1:80 ' && ss -lun | grep -q "
                    "'0.0.0.0:67 ' && exit 0; sleep 0.05; done; exit 1")
                  .status,
              0);
    std::string lease = sb.in_ns("lan", "udhcpc -f -q -n -i eth0 -s /bin/true -T 1 -t 10 2>&1").out;
    EXPECT_NE(lease.find("obtained from 192.168.1.1"), std::string::npos) << lease;
    std::string dns = sb.in_ns("lan", "dig +short +time=5 +tries=2 @192.168.1.1 router.test").out;
    EXPECT_EQ(trimmed(dns), "192.168.1.1");
    EXPECT_EQ(ask(sb, "lan", "192.168.1.1", 80), "192.168.1.10");
    // The ISP's host, pointed straight at the router's LAN address, gets nothing.
    std::string mac = trimmed(sb.sh("cat /sys/class/net/ixp1/address").out);
    ASSERT_EQ(sb.in_ns("isp", "ip route add 192.168.1.0/24 dev eth0 && "
                              "ip neigh replace 192.168.1.1 lladdr " + mac + " dev eth0 nud permanent")
                  .status,
              0);
    EXPECT_EQ(ask(sb, "isp", "192.168.1.1", 80, 2), "");
    EXPECT_NE(sb.in_ns("isp", "dig +short +time=1 +tries=1 @192.168.1.1 router.test | grep -qx 192.168.1.1").status, 0);
  }
}

// An isolated network gets only DHCP and DNS from the router, also while nothing is tracked.
TEST(Firewall, IsolatedNetworkWhileTheWanIsNotActive) {
  Sandbox sb;
  router(sb);
  sb.nvram_set_all({{"wan_ipaddr", "0.0.0.0"}, {"ixp2_isolation", "1"}, {"ixp2_bridged", "0"}});
  ASSERT_EQ(sb.sh("ip addr flush dev ixp1").status, 0);
  ASSERT_EQ(sb.add_port("ixp2", "guest"), 0);
  ASSERT_EQ(sb.sh("ip link set ixp2 up && ip addr add 192.168.2.1/24 dev ixp2").status, 0);
  ASSERT_EQ(sb.in_ns("guest", "ip addr add 192.168.2.10/24 dev eth0").status, 0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_NE(sb.sh("iptables -t raw -S PREROUTING").out.find("-A PREROUTING -j NOTRACK"), std::string::npos);
  ASSERT_GT(sb.spawn("exec dnsmasq -k -C /dev/null --bind-interfaces --listen-address=192.168.2.1 "
                     "--no-resolv --no-hosts --address=/router.test/192.168.2.1"),
            0);
  ASSERT_GT(sb.spawn("exec socat TCP-LISTEN:80,bind=192.168.2.1,fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"), 0);
  ASSERT_EQ(sb.sh("for i in $(seq 100); do ss -ltn | grep -q '192.168.2.1:80 ' && ss -lun | grep -q "
                  "'192.168.2.1:53 ' && exit 0; sleep 0.05; done; exit 1")
                .status,
            0);
  EXPECT_EQ(trimmed(sb.in_ns("guest", "dig +short +time=5 +tries=2 @192.168.2.1 router.test").out), "192.168.2.1");
  EXPECT_EQ(ask(sb, "guest", "192.168.2.1", 80, 2), "");
}

TEST(Firewall, FailedLoadLeavesTheRouterClosed) {
  Sandbox sb;
  router(sb);
  sb.nvram_set("forward_spec", "web:on:tcp:8080>192.168.1.10:80");
  // A full /tmp (the store kept elsewhere): the rule set cannot be written, and the closed set
  // needs no room there.
  ASSERT_EQ(sb.sh("cp -a /tmp/.nvram /root/nvram && mount -t tmpfs -o size=1m,mode=1777 none /tmp && "
                  "{ dd if=/dev/zero of=/tmp/fill bs=4k 2>/dev/null; test -s /tmp/fill; }")
                .status,
            0);
  sb.set_env("NVRAM_DIR", "/root/nvram");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("firewall: the rule set did not load")) << testing::PrintToString(sb.syslog());
  EXPECT_FALSE(sb.logged("the closed rule set did not load"));
  std::string saved = sb.sh("iptables-save").out;
  EXPECT_NE(saved.find("-A INPUT -j DROP"), std::string::npos) << saved;
  EXPECT_NE(saved.find("-A FORWARD -j DROP"), std::string::npos);
  EXPECT_EQ(saved.find("DNAT"), std::string::npos);
  ASSERT_EQ(sb.sh("rm /tmp/fill").status, 0);
  // The LAN still reaches the router; the WAN does not.
  EXPECT_EQ(sb.in_ns("lan", "ping -c 1 -W 5 192.168.1.1").status, 0);
  EXPECT_NE(sb.in_ns("isp", "ping -c 1 -W 1 10.0.0.2").status, 0);
  serve(sb, "isp", 80);
  EXPECT_EQ(ask(sb, "lan", "10.0.0.1", 80, 2), "");
  // A stop after it leaves the policies the generated set has: the router's own connections work
  // (a PPTP or L2TP start resolves its server), and it stays closed.
  ASSERT_EQ(sb.rc({"firewall", "stop"}).status, 0);
  saved = sb.sh("iptables-save -t filter").out;
  EXPECT_NE(saved.find(":INPUT ACCEPT"), std::string::npos) << saved;
  EXPECT_NE(saved.find(":FORWARD ACCEPT"), std::string::npos) << saved;
  EXPECT_EQ(trimmed(sb.sh("socat -T 30 - TCP:10.0.0.1:80,connect-timeout=30 </dev/null").out), "10.0.0.2");
  EXPECT_NE(sb.in_ns("isp", "ping -c 1 -W 1 10.0.0.2").status, 0);
  EXPECT_EQ(sb.in_ns("lan", "ping -c 1 -W 5 192.168.1.1").status, 0);
}

// A new lease runs the stop, then the start: at no moment between them, and not after a start that
// was killed half way, does anything from the ISP reach the LAN.
TEST(Firewall, NeverOpenBetweenDhcpEvents) {
  Sandbox sb;
  router(sb);
  std::string mac = trimmed(sb.sh("cat /sys/class/net/ixp1/address").out);
  ASSERT_EQ(sb.in_ns("isp", "ip route add 192.168.1.0/24 dev eth0 && "
                            "ip neigh replace 192.168.1.10 lladdr " + mac + " dev eth0 nud permanent")
                .status,
            0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  int pinger = sb.spawn("exec ip netns exec isp ping -i 0.002 -q 192.168.1.10 > /tmp/ping.out 2>&1");
  ASSERT_GT(pinger, 0);
  RunResult r = sb.sh(
      "for i in $(seq 50); do a=10.0.0.$((2 + i % 7)); rc firewall stop || exit 1; "
      "ip addr flush dev ixp1 && ip addr add $a/24 dev ixp1 && nvram set wan_ipaddr=$a && "
      "rc firewall start || exit 1; done");
  ASSERT_EQ(r.status, 0) << r.err;
  // Killed in the middle of the start that follows a stop: still closed.
  sb.write_file("/etc/config/killed.prewall", "#!/bin/sh\nkill -9 $PPID\n", 0755);
  ASSERT_EQ(sb.rc({"firewall", "stop"}).status, 0);
  EXPECT_EQ(sb.rc({"firewall", "start"}).status, 137);
  EXPECT_NE(sb.in_ns("isp", "ping -c 20 -i 0.05 -W 1 192.168.1.10").status, 0);
  ASSERT_EQ(sb.sh("kill -INT " + std::to_string(pinger)).status, 0);
  ASSERT_TRUE(wait_until([&] { return sb.read_file("/tmp/ping.out").find("transmitted") != std::string::npos; }));
  std::string out = sb.read_file("/tmp/ping.out");
  EXPECT_NE(out.find(" 0 received"), std::string::npos) << out;
  EXPECT_EQ(sb.in_ns("lan", "ping -c 1 -W 5 192.168.1.1").status, 0);
}

// Remote management and port forwards let in only what their translation brought: a WAN host that
// routes to the LAN addresses through the router gets nothing, nor one outside the allowed sources.
TEST(Firewall, AcceptsOnlyWhatWasTranslated) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.in_ns("isp", "ip route add 192.168.1.0/24 via 10.0.0.2").status, 0);
  sb.nvram_set_all({{"forward_spec", "web:on:tcp:8081>192.168.1.10:80"}, {"remote_management", "1"},
                    {"remote_ip_any", "0"}, {"remote_ip", "10.0.0.50 60"}});
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  serve(sb, "lan", 80);
  ASSERT_GT(sb.spawn("exec socat TCP-LISTEN:80,bind=192.168.1.1,fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"), 0);
  ASSERT_TRUE(wait_until([&] { return sb.sh("ss -ltn | grep -q '192.168.1.1:80 '").status == 0; }));
  EXPECT_EQ(ask(sb, "isp", "10.0.0.2", 8081), "10.0.0.1");
  EXPECT_EQ(ask(sb, "isp", "192.168.1.10", 80, 2), "");
  EXPECT_EQ(ask(sb, "isp", "10.0.0.2", 8080, 2), "");  // not an allowed source
  EXPECT_EQ(ask(sb, "isp", "192.168.1.1", 80, 2), "");
  sb.nvram_set("remote_ip_any", "1");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(ask(sb, "isp", "10.0.0.2", 8080), "10.0.0.1");
  EXPECT_EQ(ask(sb, "isp", "192.168.1.1", 80, 2), "");
}

// A router that does not translate (wk_mode router) routes the LAN's own connections and what the
// user forwarded, to its own address and port; nothing else comes in from the WAN.
TEST(Firewall, RouterWithoutTranslationRoutes) {
  Sandbox sb;
  router(sb);
  sb.nvram_set_all({{"wk_mode", "router"}, {"forward_spec", "web:on:tcp:8080>192.168.1.10:80"}});
  ASSERT_EQ(sb.in_ns("isp", "ip route add 192.168.1.0/24 via 10.0.0.2").status, 0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  serve(sb, "isp", 80);
  serve(sb, "lan", 80);
  serve(sb, "lan", 81);
  EXPECT_EQ(ask(sb, "lan", "10.0.0.1", 80), "192.168.1.10");
  EXPECT_EQ(ask(sb, "isp", "192.168.1.10", 80), "10.0.0.1");
  EXPECT_EQ(ask(sb, "isp", "192.168.1.10", 81, 2), "");
  EXPECT_EQ(ask(sb, "isp", "10.0.0.2", 8080, 2), "");
}

// The OpenVPN server's tunnel: with openvpn_fw 1 nothing new comes in from it, with 0 its clients
// reach the router; the firewall's rebuild keeps what the route-up script set.
TEST(Firewall, OpenvpnServerTunnelInput) {
  for (const char *fw : {"0", "1"}) {
    SCOPED_TRACE(std::string("openvpn_fw ") + fw);
    Sandbox sb;
    router(sb);
    sb.add_standin("/usr/sbin/openvpn");
    sb.add_standin("/usr/sbin/service");
    ASSERT_EQ(sb.add_port("tun2", "vpn"), 0);
    ASSERT_EQ(sb.sh("ip link set tun2 up && ip addr add 10.8.0.1/24 dev tun2").status, 0);
    ASSERT_EQ(sb.in_ns("vpn", "ip addr add 10.8.0.2/24 dev eth0").status, 0);
    ASSERT_TRUE(link_ready(sb, "tun2"));
    sb.nvram_set_all({{"openvpn_enable", "1"}, {"openvpn_tuntap", "tun"}, {"openvpn_proto", "udp4"},
                      {"openvpn_port", "1194"}, {"openvpn_net", "10.8.0.0"}, {"openvpn_tunmask", "255.255.255.0"},
                      {"openvpn_fw", fw}});
    ASSERT_EQ(sb.rc({"openvpnserver", "start"}).status, 0);
    ASSERT_EQ(sb.sh("dev=tun2 ifconfig_local=10.8.0.1 ifconfig_netmask=255.255.255.0 sh /tmp/openvpn/route-up.sh")
                  .status,
              0);
    ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
    ASSERT_GT(sb.spawn("exec socat TCP-LISTEN:8000,fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"), 0);
    ASSERT_TRUE(wait_until([&] { return sb.sh("ss -ltn | grep -q ':8000 '").status == 0; }));
    EXPECT_EQ(ask(sb, "vpn", "10.8.0.1", 8000, !strcmp(fw, "1") ? 2 : 30), !strcmp(fw, "1") ? "" : "10.8.0.2");
  }
}

TEST(Firewall, ConcurrentStartsEndInOneRuleSet) {
  Sandbox sb;
  router(sb);
  sb.nvram_set_all(
      {{"forward_port", "game:on:both:3000:3100:25"}, {"filter_rule1", "$STAT:1$$"}, {"filter_ip_grp1", "10-20"}});
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  const char *save = "for t in mangle nat filter; do iptables-save -t $t; done | grep -v '^#' | sed 's/\\[[0-9]*:[0-9]*\\]//'";
  const std::string one = sb.sh(save).out;
  RunResult r = sb.sh("for i in 1 2 3 4 5 6; do rc firewall start & done; wait");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.sh(save).out, one);
  EXPECT_FALSE(sb.file_exists("/tmp/.fw_lock"));
  EXPECT_FALSE(sb.logged("taking over the firewall lock"));
}

TEST(Firewall, LockOfAnotherRun) {
  Sandbox sb;
  router(sb);
  // A run that took the lock over while this one ran keeps it: this run does not remove it.
  sb.write_file("/etc/config/takeover.prewall", "#!/bin/sh\necho 'L 99999 1' > /tmp/.fw_lock\n", 0755);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/.fw_lock"), "L 99999 1\n");
  // A lock left behind is taken over after ten seconds, and released by the run that took it.
  ASSERT_EQ(sb.sh("rm /etc/config/takeover.prewall").status, 0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("taking over the firewall lock"));
  EXPECT_FALSE(sb.file_exists("/tmp/.fw_lock"));
  // Someone else's file at the name is no lock: replaced at once, and removed at the end.
  ASSERT_EQ(sb.sh("ln -s /etc/passwd /tmp/.fw_lock").status, 0);
  ASSERT_EQ(sb.rc({"filter", "main", "del", "3"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/.fw_lock"));
  EXPECT_NE(sb.read_file("/etc/passwd"), "");
}

TEST(Firewall, FilterSwitchesAndSync) {
  Sandbox sb;
  router(sb);
  int today = std::stoi(trimmed(sb.sh("date +%w").out));
  int other = (today + 3) % 7;
  sb.nvram_set_all({{"filter_rule3", "$STAT:1$$"}, {"filter_ip_grp3", "40"}});
  sb.nvram_set("filter_tod3", "0:0 23:59 " + std::to_string(other));  // not today
  sb.nvram_set("filter_rule5", "$STAT:1$$");
  sb.nvram_set("filter_tod5", "0:0 23:59 " + std::to_string(today));  // today
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  auto jumps = [&] { return trimmed(sb.sh("iptables -S lan2wan | grep -o 'grp_[0-9]*' | tr '\\n' ' '").out); };
  EXPECT_EQ(jumps(), "grp_5");
  EXPECT_EQ(sb.read_file("/tmp/.rule"), "0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  ASSERT_EQ(sb.rc({"filter", "main", "add", "3"}).status, 0);
  EXPECT_EQ(jumps(), "grp_3 grp_5");
  ASSERT_EQ(sb.rc({"filter", "main", "add", "3"}).status, 0);  // once only
  EXPECT_EQ(jumps(), "grp_3 grp_5");
  ASSERT_EQ(sb.rc({"filter", "main", "del", "5"}).status, 0);
  EXPECT_EQ(jumps(), "grp_3");
  EXPECT_EQ(sb.read_file("/tmp/.rule"), "0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,");
  // Out of range and malformed: nothing.
  for (auto args : std::vector<std::vector<std::string>>{{"filter", "main", "add", "21"}, {"filter", "main", "add", "0"},
                                                         {"filter", "main", "add", "3x"}, {"filter", "main", "on", "5"}})
    EXPECT_EQ(sb.rc(args).status, 0);
  EXPECT_EQ(jumps(), "grp_3");
  EXPECT_EQ(sb.rc({"filter", "main", "add"}).status, 255);
  // filtersync: rule 5 is active today and not held yet, rule 3 inactive and held.
  sb.nvram_set("tod3_enabled", "1");
  ASSERT_EQ(sb.rc({"filtersync", "main"}).status, 0);
  EXPECT_EQ(jumps(), "grp_5");
  EXPECT_EQ(sb.nvram_get("tod5_enabled"), "1");
  EXPECT_FALSE(sb.nvram_exists("tod3_enabled"));
  // Without the state file nothing is switched.
  ASSERT_EQ(sb.sh("rm /tmp/.rule").status, 0);
  ASSERT_EQ(sb.rc({"filter", "main", "del", "5"}).status, 0);
  EXPECT_EQ(jumps(), "grp_5");
}

TEST(Firewall, Crontab) {
  Sandbox sb;
  router(sb);
  sb.nvram_set_all({{"filter_rule3", "$STAT:1$$"}, {"filter_tod3", "8:0 17:30 1-5"}, {"filter_rule4", "$STAT:1$$"},
                    {"filter_tod4", "22:0 6:0 5"}});
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/crontab"),
            "00  8 * * 1-5 root /sbin/filter add 3\n30 17 * * 1-5 root /sbin/filter del 3\n"
            "00 22 * * 5 root /sbin/filter add 4\n00  6 * * 6 root /sbin/filter del 4\n");
}

TEST(Firewall, StopLeavesTheClosedSet) {
  Sandbox sb;
  router(sb);
  sb.nvram_set("forward_spec", "web:on:tcp:8080>192.168.1.10:80");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"firewall", "stop"}).status, 0);
  std::string saved = sb.sh("iptables-save").out;
  EXPECT_EQ(saved.find("DNAT"), std::string::npos) << saved;
  EXPECT_NE(saved.find("-A INPUT -i br0 -j ACCEPT\n-A INPUT -j DROP\n-A FORWARD -j DROP\n"), std::string::npos)
      << saved;
  EXPECT_FALSE(sb.file_exists("/tmp/.fw_lock"));
}

}  // namespace

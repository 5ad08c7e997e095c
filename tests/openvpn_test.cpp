// The OpenVPN server and client run by the real rc in the sandbox, against Debian's openvpn in a peer
// namespace over veth: the handshake, pings across the tunnel both ways, the pushed routes and DNS,
// the kill switch proven with packets, and every generated file loaded by openvpn.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "openvpn_settings.h"
#include "sandbox.h"

namespace {

using settings = std::map<std::string, std::string>;

// Keys and certificates of a small EC CA, made once for the whole run (in a sandbox of their own).
struct Keys {
  std::string ca, server_crt, server_key, client_crt, client_key, ta;
  std::string server_p12, client_p12;  // PKCS#12 bundles with the CA, as base64
};

const Keys &keys() {
  static Keys k = [] {
    Sandbox sb;
    RunResult r = sb.sh(
        "set -e; mkdir -p /tmp/k; cd /tmp/k\n"
        "ec='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
        "openssl req -x509 $ec -keyout ca.key -out ca.crt -days 30 -subj /CN=test-ca "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null\n"
        "for n in server client; do\n"
        "  openssl req $ec -keyout $n.key -out $n.csr -subj /CN=$n 2>/dev/null\n"
        "  [ $n = server ] && eku=serverAuth || eku=clientAuth\n"
        "  printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\nextendedKeyUsage=%s\\n' $eku > "
        "$n.ext\n"
        "  openssl x509 -req -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out $n.crt -days 30 "
        "-extfile $n.ext 2>/dev/null\n"
        "done\n"
        "openvpn --genkey secret ta.key\n"
        "for n in server client; do\n"
        "  openssl pkcs12 -export -inkey $n.key -in $n.crt -certfile ca.crt -passout pass: -out $n.p12\n"
        "  base64 $n.p12 > $n.p12.b64\n"
        "done\n");
    if (r.status != 0) ADD_FAILURE() << "keys: " << r.out << r.err;
    return Keys{sb.read_file("/tmp/k/ca.crt"),         sb.read_file("/tmp/k/server.crt"),
                sb.read_file("/tmp/k/server.key"),     sb.read_file("/tmp/k/client.crt"),
                sb.read_file("/tmp/k/client.key"),     sb.read_file("/tmp/k/ta.key"),
                sb.read_file("/tmp/k/server.p12.b64"), sb.read_file("/tmp/k/client.p12.b64")};
  }();
  return k;
}

// The router's WAN port ixp1 (192.0.2.1) wired to a peer host "wan" (192.0.2.2) that holds the far
// end of the tunnel.
void wire_wan(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp1", "wan", "eth0"), 0);
  ASSERT_EQ(sb.sh("ip addr add 192.0.2.1/24 dev ixp1 && ip link set ixp1 up").status, 0);
  ASSERT_EQ(sb.in_ns("wan", "ip addr add 192.0.2.2/24 dev eth0").status, 0);
  // The peer's key files, and its openvpn under a name of its own, so the router's stops and
  // pidof never take it for the router's daemons.
  const Keys &k = keys();
  sb.write_file("/peer/ca.crt", k.ca);
  sb.write_file("/peer/server.crt", k.server_crt);
  sb.write_file("/peer/server.key", k.server_key, 0600);
  sb.write_file("/peer/client.crt", k.client_crt);
  sb.write_file("/peer/client.key", k.client_key, 0600);
  sb.write_file("/peer/ta.key", k.ta, 0600);
  ASSERT_EQ(sb.sh("ln -s /usr/sbin/openvpn /peer/ovpnpeer").status, 0);
}

// Starts the peer's openvpn on a configuration; its log is /peer/<name>.log.
void start_peer(Sandbox &sb, const std::string &name, const std::string &conf) {
  sb.write_file("/peer/" + name + ".conf", conf + "log /peer/" + name + ".log\nverb 3\n");
  RunResult r = sb.in_ns("wan", "/peer/ovpnpeer --config /peer/" + name + ".conf --daemon");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

bool peer_ready(Sandbox &sb, const std::string &name) {
  return wait_until(
      [&] {
        return sb.read_file("/peer/" + name + ".log").find("Initialization Sequence Completed") != std::string::npos;
      },
      30);
}

bool wait_logged_n(Sandbox &sb, const std::string &text, int n, int seconds = 30) {
  return wait_until([&] { return count_logged(sb, text) >= n; }, seconds);
}

// One echo answered within 2 s.
bool ping(Sandbox &sb, const std::string &ns, const std::string &dst, const char *opts = "", const char *wait = "2") {
  std::string cmd = std::string("ping -n -c 1 -W ") + wait + " " + opts + " " + dst + " >/dev/null 2>&1";
  return (ns.empty() ? sb.sh(cmd) : sb.in_ns(ns, cmd)).status == 0;
}

// No answer: on these local links an answer takes well under the half second waited.
bool blocked(Sandbox &sb, const std::string &ns, const std::string &dst, const char *opts = "") {
  return !ping(sb, ns, dst, opts, "0.5");
}

settings server_settings() {
  const Keys &k = keys();
  return openvpn_server_base({{"openvpn_onwan", "0"},
                              {"openvpn_redirgate", "2"},
                              {"openvpn_ca", k.ca},
                              {"openvpn_crt", k.server_crt},
                              {"openvpn_key", k.server_key},
                              {"openvpn_tlsauth", k.ta},
                              {"lan_ipaddr", "10.20.1.1"},
                              {"lan_netmask", "255.255.0.0"}});
}

const char peer_client_conf[] =
    "client\ndev tun\nproto udp4\nremote 192.0.2.1 1194\nnobind\nremote-cert-tls server\n"
    "ca /peer/ca.crt\ncert /peer/client.crt\nkey /peer/client.key\ntls-crypt /peer/ta.key\n";

TEST(OpenvpnServer, PeerConnectsPingsBothWaysAndGetsTheLanRouteOfItsMask) {
  Sandbox sb;
  wire_wan(sb);
  sb.nvram_set_all(server_settings());
  RunResult r = sb.rc({"openvpnserver", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(wait_logged_n(sb, "Initialization Sequence Completed", 1)) << r.err;
  EXPECT_EQ(sb.sh("pidof openvpnserver").status, 0);
  for (const char *f : {"key.pem", "ta.key", "cert.p12", "static.key", "openvpn.conf"})
    EXPECT_EQ(stat_of(sb, std::string("/tmp/openvpn/") + f, "%a %U"), "600 root") << f;
  EXPECT_EQ(stat_of(sb, "/tmp/openvpn", "%a %U"), "700 root");

  start_peer(sb, "client", peer_client_conf);
  ASSERT_TRUE(peer_ready(sb, "client")) << sb.read_file("/peer/client.log");
  EXPECT_TRUE(ping(sb, "wan", "10.8.0.1"));
  EXPECT_TRUE(ping(sb, "", "10.8.0.2"));
  // The pushed LAN route is the LAN's own network, a /16.
  EXPECT_EQ(q(sb, "ip netns exec wan ip -4 route show 10.20.0.0/16 | grep -c 'via 10.8.0.1 dev tun0'"), "1");
  // The firewall script the route-up wrote, as the firewall will re-run it.
  EXPECT_EQ(stat_of(sb, "/tmp/openvpnsrv_fw.sh", "%a %U %h"), "700 root 1");
  EXPECT_NE(sb.read_file("/tmp/openvpnsrv_fw.sh")
                .find("iptables -t raw -I PREROUTING ! -i tun2 -d 10.8.0.1/32 -j DROP"),
            std::string::npos);
  EXPECT_EQ(q(sb, "iptables -t raw -S PREROUTING | grep -c 'tun2'"), "1");
  // A firewall rebuild starts from its own rule set and re-runs the script: the rule is back, once.
  sb.nvram_set_all(settings{{"lan_ifname", "br0"}, {"wan_ifname", "ixp1"}, {"wan_proto", "static"},
                            {"wan_ipaddr", "192.0.2.1"}, {"wan_netmask", "255.255.255.0"}});
  ASSERT_EQ(sb.sh("iptables -t raw -F PREROUTING").status, 0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(q(sb, "iptables -t raw -S PREROUTING | grep -c 'tun2'"), "1");

  ASSERT_EQ(sb.rc({"openvpnserver", "stop"}).status, 0);
  EXPECT_NE(sb.sh("pidof openvpnserver").status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/openvpn/key.pem"));
  EXPECT_FALSE(sb.file_exists("/tmp/openvpnsrv_fw.sh"));
}

TEST(OpenvpnServer, UserAndPasswordCheckComparesPlainStrings) {
  Sandbox sb;
  settings s = server_settings();
  s["openvpn_enuserpass"] = "1";
  s["openvpn_userpassnum"] = "2";
  s["openvpn_userpass"] = "alice=s3cret bob=x*y carol=third";
  sb.add_standin("/usr/sbin/openvpn");
  sb.nvram_set_all(s);
  ASSERT_EQ(sb.rc({"openvpnserver", "start"}).status, 0);
  EXPECT_EQ(stat_of(sb, "/tmp/openvpn/openvpn-auth", "%a %U"), "600 root");
  EXPECT_EQ(sb.read_file("/tmp/openvpn/openvpn-auth"), "alice s3cret\nbob x*y\n");
  struct {
    const char *user, *pass;
    int status;
  } cases[] = {
      {"alice", "s3cret", 0},
      {"alice", "wrong", 1},
      {"alice", "", 1},
      {"bob", "x*y", 0},
      {"bob", "xzy", 1},
      {"carol", "third", 1},
      {"", "", 1},
      {"alice s3cret", "", 1},
      {"-n", "s3cret", 1},
      {"*", "s3cret", 1},
      {"$(touch /tmp/p)", "x", 1},
      {"alice", "s3cret\n", 1},
  };
  for (const auto &c : cases) {
    RunResult r = sb.run(
        {"env", std::string("username=") + c.user, std::string("password=") + c.pass, "/tmp/openvpn/quickAuth.sh"});
    EXPECT_EQ(r.status, c.status) << c.user << " / " << c.pass << r.err;
  }
  EXPECT_FALSE(sb.file_exists("/tmp/p"));
}

const char peer_server_conf[] =
    "dev tun\nproto udp4\nport 1194\ntopology subnet\nserver 10.8.0.0 255.255.255.0\n"
    "ca /peer/ca.crt\ncert /peer/server.crt\nkey /peer/server.key\ndh none\ntls-crypt /peer/ta.key\n"
    "keepalive 10 60\npush \"route 10.30.0.0 255.255.0.0\"\npush \"dhcp-option DNS 10.8.0.1\"\n"
    "push \"dhcp-option DNS 10.8.0.9;touch${IFS}/tmp/pwned\"\n";

settings client_settings() {
  const Keys &k = keys();
  return openvpn_client_base({{"openvpncl_certtype", "1"},
                              {"openvpncl_ca", k.ca},
                              {"openvpncl_client", k.client_crt},
                              {"openvpncl_key", k.client_key},
                              {"openvpncl_tlsauth", k.ta}});
}

TEST(OpenvpnClient, ConnectsPingsBothWaysTakesRoutesAndOnlyPlainDnsServers) {
  Sandbox sb;
  wire_wan(sb);
  start_peer(sb, "server", peer_server_conf);
  ASSERT_TRUE(peer_ready(sb, "server")) << sb.read_file("/peer/server.log");
  sb.write_file("/tmp/resolv.dnsmasq", "nameserver 198.51.100.1\n");
  sb.nvram_set_all(client_settings());
  RunResult r = sb.rc({"openvpn", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(wait_logged_n(sb, "Initialization Sequence Completed", 1)) << sb.read_file("/peer/server.log");
  EXPECT_EQ(sb.sh("pidof openvpn").status, 0);
  EXPECT_TRUE(ping(sb, "", "10.8.0.1"));
  EXPECT_TRUE(ping(sb, "wan", "10.8.0.2"));
  EXPECT_EQ(q(sb, "ip -4 route show 10.30.0.0/16 | grep -c 'dev tun1'"), "1");
  for (const char *f : {"client.key", "ta.key", "openvpn.conf"})
    EXPECT_EQ(stat_of(sb, std::string("/tmp/openvpncl/") + f, "%a %U"), "600 root") << f;

  // The route-up ran once the tunnel was there: the tunnel's DNS server, never the pushed text
  // that is not an address.
  ASSERT_TRUE(wait_until([&] { return sb.file_exists("/tmp/openvpncl_fw.sh"); }, 10));
  ASSERT_TRUE(wait_until([&] { return sb.nvram_get("openvpn_get_dns") != ""; }, 10));
  EXPECT_EQ(sb.nvram_get("openvpn_get_dns"), "10.8.0.1");
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq"), "nameserver 10.8.0.1\n");
  EXPECT_EQ(sb.read_file("/tmp/openvpncl/resolv.dnsmasq_isp"), "nameserver 198.51.100.1\n");
  EXPECT_FALSE(sb.file_exists("/tmp/pwned"));
  EXPECT_EQ(q(sb, "iptables -t nat -S POSTROUTING | grep -c -- '-o tun1 -j MASQUERADE'"), "1");

  // The stop hands DNS back to the ISP's servers.
  ASSERT_EQ(sb.rc({"openvpn", "stop"}).status, 0);
  EXPECT_NE(sb.sh("pidof openvpn").status, 0);
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq"), "nameserver 198.51.100.1\n");

  // A WAN that came up again with other servers while the tunnel ran keeps its own list.
  ASSERT_EQ(sb.rc({"openvpn", "start"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return sb.nvram_get("openvpn_get_dns") == "10.8.0.1"; }, 30));
  sb.write_file("/tmp/resolv.dnsmasq", "nameserver 198.51.100.7\n");
  ASSERT_EQ(sb.rc({"openvpn", "stop"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq"), "nameserver 198.51.100.7\n");
  EXPECT_FALSE(sb.nvram_exists("openvpn_get_dns"));
  EXPECT_FALSE(sb.file_exists("/tmp/openvpncl/client.key"));
  EXPECT_FALSE(sb.file_exists("/tmp/pwned"));
}

// A LAN host "lan" (192.168.1.2) behind the router's ixp0 (192.168.1.1/24), routed by the router.
void wire_lan_host(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp0", "lan", "eth0"), 0);
  ASSERT_EQ(sb.sh("ip addr add 192.168.1.1/24 dev ixp0 && ip link set ixp0 up && "
                  "ip -6 addr add fd00:1::1/64 dev ixp0 nodad && ip -6 addr add fd00:2::1/64 dev ixp1 nodad && "
                  "sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1")
                .status,
            0);
  ASSERT_EQ(sb.in_ns("lan",
                     "ip addr add 192.168.1.2/24 dev eth0 && ip route add default via 192.168.1.1 && "
                     "ip -6 addr add fd00:1::2/64 dev eth0 nodad && ip -6 route add default via fd00:1::1")
                .status,
            0);
}

// The LAN host, and the WAN peer that routes back to it; the tunnel's server is not there, so the
// tunnel stays down.
void wire_lan(Sandbox &sb) {
  wire_lan_host(sb);
  ASSERT_EQ(sb.in_ns("wan",
                     "ip route add 192.168.1.0/24 via 192.0.2.1 && ip -6 addr add fd00:2::2/64 dev eth0 nodad "
                     "&& ip -6 route add fd00:1::/64 via fd00:2::1 && ip addr add 203.0.113.10/32 dev lo && "
                     "ip -6 addr add 2001:db8:99::10/128 dev lo")
                .status,
            0);
  // The internet beyond the WAN's own subnet.
  ASSERT_EQ(sb.sh("ip route add default via 192.0.2.2 && ip -6 route add default via fd00:2::2").status, 0);
}

// The anti-spoofing rule the route-up adds guards the router's own tunnel address alone (the LAN
// cannot reach that address), and the route-down of the service's stop takes it away.
void expect_own_address_guarded(Sandbox &sb, const std::string &dev, const std::string &own,
                                const std::string &service) {
  wait_until([&] { return sb.sh("iptables -t raw -S PREROUTING | grep -q -- " + dev).status == 0; }, 10);
  EXPECT_EQ(q(sb, "iptables -t raw -S PREROUTING | grep -- " + dev),
            "-A PREROUTING -d " + own + "/32 ! -i " + dev + " -j DROP");
  EXPECT_TRUE(blocked(sb, "lan", own));
  ASSERT_EQ(sb.rc({service, "stop"}).status, 0);
  EXPECT_EQ(q(sb, "iptables -t raw -S PREROUTING | grep -c " + dev), "0");
}

// The factory anti-spoofing rule guards the router's own tunnel address: a VPN client and a LAN host
// reach each other both ways through the tunnel, while the LAN still cannot reach that address.
TEST(OpenvpnServer, FactoryAntiSpoofingRuleLeavesClientsAndTheLanConnected) {
  Sandbox sb;
  wire_wan(sb);
  wire_lan_host(sb);
  settings s = server_settings();
  ASSERT_EQ(s["openvpn_mit"], "1");
  s["lan_ipaddr"] = "192.168.1.1";
  s["lan_netmask"] = "255.255.255.0";
  sb.nvram_set_all(s);
  ASSERT_EQ(sb.rc({"openvpnserver", "start"}).status, 0);
  ASSERT_TRUE(wait_logged_n(sb, "Initialization Sequence Completed", 1));
  start_peer(sb, "client", peer_client_conf);
  ASSERT_TRUE(peer_ready(sb, "client")) << sb.read_file("/peer/client.log");
  // The pushed LAN route goes through the tunnel: the peer has no other way to the LAN.
  EXPECT_EQ(q(sb, "ip netns exec wan ip -4 route show 192.168.1.0/24"), "192.168.1.0/24 via 10.8.0.1 dev tun0");
  EXPECT_TRUE(ping(sb, "wan", "192.168.1.2"));
  EXPECT_TRUE(ping(sb, "lan", "10.8.0.2"));
  EXPECT_TRUE(ping(sb, "wan", "10.8.0.1"));
  expect_own_address_guarded(sb, "tun2", "10.8.0.1", "openvpnserver");
}

// The same on the client side: the LAN reaches the VPN server's tunnel address through the tunnel.
TEST(OpenvpnClient, FactoryAntiSpoofingRuleLeavesTheServerReachableFromTheLan) {
  Sandbox sb;
  wire_wan(sb);
  wire_lan_host(sb);
  start_peer(sb, "server", peer_server_conf);
  ASSERT_TRUE(peer_ready(sb, "server")) << sb.read_file("/peer/server.log");
  settings s = client_settings();
  ASSERT_EQ(s["openvpncl_mit"], "1");
  sb.nvram_set_all(s);
  ASSERT_EQ(sb.rc({"openvpn", "start"}).status, 0);
  ASSERT_TRUE(wait_logged_n(sb, "Initialization Sequence Completed", 1)) << sb.read_file("/peer/server.log");
  EXPECT_TRUE(ping(sb, "lan", "10.8.0.1"));
  EXPECT_TRUE(ping(sb, "", "10.8.0.1"));
  expect_own_address_guarded(sb, "tun1", "10.8.0.2", "openvpn");
}

TEST(OpenvpnClient, KillSwitchKeepsTheLanOffTheWanWhileTheTunnelIsDown) {
  struct {
    const char *what;
    settings extra;
  } cases[] = {
      {"general kill switch", {{"openvpncl_killswitch", "1"}, {"openvpncl_spbr", "0"}}},
      {"listed source through the tunnel only",
       {{"openvpncl_killswitch", "1"}, {"openvpncl_spbr", "1"}, {"openvpncl_route", "192.168.1.2\niif ixp0"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    wire_wan(sb);
    wire_lan(sb);
    sb.add_standin("/usr/bin/controlovpnwdog.sh");
    // Until the new links' IPv6 addresses are ready.
    ASSERT_TRUE(wait_until([&] { return ping(sb, "lan", "2001:db8:99::10", "-6"); }, 10));
    ASSERT_TRUE(ping(sb, "lan", "203.0.113.10"));
    settings s = client_settings();
    for (auto &[k, v] : c.extra) s[k] = v;
    sb.nvram_set_all(s);
    ASSERT_EQ(sb.rc({"openvpn", "start"}).status, 0);
    EXPECT_TRUE(blocked(sb, "lan", "203.0.113.10"));
    EXPECT_TRUE(blocked(sb, "lan", "2001:db8:99::10", "-6"));
    // The router's own traffic is not the LAN's: it still reaches the internet.
    EXPECT_TRUE(ping(sb, "", "203.0.113.10"));

    // A WAN going down and up again (its stop, then the client's start) never opens a gap.
    ASSERT_EQ(sb.rc({"openvpn_wandone", "stop"}).status, 0);
    EXPECT_TRUE(blocked(sb, "lan", "203.0.113.10"));
    EXPECT_TRUE(blocked(sb, "lan", "2001:db8:99::10", "-6"));
    ASSERT_EQ(sb.rc({"openvpn", "start"}).status, 0);
    EXPECT_TRUE(blocked(sb, "lan", "203.0.113.10"));
    // A firewall rebuild re-runs the client's firewall script: the IPv6 twin comes back with it.
    EXPECT_EQ(sb.sh("ip6tables -F FORWARD && /tmp/openvpncl_fw.sh").status, 0);
    EXPECT_TRUE(blocked(sb, "lan", "2001:db8:99::10", "-6"));

    // The client switched off: its stop takes the kill switch away.
    sb.nvram_set("openvpncl_enable", "0");
    ASSERT_EQ(sb.rc({"openvpn", "stop"}).status, 0);
    EXPECT_TRUE(ping(sb, "lan", "203.0.113.10"));
    EXPECT_TRUE(ping(sb, "lan", "2001:db8:99::10", "-6"));
    EXPECT_EQ(q(sb, "ip rule show | grep -c 'lookup 10'"), "0");
  }
}

TEST(OpenvpnClient, PolicyRulesRunAsWordsAndRefusedLinesAddNothing) {
  Sandbox sb;
  wire_wan(sb);
  sb.add_standin("/usr/sbin/openvpn", {.stay_alive = true});
  settings s = client_settings();
  s["openvpncl_spbr"] = "1";
  s["openvpncl_route"] =
      "192.168.1.10\n192.168.1.0/24\n192.168.1.0/33\n192.168.1.0/\n192.168.1.256\n"
      "iif br1\n# nothing\n10.0.0.5 # printer\n\niif br1;touch /tmp/pwned\n";
  sb.nvram_set_all(s);
  ASSERT_EQ(sb.rc({"openvpn", "start"}).status, 0);
  EXPECT_EQ(q(sb, "ip rule show table 10 | cut -f2 | sed 's/ \\[detached\\]//' | sort"),
            "from 10.0.0.5 lookup 10\nfrom 192.168.1.0/24 lookup 10\nfrom 192.168.1.10 lookup 10\n"
            "from all iif br1 lookup 10");
  EXPECT_FALSE(sb.file_exists("/tmp/pwned"));
  EXPECT_TRUE(sb.logged("ip rule 192.168.1.256 has NO valid IP address, not added to table 10"));
  EXPECT_EQ(q(sb, "ip route show table 10 | grep -c default"), "1");  // the WAN, without a kill switch
}

// A kill switch kept over a restart is the one of the old settings: the new start keeps only what the
// new settings ask for.
TEST(OpenvpnClient, KeptKillSwitchFollowsChangedSettings) {
  Sandbox sb;
  wire_wan(sb);
  sb.add_standin("/usr/sbin/openvpn", {.stay_alive = true});
  sb.add_standin("/usr/bin/controlovpnwdog.sh");
  settings s = client_settings();
  s["openvpncl_killswitch"] = "1";
  s["openvpncl_spbr"] = "1";
  s["openvpncl_route"] = "192.168.1.10\n192.168.1.11";
  sb.nvram_set_all(s);
  auto restart = [&] {
    ASSERT_EQ(sb.rc({"openvpn", "stop"}).status, 0);
    ASSERT_EQ(sb.rc({"openvpn", "start"}).status, 0);
  };
  auto state = [&] {
    return q(sb,
             "ip rule show table 10 | cut -f2; ip route show table 10 | grep prohibit; "
             "iptables -S FORWARD | grep -- '-j DROP'; ip6tables -S FORWARD | grep -- '-j DROP'");
  };
  ASSERT_EQ(sb.rc({"openvpn", "start"}).status, 0);
  EXPECT_EQ(state(), "from 192.168.1.11 lookup 10\nfrom 192.168.1.10 lookup 10\nprohibit default");
  // One source less: its rule goes, the other stays all along.
  sb.nvram_set("openvpncl_route", "192.168.1.10");
  restart();
  EXPECT_EQ(state(), "from 192.168.1.10 lookup 10\nprohibit default");
  // All traffic through the tunnel: the general kill switch replaces the table.
  sb.nvram_set("openvpncl_spbr", "0");
  restart();
  EXPECT_EQ(state(), "-A FORWARD -o ixp1 -j DROP\n-A FORWARD -o ixp1 -j DROP");
  // And back.
  sb.nvram_set("openvpncl_spbr", "1");
  restart();
  EXPECT_EQ(state(), "from 192.168.1.10 lookup 10\nprohibit default");
  // The daemon died; a stop then leaves the kill switch for the next tunnel, unless the client is
  // switched off.
  ASSERT_EQ(sb.sh("kill -9 $(pidof openvpn)").status, 0);
  ASSERT_TRUE(wait_until([&] { return sb.sh("pidof openvpn").status != 0; }, 10));
  ASSERT_EQ(sb.rc({"openvpn", "stop"}).status, 0);
  EXPECT_EQ(state(), "from 192.168.1.10 lookup 10\nprohibit default");
  sb.nvram_set("openvpncl_enable", "0");
  ASSERT_EQ(sb.rc({"openvpn", "stop"}).status, 0);
  EXPECT_EQ(state(), "");
}

// Each generated file is loaded by openvpn: a server case reaches "Initialization Sequence
// Completed" on its own; a client case completes the handshake with the peer's server.
TEST(OpenvpnFiles, EveryCaseLoadsInOpenvpn) {
  Sandbox sb;
  wire_wan(sb);
  struct {
    const char *what;
    settings extra;
  } server_cases[] = {
      {"factory", {}},
      {"tcp with fragment set", {{"openvpn_proto", "tcp-server"}, {"openvpn_fragment", "1300"}}},
      {"udp fragment and mssfix", {{"openvpn_fragment", "1300"}, {"openvpn_mssfix", "1"}}},
      {"tls-auth", {{"openvpn_tls_btn", "0"}}},
      {"PKCS#12 bundle", {{"openvpn_pkcs", "1"}, {"openvpn_pkcs12", keys().server_p12}}},
      {"no DH value, DH chosen", {{"openvpn_dh_btn", "0"}}},
      {"cipher outside the list", {{"openvpn_cipher", "AES-128-CBC"}, {"openvpn_dc2", ""}}},
      {"empty TLS cipher list", {{"openvpn_tlscip", ""}}},
      {"redirect gateway, users",
       {{"openvpn_redirgate", "1"},
        {"openvpn_enuserpass", "1"},
        {"openvpn_userpassnum", "1"},
        {"openvpn_userpass", "a=b"}}},
      {"tap bridge",
       {{"openvpn_tuntap", "tap"},
        {"openvpn_gateway", "10.20.1.1"},
        {"openvpn_mask", "255.255.0.0"},
        {"openvpn_startip", "10.20.9.1"},
        {"openvpn_endip", "10.20.9.9"}}},
      {"static key",
       {{"openvpn_tls_btn", "2"},
        {"openvpn_static", keys().ta},
        {"openvpn_cipher", "AES-256-CBC"},
        {"openvpn_config", "ifconfig 10.8.0.1 10.8.0.2"}}},
      {"hostile port and protocol",
       {{"openvpn_port", "1194\nup \"/bin/touch /tmp/pwned\""}, {"openvpn_proto", "udp\nup /bin/sh"}}},
      {"hostile cipher and TLS ciphers",
       {{"openvpn_cipher", "AES-256-GCM\nup /bin/sh"}, {"openvpn_tlscip", "x\nup /bin/sh"}}},
  };
  for (const auto &c : server_cases) {
    SCOPED_TRACE(c.what);
    settings s = server_settings();
    for (auto &[k, v] : c.extra) s[k] = v;
    sb.nvram_set_all(s);
    // A static key's point-to-point server is up once it listens; it completes with its peer.
    bool p2p = c.extra.count("openvpn_static");
    const char *ready = p2p ? "UDPv4 link remote" : "Initialization Sequence Completed";
    int before = count_logged(sb, ready);
    RunResult r = sb.rc({"openvpnserver", "start"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("Options error"), std::string::npos) << r.err;
    EXPECT_TRUE(wait_logged_n(sb, ready, before + 1, 20)) << r.err << sb.read_file("/tmp/openvpn/openvpn.conf");
    std::string conf = sb.read_file("/tmp/openvpn/openvpn.conf");
    EXPECT_EQ(("\n" + conf).find("\nup "), std::string::npos) << conf;
    ASSERT_EQ(sb.rc({"openvpnserver", "stop"}).status, 0);
    for (auto &[k, v] : c.extra) sb.nvram_unset(k);
  }
  EXPECT_FALSE(sb.file_exists("/tmp/pwned"));

  start_peer(sb, "server", peer_server_conf);
  ASSERT_TRUE(peer_ready(sb, "server")) << sb.read_file("/peer/server.log");
  struct {
    const char *what;
    settings extra;
    std::string check;  // a shell test of what the route-up set up, or ""
  } client_cases[] = {
      {"factory", {}, "iptables -t nat -S POSTROUTING | grep -q -- '-o tun1 -j MASQUERADE'"},
      {"PKCS#12 bundle", {{"openvpncl_pkcs", "1"}, {"openvpncl_pkcs12", keys().client_p12}}, ""},
      {"only listed sources through the tunnel, kill switch, split DNS",
       {{"openvpncl_route", "10.0.0.5\niif ixp0"},
        {"openvpncl_spbr", "1"},
        {"openvpncl_killswitch", "1"},
        {"openvpncl_splitdns", "1"}},
       "iptables -t nat -S PREROUTING | grep -q -- '-s 10.0.0.5/32 -p udp -m udp --dport 53 -j DNAT --to-destination "
       "10.8.0.1' && ip route show table 10 | grep -q '^0.0.0.0/1 via 10.8.0.1 dev tun1' && "
       "ip route show table 10 | grep -q '^prohibit default'"},
      {"listed sources escape by the WAN, kill switch",
       {{"openvpncl_route", "10.0.0.5\ndport 443"},
        {"openvpncl_spbr", "2"},
        {"openvpncl_killswitch", "1"},
        {"openvpncl_splitdns", "1"},
        {"wan_dns", "198.51.100.1"}},
       "iptables -t nat -S PREROUTING | grep -q -- '-s 10.0.0.5/32 -p tcp -m tcp --dport 53 -j DNAT --to-destination "
       "198.51.100.1' && iptables -S vpn-pbr | grep -q -- '-A vpn-pbr -p tcp -m tcp --dport 443 -j ACCEPT' && "
       "iptables -S FORWARD | grep -q -- '-A FORWARD -o ixp1 -j vpn-pbr'"},
      {"split DNS whose only policy line is refused",
       {{"openvpncl_route", "192.168.1.256"}, {"openvpncl_spbr", "1"}, {"openvpncl_splitdns", "1"}},
       "iptables -t nat -S POSTROUTING | grep -q -- '-o tun1 -j MASQUERADE' && "
       "! iptables -t nat -S PREROUTING | grep -q DNAT"},
      {"more servers, bind, cipher outside the list",
       {{"openvpncl_multirem", "1"},
        {"openvpncl_remoteip2", "192.0.2.2"},
        {"openvpncl_remoteport2", "1194"},
        {"openvpncl_nobind", "0"},
        {"openvpncl_cipher", "AES-128-CBC"}},
       ""},
      {"hostile server, port and protocol",
       {{"openvpncl_remoteip2", "192.0.2.2\nup /bin/sh"},
        {"openvpncl_multirem", "1"},
        {"openvpncl_remoteport2", "1194"},
        {"openvpncl_proto", "udp4\nup /bin/sh"},
        {"openvpncl_tlscip", "x\nup /bin/sh"}},
       ""},
  };
  for (const auto &c : client_cases) {
    SCOPED_TRACE(c.what);
    settings s = client_settings();
    for (auto &[k, v] : c.extra) s[k] = v;
    sb.nvram_set_all(s);
    int before = count_logged(sb, "Initialization Sequence Completed");
    RunResult r = sb.rc({"openvpn", "start"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("Options error"), std::string::npos) << r.err;
    EXPECT_TRUE(wait_logged_n(sb, "Initialization Sequence Completed", before + 1, 20))
        << r.err << sb.read_file("/tmp/openvpncl/openvpn.conf");
    // The route-up ran through: its firewall script is in place and runs.
    EXPECT_TRUE(
        wait_until([&] { return sb.read_file("/tmp/openvpncl_fw.sh").find("MASQUERADE") != std::string::npos; }, 10))
        << sb.read_file("/tmp/openvpncl_fw.sh");
    EXPECT_EQ(sb.sh("sh -n /tmp/openvpncl/route-up.sh && sh -n /tmp/openvpncl/route-down.sh").status, 0);
    if (!c.check.empty())
      EXPECT_TRUE(wait_until([&] { return sb.sh(c.check).status == 0; }, 10))
          << sb.sh("iptables -t nat -S; iptables -S; ip route show table 10").out;
    std::string conf = sb.read_file("/tmp/openvpncl/openvpn.conf");
    EXPECT_EQ(("\n" + conf).find("\nup "), std::string::npos) << conf;
    sb.nvram_set("openvpncl_enable", "0");
    ASSERT_EQ(sb.rc({"openvpn", "stop"}).status, 0);
    for (auto &[k, v] : c.extra) sb.nvram_unset(k);
  }
}

}  // namespace

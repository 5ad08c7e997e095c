// The PPP uplinks end to end in the sandbox: the WAN start for PPPoE, PPTP and L2TP, the event
// scripts pppd runs (against a tun device named ppp0, with the environment pppd gives them), the
// multi-session client's disconnection report and the heartbeat login events. This kernel has no
// PPP: pppd and pppoecd are recording stand-ins here; Debian's xl2tpd runs for real.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

using cmds = std::vector<std::vector<std::string>>;

std::string routes(Sandbox &sb) {
  return q(sb, "ip -j -4 route show table main | jq -r '.[] | \"\\(.dst) \\(.gateway // \"-\") \\(.dev)\"' | sort");
}

// The board with its WAN port ixp1 towards an ISP at 10.64.0.1/24, PPP credentials, stand-ins for
// what cannot run here.
void board(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp0", "lan"), 0);
  ASSERT_EQ(sb.add_port("ixp1", "isp", "eth0"), 0);
  ASSERT_EQ(sb.in_ns("isp", "ip addr add 10.64.0.1/24 dev eth0").status, 0);
  for (const char *p : {"/usr/local/sbin/pppd", "/usr/sbin/gratarp", "/usr/local/sbin/vconfig",
                        "/usr/local/sbin/udhcpc", "/usr/local/sbin/listen", "/usr/local/bin/ping"})
    sb.add_standin(p);
  sb.nvram_set_all({{"wan_ifname", "ixp1"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"},
                    {"lan_netmask", "255.255.255.0"}, {"ppp_username", "joe"}, {"ppp_passwd", "s3cret"},
                    {"ppp_idletime", "5"}, {"ppp_redialperiod", "30"}});
  ASSERT_EQ(sb.sh("ln -sf /tmp/resolv.conf /etc/resolv.conf").status, 0);
}

// ppp0 as pppd leaves it: a point-to-point interface with its local address and its peer.
void ppp0(Sandbox &sb, const std::string &local, const std::string &peer) {
  // The commands are joined with &&, so one failing step makes the status non-zero. With an empty
  // local address the device exists and is up but has no address, the state the second half of the
  // dial-on-demand test needs.
  std::string cmd = "ip tuntap add dev ppp0 mode tun && ip link set ppp0 up";
  if (!local.empty()) cmd += " && ip addr add " + local + " peer " + peer + " dev ppp0";
  ASSERT_EQ(sb.sh(cmd).status, 0);
}

// The common part of the PPPoE options file, in the exact order expected, for WAN port ixp1 and
// the credentials from board. It ends in a newline so that a test can append the lines of its own
// mode and compare the whole file; an added, missing or moved option then fails.
const char kPppoeLines[] =
    "plugin /usr/lib/rp-pppoe.so\nnic-ixp1\nnoccp\nnomppc\nnoipdefault\nnoauth\ndefaultroute\nnoaccomp\n"
    "nobsdcomp\nnodeflate\nnopcomp\nnomppe\nusepeerdns\nuser \"joe\"\npassword \"s3cret\"\n"
    "default-asyncmap\nmtu 1492\nmru 1492\n";

TEST(PppoeUplink, PersistentLinkDialsWithItsFilesAndTheRedialDaemon) {
  Sandbox sb;
  board(sb);
  sb.nvram_set("wan_proto", "pppoe");
  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.commands_of("pppd"), (cmds{{"pppd", "file", "/tmp/ppp/options.pppoe"}}));
  EXPECT_EQ(sb.read_file("/tmp/ppp/options.pppoe"),
            std::string(kPppoeLines) + "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n");
  // The options file holds the password in plain text, hence 600, while its directory stays
  // searchable for others.
  EXPECT_EQ(q(sb, "stat -c '%a %U' /tmp/ppp /tmp/ppp/options.pppoe"), "755 root\n600 root");
  // Both event scripts are links to the rc binary, so rc has to recognise the event by the name it
  // is called under. Later tests trigger events by running these paths directly.
  EXPECT_EQ(q(sb, "readlink /tmp/ppp/ip-up /tmp/ppp/ip-down"), "/sbin/rc\n/sbin/rc");
  EXPECT_EQ(q(sb, "pidof redial | wc -w"), "1");
  // A dial that has not happened is not a WAN that is up.
  EXPECT_EQ(count_logged(sb, "WAN is up"), 0);
  // The redial start does not start a second daemon.
  ASSERT_EQ(sb.rc({"wan_redial", "start"}).status, 0);
  EXPECT_EQ(q(sb, "pidof redial | wc -w"), "1");
  // Two pppd runs are recorded by now, the one from the boot and one more, although there is still
  // a single daemon.
  EXPECT_EQ(sb.commands_of("pppd").size(), 2u);
}

TEST(PppoeUplink, DialOnDemandCompletesOnlyWithAnAddress) {
  {
    Sandbox sb;
    board(sb);
    ppp0(sb, "10.112.112.112", "10.112.112.113");
    sb.nvram_set_all({{"wan_proto", "pppoe"}, {"ppp_demand", "1"}});
    ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
    std::string opts = sb.read_file("/tmp/ppp/options.pppoe");
    EXPECT_EQ(opts.substr(0, 13), "connect true\n");
    EXPECT_NE(opts.find("\nidle 300\n10.112.112.112:10.112.112.113\nlcp-echo-interval 600\n"), std::string::npos);
    EXPECT_TRUE(sb.nvram_holds(
        {{"wan_ipaddr", "10.112.112.112"}, {"wan_netmask", "255.255.255.255"}, {"wan_gateway", "10.112.112.113"}}));
    EXPECT_EQ(count_logged(sb, "wan: WAN is up. IP: 10.112.112.112"), 1);
    EXPECT_EQ(q(sb, "ip -j route show default | jq -r '.[0].dev'"), "ppp0");
    // No redial daemon for a link that dials itself.
    EXPECT_NE(sb.sh("pidof redial").status, 0);
  }
  {
    // ppp0 without its address yet: no completion announcing 0.0.0.0.
    Sandbox sb;
    board(sb);
    ppp0(sb, "", "");
    sb.nvram_set_all({{"wan_proto", "pppoe"}, {"ppp_demand", "1"}, {"wan_ipaddr", ""}});
    ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
    EXPECT_EQ(count_logged(sb, "WAN is up"), 0);
    EXPECT_EQ(sb.nvram_get("wanup"), "");
    EXPECT_EQ(sb.nvram_get("wan_ipaddr"), "");
  }
}

TEST(PppoeUplink, VdslLineWithTaggedInternetAndIptv) {
  Sandbox sb;
  board(sb);
  sb.nvram_set_all(
      {{"wan_proto", "pppoe"}, {"wan_ifname", "vlan2"}, {"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"dtag_bng", "0"}});
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("vconfig"), (cmds{{"vconfig", "set_name_type", "DEV_PLUS_VID"},
                                             {"vconfig", "add", "eth0", "8"},
                                             {"vconfig", "set_name_type", "DEV_PLUS_VID"},
                                             {"vconfig", "add", "eth0", "7"}}));
  EXPECT_EQ(sb.nvram_get("tvnicfrom"), "eth0.0008");
  EXPECT_EQ(q(sb, "readlink /tmp/dhcpc_tv"), "/sbin/rc");
  // rc does not wait for the client; it notes its command line when it runs.
  EXPECT_TRUE(wait_until([&] {
    bool tv_client = false;
    for (const auto &c : sb.commands_of("udhcpc"))
      tv_client |= c.size() > 6 && c[1] == "-i" && c[2] == "eth0.0008" && c[4] == "/var/run/udhcpc_tv.pid" &&
                   c[6] == "/tmp/dhcpc_tv";
    return tv_client;
  }, 30));
  EXPECT_NE(sb.read_file("/tmp/ppp/options.pppoe").find("\nnic-eth0.0007\n"), std::string::npos);
}

// The PPTP server reached over a static underlying link.
void pptp_static(Sandbox &sb) {
  board(sb);
  sb.nvram_set_all({{"wan_proto", "pptp"}, {"pptp_use_dhcp", "0"}, {"wan_ipaddr", "10.64.0.2"},
                    {"wan_netmask", "255.255.255.0"}, {"pptp_wan_gateway", "10.64.0.1"},
                    {"pptp_server_name", "10.99.0.1"}, {"pptp_reorder", "1"}, {"wan_dns", "192.0.2.53"}});
}

TEST(PptpUplink, StaticUnderlyingLinkRouteToTheServerAndSecrets) {
  Sandbox sb;
  pptp_static(sb);
  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(q(sb, "ip -j -4 addr show dev ixp1 | jq -r '.[0].addr_info[0] | \"\\(.local)/\\(.prefixlen)\"'"),
            "10.64.0.2/24");
  // Only the server's route stays: the lookup's default and DNS routes are gone again.
  EXPECT_EQ(routes(sb), "10.64.0.0/24 - ixp1\n10.99.0.1 10.64.0.1 ixp1");
  EXPECT_EQ(sb.nvram_get("pptp_server_ip"), "10.99.0.1");
  EXPECT_EQ(sb.nvram_get("pptp_ifname"), "ixp1");
  // The fields are client, server, secret and permitted addresses, with "*" matching anything.
  // Both files get the same line because the server decides whether PAP or CHAP is used.
  EXPECT_EQ(sb.read_file("/tmp/ppp/pap-secrets"), "\"joe\" * \"s3cret\" *\n");
  EXPECT_EQ(sb.read_file("/tmp/ppp/chap-secrets"), "\"joe\" * \"s3cret\" *\n");
  EXPECT_EQ(q(sb, "stat -c %a /tmp/ppp/pap-secrets /tmp/ppp/chap-secrets"), "600\n600");
  // The control connection is bound to the address of the underlying link, not to one from the
  // tunnel.
  EXPECT_NE(sb.read_file("/tmp/ppp/options.pptp")
                .find("\npty \"pptp '10.99.0.1' --localbind 10.64.0.2 --nolaunchpppd\"\nuser \"joe\"\n"),
            std::string::npos);
  EXPECT_EQ(sb.commands_of("pppd"), (cmds{{"pppd", "file", "/tmp/ppp/options.pptp"}}));
  for (const std::string &l : sb.syslog()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
}

TEST(PptpUplink, IpUpAndIpDownMoveTheDefaultRoute) {
  Sandbox sb;
  pptp_static(sb);
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  sb.nvram_set_all({{"wan_gateway_buf", "10.64.0.1"}, {"ppp_traffic", "1"}, {"ppp_byte_in", "4294967296000"}});
  ppp0(sb, "10.200.0.2", "10.200.0.1");
  const std::string env = "IFNAME=ppp0 IPLOCAL=10.200.0.2 IPREMOTE=10.200.0.1 DNS1=192.0.2.1 DNS2=192.0.2.2 ";
  RunResult up = sb.sh(env + "/tmp/ppp/ip-up ppp0 /dev/pts/0 0 10.200.0.2 10.200.0.1");
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(sb.read_file("/tmp/ppp/link"), "ppp0");
  EXPECT_TRUE(sb.nvram_holds(
      {{"pptp_get_ip", "10.200.0.2"}, {"wan_gateway", "10.200.0.1"}, {"wan_get_dns", "192.0.2.1 192.0.2.2"}}));
  EXPECT_NE(sb.read_file("/tmp/resolv.dnsmasq").find("nameserver 192.0.2.1\nnameserver 192.0.2.2\n"),
            std::string::npos);
  EXPECT_EQ(sb.nvram_get("pppd_pppifname"), "ppp0");
  // The default route goes through the tunnel.
  EXPECT_EQ(q(sb, "ip -j route show default | jq -r '.[].dev'"), "ppp0");
  EXPECT_TRUE(wait_until([&] { return sb.nvram_get("wanup") == "1"; }, 30));

  for (int i = 0; i < 2; i++) {
    RunResult down = sb.sh("BYTES_RCVD=500 BYTES_SENT=7 /tmp/ppp/ip-down ppp0 /dev/pts/0 0 10.200.0.2 10.200.0.1");
    EXPECT_EQ(down.status, 1) << down.err;
  }
  EXPECT_FALSE(sb.file_exists("/tmp/ppp/link"));
  EXPECT_EQ(sb.nvram_get("wan_gateway"), "10.64.0.1");
  EXPECT_EQ(sb.nvram_get("pppd_pppifname"), "");
  EXPECT_EQ(q(sb, "ip -j route show default | jq -r '.[] | \"\\(.gateway) \\(.dev)\"'"), "10.64.0.1 ixp1");
  // The underlying link is masqueraded once, however often the link goes down.
  EXPECT_EQ(q(sb, "iptables -t nat -S POSTROUTING | grep -c -- '-o ixp1 -j MASQUERADE'"), "1");
  // 64-bit sums.
  EXPECT_EQ(sb.nvram_get("ppp_byte_in"), "4294967297000");
  EXPECT_EQ(sb.nvram_get("ppp_byte_out"), "14");
  EXPECT_GT(std::stoll(sb.nvram_get("ppp_byte_stamp")), 1087818159LL);
}

TEST(PptpUplink, UnderlyingLinkByDhcp) {
  Sandbox sb;
  board(sb);
  sb.sh("rm /usr/local/sbin/udhcpc");  // the real client, against the ISP's DHCP server
  sb.write_file("/tmp/isp.conf",
                "interface=eth0\nbind-interfaces\nno-resolv\nno-hosts\n"
                "dhcp-range=10.64.0.100,10.64.0.150,255.255.255.0,2m\ndhcp-option=option:router,10.64.0.1\n"
                "dhcp-option=option:dns-server,10.64.0.1\naddress=/vpn.isp.example/10.99.0.7\n"
                "dhcp-leasefile=/tmp/isp.leases\npid-file=/tmp/isp.pid\n");
  ASSERT_EQ(sb.in_ns("isp", "dnsmasq -C /tmp/isp.conf").status, 0);
  sb.nvram_set_all(
      {{"wan_proto", "pptp"}, {"pptp_use_dhcp", "1"}, {"pptp_server_name", "vpn.isp.example"}, {"pptp_reorder", "1"}});
  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.nvram_get("dhcpc_done"), "1");
  EXPECT_EQ(sb.nvram_get("pptp_server_ip"), "10.99.0.7");
  // The options are written again for the server's address once the lease came.
  std::string ip = sb.nvram_get("wan_ipaddr");
  EXPECT_NE(sb.read_file("/tmp/ppp/options.pptp").find("\npty \"pptp '10.99.0.7' --localbind " + ip +
                                                       " --nolaunchpppd\"\n"),
            std::string::npos)
      << sb.read_file("/tmp/ppp/options.pptp");
  EXPECT_EQ(sb.commands_of("pppd"), (cmds{{"pppd", "file", "/tmp/ppp/options.pptp"}}));
  // The lease's client was only for the underlying link.
  EXPECT_TRUE(wait_until([&] { return sb.sh("pidof udhcpc").status != 0; }, 30));
}

TEST(PppoeUplink, DualSessionOverAStaticLink) {
  Sandbox sb;
  board(sb);
  sb.nvram_set_all({{"wan_proto", "pppoe_dual"}, {"pptp_use_dhcp", "0"}, {"wan_iface", "ixp1"},
                    {"wan_ipaddr_static", "10.64.0.2"}, {"wan_netmask_static", "255.255.255.0"},
                    {"pptp_wan_gateway_static", "10.64.0.1"}});
  sb.nvram_set("ppp_demand", "1");  // the dual session is persistent all the same
  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.read_file("/tmp/ppp/options.pppoe"),
            std::string(kPppoeLines) + "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n");
  EXPECT_EQ(sb.commands_of("pppd"), (cmds{{"pppd", "file", "/tmp/ppp/options.pppoe"}}));
  EXPECT_EQ(q(sb, "ip -j -4 addr show dev ixp1 | jq -r '.[0].addr_info[0].local'"), "10.64.0.2");
  EXPECT_EQ(q(sb, "pidof redial | wc -w"), "1");
}

TEST(PppEvents, PeerValuesAreCheckedBeforeTheyAreUsed) {
  Sandbox sb;
  board(sb);
  sb.nvram_set_all({{"wan_proto", "pppoe"}, {"wan_ipaddr", "10.64.0.2"}, {"ppp_get_ac", "old"}});
  ppp0(sb, "10.200.0.2", "10.200.0.1");
  ASSERT_EQ(sb.sh("mkdir -m 755 /tmp/ppp && ln -s /sbin/rc /tmp/ppp/ip-up").status, 0);
  RunResult up = sb.sh(
      "IFNAME='ppp0;reboot' IPLOCAL='10.200.0.2 -x' IPREMOTE='10.200.0.1;x' "
      "DNS1=\"$(printf '192.0.2.1\\nnameserver 6.6.6.6')\" DNS2=192.0.2.2 AC_NAME=\"$(printf 'a\\nb')\" "
      "SRV_NAME=isp MTU='1492;x' /tmp/ppp/ip-up ppp0 /dev/pts/0 0");
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(sb.nvram_get("pppoe_ifname"), "ppp0");
  EXPECT_EQ(sb.nvram_get("wan_ipaddr"), "10.64.0.2");  // IPLOCAL was no address
  EXPECT_TRUE(sb.nvram_holds({{"wan_get_dns", "192.0.2.2"}, {"ppp_get_ac", "old"}, {"ppp_get_srv", "isp"}}));
  EXPECT_FALSE(sb.nvram_exists("wan_run_mtu"));
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq").find("6.6.6.6"), std::string::npos);
  // Missing arguments are a usage error, not a crash.
  EXPECT_EQ(sb.rc({"ipup", "main"}).status, 22);
  EXPECT_EQ(sb.rc({"ipdown", "main"}).status, 22);
  EXPECT_EQ(sb.rc({"disconnected_pppoe", "main"}).status, 22);
  EXPECT_EQ(sb.rc({"hb_connect", "main", "5050"}).status, 22);
  // An interface that does not exist is no PPP interface.
  EXPECT_EQ(sb.sh("IFNAME=ppp9 /tmp/ppp/ip-up ppp9").status, 22);
  // The fast-path call runs the completion only.
  sb.sh("rm -f /tmp/ppp/link");
  EXPECT_EQ(sb.rc({"ipup", "main", "wwan0", "fastpath"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/ppp/link"));
  // While the web interface applies settings, events leave the network alone.
  sb.write_file("/tmp/.action", "1", 0644);
  EXPECT_EQ(sb.sh("IFNAME=ppp0 /tmp/ppp/ip-up ppp0").status, 255);
  EXPECT_FALSE(sb.file_exists("/tmp/ppp/link"));
}

// L2TP to the server of that name over a static underlying link.
void l2tp_static(Sandbox &sb, const char *server) {
  board(sb);
  sb.nvram_set_all({{"wan_proto", "l2tp"}, {"l2tp_use_dhcp", "0"}, {"wan_ipaddr", "10.64.0.2"},
                    {"wan_netmask", "255.255.255.0"}, {"l2tp_wan_gateway", "10.64.0.1"}, {"l2tp_server_name", server}});
}

TEST(L2tpUplink, RealDaemonReadsItsFilesAndConnectsTheTunnel) {
  Sandbox sb;
  l2tp_static(sb, "lns.example.net");
  sb.write_file("/etc/hosts", "127.0.0.1 localhost\n10.99.0.1 lns.example.net\n");
  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.nvram_get("l2tp_server_ip"), "10.99.0.1");
  EXPECT_NE(routes(sb).find("10.99.0.1 10.64.0.1 ixp1"), std::string::npos) << routes(sb);
  EXPECT_NE(sb.read_file("/tmp/xl2tpd/xl2tpd.conf").find("[lac lns.example.net]\nlns = 10.99.0.1\n"),
            std::string::npos);
  EXPECT_EQ(q(sb, "stat -c %a /tmp/ppp/options.l2tp /tmp/ppp/chap-secrets"), "600\n600");
  EXPECT_EQ(sb.sh("pidof xl2tpd").status, 0);
  // The connect command reached the daemon through its pipe and named the tunnel's section.
  EXPECT_TRUE(wait_until([&] { return count_logged(sb, "Connecting to host 10.99.0.1, port 1701") > 0; }, 30));
  EXPECT_EQ(q(sb, "stat -c %F /var/run/xl2tpd/l2tp-control"), "fifo");

  // The session xl2tpd's pppd would bring up, and its end: back to the underlying link's gateway.
  ppp0(sb, "10.200.0.2", "10.200.0.1");
  sb.nvram_set("wan_gateway_buf", "10.64.0.1");
  ASSERT_EQ(sb.sh("IFNAME=ppp0 IPLOCAL=10.200.0.2 IPREMOTE=10.200.0.1 DNS1=192.0.2.1 "
                  "/tmp/ppp/ip-up ppp0 /dev/pts/0 0").status, 0);
  EXPECT_EQ(sb.nvram_get("l2tp_get_ip"), "10.200.0.2");
  EXPECT_EQ(sb.nvram_get("wan_get_dns"), "192.0.2.1");
  EXPECT_EQ(sb.sh("/tmp/ppp/ip-down ppp0 /dev/pts/0 0").status, 1);
  EXPECT_EQ(sb.nvram_get("wan_get_dns"), "");
  EXPECT_EQ(sb.nvram_get("wan_gateway"), "10.64.0.1");
  EXPECT_NE(routes(sb).find("default 10.64.0.1 ixp1"), std::string::npos) << routes(sb);
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq").find("192.0.2.1"), std::string::npos);
  ASSERT_EQ(sb.rc({"l2tp", "stop"}).status, 0);
  EXPECT_NE(sb.sh("pidof xl2tpd").status, 0);
}

TEST(PppoeSessions, DisconnectionReArmsTheSessionAndSignalsOnlyItsClient) {
  Sandbox sb;
  board(sb);
  Sandbox::Standin alive;
  alive.stay_alive = true;
  alive.ignore_term = true;
  sb.add_standin("/usr/local/sbin/pppoecd", alive);
  sb.nvram_set_all({{"ppp_demand", "1"}, {"wan_mtu", "1492"}});
  ASSERT_EQ(sb.sh("pppoecd ixp1 -P 0").status, 0);
  std::string pid = q(sb, "pidof pppoecd");
  ASSERT_FALSE(pid.empty());
  int sleeper = sb.spawn("exec sleep 1000");
  for (std::string bad : {std::string("1"), std::string("0"), std::string("12abc"), std::to_string(sleeper), pid + " 1"}) {
    sb.nvram_set("pppoe_pid0", bad);
    ASSERT_EQ(sb.rc({"disconnected_pppoe", "main", "0"}).status, 0);
  }
  EXPECT_TRUE(sb.signals_of("pppoecd").empty());
  EXPECT_EQ(sb.sh("kill -0 " + std::to_string(sleeper)).status, 0);

  sb.nvram_set_all({{"pppoe_pid0", pid}, {"pppoe_ifname0", "ppp0"}});
  sb.write_file("/tmp/ppp/link", "ppp0");
  size_t started = sb.commands_of("pppoecd").size();
  ASSERT_EQ(sb.rc({"disconnected_pppoe", "main", "0"}).status, 0);
  // The client notes the signal when it runs next, which may be after rc has returned.
  EXPECT_TRUE(wait_until([&] { return !sb.signals_of("pppoecd").empty(); }, 30));
  EXPECT_EQ(sb.signals_of("pppoecd"), (std::vector<int>{15}));
  EXPECT_FALSE(sb.file_exists("/tmp/ppp/link"));
  EXPECT_EQ(sb.nvram_get("pppoe_ifname0"), "");
  // The new client is started, not waited for: its run is noted once it runs.
  cmds runs;
  ASSERT_TRUE(wait_until([&] { return (runs = sb.commands_of("pppoecd")).size() > started; }, 30));
  EXPECT_EQ(runs.back(), (std::vector<std::string>{"pppoecd", "ixp1", "-u", "joe", "-p", "s3cret", "-r", "1492",
                                                   "-t", "1492", "-i", "300", "-I", "10", "-T", "20", "-P", "0",
                                                   "-N", "5", "-C", "disconnected_pppoe", "-R", "-k"}));
  // The logged command line does not show the password.
  for (const std::string &l : sb.syslog()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  // Session 1 without dial on demand: nothing happens.
  size_t before = sb.commands_of("pppoecd").size();
  ASSERT_EQ(sb.rc({"disconnected_pppoe", "main", "1"}).status, 0);
  EXPECT_EQ(sb.commands_of("pppoecd").size(), before);
}

TEST(HeartbeatEvents, LoginOpensTheHeartbeatPortLogoutStopsTheWan) {
  Sandbox sb;
  board(sb);
  sb.nvram_set_all({{"wan_proto", "heartbeat"}, {"wan_ipaddr", "10.64.0.2"}});
  ASSERT_EQ(sb.sh("ip addr add 10.64.0.2/24 dev ixp1 && ip link set ixp1 up").status, 0);
  EXPECT_EQ(sb.rc({"hb_connect", "main", "5050", "hb", "10.64.0.5"}).status, 1);
  EXPECT_EQ(sb.read_file("/tmp/ppp/link"), "hb");
  EXPECT_EQ(q(sb, "iptables -S INPUT | grep -c -- '-s 10.64.0.5/32 -d 10.64.0.2/32 -i ixp1 -p udp -m udp --dport 5050 -j ACCEPT'"),
            "1");
  EXPECT_EQ(count_logged(sb, "heartbeat: The user has been logged in successfully"), 1);
  // A server argument that is no address adds no rule.
  EXPECT_EQ(sb.rc({"hb_connect", "main", "5050", "hb", "10.64.0.6 -j DROP"}).status, 1);
  EXPECT_EQ(q(sb, "iptables -S INPUT | grep -c -- '10.64.0.6'"), "0");
  EXPECT_TRUE(wait_until([&] { return sb.nvram_get("wanup") == "1"; }, 30));

  EXPECT_EQ(sb.rc({"hb_disconnect", "main", "1"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/ppp/link"));
  EXPECT_EQ(sb.nvram_get("wanup"), "1");
  EXPECT_EQ(sb.rc({"hb_disconnect", "main", "0"}).status, 0);
  EXPECT_EQ(sb.nvram_get("wanup"), "0");
  EXPECT_EQ(count_logged(sb, "heartbeat: The user has been logged out"), 2);
}

}  // namespace

namespace {

// The stops of the tunnels take their server's host route with them, and nothing else.
TEST(PptpUplink, StopsRemoveTheRouteToTheServer) {
  for (const char *stop : {"pptp", "wan"}) {
    Sandbox sb;
    pptp_static(sb);
    ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
    ASSERT_EQ(routes(sb), "10.64.0.0/24 - ixp1\n10.99.0.1 10.64.0.1 ixp1");
    ASSERT_EQ(sb.sh("ip route add default via 10.64.0.1 dev ixp1").status, 0);
    ASSERT_EQ(sb.rc({stop, "stop"}).status, 0);
    EXPECT_EQ(routes(sb).find("10.99.0.1"), std::string::npos) << stop << ": " << routes(sb);
    if (std::string(stop) == "pptp") EXPECT_EQ(routes(sb), "10.64.0.0/24 - ixp1\ndefault 10.64.0.1 ixp1");
  }
  Sandbox sb;
  board(sb);
  sb.add_standin("/usr/local/sbin/xl2tpd");
  ASSERT_EQ(sb.sh("ip link set ixp1 up && ip addr add 10.64.0.2/24 dev ixp1 && "
                  "ip route add 10.99.0.1 via 10.64.0.1 dev ixp1").status, 0);
  sb.nvram_set("l2tp_server_ip", "10.99.0.1");
  ASSERT_EQ(sb.rc({"l2tp", "stop"}).status, 0);
  EXPECT_EQ(routes(sb), "10.64.0.0/24 - ixp1");
}

// A server name that does not resolve is said so, and the daemon is left to look it up itself
// rather than sent to 0.0.0.0.
TEST(L2tpUplink, ServerThatDoesNotResolve) {
  Sandbox sb;
  l2tp_static(sb, "lns.invalid");
  sb.add_standin("/usr/local/sbin/xl2tpd");
  sb.nvram_set("ppp_demand", "1");  // no connect command to wait for
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  std::string conf = sb.read_file("/tmp/xl2tpd/xl2tpd.conf");
  EXPECT_EQ(conf.find("0.0.0.0"), std::string::npos) << conf;
  EXPECT_NE(conf.find("[lac lns.invalid]\nlns = lns.invalid\n"), std::string::npos) << conf;
  EXPECT_EQ(count_logged(sb, "wan: l2tp_server_name \"lns.invalid\" does not resolve"), 1);
}

// What the peer says about its own link must not take the router's own addresses: a local end that
// is the LAN's address fails the event, name servers that are the router or loopback are dropped.
// A PPPoE link's end without a saved gateway is no bad input.
TEST(PppEvents, PeerAddressesOfTheRouterItselfAreRefused) {
  Sandbox sb;
  board(sb);
  ASSERT_EQ(sb.sh("ip link add br0 type bridge && ip addr add 192.168.1.1/24 dev br0 && "
                  "mkdir -m 755 /tmp/ppp && ln -s /sbin/rc /tmp/ppp/ip-up && ln -s /sbin/rc /tmp/ppp/ip-down").status, 0);
  sb.nvram_set_all({{"wan_proto", "pppoe"}, {"wan_ipaddr", "10.64.0.2"}});
  ppp0(sb, "192.168.1.1", "10.200.0.1");
  RunResult up = sb.sh("IFNAME=ppp0 IPLOCAL=192.168.1.1 IPREMOTE=10.200.0.1 /tmp/ppp/ip-up ppp0 /dev/pts/0 0");
  EXPECT_NE(up.status, 0);
  EXPECT_EQ(sb.nvram_get("wan_ipaddr"), "10.64.0.2");
  EXPECT_FALSE(sb.file_exists("/tmp/ppp/link"));
  EXPECT_EQ(count_logged(sb, "ppp: IPLOCAL: 192.168.1.1 is an address of this router, refused"), 1);
  EXPECT_EQ(count_logged(sb, "WAN is up"), 0);

  ASSERT_EQ(sb.sh("ip addr flush dev ppp0 && ip addr add 10.200.0.2 peer 10.200.0.1 dev ppp0").status, 0);
  up = sb.sh("IFNAME=ppp0 IPLOCAL=10.200.0.2 IPREMOTE=10.200.0.1 DNS1=192.168.1.1 DNS2=127.0.0.1 "
             "/tmp/ppp/ip-up ppp0 /dev/pts/0 0");
  ASSERT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(sb.nvram_get("wan_ipaddr"), "10.200.0.2");
  EXPECT_EQ(sb.nvram_get("wan_get_dns"), "");
  EXPECT_EQ(count_logged(sb, "ppp: DNS1: 192.168.1.1 is an address of this router, refused"), 1);
  EXPECT_EQ(count_logged(sb, "ppp: DNS2: 127.0.0.1 is a loopback address, refused"), 1);
  EXPECT_EQ(sb.sh("/tmp/ppp/ip-down ppp0 /dev/pts/0 0").status, 1);
  EXPECT_EQ(count_logged(sb, "wan_gateway_buf"), 0);
}

// A redial while a WAN start runs leaves the link to that start: no second dial beside it.
TEST(PppoeUplink, RedialWaitsForNoOtherWanStart) {
  Sandbox sb;
  board(sb);
  sb.nvram_set("wan_proto", "pppoe");
  int holder = sb.spawn("exec 9>/tmp/.wan_lock && flock 9 && exec sleep 1000");
  ASSERT_GT(holder, 1);
  ASSERT_TRUE(wait_until([&] { return sb.sh("flock -n /tmp/.wan_lock true").status != 0; }));
  ASSERT_EQ(sb.rc({"wan_redial", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("pppd"), cmds{});
  EXPECT_EQ(count_logged(sb, "wan: a WAN start is running: redial left to it"), 1);
  ASSERT_EQ(sb.sh("kill " + std::to_string(holder)).status, 0);
  ASSERT_TRUE(wait_until([&] { return sb.sh("flock -n /tmp/.wan_lock true").status == 0; }));
  ASSERT_EQ(sb.rc({"wan_redial", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("pppd"), (cmds{{"pppd", "file", "/tmp/ppp/options.pppoe"}}));
}

}  // namespace

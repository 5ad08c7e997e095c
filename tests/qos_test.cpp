// QoS in the sandbox: the htb tree loaded by the real tc on the board's WAN port and read back, the
// classifier's mangle rules loaded by the real iptables-restore and ip6tables-restore (legacy
// backend), the schedulers and disciplines this kernel lacks as recorded tc batches, and a bulk
// transfer through the shaper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway_board.h"
#include "kernel_view.h"
#include "platform/strings.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

using text_lines::has;

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
  return n;
}

// The kernel here lacks IMQ, layer7, ipp2p, TRIGGER and webstr: the loaders the router runs are
// the real ones behind a filter that leaves exactly those lines out (they are checked as text).
std::string loader(const char *prog) {
  return std::string("#!/bin/sh\nopts=; last=\nfor a; do case \"$a\" in -*) opts=\"$opts $a\";; *) last=\"$a\";; esac; done\n"
                     "grep -v -e ' IMQ' -e ' layer7 ' -e ' ipp2p ' -e ' TRIGGER ' -e ' webstr ' \"$last\" > \"$last.loaded\"\n"
                     "exec /usr/sbin/xtables-legacy-multi ") +
         prog + " $opts \"$last.loaded\"\n";
}

void legacy_tools(Sandbox &sb) {
  legacy_iptables(sb, "iptables iptables-save ip6tables ip6tables-save");
  sb.write_file("/usr/local/sbin/iptables-restore", loader("iptables-restore"), 0755);
  sb.write_file("/usr/local/sbin/ip6tables-restore", loader("ip6tables-restore"), 0755);
}

// A gateway: LAN ixp0 (192.168.1.1/24) with a client 192.168.1.10 in namespace "lan"; WAN ixp1 at
// 10.0.0.2/24 with the ISP's host 10.0.0.1 in namespace "isp".
void router(Sandbox &sb) {
  legacy_tools(sb);
  sb.add_standin("/sbin/insmod");
  sb.add_standin("/sbin/rmmod");
  ASSERT_EQ(sb.add_port("ixp0", "lan"), 0);
  ASSERT_EQ(sb.add_port("ixp1", "isp"), 0);
  ASSERT_EQ(sb.sh("ip link set ixp0 up && ip addr add 192.168.1.1/24 dev ixp0 && "
                  "ip link set ixp1 up && ip addr add 10.0.0.2/24 dev ixp1")
                .status,
            0);
  ASSERT_EQ(sb.in_ns("lan", "ip addr add 192.168.1.10/24 dev eth0 && ip route add default via 192.168.1.1").status, 0);
  ASSERT_EQ(sb.in_ns("isp", "ip addr add 10.0.0.1/24 dev eth0").status, 0);
  gateway_settings(sb, {{"lan_ifname", "ixp0"}, {"wshaper_enable", "1"}, {"wshaper_dev", "WAN"},
                        {"wshaper_uplink", "2000"}, {"wshaper_downlink", "8000"}, {"qos_type", "0"},
                        {"ipv6_enable", "1"}});
}

std::string client_mac(Sandbox &sb) { return trimmed(sb.in_ns("lan", "cat /sys/class/net/eth0/address").out); }

// The LAN port in the bridge br0, which holds the LAN address, as the LAN start builds it.
void lan_bridge(Sandbox &sb) {
  ASSERT_EQ(sb.sh("ip addr flush dev ixp0 && ip link add br0 type bridge && ip link set ixp0 master br0 && "
                  "ip link set br0 up && ip addr add 192.168.1.1/24 dev br0")
                .status,
            0);
  sb.nvram_set("lan_ifname", "br0");
  ASSERT_TRUE(link_ready(sb, "br0"));
}

// The gateway with its LAN in a bridge, shaping in LAN mode.
void lan_router(Sandbox &sb) {
  router(sb);
  lan_bridge(sb);
  sb.nvram_set("wshaper_dev", "LAN");
}

// Waits in the shell until namespace ns listens on TCP port; the script fails if it never does.
std::string listening(const char *ns, int port) {
  return strprintf("for i in $(seq 200); do ip netns exec %s ss -ltn | grep -q ':%d ' && break; sleep 0.05; done\n"
                   "ip netns exec %s ss -ltn | grep -q ':%d ' || exit 1\n",
                   ns, port, ns, port);
}

struct transfer {
  long ms = 0, got = 0;
  double kbit() const { return ms > 0 ? got * 8.0 / ms : 0; }
};

// bytes from the LAN client to the ISP's host on port; the receiver ends once the sender's last
// byte and its close have arrived.
transfer upload(Sandbox &sb, int port, int bytes) {
  RunResult r = sb.sh(strprintf("ip netns exec isp socat -T 30 -u TCP-LISTEN:%d,reuseaddr CREATE:/tmp/recv%d & R=$!\n", port, port) +
                      listening("isp", port) +
                      strprintf("t0=$(date +%%s%%N)\n"
                                "head -c %d /dev/zero | ip netns exec lan socat -T 30 -u - TCP:10.0.0.1:%d,connect-timeout=30\n"
                                "wait $R\n"
                                "t1=$(date +%%s%%N)\n"
                                "echo $(( (t1 - t0) / 1000000 )) $(stat -c %%s /tmp/recv%d)\n",
                                bytes, port, port));
  transfer t;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sscanf(r.out.c_str(), "%ld %ld", &t.ms, &t.got), 2) << r.out;
  return t;
}

// What tc counted for a class: bytes sent and the times it was held back over its rate.
struct class_stats {
  long bytes = -1, overlimits = -1;
};
class_stats stats_of(Sandbox &sb, const std::string &dev, const std::string &classid) {
  class_stats s;
  // tc prints no JSON for htb's classes.
  std::string out = sb.sh("tc -s class show dev " + dev + " classid " + classid).out;
  size_t at = out.find(" Sent ");
  EXPECT_NE(at, std::string::npos) << out;
  if (at != std::string::npos)
    EXPECT_EQ(sscanf(out.c_str() + at, " Sent %ld bytes %*d pkt (dropped %*d, overlimits %ld", &s.bytes, &s.overlimits), 2)
        << out;
  return s;
}

TEST(Qos, HtbTreeAndClassifierLoadedWithTheFirewall) {
  Sandbox sb;
  router(sb);
  sb.nvram_set_all(
      {{"svqos_svcs", "ftp tcp 20:21 40 | dns both 53:53 100 | edonkey p2p 0:0 40 | windows-telemetry l7 0:0 10 |"},
       {"svqos_macs", "00:11:22:33:44:55 100 200 laptop 0 30 | 00:11:22:33:44:66 0 0 phone 0 10 |"},
       {"svqos_ips", "192.168.1.50 300 400 0 20 |"},
       {"svqos_pkts", "ACK | SYN | ICMP |"}});
  RunResult r = sb.rc({"firewall", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(sb.logged("did not")) << testing::PrintToString(sb.syslog());
  EXPECT_EQ(sb.nvram_get("qos_done"), "1");

  // The tree on the WAN port, as the kernel holds it.
  EXPECT_EQ(q(sb, "tc -j qdisc show dev ixp1 root | jq -r '.[0].kind + \" \" + .[0].handle + \" \" + .[0].options.default'"),
            "htb 1: 0x30");
  std::string classes = sb.sh("tc class show dev ixp1").out;
  EXPECT_TRUE(has(classes, "class htb 1:1 root rate 2Mbit ceil 2Mbit")) << classes;
  for (const char *c : {"1:100 parent 1:1", "1:10 parent 1:1", "1:20 parent 1:1", "1:30 parent 1:1", "1:40 parent 1:1",
                        "1:210 parent 1:1", "1:213 parent 1:210", "1:220 parent 1:1", "1:223 parent 1:220",
                        "1:230 parent 1:1", "1:233 parent 1:230"})
    EXPECT_TRUE(has(classes, std::string("class htb ") + c)) << c << "\n" << classes;
  EXPECT_TRUE(has(classes, "class htb 1:210 parent 1:1 rate 100Kbit ceil 100Kbit")) << classes;
  // A client without a rate of its own gets the line's.
  EXPECT_TRUE(has(classes, "class htb 1:220 parent 1:1 rate 2Mbit ceil 2Mbit")) << classes;
  // This kernel's u32 has no mark match (a mark filter would take every packet): no such filter,
  // the classes come from CLASSIFY by mark on the way out, the small acknowledgements' filter stays.
  EXPECT_TRUE(sb.logged("has no mark match")) << testing::PrintToString(sb.syslog());
  std::string filters = sb.sh("tc -j filter show dev ixp1 | jq -r '.[] | select(.options.flowid) | .protocol + \" \" + "
                              "(.pref|tostring) + \" \" + .options.flowid'")
                            .out;
  EXPECT_EQ(filters, "ip 1 1:100\n");
  // The download side: an IFB device named imq0 with the same classes, fed by the WAN's ingress.
  EXPECT_EQ(link_field(sb, "imq0", "linkinfo.info_kind"), "ifb");
  EXPECT_TRUE(has(sb.sh("tc class show dev imq0").out, "class htb 1:1 root rate 8Mbit ceil 8Mbit"));
  EXPECT_EQ(q(sb, "tc -j filter show dev ixp1 parent ffff: | jq -r '.[].options.actions[]?.to_dev'"), "imq0");

  // The marks: two MAC clients and one IP client, classes 210, 220, 230, marks 213, 223, 233.
  std::string v4 = sb.sh("iptables-save -t mangle").out;
  for (const char *want : {
           "-A PREROUTING -j FILTER_IN",
           "-A POSTROUTING -j FILTER_OUT",
           "-A FILTER_IN -m mac --mac-source 00:11:22:33:44:55 -m mark --mark 0x0/0xfff -j MARK --set-xmark 0xd5/0xfff",
           "-A FILTER_IN -m mac --mac-source 00:11:22:33:44:66 -m mark --mark 0x0/0xfff -j MARK --set-xmark 0xdf/0xfff",
           "-A FILTER_OUT -s 192.168.1.50/32 -m mark --mark 0x0/0xfff -j MARK --set-xmark 0xe9/0xfff",
           "-A FILTER_IN -d 192.168.1.50/32 -m mark --mark 0x0/0xfff -j MARK --set-xmark 0xe9/0xfff",
           // The client's ftp traffic goes to its bulk leaf (c + 6), its DNS to its best (c + 1).
           "-A FILTER_IN -p tcp -m mac --mac-source 00:11:22:33:44:55 -m mark --mark 0x0/0xfff -m tcp --dport 20:21 "
           "-j MARK --set-xmark 0xd8/0xfff",
           "-A SVQOS_SVCS -p udp -m udp --dport 53 -j MARK --set-xmark 0x64/0xfff",
           "-A SVQOS_SVCS -p tcp -m tcp --sport 20:21 -j MARK --set-xmark 0x28/0xfff",
           "-A FILTER_OUT -p tcp -m tcp --tcp-flags ACK ACK -m length --length 0:64 -j CLASSIFY --set-class 0001:0100",
           "-A FILTER_OUT -p tcp -m tcp --tcp-flags SYN SYN -m length --length 0:64 -j CLASSIFY --set-class 0001:0100",
           "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 0001:0100",
           "-A FILTER_IN -m mark --mark 0x0/0xfff -j SVQOS_SVCS",
           "-A FILTER_OUT -m mark --mark 0xd5/0xfff -j CLASSIFY --set-class 0001:0213",
           "-A FILTER_OUT -m mark --mark 0x28/0xfff -j CLASSIFY --set-class 0001:0040",
           "-A FILTER_OUT -m mark --mark 0xe9/0xfff -j CLASSIFY --set-class 0001:0233",
       })
    EXPECT_TRUE(has(v4, want)) << want << "\n" << v4;
  // The firewall's own mangle rules are still there, FILTER_IN first in PREROUTING.
  EXPECT_TRUE(has(v4, "-A FORWARD -p tcp -m tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu")) << v4;
  // What this kernel cannot carry is in the file as text; the telemetry service gets no layer-7 rule.
  std::string file = sb.read_file("/tmp/.qos_mangle");
  EXPECT_TRUE(has(file, "-A SVQOS_SVCS -p tcp -m ipp2p --edk -j MARK --set-mark 0x28/0xfff\n")) << file;
  EXPECT_FALSE(has(file, "--l7proto windows-telemetry")) << file;

  // IPv6: the same chains, ICMPv6 by its own name, the length with the 40-byte header, no IP clients.
  std::string v6 = sb.sh("ip6tables-save -t mangle").out;
  EXPECT_TRUE(has(v6, "-A PREROUTING -j FILTER_IN")) << v6;
  EXPECT_TRUE(has(v6, "-A FILTER_OUT -p ipv6-icmp -j CLASSIFY --set-class 0001:0100")) << v6;
  EXPECT_TRUE(has(v6, "--tcp-flags ACK ACK -m length --length 0:84 -j CLASSIFY")) << v6;
  EXPECT_TRUE(has(v6, "-A FILTER_IN -m mac --mac-source 00:11:22:33:44:55 -m mark --mark 0x0/0xfff -j MARK")) << v6;
  EXPECT_FALSE(has(v6, "192.168.1.50")) << v6;
  EXPECT_EQ(sb.read_file("/tmp/aqos_macs"), "00:11:22:33:44:55\n00:11:22:33:44:66\n");
  EXPECT_EQ(sb.read_file("/tmp/aqos_ips"), "192.168.1.50\n");

  // Starting again (the firewall, then QoS alone) leaves one copy of everything.
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  std::string v4b = sb.sh("iptables-save -t mangle").out, v6b = sb.sh("ip6tables-save -t mangle").out;
  EXPECT_EQ(count_of(v4b, "-A PREROUTING -j FILTER_IN\n"), 1) << v4b;
  EXPECT_EQ(count_of(v6b, "-A PREROUTING -j FILTER_IN\n"), 1) << v6b;
  EXPECT_EQ(count_of(v4b, "\n-A "), count_of(v4, "\n-A ")) << v4b;
  EXPECT_EQ(count_of(v6b, "\n-A "), count_of(v6, "\n-A ")) << v6b;
  EXPECT_EQ(sb.nvram_get("qos_done"), "1");

  // The stop leaves neither family's rules, no tree, no redirect, no IFB devices.
  ASSERT_EQ(sb.rc({"qos", "stop"}).status, 0);
  v4b = sb.sh("iptables-save -t mangle").out;
  v6b = sb.sh("ip6tables-save -t mangle").out;
  for (const std::string *t : {&v4b, &v6b}) {
    EXPECT_FALSE(has(*t, "FILTER_")) << *t;
    EXPECT_FALSE(has(*t, "SVQOS")) << *t;
  }
  EXPECT_TRUE(has(v4b, "TCPMSS")) << v4b;
  EXPECT_EQ(q(sb, "tc -j qdisc show dev ixp1 | jq -r '[.[].kind] | join(\" \")'"), "noqueue");
  EXPECT_EQ(q(sb, "ip link show imq0 >/dev/null 2>&1 && echo there || echo gone"), "gone");
  EXPECT_EQ(sb.nvram_get("qos_done"), "0");
}

TEST(Qos, BulkTransfersStayNearTheirRates) {
  Sandbox sb;
  router(sb);
  sb.nvram_set("svqos_macs", client_mac(sb) + " 1000 0 client 0 30 |");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  ASSERT_EQ(sb.nvram_get("qos_done"), "1") << testing::PrintToString(sb.syslog());
  const int bytes = 300000;
  transfer up = upload(sb, 5001, bytes);
  long ms = up.ms, got = up.got;
  EXPECT_EQ(got, bytes);
  // 1000 kbit/s: 2.4 s for the bytes alone. Faster than 1.5 times the rate means no shaping; the
  // upper bound is only there to catch a shaper that nearly stops the flow.
  double kbit = up.kbit();
  EXPECT_LT(kbit, 1500.0) << ms << " ms";
  EXPECT_GT(kbit, 100.0) << ms << " ms";
  // The client's own leaf carried it.
  std::string stats = sb.sh("tc -s class show dev ixp1 classid 1:213").out;
  long sent = 0;
  size_t at = stats.find("Sent ");
  ASSERT_NE(at, std::string::npos) << stats;
  sent = atol(stats.c_str() + at + 5);
  EXPECT_GE(sent, bytes) << stats << sb.sh("tc -s class show dev ixp1 | grep -B1 'Sent [1-9]'").out;

  // The download through the IFB device at its own rate: the client reads until the ISP's host
  // has sent everything and closed.
  sb.nvram_set("wshaper_downlink", "1000");
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  RunResult r = sb.sh("ip netns exec isp sh -c 'head -c " + std::to_string(bytes) +
                      " /dev/zero | socat -u - TCP-LISTEN:5002,reuseaddr' & S=$!\n" + listening("isp", 5002) +
                      "t0=$(date +%s%N)\n"
            "ip netns exec lan socat -u TCP:10.0.0.1:5002 CREATE:/tmp/down\n"
            "t1=$(date +%s%N)\n"
            "wait $S\n"
            "echo $(( (t1 - t0) / 1000000 )) $(stat -c %s /tmp/down)\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sscanf(r.out.c_str(), "%ld %ld", &ms, &got), 2) << r.out;
  EXPECT_EQ(got, bytes);
  kbit = bytes * 8.0 / ms;
  EXPECT_LT(kbit, 1500.0) << ms << " ms";
  EXPECT_GT(kbit, 100.0) << ms << " ms";
}

TEST(Qos, OtherSchedulersAndImqAsRecorded) {
  Sandbox sb;
  router(sb);
  sb.add_standin("/usr/local/sbin/tc");
  sb.set_env("RC_BOARD_IMQ", "1");
  sb.set_env("RC_BOARD_U32_MARK", "1");
  sb.set_env("RC_BOARD_QDISCS", "htb hfsc sfq codel pfifo");
  sb.nvram_set_all(
      {{"wshaper_dev", "LAN"}, {"qos_type", "1"}, {"svqos_aqd", "codel"}, {"svqos_devs", "ixp0 500 600 0 10 none |"}});
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  std::string batch = sb.read_file("/tmp/.qos_tc");
  for (const char *want : {
           "qdisc add dev imq1 root handle 1: hfsc default 30\n",
           "class add dev imq1 parent 1: classid 1:1 hfsc sc rate 2000kbit ul rate 2000kbit\n",
           "class add dev imq0 parent 1:1 classid 1:100 hfsc sc rate 2400kbit ul rate 8000kbit\n",
           "qdisc add dev imq0 parent 1:40 handle 40: codel\n",
           "class add dev imq1 parent 1:1 classid 1:210 hfsc sc rate 500kbit ul rate 500kbit\n",
           "class add dev imq0 parent 1:1 classid 1:210 hfsc sc rate 600kbit ul rate 600kbit\n",
           "filter add dev imq1 protocol ip parent 1: prio 15 u32 match mark 0x64 0xfff flowid 1:100\n",
           "filter add dev imq0 protocol ipv6 parent 1: prio 4 u32 match mark 0x28 0xfff flowid 1:40\n",
       })
    EXPECT_TRUE(has(batch, want)) << want << "\n" << batch;
  // LAN mode shapes on the two queueing devices, never on the WAN port; with IMQ there is no redirect.
  EXPECT_FALSE(has(batch, "dev ixp1")) << batch;
  EXPECT_FALSE(has(batch, "ingress")) << batch;
  // The IMQ jumps, as text; the rest loaded.
  std::string file = sb.read_file("/tmp/.qos_mangle");
  for (const char *want : {"-A SVQOS_IMQ_IN -i ixp1 -j IMQ --todev 0\n", "-A SVQOS_IMQ_FWD -i ixp1 -j IMQ --todev 0\n",
                           "-A SVQOS_IMQ_IN ! -i ixp1 -j IMQ --todev 1\n",
                           "-A SVQOS_IMQ_FWD ! -i ixp1 ! -o ixp1 -j IMQ --todev 1\n",
                           "-A SVQOS_IMQ_IN -i ixp0 -j IMQ --todev 0\n", "-A FILTER_IN -i ixp0 -j FILTER_ixp0_IN\n",
                           "-A FILTER_ixp0_IN -m mark --mark 0x0/0xfff -j MARK --set-mark 0xd5/0xfff\n"})
    EXPECT_TRUE(has(file, want)) << want << "\n" << file;
  EXPECT_FALSE(has(file, "CLASSIFY --set-class 1:213")) << file;
  EXPECT_FALSE(sb.logged("did not load")) << testing::PrintToString(sb.syslog());
  std::string v4 = sb.sh("iptables-save -t mangle").out;
  EXPECT_TRUE(has(v4, "-A INPUT -j SVQOS_IMQ_IN")) << v4;
  EXPECT_TRUE(has(v4, "-A FILTER_ixp0_IN -j RETURN")) << v4;
  EXPECT_TRUE(has(sb.sh("ip6tables-save -t mangle").out, "-A FORWARD -j SVQOS_IMQ_FWD"));
  // "cake" is not a leaf the shaper runs: sfq, and no module of its own at start.
  sb.nvram_set("svqos_aqd", "cake");
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  batch = sb.read_file("/tmp/.qos_tc");
  EXPECT_TRUE(has(batch, "qdisc add dev imq0 parent 1:40 handle 40: sfq\n")) << batch;

  // A WAN that is the LAN bridge is no WAN to shape on: only the download device gets a tree.
  sb.nvram_set_all({{"wshaper_dev", "WAN"}, {"wan_ifname", "br0"}});
  ASSERT_EQ(sb.sh("ip link add br0 type bridge").status, 0);
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  batch = sb.read_file("/tmp/.qos_tc");
  EXPECT_TRUE(has(batch, "qdisc add dev imq0 root handle 1: hfsc default 30\n")) << batch;
  EXPECT_FALSE(has(batch, "dev br0")) << batch;
  EXPECT_FALSE(has(sb.read_file("/tmp/.qos_mangle"), "br0")) << sb.read_file("/tmp/.qos_mangle");
}

// Entries a web page may have stored, each checked before it reaches a rule or a tc line.
TEST(Qos, HostileEntriesAreLeftOut) {
  Sandbox sb;
  router(sb);
  sb.nvram_set("svqos_svcs",
               "web tcp 80:80 10 | x\"y tcp 81:81 10 | big tcp 1:99999 10 | lvl tcp 82:82 5000 | ok udp 5000:5001 20 |");
  sb.nvram_set_all({{"svqos_macs", "00:11:22:33:44:55;reboot 1 2 x 0 0 | zz 1 2 x 0 0 | 00:11:22:33:44:77 1 2 x 0 0 |"},
                    {"svqos_ips", "1.2.3.4/33 1 2 0 0 | 1.2.3.4$(id) 1 2 0 0 | 10.1.0.0/16 1 2 0 0 |"}});
  sb.nvram_set("svqos_devs",
               "averyveryverylongname 1 1 0 10 none | e\"x 1 1 0 10 none | ixp0 1 1 0 10 ftp;x | ixp0 1 1 0 10 tv |");
  sb.nvram_set_all({{"filter_services", "$NAME:002:tv$PROT:003:xyz$PORT:005:20:21"}, {"svqos_pkts", "ACK;X | FIN |"}});
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  EXPECT_FALSE(sb.logged("did not")) << testing::PrintToString(sb.syslog());
  std::string file = sb.read_file("/tmp/.qos_mangle");
  for (const char *bad : {"x\"y", "99999", "82:82", "reboot", "zz", "/33", "$(id)", "averyvery", "e\"x", "ftp;x", "ACK;X"})
    EXPECT_FALSE(has(file, bad)) << bad << "\n" << file;
  EXPECT_FALSE(has(sb.read_file("/tmp/.qos_tc"), "averyvery"));
  // The good entries after the bad ones still count, numbered in their order.
  for (const char *good : {"--dport 80:80 -j MARK --set-mark 0xa/0xfff", "--dport 5000:5001 -j MARK --set-mark 0x14/0xfff",
                           "--mac-source 00:11:22:33:44:77 -m mark --mark 0x0/0xfff -j MARK --set-mark 0xd5/0xfff",
                           "-s 10.1.0.0/16 -m mark --mark 0x0/0xfff -j MARK --set-mark 0xdf/0xfff",
                           "--tcp-flags FIN FIN", "-A FILTER_ixp0_IN -j RETURN"})
    EXPECT_TRUE(has(file, good)) << good << "\n" << file;
  // A service whose protocol is not one of the seven is not found: classes, but no service rule.
  EXPECT_FALSE(has(file, "-A FILTER_ixp0_IN -m mark --mark 0x0/0xfff -p")) << file;
  // The system log takes a burst of lines only so far (a run never waits on it): a few here, the
  // rest in a run of their own.
  for (const char *line : {"svqos_svcs entry 2: name 'x\"y' is not a service name, skipped",
                           "svqos_svcs entry 3: ports '1:99999' is not a port range, skipped",
                           "svqos_macs entry 2: MAC address 'zz' is not a MAC address, skipped"})
    EXPECT_TRUE(sb.logged(line)) << line << "\n" << testing::PrintToString(sb.syslog());
  for (const char *k : {"svqos_svcs", "svqos_macs", "svqos_ips"}) sb.nvram_unset(k);
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  for (const char *line : {"svqos_devs entry 1: interface 'averyveryverylongname' is not an interface name, skipped",
                           "svqos_devs entry 3: service 'ftp;x' is not a service name, skipped",
                           "svqos_pkts entry 1: flag 'ACK;X' is not a TCP flag, skipped"})
    EXPECT_TRUE(sb.logged(line)) << line << "\n" << testing::PrintToString(sb.syslog());
}

// Rates are positive kbit/s; every early return leaves qos_done at 0.
TEST(Qos, RatesAndEarlyReturns) {
  Sandbox sb;
  router(sb);
  struct {
    std::vector<std::pair<std::string, std::string>> set;
    const char *done;
  } cases[] = {
      {{{"wshaper_uplink", "abc"}}, "0"},
      {{{"wshaper_uplink", "0"}}, "0"},
      {{{"wshaper_downlink", "-5"}}, "0"},
      {{{"wshaper_downlink", ""}}, "0"},
      {{{"wshaper_enable", "0"}}, "0"},
      {{{"wan_proto", "disabled"}}, "0"},
      {{{"ixp0_mode", "wet"}}, "0"},
      {{{"wshaper_uplink", "4294967297"}}, "0"},
      {{}, "1"},
  };
  for (auto &c : cases) {
    sb.nvram_set_all({{"qos_done", "1"}, {"wshaper_enable", "1"}, {"wan_proto", "static"}, {"wshaper_uplink", "2000"},
                      {"wshaper_downlink", "8000"}});
    sb.nvram_unset("ixp0_mode");
    sb.nvram_set_all(c.set);
    ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
    EXPECT_EQ(sb.nvram_get("qos_done"), c.done) << testing::PrintToString(c.set);
  }
  EXPECT_TRUE(has(sb.sh("tc class show dev ixp1").out, "class htb 1:1 root rate 2Mbit"));
  EXPECT_TRUE(sb.logged("wshaper_uplink: 'abc' is not a number in 1..100000000, skipped"))
      << testing::PrintToString(sb.syslog());
}

}  // namespace

namespace {

// LAN mode on the real kernel: both IFB devices shaped, a bridged port listed as a device taken
// down while its rules go in and up again afterwards, and a device dropped from the list leaves no
// chain behind.
TEST(Qos, LanModeWithABridgedDevice) {
  Sandbox sb;
  lan_router(sb);
  sb.nvram_set_all({{"ixp0_bridged", "1"}, {"svqos_devs", "ixp0 500 600 0 10 none |"}});
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("qos_done"), "1") << testing::PrintToString(sb.syslog());
  EXPECT_TRUE(has(sb.sh("tc class show dev imq1").out, "class htb 1:1 root rate 2Mbit ceil 2Mbit"));
  EXPECT_TRUE(has(sb.sh("tc class show dev imq0").out, "class htb 1:210 parent 1:1 rate 600Kbit ceil 600Kbit"));
  // Not on the WAN port: download from the WAN into imq0, the LAN bridge into imq1, the listed port
  // into imq0.
  EXPECT_EQ(q(sb, "tc -j qdisc show dev ixp1 root | jq -r '.[0].kind'"), "noqueue");
  // The bridge is fed through its port (the listed port's own redirect comes second, as its IMQ
  // rule does).
  for (auto [dev, to] : std::vector<std::pair<std::string, std::string>>{{"ixp1", "imq0"}, {"br0", ""},
                                                                         {"ixp0", "imq1"}})
    EXPECT_EQ(q(sb, "tc -j filter show dev " + dev + " parent ffff: | jq -r '.[].options.actions[]?.to_dev'"), to) << dev;
  std::string v4 = sb.sh("iptables-save -t mangle").out;
  EXPECT_TRUE(has(v4, "-A FILTER_IN -m physdev --physdev-in ixp0 -j FILTER_ixp0_IN")) << v4;
  EXPECT_TRUE(has(v4, "-A FILTER_OUT -m physdev --physdev-out ixp0 --physdev-is-bridged -j FILTER_ixp0_OUT")) << v4;
  EXPECT_EQ(link_up(sb, "ixp0"), "true");
  EXPECT_EQ(sb.read_file("/proc/sys/net/bridge/bridge-nf-call-iptables").substr(0, 1), "1");

  sb.nvram_unset("svqos_devs");
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  v4 = sb.sh("iptables-save -t mangle").out;
  EXPECT_FALSE(has(v4, "FILTER_ixp0")) << v4;
  EXPECT_TRUE(has(v4, ":FILTER_IN")) << v4;

  // A client bridge on the LAN side: LAN mode still shapes, everything through imq1.
  sb.nvram_set_all({{"wlan0_mode", "wet"}, {"qos_done", "0"}});
  ASSERT_EQ(sb.sh("ip link add wlan0 type veth peer name wlan0p").status, 0);
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("qos_done"), "1");
  for (const char *dev : {"ixp1", "ixp0", "wlan0"})
    EXPECT_EQ(q(sb, std::string("tc -j filter show dev ") + dev + " parent ffff: | jq -r '.[].options.actions[]?.to_dev'"),
              "imq1")
        << dev;
}

}  // namespace

namespace {

// LAN mode with bridge netfilter on (the LAN bridge's traffic passes iptables): the LAN still
// reaches the router and, through its NAT, a host on the WAN side, and what the LAN sends passes
// the LAN-side device at the uplink rate.
TEST(Qos, LanModeKeepsTheLanOnline) {
  Sandbox sb;
  lan_router(sb);
  sb.nvram_set("wshaper_uplink", "1000");
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  ASSERT_EQ(sb.nvram_get("qos_done"), "1") << testing::PrintToString(sb.syslog());
  ASSERT_EQ(sb.read_file("/proc/sys/net/bridge/bridge-nf-call-iptables").substr(0, 1), "1");

  EXPECT_EQ(sb.in_ns("lan", "ping -c 1 -W 10 192.168.1.1").status, 0) << sb.sh("iptables -nvL INPUT").out;
  ASSERT_GT(sb.spawn("exec ip netns exec isp socat TCP-LISTEN:5003,fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"), 0);
  ASSERT_EQ(sb.sh(listening("isp", 5003)).status, 0);
  EXPECT_EQ(q(sb, "ip netns exec lan socat -T 30 - TCP:10.0.0.1:5003,connect-timeout=30 </dev/null"), "10.0.0.2")
      << sb.sh("iptables -nvL FORWARD").out;

  // The upload went through imq1's tree and was held to its rate there.
  const int bytes = 300000;
  transfer up = upload(sb, 5004, bytes);
  EXPECT_EQ(up.got, bytes);
  EXPECT_LT(up.kbit(), 1500.0) << up.ms << " ms";
  class_stats line = stats_of(sb, "imq1", "1:1");
  EXPECT_GE(line.bytes, bytes);
  EXPECT_GT(line.overlimits, 0);
  // Frames between the LAN's own ports are the bridge's business: not redirected.
  EXPECT_EQ(q(sb, "tc -j filter show dev br0 parent ffff: | jq -r '.[].options.actions[]?.to_dev'"), "");
}

}  // namespace

namespace {

// What shapes the router's traffic, as the kernel holds it: the WAN port's root and ingress
// disciplines, the download devices and the classifier's chains of both families.
std::string shaping_state(Sandbox &sb) {
  return sb.sh("tc qdisc show dev ixp1 | cut -d' ' -f2; tc qdisc show dev ixp0 | cut -d' ' -f2; "
               "ip -br link show type ifb | cut -d' ' -f1; "
               "iptables-save -t mangle | grep -e FILTER_ -e SVQOS_ | head -2; "
               "ip6tables-save -t mangle | grep -e FILTER_ -e SVQOS_ | head -2")
      .out;
}

// A start that does not shape (switched off, a rate refused, nothing to shape on) takes away what
// an earlier start built: nothing caps the line while qos_done says 0.
TEST(Qos, AStartThatDoesNotShapeRemovesTheEarlierTree) {
  Sandbox sb;
  router(sb);
  lan_bridge(sb);
  const std::string unshaped = shaping_state(sb);
  struct {
    const char *mode, *key, *value;
  } cases[] = {{"WAN", "wshaper_enable", "0"},      {"WAN", "wshaper_uplink", "abc"},
               {"LAN", "wshaper_downlink", "0"},    {"LAN", "wshaper_enable", "0"},
               {"WAN", "wan_proto", "disabled"}};
  for (auto &c : cases) {
    sb.nvram_set_all(
        {{"wshaper_enable", "1"}, {"wshaper_uplink", "2000"}, {"wshaper_downlink", "8000"}, {"wan_proto", "static"}});
    sb.nvram_set("wshaper_dev", c.mode);
    ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
    ASSERT_EQ(sb.nvram_get("qos_done"), "1") << c.key;
    ASSERT_NE(shaping_state(sb), unshaped) << c.key;
    sb.nvram_set(c.key, c.value);
    ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
    EXPECT_EQ(sb.nvram_get("qos_done"), "0") << c.key;
    EXPECT_EQ(shaping_state(sb), unshaped) << c.mode << " " << c.key << "=" << c.value;
  }
}

}  // namespace

namespace {

// hfsc asked for on a kernel without it (this one): said once, shaped with htb, the start whole.
TEST(Qos, HfscMissingFallsBackToHtb) {
  Sandbox sb;
  router(sb);
  sb.nvram_set_all({{"qos_type", "1"}, {"svqos_macs", client_mac(sb) + " 1000 0 client 0 30 |"}});
  // Someone else's answers are not the kernel's.
  sb.write_file("/tmp/.qos_caps", "htb 1\nhfsc 1\npfifo 1\nsfq 1\nu32mark 1\nconnmark 1\n");
  ASSERT_EQ(sb.sh("chown 65534 /tmp/.qos_caps").status, 0);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("qos_done"), "1") << testing::PrintToString(sb.syslog());
  EXPECT_TRUE(sb.logged("qos: the kernel has no hfsc queueing discipline: shaping with htb"))
      << testing::PrintToString(sb.syslog());
  EXPECT_FALSE(sb.logged("did not")) << testing::PrintToString(sb.syslog());
  for (const char *dev : {"ixp1", "imq0"}) {
    EXPECT_EQ(q(sb, std::string("tc -j qdisc show dev ") + dev + " root | jq -r '.[0].kind'"), "htb") << dev;
    EXPECT_TRUE(has(sb.sh(std::string("tc class show dev ") + dev).out, "class htb 1:213 parent 1:210")) << dev;
  }
  EXPECT_EQ(q(sb, "tc -j filter show dev ixp1 parent ffff: | jq -r '.[].options.actions[]?.to_dev'"), "imq0");
  // What the kernel has is asked once per boot: a restart asks no more.
  std::string caps = sb.read_file("/tmp/.qos_caps");
  for (const char *line : {"htb 1\n", "hfsc 0\n", "pfifo 1\n", "u32mark 0\n", "connmark 0\n"})
    EXPECT_TRUE(has(caps, line)) << line << caps;
  ASSERT_TRUE(sb.file_exists("/tmp/.qos_probe"));
  ASSERT_EQ(sb.sh("rm /tmp/.qos_probe").status, 0);
  ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/.qos_probe"));
  EXPECT_EQ(q(sb, "tc -j qdisc show dev imq0 root | jq -r '.[0].kind'"), "htb");
}

// A tree the kernel does not take whole is no tree: nothing of it stays, and the log says so.
TEST(Qos, ATreeNotTakenWholeLeavesNothing) {
  Sandbox sb;
  router(sb);
  const std::string unshaped = shaping_state(sb);
  // The real tc, failing the batch that builds the tree after it ran.
  sb.write_file("/usr/local/sbin/tc",
                "#!/bin/sh\n/usr/sbin/tc \"$@\"; s=$?\n"
                "case \"$*\" in *-batch*) grep -q 'root handle 1: htb' \"$3\" && exit 2;; esac\nexit $s\n",
                0755);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("qos_done"), "0");
  EXPECT_TRUE(sb.logged("tc did not take every line")) << testing::PrintToString(sb.syslog());
  EXPECT_EQ(shaping_state(sb), unshaped);
}

}  // namespace

namespace {

// A restart finds the jumps into its chains as the kernel holds them: a copy too many, or none
// left by someone's flush, and the restart still leaves exactly one.
TEST(Qos, RestartTakesTheJumpsAsTheKernelHoldsThem) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  for (const char *change : {"iptables -t mangle -I PREROUTING -j FILTER_IN && ip6tables -t mangle -A POSTROUTING -j FILTER_OUT",
                             "iptables -t mangle -F PREROUTING && ip6tables -t mangle -F POSTROUTING"}) {
    ASSERT_EQ(sb.sh(change).status, 0) << change;
    ASSERT_EQ(sb.rc({"qos", "start"}).status, 0);
    EXPECT_FALSE(sb.logged("did not load")) << change << testing::PrintToString(sb.syslog());
    for (const char *save : {"iptables-save -t mangle", "ip6tables-save -t mangle"}) {
      std::string t = sb.sh(save).out;
      EXPECT_EQ(count_of(t, "-A PREROUTING -j FILTER_IN\n"), 1) << change << t;
      EXPECT_EQ(count_of(t, "-A POSTROUTING -j FILTER_OUT\n"), 1) << change << t;
    }
  }
}

}  // namespace

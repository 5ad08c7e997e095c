// The router's real dnsmasq serving a LAN: a LAN client namespace running busybox udhcpc gets a lease
// with the router as gateway and resolver, a static lease by MAC, names from the hosts file; queries
// go on to the ISP namespace's DNS, and the blocked telemetry names never do.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

// A lease's variables as udhcpc hands them to its script.
std::map<std::string, std::string> lease_env(const std::string &text) {
  std::map<std::string, std::string> env;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return env;
}

// The router: LAN port ixp0 (its peer the client namespace "lan"), WAN port ixp1 (peer "isp", the
// ISP's resolver at 10.0.0.2 answering "isp-answer.example" and a telemetry name; a copy under its own
// name, so that it is not the router's dnsmasq to pidof).
void router(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp0", "lan", "eth0", ""), 0);
  ASSERT_EQ(sb.add_port("ixp1", "isp", "eth0"), 0);
  sb.add_standin("/usr/sbin/gratarp");
  sb.set_env("RC_BOARD_RADIOS", "0");
  // The image's files: /etc/hosts is the generated one, the reserved-names file is empty here.
  sb.write_file("/etc/rfc6761.conf", "");
  ASSERT_EQ(sb.sh("ln -sf /tmp/hosts /etc/hosts").status, 0);
  sb.nvram_set_all({{"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}, {"lan_gateway", "0.0.0.0"},
                    {"lan_stp", "0"}, {"lan_proto", "dhcp"}, {"dnsmasq_enable", "1"}, {"dhcpfwd_enable", "0"},
                    {"dns_crypt", "0"}, {"dhcp_start", "192.168.1.100"}, {"dhcp_num", "50"}, {"dhcp_lease", "1440"},
                    {"wan_proto", "static"}, {"router_name", "gw"}, {"lan_domain", "home.lan"},
                    {"wan_get_dns", "10.0.0.2"}, {"static_leasenum", "1"},
                    {"static_leases", "02:11:22:33:44:55=nas=192.168.1.5="}, {"dnsmasq_ubnt_telemetry", "1"}});
  RunResult r = sb.rc({"lan", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sb.sh("ip addr add 10.0.0.1/24 dev ixp1 && ip link set ixp1 up").status, 0);
  RunResult isp = sb.in_ns("isp",
                           "ip addr add 10.0.0.2/24 dev eth0 && cp /usr/sbin/dnsmasq /tmp/ispdns && "
                           "/tmp/ispdns --no-resolv --no-hosts "
                           "--listen-address=10.0.0.2 --bind-interfaces --pid-file=/tmp/isp-dns.pid "
                           "--address=/isp-answer.example/203.0.113.7 --address=/trace.svc.ui.com/203.0.113.8");
  ASSERT_EQ(isp.status, 0) << isp.err;
}

// udhcpc in the client namespace until it is bound (or gives up); the lease's variables.
std::map<std::string, std::string> client_lease(Sandbox &sb, const std::string &mac) {
  sb.write_file("/tmp/udhcpc.sh", "#!/bin/sh\n[ \"$1\" = bound ] || exit 0\nenv > /tmp/client.lease\n"
                 "ip addr flush dev \"$interface\"\nifconfig \"$interface\" \"$ip\" netmask \"$subnet\"\n", 0755);
  RunResult r = sb.in_ns("lan", "ip link set eth0 address " + mac +
                                    " && busybox udhcpc -i eth0 -f -q -n -t 10 -T 1 -s /tmp/udhcpc.sh");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return lease_env(sb.read_file("/tmp/client.lease"));
}

std::string lookup(Sandbox &sb, const std::string &name) {
  return trimmed(sb.in_ns("lan", "busybox nslookup " + name + " 192.168.1.1 2>&1").out);
}

TEST(LanDhcp, RealDnsmasqServesLeasesAndNames) {
  Sandbox sb;
  router(sb);
  RunResult r = sb.rc({"dnsmasq", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The daemon reads the file that was written.
  RunResult ps = sb.sh("cat /proc/$(pidof dnsmasq)/cmdline | tr '\\0' ' '");
  EXPECT_EQ(ps.out, "dnsmasq -u root -g root -C /tmp/dnsmasq.conf ");
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq"), "nameserver 10.0.0.2\n");
  EXPECT_EQ(sb.read_file("/tmp/hosts"),
            "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.home.lan\n192.168.1.5\tnas.home.lan\n");

  // A dynamic lease inside the range, the router as gateway and resolver.
  std::map<std::string, std::string> lease = client_lease(sb, "02:00:00:00:00:77");
  ASSERT_FALSE(lease["ip"].empty());
  EXPECT_EQ(lease["ip"].rfind("192.168.1.", 0), 0u) << lease["ip"];
  int host = atoi(lease["ip"].c_str() + 10);
  EXPECT_GE(host, 100);
  EXPECT_LE(host, 149);
  EXPECT_EQ(lease["router"], "192.168.1.1");
  EXPECT_EQ(trimmed(lease["dns"]), "192.168.1.1");
  EXPECT_EQ(lease["subnet"], "255.255.255.0");
  EXPECT_EQ(lease["domain"], "home.lan");
  EXPECT_EQ(lease["lease"], "86400");

  // The static lease by MAC.
  lease = client_lease(sb, "02:11:22:33:44:55");
  EXPECT_EQ(lease["ip"], "192.168.1.5");

  // Names of the hosts file, the ISP's answers, and a blocked name that never reaches the ISP.
  EXPECT_NE(lookup(sb, "nas.home.lan").find("192.168.1.5"), std::string::npos) << lookup(sb, "nas.home.lan");
  EXPECT_NE(lookup(sb, "gw").find("192.168.1.1"), std::string::npos) << lookup(sb, "gw");
  EXPECT_NE(lookup(sb, "isp-answer.example").find("203.0.113.7"), std::string::npos)
      << lookup(sb, "isp-answer.example");
  std::string blocked = lookup(sb, "trace.svc.ui.com");
  EXPECT_EQ(blocked.find("203.0.113.8"), std::string::npos) << blocked;
  EXPECT_TRUE(blocked.find("NXDOMAIN") != std::string::npos || blocked.find("can't find") != std::string::npos)
      << blocked;
}

// A restart removes the upstream list with the old daemon and has it back before the new one runs.
TEST(LanDhcp, RestartKeepsTheUpstreamServers) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.rc({"dnsmasq", "start"}).status, 0);
  std::string before = trimmed(sb.sh("pidof dnsmasq").out);
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(sb.rc({"restart_dns", "main"}).status, 0);
  std::string after = trimmed(sb.sh("pidof dnsmasq").out);
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, before);
  ASSERT_EQ(sb.in_ns("lan", "ip addr add 192.168.1.60/24 dev eth0").status, 0);
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq"), "nameserver 10.0.0.2\n");
  EXPECT_NE(lookup(sb, "isp-answer.example").find("203.0.113.7"), std::string::npos);

  // A stop with no daemon running leaves the list; with one running it goes.
  ASSERT_EQ(sb.rc({"dnsmasq", "stop"}).status, 0);
  EXPECT_FALSE(sb.file_exists("/tmp/resolv.dnsmasq"));
  sb.write_file("/tmp/resolv.dnsmasq", "nameserver 10.0.0.2\n");
  ASSERT_EQ(sb.rc({"dnsmasq", "stop"}).status, 0);
  EXPECT_TRUE(sb.file_exists("/tmp/resolv.dnsmasq"));

  // dns_clear_resolv: the daemon stops and the resolver file holds one blank.
  ASSERT_EQ(sb.rc({"dnsmasq", "start"}).status, 0);
  ASSERT_EQ(sb.rc({"dns_clear_resolv", "start"}).status, 0);
  EXPECT_EQ(trimmed(sb.sh("pidof dnsmasq").out), "");
  EXPECT_EQ(sb.read_file("/tmp/resolv.conf"), " ");
}

// dnsmasq rereads no configuration: a start while it runs must leave one daemon serving the new
// range, not the old daemon and a second one that could not bind.
TEST(LanDhcp, AStartWhileRunningServesTheNewRange) {
  Sandbox sb;
  router(sb);
  ASSERT_EQ(sb.rc({"dnsmasq", "start"}).status, 0);
  sb.nvram_set_all({{"dhcp_start", "192.168.1.200"}, {"dhcp_num", "10"}});
  // A lease time the range cannot carry takes the factory one and costs the LAN nothing.
  sb.nvram_set("dhcp_lease", "1d");
  ASSERT_EQ(sb.rc({"dnsmasq", "start"}).status, 0);
  EXPECT_TRUE(sb.logged("dnsmasq: dhcp_lease: '1d' is not a number"));
  EXPECT_EQ(trimmed(sb.sh("pidof dnsmasq").out).find(' '), std::string::npos);
  std::map<std::string, std::string> lease = client_lease(sb, "02:00:00:00:00:78");
  ASSERT_EQ(lease["ip"].rfind("192.168.1.", 0), 0u) << lease["ip"];
  int host = atoi(lease["ip"].c_str() + 10);
  EXPECT_GE(host, 200);
  EXPECT_LE(host, 209);
  EXPECT_EQ(lease["lease"], "86400");
}

TEST(LanDhcp, EnableAndDisable) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/dnsmasq");
  sb.write_file("/etc/lease_update.sh", "#!/bin/sh\n", 0644);
  // The router serving DHCP turns dnsmasq on.
  sb.nvram_set_all({{"lan_proto", "dhcp"}, {"dnsmasq_enable", "0"}, {"lan_ifname", "br0"}});
  ASSERT_EQ(sb.rc({"dnsmasq", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("dnsmasq_enable"), "1");
  EXPECT_TRUE(sb.file_exists("/tmp/dnsmasq.conf"));
  EXPECT_EQ(sb.commands_of("dnsmasq"),
            (std::vector<std::vector<std::string>>{{"dnsmasq", "-u", "root", "-g", "root", "-C", "/tmp/dnsmasq.conf"}}));
  EXPECT_EQ(mode_of(sb, "/etc/lease_update.sh"), "700");

  // Leases on the persistent partition when it is mounted and asked for.
  ASSERT_EQ(sb.sh("mkdir -p /jffs && mount -t tmpfs jffs /jffs").status, 0);
  sb.nvram_set_all({{"dhcpd_usejffs", "1"}, {"dhcpfwd_enable", "0"}});
  // A changed static-lease list forgets what the lease script stored for its addresses.
  sb.nvram_set_all({{"static_leasenum", "1"}, {"static_leases", "02:11:22:33:44:55=nas=192.168.1.5="},
                    {"dnsmasq_lease_192.168.1.5", "02:11:22:33:44:55 nas"}});
  ASSERT_EQ(sb.rc({"dnsmasq", "start"}).status, 0);
  std::string conf = sb.read_file("/tmp/dnsmasq.conf");
  EXPECT_NE(conf.find("\ndhcp-leasefile=/jffs/dnsmasq.leases\n"), std::string::npos) << conf;
  EXPECT_TRUE(sb.file_exists("/jffs/dnsmasq.leases"));
  EXPECT_FALSE(sb.nvram_exists("dnsmasq_lease_192.168.1.5"));
  // Unchanged leases keep it.
  sb.nvram_set("dnsmasq_lease_192.168.1.5", "02:11:22:33:44:55 nas");
  ASSERT_EQ(sb.rc({"dnsmasq", "start"}).status, 0);
  EXPECT_TRUE(sb.nvram_exists("dnsmasq_lease_192.168.1.5"));
  // Off with a static LAN: no file is written.
  Sandbox off;
  off.add_standin("/usr/local/sbin/dnsmasq");
  off.nvram_set_all({{"lan_proto", "static"}, {"dnsmasq_enable", "0"}});
  ASSERT_EQ(off.rc({"dnsmasq", "start"}).status, 0);
  EXPECT_FALSE(off.file_exists("/tmp/dnsmasq.conf"));
  EXPECT_TRUE(off.commands_of("dnsmasq").empty());
}

}  // namespace

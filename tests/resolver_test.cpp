// Names rc resolves itself (the tunnel server of a PPTP uplink here), against the C library's own
// lookup of the same name in the same sandbox: the hosts file, then a dnsmasq at the ISP as the
// resolver file's servers.
#include <gtest/gtest.h>

#include <string>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

struct lookup_case {
  const char *what;
  const char *name;
  const char *dns;    // wan_dns: the servers of the resolver file
  const char *hosts;  // /etc/hosts
  const char *want;   // pptp_server_ip
};

// The ISP answers at 10.64.0.1; 10.64.0.9 takes queries and never answers.
const char kIspDns[] =
    "interface=eth0\nbind-interfaces\nno-resolv\nno-hosts\nport=53\n"
    "address=/vpn.isp.example/10.99.0.7\n"
    "host-record=lns.isp.example,10.99.0.8\ncname=tunnel.isp.example,lns.isp.example\n"
    "host-record=Mixed.Case.example,10.99.0.9\npid-file=/tmp/isp-dns.pid\n";

TEST(NameLookup, SameAnswersAsTheCLibraryWithoutItsModules) {
  const lookup_case cases[] = {
      {"an A record", "vpn.isp.example", "10.64.0.1", "", "10.99.0.7"},
      {"an alias and its target", "tunnel.isp.example", "10.64.0.1", "", "10.99.0.8"},
      {"any case", "mixed.CASE.example", "10.64.0.1", "", "10.99.0.9"},
      {"the hosts file first", "vpn.isp.example", "10.64.0.1", "127.0.0.1 localhost\n10.1.2.3 other vpn.isp.example\n",
       "10.1.2.3"},
      {"a name nobody knows", "nothing.isp.example", "10.64.0.1", "", "0.0.0.0"},
      {"a silent server, then one that answers", "vpn.isp.example", "10.64.0.9 10.64.0.1", "", "10.99.0.7"},
  };
  for (const lookup_case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    ASSERT_EQ(sb.add_port("ixp1", "isp", "eth0"), 0);
    ASSERT_EQ(sb.in_ns("isp", "ip addr add 10.64.0.1/24 dev eth0 && ip addr add 10.64.0.9/24 dev eth0 && "
                              "iptables -A INPUT -d 10.64.0.9 -p udp -j DROP").status, 0);
    sb.write_file("/tmp/isp-dns.conf", kIspDns);
    ASSERT_EQ(sb.in_ns("isp", "dnsmasq -C /tmp/isp-dns.conf").status, 0);
    for (const char *p : {"/usr/local/sbin/pppd", "/usr/sbin/gratarp"}) sb.add_standin(p);
    ASSERT_EQ(sb.sh("ln -sf /tmp/resolv.conf /etc/resolv.conf").status, 0);
    sb.write_file("/etc/hosts", c.hosts);
    sb.nvram_set_all({{"wan_proto", "pptp"}, {"pptp_use_dhcp", "0"}, {"wan_ifname", "ixp1"},
                      {"wan_ipaddr", "10.64.0.2"}, {"wan_netmask", "255.255.255.0"}, {"pptp_wan_gateway", "10.64.0.1"},
                      {"wan_dns", c.dns}, {"pptp_server_name", c.name}});
    RunResult r = sb.rc({"wan_boot", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.nvram_get("pptp_server_ip"), c.want);
    // The C library, with its name-service modules, over the same files.
    std::string libc = q(sb, "getent ahostsv4 " + std::string(c.name) + " | head -n 1 | cut -d' ' -f1");
    EXPECT_EQ(libc.empty() ? "0.0.0.0" : libc, c.want);
  }
}

}  // namespace

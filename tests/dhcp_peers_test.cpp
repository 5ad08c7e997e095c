// The generated DHCP, DNS and IPv6 files handed to Debian's own daemons: dnsmasq --test, radvd
// --configtest, dhcp6c and dhcp6s reading their files, igmpproxy's parse; the forwarder's file as
// text. Hostile values from NVRAM and from the DHCPv6 client's environment add no line to any of
// them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

using text_lines::has_line;
using text_lines::lines_of;

using kv = std::vector<std::pair<std::string, std::string>>;

// The system log as one text, for failure messages.
std::string log_text(Sandbox &sb) {
  std::string out;
  for (const std::string &l : sb.syslog()) out += l + "\n";
  return out;
}

// Runs Debian's dhcp6c or dhcp6s on a configuration in the foreground, where it reads the file
// (its DUID folder made, on a port with a hardware address), until its debug output shows the sign
// that the file was taken or it refused the file; that output. Then a copy of the file with garbage
// at its end must be refused, so the sign cannot come from anything but a good file.
std::string wide_reads(Sandbox &sb, const std::string &prog, const std::string &conf, const std::string &ifname,
                       const std::string &sign) {
  auto run = [&](const std::string &file) {
    sb.sh("mkdir -p /var/lib/dhcpv6 && rm -f /tmp/wide.log");
    int pid = sb.spawn("exec /usr/sbin/" + prog + " -f -D -c " + file + " " + ifname + " >/tmp/wide.log 2>&1");
    std::string out;
    wait_until([&] {
      out = sb.read_file("/tmp/wide.log");
      return out.find(sign) != std::string::npos || out.find("failed to parse") != std::string::npos;
    });
    if (pid > 0) sb.sh("kill " + std::to_string(pid));
    return out;
  };
  sb.sh("cp " + conf + " /tmp/garbage.conf && echo 'garbage {{{' >> /tmp/garbage.conf");
  std::string bad = run("/tmp/garbage.conf");
  EXPECT_NE(bad.find("failed to parse"), std::string::npos) << bad;
  EXPECT_EQ(bad.find(sign), std::string::npos) << bad;
  return run(conf);
}

// What every hostile value below tries to add.
const char *const injected[] = {"6.6.6.6", "evil", "#", "\"x"};

// The search covers the whole text, so a generated file passes only if rc itself writes none of
// the markers either, not even a "#" comment.
void no_injection(const std::string &text, const std::string &what) {
  for (const char *marker : injected) EXPECT_EQ(text.find(marker), std::string::npos) << marker << " in " << what << ":\n" << text;
}

// The base for each dnsmasq case: a LAN that serves DHCP itself, with no relay. A case names only
// what it changes, and "DNS off without DHCP" gets there by turning the relay on.
const kv lan = {{"dnsmasq_enable", "1"},  {"lan_proto", "dhcp"},         {"dhcpfwd_enable", "0"},
                {"dns_crypt", "0"},       {"lan_ifname", "br0"},         {"lan_ipaddr", "192.168.1.1"},
                {"lan_netmask", "255.255.255.0"}, {"dhcp_start", "192.168.1.100"}, {"dhcp_num", "50"},
                {"dhcp_lease", "1440"},   {"wan_proto", "dhcp"},         {"wan_ifname", "ixp1"}};

TEST(DhcpPeers, DnsmasqTakesEveryGeneratedFile) {
  std::vector<std::pair<const char *, kv>> cases = {
      {"LAN", {}},
      {"IPv6",
       {{"ipv6_enable", "1"}, {"dnsipv6_enable", "1"}, {"dnsipv6_rastate", "1"}, {"dnsipv6_leasetime", "0"},
        {"dnsipv6_range_start", "1000"}, {"dnsipv6_range_end", "2000"}, {"dnsipv6_ralifetime", "600"},
        {"dnsipv6_interfaces", "br0"}}},
      {"multiple servers",
       {{"mdhcpd_count", "2"}, {"mdhcpd", "eth0>On>100>50>60 eth1>fwd>1>2"}, {"eth0_ipaddr", "10.1.0.1"},
        {"eth0_netmask", "255.255.255.0"}, {"eth1_ipaddr", "10.2.0.1"}, {"eth1_netmask", "255.255.255.0"}}},
      {"PPTP server", {{"pptpd_enable", "1"}, {"dnsmasq_addlisten", "10.9.0.1"}}},
      {"portal", {{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}}},
      {"DNS off", {{"dns_dnsmasq", "0"}, {"wan_get_dns", "1.1.1.1 2001:db8::53"}, {"ipv6_enable", "1"},
                   {"dnsipv6_enable", "1"}}},
      {"DNS off without DHCP", {{"dns_dnsmasq", "0"}, {"dhcpfwd_enable", "1"}}},
      {"static leases", {{"static_leasenum", "2"}, {"static_leases", "02:11:22:33:44:55=nas=192.168.1.5= 02:11:22:33:44:56=tv=192.168.1.6=30"}}},
      {"lists and options",
       {{"dnsmasq_ms_telemetry", "1"}, {"dnsmasq_ubnt_telemetry", "1"}, {"dns_redirectdot", "1"},
        {"dnsmasq_strict", "1"}, {"dnssec_proxy", "1"}, {"dnsmasq_rc", "1"}, {"dnsmasq_no_dns_rebind", "1"},
        {"dnsmasq_add_mac", "1"}, {"wan_wins", "192.168.1.9"}, {"auth_dnsmasq", "1"}, {"lan_domain", "home.lan"},
        {"dnsmasq_options", "log-queries"}}},
      {"leases by script", {{"dhcpd_usenvram", "1"}}},
      // hostile values from the web page and from the ISP's lease
      {"hostile",
       {{"lan_domain", "home.lan\nserver=6.6.6.6"}, {"dnsmasq_addif", "tun0\naddress=/#/6.6.6.6"},
        {"dnsmasq_addifvpn", "x\"y;evil"}, {"static_leasenum", "3"},
        {"static_leases", "02:11:22:33:44:55=n\"x=192.168.1.5= 02:11:22:33:44:56=evil#=192.168.1.6= "
                          "02:11:22:33:44:57=ok=192.168.1.7=5,server=6.6.6.6"},
        {"dhcp_start", "192.168.1.100\nserver=6.6.6.6"}, {"wan_wins", "1.2.3.4,6.6.6.6"},
        {"dnsmasq_cachesize", "10\nserver=6.6.6.6"}, {"mdhcpd_count", "1"}, {"mdhcpd", "evil\"x>On>1>2"},
        {"dnsipv6_interfaces", "br0,evil"}, {"ipv6_enable", "1"}, {"dnsipv6_enable", "1"},
        {"dnsipv6_range_start", "1000,6.6.6.6"}, {"dnsipv6_range_end", "2000"},
        {"wan_get_dns", "1.1.1.1\nserver=6.6.6.6 #"}, {"dns_dnsmasq", "0"}}},
      {"hostile ISP domain", {{"dhcp_domain", "wan"}, {"wan_get_domain", "isp.example\nserver=/#/6.6.6.6"}}},
  };
  for (auto &[name, extra] : cases) {
    SCOPED_TRACE(name);
    Sandbox sb;
    sb.add_standin("/usr/local/sbin/dnsmasq");
    sb.write_file("/etc/rfc6761.conf", "");
    sb.nvram_set_all(lan);
    sb.nvram_set_all(extra);
    ASSERT_EQ(sb.rc({"dnsmasq", "start"}).status, 0);
    std::string conf = sb.read_file("/tmp/dnsmasq.conf");
    ASSERT_FALSE(conf.empty());
    RunResult t = sb.run({"/usr/sbin/dnsmasq", "--test", "-C", "/tmp/dnsmasq.conf"});
    EXPECT_EQ(t.status, 0) << t.err << conf;
    EXPECT_NE(t.err.find("syntax check OK"), std::string::npos) << t.err;
    if (std::string(name).rfind("hostile", 0) == 0) no_injection(conf, "dnsmasq.conf");
    if (std::string(name) == "hostile") {
      EXPECT_TRUE(has_line(conf, "dhcp-host=02:11:22:33:44:57,ok,192.168.1.7,infinite")) << conf;
    }
  }
}

// The base for the IPv6 cases: prefix delegation over a WAN with an MTU of 1500. Rows that need
// another type, or no MTU, override it.
const kv v6 = {{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"lan_ifname", "br0"}, {"wan_ifname", "ixp1"},
               {"wan_proto", "dhcp"}, {"wan_mtu", "1500"}, {"ipv6_typ", "ipv6pd"}};

// A case of a generated file: settings over the common ones, the lines the file must hold and
// those it must not.
struct file_case {
  const char *name;
  kv extra;
  std::vector<std::string> present, absent;
};

// Each line of present stands in text as a whole line, none of absent does.
void expect_lines(const std::string &text, const std::vector<std::string> &present,
                  const std::vector<std::string> &absent) {
  for (auto &l : present) EXPECT_TRUE(has_line(text, l)) << l << "\n" << text;
  for (auto &l : absent) EXPECT_FALSE(has_line(text, l)) << l << "\n" << text;
}

// The file a DHCPv6 daemon's start writes with the IPv6 settings, then own and a case's extra over
// them; "" when the start fails.
std::string conf_after_start(Sandbox &sb, const std::string &service, const kv &own, const kv &extra) {
  for (const kv *list : {&v6, &own, &extra}) sb.nvram_set_all(*list);
  RunResult r = sb.rc({service, "start"});
  if (r.status != 0) {
    ADD_FAILURE() << service << " start: " << r.status << " " << r.err;
    return "";
  }
  return sb.read_file("/tmp/" + service + ".conf");
}

// The router's LAN bridge with its IPv6 address out of a /60 delegation.
void lan_bridge(Sandbox &sb) {
  // With nodad the address is usable at once instead of staying tentative during duplicate address
  // detection. The fourth group is 2, which lies inside the /60 that begins at 2001:db8:1::, so
  // the LAN's /64 and the delegated prefix differ and a mix-up shows.
  ASSERT_EQ(sb.sh("ip link add br0 type bridge && ip link set br0 up && "
                  "ip -6 addr add 2001:db8:1:2::1/64 dev br0 nodad").status, 0);
}

TEST(DhcpPeers, RadvdTakesEveryGeneratedFile) {
  struct {
    const char *name;
    kv extra;
    std::vector<std::string> present, absent;
    bool lan_address = true;  // the LAN bridge has its IPv6 address
    const char *log = nullptr;
  } cases[] = {
      {"plain", {}, {"interface br0", " AdvLinkMTU 1480;", " prefix 2001:db8:1:2::/64 ", "  AdvAutonomous on;"}, {}},
      {"managed", {{"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "1"}}, {" AdvManagedFlag on;", "  AdvAutonomous off;"}, {}},
      {"server without pool or hosts", {{"dhcp6s_enable", "1"}}, {" AdvManagedFlag off;", "  AdvAutonomous on;"}, {}},
      {"native", {{"ipv6_typ", "ipv6native"}}, {" AdvLinkMTU 1500;"}, {}},
      {"6to4", {{"ipv6_typ", "ipv6to4"}}, {" prefix 0:0:0:1::/64 ", "  Base6to4Interface ixp1;"}, {}},
      // an empty WAN MTU is the WAN's default
      {"no WAN MTU", {{"wan_mtu", ""}}, {" AdvLinkMTU 1480;"}, {" AdvLinkMTU -20;"}},
      // an MTU IPv6 cannot carry, or the link cannot, is not announced
      {"small MTU", {{"ipv6_mtu", "1000"}}, {}, {" AdvLinkMTU 1000;"}},
      {"MTU over the link's", {{"ipv6_mtu", "9000"}}, {}, {" AdvLinkMTU 9000;"}},
      // IPv6 servers only, three to a block
      {"DNS",
       {{"wan_dns", "2001:db8::1 8.8.8.8 2001:db8::2 2001:db8::3 2001:db8::4"}},
       {" RDNSS 2001:db8::1 2001:db8::2 2001:db8::3{};", " RDNSS 2001:db8::4{};"},
       {}},
      {"hostile", {{"ipv6_mtu", "1400;\n};evil"}, {"wan_dns", "2001:db8::1{};evil"}, {"ipv6_get_dns", "2001:db8::9\n#"}},
       {}, {}},
      // no LAN address and a stored prefix that is none: said in the log
      {"bad stored prefix", {{"ipv6_prefix", "2001:db8:zz::"}}, {" prefix ::/64 "}, {}, false,
       "radvd: ipv6_prefix: '2001:db8:zz::' is not an IPv6 prefix"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.add_standin("/usr/local/sbin/radvd");
    lan_bridge(sb);
    if (!c.lan_address) ASSERT_EQ(sb.sh("ip -6 addr flush dev br0 scope global").status, 0);
    sb.nvram_set_all(v6);
    sb.nvram_set_all(c.extra);
    ASSERT_EQ(sb.rc({"radvd", "start"}).status, 0);
    if (c.log) EXPECT_TRUE(sb.logged(c.log)) << log_text(sb);
    std::string conf = sb.read_file("/tmp/radvd.conf");
    ASSERT_FALSE(conf.empty());
    RunResult t = sb.run({"/usr/sbin/radvd", "--configtest", "-C", "/tmp/radvd.conf"});
    EXPECT_EQ(t.status, 0) << t.out << t.err << conf;
    EXPECT_NE((t.out + t.err).find("syntax ok"), std::string::npos) << t.out << t.err;
    expect_lines(conf, c.present, c.absent);
    no_injection(conf, "radvd.conf");
    EXPECT_EQ(sb.read_file("/proc/sys/net/ipv6/conf/all/forwarding"), "1\n");
  }
}

// The real radvd runs as two processes, the daemon and its privilege-separated helper; the helper
// dies of a SIGHUP, and the daemon with it. Only the daemon is told to reload.
TEST(DhcpPeers, RadvdOffStopsAndARunningOneReloads) {
  Sandbox sb;
  lan_bridge(sb);
  sb.nvram_set_all(v6);
  ASSERT_EQ(sb.rc({"radvd", "start"}).status, 0);
  std::string pids;
  ASSERT_TRUE(wait_until([&] {
    pids = q(sb, "pidof radvd");
    return words_of(pids).size() == 2 && q(sb, "cat /var/run/radvd.pid") != "";
  })) << pids;
  std::string daemon = q(sb, "cat /var/run/radvd.pid");
  ASSERT_EQ(sb.rc({"radvd", "restart"}).status, 0);
  EXPECT_TRUE(sb.logged("radvd: config reloaded"));
  // The daemon has read its file again and goes on; both still run, and no second daemon started.
  EXPECT_TRUE(wait_until([&] { return sb.logged("radvd: resuming normal operation"); })) << log_text(sb);
  EXPECT_EQ(count_logged(sb, "radvd: starting radvd"), 1);
  EXPECT_EQ(q(sb, "cat /var/run/radvd.pid"), daemon);
  EXPECT_EQ(words_of(q(sb, "pidof radvd")), words_of(pids)) << log_text(sb);
  sb.nvram_set("radvd_enable", "0");
  ASSERT_EQ(sb.rc({"radvd", "start"}).status, 0);
  EXPECT_EQ(sb.sh("pidof radvd").status, 1);
  EXPECT_FALSE(sb.file_exists("/var/run/radvd.pid"));
}

// radvd writes its pid file and forks its helper before it sets up its handlers: a reload sent in
// between would end it. This one never gets that far (it does not catch SIGHUP), so a restart
// starts it afresh rather than signal it.
TEST(DhcpPeers, ARadvdNotCatchingTheReloadYetIsStartedAfresh) {
  Sandbox sb;
  lan_bridge(sb);
  sb.nvram_set_all(v6);
  sb.write_file("/usr/local/sbin/radvd",
                "#!/bin/sh\nmkfifo /tmp/radvd.hold 2>/dev/null\n"
                "(read x < /tmp/radvd.hold) </dev/null >/dev/null 2>&1 &\necho $! > /var/run/radvd.pid\n",
                0755);
  ASSERT_EQ(sb.rc({"radvd", "start"}).status, 0);
  std::string first = q(sb, "cat /var/run/radvd.pid");
  auto comm = [&](const std::string &pid) { return q(sb, "cat /proc/" + pid + "/comm 2>/dev/null"); };
  ASSERT_EQ(comm(first), "radvd");
  ASSERT_EQ(sb.rc({"radvd", "restart"}).status, 0);
  EXPECT_FALSE(sb.logged("radvd: config reloaded"));
  std::string second = q(sb, "cat /var/run/radvd.pid");
  EXPECT_NE(second, first);
  EXPECT_EQ(comm(second), "radvd");
  EXPECT_EQ(comm(first), "");
}

// The shutdown stops what the WAN-up started: router advertisements, the DHCPv6 server and client.
TEST(DhcpPeers, TheShutdownStopsTheIpv6Daemons) {
  Sandbox sb;
  lan_bridge(sb);
  sb.nvram_set_all(v6);
  for (const char *p : {"/usr/local/sbin/dhcp6s", "/usr/local/sbin/dhcp6c"}) sb.add_standin(p, {.stay_alive = true});
  ASSERT_EQ(sb.rc({"radvd", "start"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return sb.sh("pidof radvd").status == 0; }));
  ASSERT_EQ(sb.sh("dhcp6s && dhcp6c").status, 0);
  ASSERT_EQ(sb.rc({"init_stop", "start"}).status, 0);
  for (const char *d : {"radvd", "dhcp6s", "dhcp6c"}) EXPECT_EQ(q(sb, std::string("pidof ") + d), "") << d;
}

TEST(DhcpPeers, Dhcp6cReadsEveryGeneratedFile) {
  file_case cases[] = {
      {"/60", {{"ipv6_pf_len", "60"}}, {"prefix ::/60 infinity;", " prefix-interface br0 {", "  sla-id 0;", "  sla-len 4;"}, {}},
      // 0 counts as 64: the prefix is the LAN's /64 with nothing to split
      {"length 0", {{"ipv6_pf_len", "0"}}, {"prefix ::/64 infinity;", "  sla-len 0;"}, {"prefix ::/0 infinity;"}},
      {"length 56, three interfaces",
       {{"ipv6_pf_len", "56"}, {"dhcp6c_custom", "1"}, {"dnsipv6_interfaces", "br0 br1 evil\"x br2"}},
       {"  sla-len 8;", " prefix-interface br2 {", "  sla-id 2;"},
       {}},
      // a /64 has one sub-prefix: the second interface gets none
      {"length 64, two interfaces",
       {{"ipv6_pf_len", "64"}, {"dhcp6c_custom", "1"}, {"dnsipv6_interfaces", "br0 br1"}},
       {" prefix-interface br0 {"},
       {" prefix-interface br1 {"}},
      {"length out of range", {{"ipv6_pf_len", "200\n};evil"}}, {"prefix ::/64 infinity;"}, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    ASSERT_EQ(sb.add_port("ixp1"), 0);
    // The client takes a prefix interface only when it exists.
    ASSERT_EQ(sb.sh("for b in br0 br1 br2; do ip link add $b type bridge; done").status, 0);
    sb.add_standin("/usr/local/sbin/dhcp6c");
    std::string conf = conf_after_start(sb, "dhcp6c", {{"dhcp6c_custom", "0"}}, c.extra);
    ASSERT_FALSE(conf.empty());
    // The client sends what the file's interface block asks for once it has taken the file.
    std::string out = wide_reads(sb, "dhcp6c", "/tmp/dhcp6c.conf", "ixp1", "copy_option: set rapid commit");
    EXPECT_NE(out.find("copy_option: set rapid commit"), std::string::npos) << out << conf;
    expect_lines(conf, c.present, c.absent);
    no_injection(conf, "dhcp6c.conf");
    EXPECT_EQ(sb.commands_of("dhcp6c"),
              (std::vector<std::vector<std::string>>{{"dhcp6c", "-c", "/tmp/dhcp6c.conf", "-T", "LL", "ixp1"}}));
  }
}

TEST(DhcpPeers, Dhcp6cRawOptionsAndPriority) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1"), 0);
  for (const char *p : {"/usr/local/sbin/dhcp6c", "/usr/local/sbin/vconfig", "/usr/local/sbin/iptables",
                        "/usr/local/sbin/ip6tables"})
    sb.add_standin(p);
  sb.nvram_set_all(v6);
  sb.nvram_set_all({{"wan_proto", "dhcp_auth"}, {"dhcp6c_custom", "0"}, {"dhcp6c_vendorclass", "abc"},
                    {"dhcp6c_userclass", "x\ny"}, {"dhcp6c_authentication", "0a0B0c"}, {"dhcp6c_clientid", "0a;evil"},
                    {"dhcp6c_norelease", "1"}, {"ipv6_prefix", "2001:db8::"}, {"ipv6_get_dns", "2001:db8::53"}});
  ASSERT_EQ(sb.rc({"dhcp6c", "start"}).status, 0);
  std::string conf = sb.read_file("/tmp/dhcp6c.conf");
  EXPECT_TRUE(has_line(conf, "send raw-option 6 00:0b:00:11:00:17:00:18;")) << conf;
  EXPECT_TRUE(has_line(conf, "send raw-option 16 00:00:04:0e:00:03:61:62:63;")) << conf;
  EXPECT_TRUE(has_line(conf, "send raw-option 15 00:03:78:0A:79;")) << conf;
  EXPECT_TRUE(has_line(conf, "send raw-option 11 0a:0B:0c;")) << conf;
  // not hex pairs: left out
  EXPECT_EQ(conf.find("raw-option 1 "), std::string::npos) << conf;
  no_injection(conf, "dhcp6c.conf");
  EXPECT_FALSE(sb.nvram_exists("ipv6_prefix"));
  EXPECT_FALSE(sb.nvram_exists("ipv6_get_dns"));
  EXPECT_EQ(sb.commands_of("dhcp6c"),
            (std::vector<std::vector<std::string>>{{"dhcp6c", "-n", "-c", "/tmp/dhcp6c.conf", "-T", "LL", "ixp1"}}));
  // Not a VLAN WAN: no priority rules.
  sb.nvram_set("wan_priority", "1");
  ASSERT_EQ(sb.rc({"dhcp6c", "start"}).status, 0);
  EXPECT_TRUE(sb.commands_of("vconfig").empty());
  // The DUID of the WAN MAC: length 10 in the host's order, DUID-LL of the MAC.
  sb.nvram_set("et0macaddr", "02:10:00:00:00:ff");
  ASSERT_EQ(sb.rc({"dhcp6c", "start"}).status, 0);
  std::string duid = sb.read_file("/var/dhcp6c_duid");
  ASSERT_EQ(duid.size(), 12u);
  uint16_t len;
  memcpy(&len, duid.data(), 2);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(duid.substr(2, 4), std::string("\x00\x03\x00\x01", 4));
  // Not prefix delegation: nothing runs.
  Sandbox native;
  native.add_standin("/usr/local/sbin/dhcp6c");
  native.nvram_set_all(v6);
  native.nvram_set("ipv6_typ", "ipv6native");
  ASSERT_EQ(native.rc({"dhcp6c", "start"}).status, 0);
  EXPECT_FALSE(native.file_exists("/tmp/dhcp6c.conf"));
  EXPECT_TRUE(native.commands_of("dhcp6c").empty());
}

TEST(DhcpPeers, Dhcp6sReadsEveryGeneratedFile) {
  file_case cases[] = {
      {"pool",
       {{"dhcp6s_seq_ips", "1"}, {"dnsmasq_enable", "0"}, {"wan_dns", "8.8.8.8 2001:db8::53"}, {"ipv6_get_domain", "isp.example"}},
       {"option refreshtime 900;", "option domain-name-servers 2001:db8::53;", "option domain-name \"isp.example\";",
        "\taddress-pool pool1 30 86400;", " \t range 2001:db8:1:2::1000 to 2001:db8:1:2::ffff;"},
       {}},
      // IPv4 servers stop the server: left out
      {"IPv4 servers only", {{"dnsmasq_enable", "0"}, {"wan_dns", "8.8.8.8"}}, {"option domain-name-servers;"}, {}},
      {"dnsmasq answers", {{"dnsmasq_enable", "1"}}, {"option domain-name-servers 2001:db8:1:2::1;"}, {}},
      {"hosts", {{"dhcp6s_hosts", "host nas {\n\tduid 00:01:00:01:aa:bb:cc:dd:ee:ff:00:11;\n};"}}, {"host nas {"}, {}},
      {"hostile", {{"ipv6_get_domain", "x\";\n};evil"}, {"dnsmasq_enable", "0"}, {"ipv6_get_dns", "2001:db8::1;evil #"}}, {}, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.add_standin("/usr/local/sbin/dhcp6s");
    lan_bridge(sb);
    std::string conf = conf_after_start(sb, "dhcp6s", {{"dhcp6s_enable", "1"}}, c.extra);
    ASSERT_FALSE(conf.empty());
    // The server goes on to its leases only with the file taken; a pool shows in its output.
    bool pool = conf.find("address-pool pool1") != std::string::npos;
    std::string sign = pool ? "create_pool: name=pool1" : "lease_init: called";
    std::string out = wide_reads(sb, "dhcp6s", "/tmp/dhcp6s.conf", "br0", sign);
    EXPECT_NE(out.find(sign), std::string::npos) << out << conf;
    expect_lines(conf, c.present, c.absent);
    if (std::string(c.name) == "hostile") no_injection(conf, "dhcp6s.conf");
    EXPECT_EQ(sb.commands_of("dhcp6s"),
              (std::vector<std::vector<std::string>>{{"dhcp6s", "-c", "/tmp/dhcp6s.conf", "br0"}}));
  }
  // No prefix known: no pool, and no address-pool naming it.
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/dhcp6s");
  sb.nvram_set_all(v6);
  sb.nvram_set_all({{"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "1"}});
  ASSERT_EQ(sb.sh("ip link add br0 type bridge").status, 0);
  ASSERT_EQ(sb.rc({"dhcp6s", "start"}).status, 0);
  std::string conf = sb.read_file("/tmp/dhcp6s.conf");
  EXPECT_EQ(conf.find("pool"), std::string::npos) << conf;
  std::string out = wide_reads(sb, "dhcp6s", "/tmp/dhcp6s.conf", "br0", "lease_init: called");
  EXPECT_NE(out.find("lease_init: called"), std::string::npos) << out << conf;
}

// The DHCPv6 client's results: the router address and the LAN prefix from it, the server data, and
// restarts only when something changed.
TEST(DhcpPeers, Dhcp6cStateStoresAndRestarts) {
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/dhcp6s", {.stay_alive = true});
  sb.add_standin("/usr/local/sbin/radvd", {.stay_alive = true});
  lan_bridge(sb);
  sb.nvram_set_all(v6);
  sb.nvram_set_all({{"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "1"}, {"ipv6_pf_len", "60"}, {"dnsmasq_enable", "0"}});
  sb.set_env("new_domain_name_servers", "2001:db8::53");
  sb.set_env("new_domain_name", "isp.example\";\n};evil");
  ASSERT_EQ(sb.rc({"dhcp6c_state", "main"}).status, 0);
  // The stored prefix is the delegation's; the LAN announces its own /64.
  EXPECT_TRUE(sb.nvram_holds(
      {{"ipv6_rtr_addr", "2001:db8:1:2::1"}, {"ipv6_prefix", "2001:db8:1::"}, {"ipv6_get_dns", "2001:db8::53"}}));
  EXPECT_FALSE(sb.nvram_exists("ipv6_get_sip_name"));
  std::string radvd = sb.read_file("/tmp/radvd.conf"), dhcp6s = sb.read_file("/tmp/dhcp6s.conf");
  EXPECT_TRUE(has_line(radvd, " prefix 2001:db8:1:2::/64 ")) << radvd;
  EXPECT_TRUE(has_line(radvd, " RDNSS 2001:db8::53{};")) << radvd;
  EXPECT_TRUE(has_line(dhcp6s, " \t range 2001:db8:1:2::1000 to 2001:db8:1:2::ffff;")) << dhcp6s;
  no_injection(dhcp6s, "dhcp6s.conf");
  EXPECT_EQ(sb.commands_of("radvd").size(), 1u);
  EXPECT_EQ(sb.commands_of("dhcp6s").size(), 1u);
  // The same data again: nothing restarts.
  ASSERT_EQ(sb.rc({"dhcp6c_state", "main"}).status, 0);
  EXPECT_EQ(sb.commands_of("radvd").size(), 1u);
  EXPECT_EQ(sb.commands_of("dhcp6s").size(), 1u);
  // A length outside 1..128 leaves the prefix as it was.
  sb.nvram_set("ipv6_pf_len", "129");
  sb.unset_env("new_domain_name");
  ASSERT_EQ(sb.rc({"dhcp6c_state", "main"}).status, 0);
  EXPECT_EQ(sb.nvram_get("ipv6_prefix"), "2001:db8:1::");
  EXPECT_FALSE(sb.nvram_exists("ipv6_get_domain"));
  // The client runs the handler through its script, a link to rc.
  sb.nvram_unset("ipv6_rtr_addr");
  ASSERT_EQ(sb.sh("ln -s /sbin/rc /tmp/dhcp6c-state && /tmp/dhcp6c-state").status, 0);
  EXPECT_EQ(sb.nvram_get("ipv6_rtr_addr"), "2001:db8:1:2::1");
}

// radvd announces the prefix, and the LAN client configures an address in it by itself.
TEST(DhcpPeers, RadvdPrefixGivesTheLanClientAnAddress) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp0", "lan", "eth0"), 0);
  lan_bridge(sb);
  ASSERT_EQ(sb.sh("ip link set ixp0 master br0 && ip link set ixp0 up").status, 0);
  // What radvd and the client send before the links carry is lost, and the client asks only thrice.
  for (auto [dev, ns] : std::vector<std::pair<std::string, std::string>>{{"ixp0", ""}, {"br0", ""}, {"eth0", "lan"}})
    ASSERT_TRUE(link_ready(sb, dev, ns)) << dev << " " << ns;
  sb.nvram_set_all(v6);
  ASSERT_EQ(sb.rc({"radvd", "start"}).status, 0);
  EXPECT_TRUE(wait_until([&] {
    return sb.in_ns("lan", "ip -6 -o addr show dev eth0 scope global | grep -q ' 2001:db8:1:2:'").status == 0;
  })) << sb.in_ns("lan", "ip -6 addr; ip -6 route").out << sb.read_file("/tmp/radvd.conf");
  EXPECT_NE(sb.in_ns("lan", "ip -6 route show default").out.find("fe80::"), std::string::npos);
  // A new LAN prefix: the running daemon is told, and the client takes an address in it.
  std::string daemon = q(sb, "cat /var/run/radvd.pid");
  ASSERT_EQ(sb.sh("ip -6 addr del 2001:db8:1:2::1/64 dev br0 && ip -6 addr add 2001:db8:1:3::1/64 dev br0 nodad").status, 0);
  ASSERT_EQ(sb.rc({"radvd", "start"}).status, 0);
  EXPECT_TRUE(wait_until([&] {
    return sb.in_ns("lan", "ip -6 -o addr show dev eth0 scope global | grep -q ' 2001:db8:1:3:'").status == 0;
  })) << sb.in_ns("lan", "ip -6 addr").out << log_text(sb);
  EXPECT_EQ(q(sb, "cat /var/run/radvd.pid"), daemon);
  EXPECT_EQ(count_logged(sb, "radvd: starting radvd"), 1);
  ASSERT_EQ(sb.rc({"radvd", "stop"}).status, 0);
  EXPECT_EQ(sb.sh("pidof radvd").status, 1);
}

// Debian's client takes no DUID-type option and keeps its DUID in its own folder; the board's takes
// "-T LL" and reads /var/dhcp6c_duid. This front drops the option and hands the client rc's DUID, so
// it is the board's client in all that matters here. exec keeps the process name for pidof.
const char *const debian_dhcp6c = R"(#!/bin/bash
mkdir -p /var/lib/dhcpv6
[ -f /var/dhcp6c_duid ] && cp /var/dhcp6c_duid /var/lib/dhcpv6/dhcp6c_duid
args=()
while (($#)); do
  if [[ $1 == -T ]]; then shift 2; continue; fi
  args+=("$1"); shift
done
exec /usr/sbin/dhcp6c "${args[@]}"
)";

// The whole delegation: an ISP's real dhcp6s hands the router's real dhcp6c a /60; dhcp6c numbers
// the LAN bridge out of it and runs its state script as it always does, with nothing in the
// environment but its results; the handler stores the prefix and starts radvd, and a LAN client
// configures a global address and its default route from the announcements.
TEST(DhcpPeers, DelegatedPrefixReachesTheLanClient) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1", "isp", "eth0"), 0);
  ASSERT_EQ(sb.add_port("ixp0", "lan", "eth0"), 0);
  lan_bridge(sb);
  ASSERT_EQ(sb.sh("ip -6 addr flush dev br0 scope global && ip link set ixp0 master br0 && "
                  "ip link set ixp0 up && ip link set ixp1 up").status, 0);
  for (auto [dev, ns] : std::vector<std::pair<std::string, std::string>>{
           {"ixp0", ""}, {"ixp1", ""}, {"br0", ""}, {"eth0", "lan"}, {"eth0", "isp"}})
    ASSERT_TRUE(link_ready(sb, dev, ns)) << dev << " " << ns;
  // The image installs the client's script as a hard link to rc: the client runs only a regular
  // file of its own user, never through a symbolic link. A copy is that here.
  ASSERT_EQ(sb.sh("cp /sbin/rc /sbin/dhcp6c-state").status, 0);
  sb.write_file("/usr/local/sbin/dhcp6c", debian_dhcp6c, 0755);
  sb.nvram_set_all(v6);
  sb.nvram_set_all(
      {{"ipv6_pf_len", "60"}, {"dhcp6c_custom", "0"}, {"et0macaddr", "02:10:00:00:00:ff"}, {"dnsmasq_enable", "0"}});
  // The ISP delegates to the router's DUID-LL. Its server runs under a name of its own, so the
  // router's stops of dhcp6s leave it alone.
  sb.write_file("/etc/isp-dhcp6s.conf",
                "option domain-name-servers 2001:db8:ffff::53;\n"
                "host router {\n\tduid 00:03:00:01:02:10:00:00:00:ff;\n\tprefix 2001:db8:1:10::/60 infinity;\n};\n");
  ASSERT_EQ(sb.sh("mkdir -p /var/lib/dhcpv6 && cp /usr/sbin/dhcp6s /usr/local/sbin/isp-dhcp6s").status, 0);
  RunResult isp = sb.in_ns("isp", "isp-dhcp6s -c /etc/isp-dhcp6s.conf -P /var/run/isp-dhcp6s.pid eth0");
  ASSERT_EQ(isp.status, 0) << isp.err;

  ASSERT_EQ(sb.rc({"dhcp6c", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/var/dhcp6c_duid").substr(2), std::string("\x00\x03\x00\x01\x02\x10\x00\x00\x00\xff", 10));
  ASSERT_TRUE(wait_until([&] { return sb.nvram_get("ipv6_prefix") == "2001:db8:1:10::"; }))
      << sb.nvram_get("ipv6_prefix") << "\n" << log_text(sb) << sb.sh("ip -6 addr").out;
  EXPECT_EQ(sb.nvram_get("ipv6_get_dns"), "2001:db8:ffff::53");
  // The handler's runs had no PATH: the daemon must run all the same.
  ASSERT_TRUE(wait_until([&] { return sb.sh("pidof radvd").status == 0; })) << log_text(sb);
  EXPECT_TRUE(wait_until([&] {
    return sb.in_ns("lan", "ip -6 -o addr show dev eth0 scope global | grep -q ' 2001:db8:1:10:'").status == 0;
  })) << sb.in_ns("lan", "ip -6 addr; ip -6 route").out << sb.read_file("/tmp/radvd.conf");
  EXPECT_TRUE(wait_until([&] {
    return sb.in_ns("lan", "ip -6 route show default | grep -q 'via fe80::.* dev eth0'").status == 0;
  })) << sb.in_ns("lan", "ip -6 route").out;
}

TEST(DhcpPeers, IgmpproxyParsesTheGeneratedFile) {
  struct {
    const char *name;
    kv extra;
    std::vector<std::string> want;  // the file
    bool starts;
  } cases[] = {
      {"LAN and an unbridged port asking",
       {{"block_multicast", "0"}, {"eth1_bridged", "0"}, {"eth1_multicast", "1"}},
       {"quickleave", "phyint ixp1 upstream  ratelimit 0  threshold 1", "phyint br0 downstream  ratelimit 0  threshold 1",
        "phyint eth1 downstream  ratelimit 0  threshold 1", "phyint lo disabled"},
       true},
      {"TV feed",
       {{"block_multicast", "0"}, {"wan_proto", "dhcp_auth"}, {"tvnicfrom", "eth1"}},
       {"quickleave", "phyint eth1 upstream  ratelimit 0  threshold 1 altnet 0.0.0.0/0", "phyint ixp1 disabled",
        "phyint br0 downstream  ratelimit 0  threshold 1", "phyint lo disabled"},
       true},
      // TV mode without a TV interface: the WAN is the upstream
      {"TV mode without an interface",
       {{"block_multicast", "0"}, {"wan_proto", "dhcp_auth"}, {"tvnicfrom", ""}},
       {"quickleave", "phyint ixp1 upstream  ratelimit 0  threshold 1", "phyint br0 downstream  ratelimit 0  threshold 1",
        "phyint eth1 disabled", "phyint lo disabled"},
       true},
      {"nobody asks",
       {{"block_multicast", "1"}},
       {"quickleave", "phyint ixp1 upstream  ratelimit 0  threshold 1", "phyint br0 disabled", "phyint br0:0 disabled",
        "phyint eth1 disabled", "phyint lo disabled"},
       false},
      {"hostile", {{"block_multicast", "0"}, {"wan_proto", "dhcp_auth"}, {"tvnicfrom", "eth1\nphyint evil"}},
       {"quickleave", "phyint ixp1 upstream  ratelimit 0  threshold 1", "phyint br0 downstream  ratelimit 0  threshold 1",
        "phyint eth1 disabled", "phyint lo disabled"},
       true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    ASSERT_EQ(sb.add_port("ixp1"), 0);
    ASSERT_EQ(sb.add_port("eth1"), 0);
    ASSERT_EQ(sb.sh("ip link add br0 type bridge").status, 0);
    sb.add_standin("/usr/local/sbin/igmprt", {.stay_alive = true});
    sb.nvram_set_all({{"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"}, {"lan_ifname", "br0"}});
    sb.nvram_set_all(c.extra);
    ASSERT_EQ(sb.rc({"igmprt", "start"}).status, 0);
    std::string conf = sb.read_file("/tmp/igmpproxy.conf");
    std::vector<std::string> want = c.want;
    EXPECT_EQ(lines_of(conf), want) << conf;
    no_injection(conf, "igmpproxy.conf");
    // The real proxy reads every phyint before it fails for the missing multicast routing.
    // It ends by itself; the bound only keeps a hanging one from holding the test.
    RunResult t = sb.sh("timeout 60 /usr/sbin/igmpproxy -d -v -v /tmp/igmpproxy.conf 2>&1");
    EXPECT_NE(t.out.find("Config: Quick leave mode enabled."), std::string::npos) << t.out;
    size_t phyints = 0;
    for (const std::string &l : lines_of(t.out)) phyints += l == "Config: Got a phyint token.";
    EXPECT_EQ(phyints, want.size() - 1) << t.out;
    EXPECT_EQ(sb.commands_of("igmprt").size(), c.starts ? 1u : 0u);
    // A second start while it runs rewrites the file and starts nothing.
    ASSERT_EQ(sb.rc({"igmprt", "start"}).status, 0);
    EXPECT_EQ(sb.commands_of("igmprt").size(), c.starts ? 1u : 0u);
  }
}

TEST(DhcpPeers, ForwarderFileAndTheLanProtocol) {
  struct {
    const char *name;
    kv extra;
    std::vector<std::string> clients;  // the if lines of the client side
    const char *server;                // "" when the forwarder does not start
  } cases[] = {
      {"LAN relayed to the WAN", {{"dhcpfwd_enable", "1"}}, {"br0"}, "ixp1"},
      {"one relayed entry only", {{"dhcpfwd_enable", "0"}, {"mdhcpd_count", "2"}, {"mdhcpd", "eth1>fwd>1>2 eth2>On>1>2"}},
       {"eth1"}, "ixp1"},
      {"L2TP", {{"dhcpfwd_enable", "1"}, {"wan_proto", "l2tp"}}, {"br0"}, "ppp0"},
      {"PPPoE", {{"dhcpfwd_enable", "1"}, {"wan_proto", "pppoe"}}, {"br0"}, "ppp0"},
      {"server interface given", {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ifname", "eth3"}}, {"br0"}, "eth3"},
      // a relay without a usable server side does not start, and the LAN keeps its DHCP
      {"hostile server interface", {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ifname", "eth3\nif\tevil"}}, {}, ""},
      {"no WAN interface", {{"dhcpfwd_enable", "1"}, {"wan_ifname", ""}}, {}, ""},
      {"hostile server address", {{"dhcpfwd_enable", "1"}, {"dhcpfwd_ip", "10.0.0.9\nserver\tip\t6.6.6.6"}}, {}, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.add_standin("/usr/local/sbin/dhcpfwd");
    sb.nvram_set_all({{"lan_ifname", "br0"}, {"lan_proto", "dhcp"}, {"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"},
                      {"dhcpfwd_ip", "10.0.0.9"}});
    sb.nvram_set_all(c.extra);
    ASSERT_EQ(sb.rc({"dhcpfwd", "start"}).status, 0);
    std::string conf = sb.read_file("/tmp/dhcp-fwd/dhcp-fwd.conf");
    if (!*c.server) {
      EXPECT_TRUE(sb.commands_of("dhcpfwd").empty());
      EXPECT_EQ(sb.nvram_get("lan_proto"), "dhcp");
      no_injection(conf, "dhcp-fwd.conf");
      continue;
    }
    std::vector<std::string> want = {"user\t\troot",   "group\t\troot",        "chroot\t\t/var/run/dhcp-fwd",
                                     "logfile\t\t/tmp/dhcp-fwd.log", "loglevel\t1", "pidfile\t\t/var/run/dhcp-fwd.pid",
                                     "ulimit core\t0", "ulimit stack\t64K",    "ulimit data\t32K",
                                     "ulimit rss\t200K", "ulimit nproc\t0",    "ulimit nofile\t0",
                                     "ulimit as\t0"};
    for (auto &i : c.clients) want.push_back("if\t" + i + "\ttrue\tfalse\ttrue");
    want.push_back(std::string("if\t") + c.server + "\tfalse\ttrue\ttrue");
    for (auto &i : c.clients) want.push_back("name\t" + i + "\tws-c");
    want.push_back("server\tip\t10.0.0.9");
    EXPECT_EQ(lines_of(conf), want) << conf;
    EXPECT_EQ(sb.commands_of("dhcpfwd"),
              (std::vector<std::vector<std::string>>{{"dhcpfwd", "-c", "/tmp/dhcp-fwd/dhcp-fwd.conf"}}));
    EXPECT_EQ(sb.nvram_get("lan_proto"), "static");
    EXPECT_EQ(sb.sh("stat -c %a /tmp/dhcp-fwd /var/run/dhcp-fwd").out, "700\n700\n");
  }
  // A forwarder that fails to start leaves the LAN's DHCP as it was.
  Sandbox sb;
  sb.add_standin("/usr/local/sbin/dhcpfwd", {.status = 1});
  sb.nvram_set_all({{"lan_ifname", "br0"}, {"lan_proto", "dhcp"}, {"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"},
                    {"dhcpfwd_ip", "10.0.0.9"}, {"dhcpfwd_enable", "1"}});
  ASSERT_EQ(sb.rc({"dhcpfwd", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("dhcpfwd").size(), 1u);
  EXPECT_EQ(sb.nvram_get("lan_proto"), "dhcp");
}

TEST(DhcpPeers, Ipv6StackSwitch) {
  Sandbox sb;
  ASSERT_EQ(sb.add_port("ixp1"), 0);
  sb.nvram_set_all({{"ipv6_enable", "1"}, {"wan_proto", "dhcp"}, {"wan_ifname", "ixp1"}});
  ASSERT_EQ(sb.rc({"ipv6", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv6/conf/ixp1/accept_ra"), "2\n");
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "0\n");
  EXPECT_TRUE(sb.logged("ipv6: successfully started"));
  ASSERT_EQ(sb.rc({"ipv6", "stop"}).status, 0);
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv6/conf/ixp1/accept_ra"), "1\n");
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv6/conf/all/disable_ipv6"), "1\n");
  // A WAN interface name that is not one writes nowhere.
  sb.nvram_set("wan_ifname", "../all");
  ASSERT_EQ(sb.rc({"ipv6", "start"}).status, 0);
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv6/conf/all/accept_ra"), "1\n") ;
}

}  // namespace

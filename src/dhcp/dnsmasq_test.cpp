// The dnsmasq configuration text from NVRAM cases, against a store in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dhcp/internal.h"
#include "log_capture.h"
#include "platform/nvram.h"
#include "temp_store.h"
#include "text_lines.h"

namespace {

using text_lines::has_line;
using text_lines::lines_of;

using kv = std::map<std::string, std::string>;

// A LAN served by dnsmasq: br0 at 192.168.1.1/24, leases from .100.
const kv lan_dhcp = {{"dnsmasq_enable", "1"},     {"lan_proto", "dhcp"},         {"dhcpfwd_enable", "0"},
                     {"dns_crypt", "0"},          {"lan_ifname", "br0"},         {"lan_ipaddr", "192.168.1.1"},
                     {"lan_netmask", "255.255.255.0"}, {"dhcp_start", "192.168.1.100"}, {"dhcp_num", "50"},
                     {"dhcp_lease", "1440"}};

// Checks the text of dnsmasq_conf line by line, with no daemon involved. This helper writes base
// and then extra into the current store, so a key in extra replaces the same key in base, and
// builds the text from the given facts. Nothing is cleared between calls: a test that calls it
// again with empty maps sees its earlier settings plus what it changed since. Most of the cases
// start from lan_dhcp and a new TempStore, and compare whole lines, because one extra comma or
// line changes what the daemon reads.
std::string conf(const kv &base, const kv &extra = {}, dnsmasq_facts f = {},
                 std::vector<dnsmasq_static_lease> *leases = nullptr) {
  for (auto &[k, v] : base) nvram_set(k.c_str(), v.c_str());
  for (auto &[k, v] : extra) nvram_set(k.c_str(), v.c_str());
  // The walk over interfaces leaves out the WAN, so it needs a name; ixp1 is used unless the test
  // gives its own.
  if (f.wan_face.empty()) f.wan_face = "ixp1";
  return dnsmasq_conf(f, leases);
}

// Compares the full list, so a line that is missing, added or moved fails the test. The other
// tests look at single lines.
TEST(DnsmasqConf, LanServedInTheFixedOrder) {
  TempStore store;
  std::string c = conf(lan_dhcp, {{"lan_domain", "home.lan"}, {"wan_wins", "192.168.1.9"}, {"auth_dnsmasq", "1"}});
  // The range ends at .149 because the start counts as the first of the 50 leases: 100 + 50 - 1.
  std::vector<std::string> want = {
      "interface=br0",
      "resolv-file=/tmp/resolv.dnsmasq",
      "domain=home.lan",
      "dhcp-leasefile=/tmp/dnsmasq.leases",
      "dhcp-lease-max=50",
      "dhcp-option=br0,3,192.168.1.1",
      "dhcp-option=44,192.168.1.9",
      "dhcp-authoritative",
      "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m",
      "bogus-priv",
      "conf-file=/etc/rfc6761.conf",
      "clear-on-reload",
      "dhcp-option=252,\"\\n\"",
      "cache-size=1500",
      "dns-forward-max=150",
  };
  EXPECT_EQ(lines_of(c), want);
  // Without the image's reserved-names file the daemon must still start.
  dnsmasq_facts f;
  f.reserved_names = false;
  // One line is taken out of the same list, which shows that the missing file changes nothing
  // else. The empty maps reuse the settings stored by the first call.
  want.erase(std::find(want.begin(), want.end(), "conf-file=/etc/rfc6761.conf"));
  EXPECT_EQ(lines_of(conf({}, {}, f)), want);
}

TEST(DnsmasqConf, ListenLineCases) {
  struct {
    kv extra;
    std::vector<std::string> ifaces;
    const char *want;
  } cases[] = {
      // other interfaces with an address of their own join; the WAN and unaddressed ones do not
      {{{"eth0_ipaddr", "10.1.0.1"}, {"eth1_ipaddr", "0.0.0.0"}, {"ixp1_ipaddr", "1.2.3.4"}},
       {"ixp0", "ixp1", "eth0", "eth1", "br0"},
       "interface=br0,eth0"},
      // an existing but empty add-list leaves no trailing comma
      {{{"dnsmasq_addif", ""}, {"dnsmasq_addifvpn", ""}}, {}, "interface=br0"},
      {{{"dnsmasq_addif", "tun1,tun2"}, {"dnsmasq_addifvpn", "tap0"}}, {}, "interface=br0,tun1,tun2,tap0"},
      // forwarder on, no encrypted DNS: the LAN is not on the line
      {{{"dhcpfwd_enable", "1"}}, {}, "interface="},
      {{{"dhcpfwd_enable", "1"}, {"dns_crypt", "1"}}, {}, "interface=br0"},
      // captive portal
      {{{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}, {"dhcpfwd_enable", "1"}}, {}, "interface=wlan0"},
      {{{"hotss_enable", "1"}, {"hotss_interface", "wlan1"}, {"chilli_interface", "wlan0"}}, {}, "interface=wlan1,br0"},
      {{{"chilli_enable", "1"}, {"chilli_interface", "br0"}}, {}, "interface=br0"},
      // PPTP server: addresses
      {{{"pptpd_enable", "1"}, {"eth0_ipaddr", "10.1.0.1"}, {"dnsmasq_addlisten", "10.9.0.1"}},
       {"eth0"},
       "listen-address=127.0.0.1,192.168.1.1,10.1.0.1,10.9.0.1"},
      {{{"pptpd_enable", "1"}, {"dnsmasq_addlisten", ""}}, {}, "listen-address=127.0.0.1,192.168.1.1"},
      // multiple DHCP servers: every entry not Off, with both addresses set
      {{{"mdhcpd_count", "3"},
        {"mdhcpd", "eth0>On>100>50>60 eth1>Off>100>50 eth2>fwd>1>2"},
        {"eth0_ipaddr", "10.1.0.1"},
        {"eth0_netmask", "255.255.255.0"},
        {"eth1_ipaddr", "10.2.0.1"},
        {"eth1_netmask", "255.255.255.0"},
        {"eth2_ipaddr", "10.3.0.1"},
        {"eth2_netmask", "255.255.255.0"}},
       {},
       "interface=br0,eth0,eth2"},
      // hostile items never add an item of another kind, an option or a line
      {{{"dnsmasq_addif", "tun1\nserver=6.6.6.6"}}, {}, "interface=br0"},
      {{{"dnsmasq_addif", "x\"y,#z"}}, {}, "interface=br0"},
      {{{"pptpd_enable", "1"}, {"dnsmasq_addlisten", "10.9.0.1\naddress=/#/6.6.6.6"}}, {},
       "listen-address=127.0.0.1,192.168.1.1"},
  };
  for (auto &c : cases) {
    // A new store for each case keeps settings such as chilli_enable from leaking into the next
    // one, where they would select another form of the line.
    TempStore store;
    dnsmasq_facts f;
    f.ifaces = c.ifaces;
    std::string text = conf(lan_dhcp, c.extra, f);
    // The listen line is the first one written, hence index 0.
    EXPECT_EQ(lines_of(text)[0], c.want) << text;
  }
}

TEST(DnsmasqConf, RangesStayInTheSubnet) {
  struct {
    kv extra;
    const char *want;  // the LAN range line, "" for none
    const char *log = nullptr;  // what the log says of it
  } cases[] = {
      {{{"dhcp_start", "10.0.0.250"}, {"dhcp_num", "10"}, {"lan_ipaddr", "10.0.0.1"}, {"lan_netmask", "255.255.0.0"}},
       "dhcp-range=br0,10.0.0.250,10.0.1.3,255.255.0.0,1440m"},
      // /24: the range ends before the broadcast address, and says so
      {{{"dhcp_start", "192.168.1.250"}, {"dhcp_num", "10"}},
       "dhcp-range=br0,192.168.1.250,192.168.1.254,255.255.255.0,1440m",
       "dnsmasq: dhcp_num 10 from 192.168.1.250 passes the end of the LAN subnet: 5 addresses, up to 192.168.1.254"},
      // a start outside the subnet keeps its host part on the LAN's subnet
      {{{"lan_ipaddr", "10.0.0.1"}},
       "dhcp-range=br0,10.0.0.100,10.0.0.149,255.255.255.0,1440m",
       "dnsmasq: dhcp_start 192.168.1.100 is outside the LAN subnet: the range starts at 10.0.0.100"},
      {{{"lan_netmask", "255.255.255.192"}, {"dhcp_start", "192.168.1.100"}},
       "dhcp-range=br0,192.168.1.36,192.168.1.62,255.255.255.192,1440m",
       "dnsmasq: dhcp_start 192.168.1.100 is outside the LAN subnet: the range starts at 192.168.1.36"},
      // a host part that is the subnet's own address is none
      {{{"dhcp_start", "192.168.2.0"}}, "", "dnsmasq: dhcp_start 192.168.1.0 is not a host of the LAN subnet: no LAN range"},
      {{{"lan_netmask", "255.255.255.192"}, {"dhcp_start", "192.168.1.10"}, {"dhcp_num", "100"}},
       "dhcp-range=br0,192.168.1.10,192.168.1.62,255.255.255.192,1440m",
       "dnsmasq: dhcp_num 100 from 192.168.1.10 passes the end of the LAN subnet: 53 addresses, up to 192.168.1.62"},
      {{{"dhcp_num", "0"}}, ""},
      // one bad value takes its default: the LAN keeps its range
      {{{"dhcp_num", "5\ndhcp-range=br0,1.1.1.1"}}, "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m",
       "dnsmasq: dhcp_num: '5 dhcp-range=br0,1.1.1.1' is not a number in 0..65534"},
      {{{"dhcp_num", "70000"}}, "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m",
       "dnsmasq: dhcp_num: '70000' is not a number in 0..65534"},
      {{{"dhcp_lease", "60m\nport=99"}}, "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m",
       "dnsmasq: dhcp_lease: '60m port=99' is not a number"},
      {{{"dhcp_lease", "1d"}}, "dhcp-range=br0,192.168.1.100,192.168.1.149,255.255.255.0,1440m",
       "dnsmasq: dhcp_lease: '1d' is not a number"},
      {{{"dhcp_lease", "abc"}, {"dhcp_num", "20"}}, "dhcp-range=br0,192.168.1.100,192.168.1.119,255.255.255.0,1440m",
       "dnsmasq: dhcp_lease: 'abc' is not a number"},
      {{{"lan_netmask", "255.0.255.0"}}, ""},
  };
  for (auto &c : cases) {
    TempStore store;
    LogCapture log;
    std::string text = conf(lan_dhcp, c.extra);
    std::string got;
    for (const std::string &l : lines_of(text))
      if (l.rfind("dhcp-range=br0,", 0) == 0) got = l;
    EXPECT_EQ(got, c.want) << text;
    EXPECT_EQ(text.find("port=99"), std::string::npos);
    std::string logged;
    for (std::string l = log.next(); !l.empty(); l = log.next()) logged += l + "\n";
    if (c.log) EXPECT_NE(logged.find(c.log), std::string::npos) << c.want << "\n" << logged;
    // A range that is what was asked for needs no word in the log.
    if (!c.log && *c.want) EXPECT_EQ(logged, "") << c.want;
  }
}

TEST(DnsmasqConf, MultipleServers) {
  TempStore store;
  // Four entries, each with its own outcome. eth0 is complete except for its lease time, eth1
  // starts outside its subnet, eth2 has no addresses, and eth3 has a start that is not a number.
  std::string c = conf(lan_dhcp, {{"mdhcpd_count", "4"},
                                  {"mdhcpd", "eth0>On>100>50 eth1>On>10>20>30 eth2>On>1>5>60 eth3>On>x>5"},
                                  {"eth0_ipaddr", "10.1.0.1"},
                                  {"eth0_netmask", "255.255.255.0"},
                                  {"eth1_ipaddr", "10.2.0.129"},
                                  {"eth1_netmask", "255.255.255.128"},
                                  {"eth3_ipaddr", "10.4.0.1"},
                                  {"eth3_netmask", "255.255.255.0"}});
  // eth1 stays on the listen line although its range is refused later, because the subnet check
  // applies to the range alone. eth2 and eth3 are dropped before that.
  EXPECT_EQ(lines_of(c)[0], "interface=br0,eth0,eth1");
  EXPECT_TRUE(has_line(c, "dhcp-lease-max=120")) << c;  // 50 + 0 static + 50 + 20
  EXPECT_TRUE(has_line(c, "dhcp-option=eth0,3,10.1.0.1"));
  // The entry gives no lease time, so the 3660 minutes are the default.
  EXPECT_TRUE(has_line(c, "dhcp-range=eth0,10.1.0.100,10.1.0.149,255.255.255.0,3660m")) << c;
  // .10 is not in 10.2.0.128/25: no range
  EXPECT_EQ(c.find("dhcp-range=eth1"), std::string::npos) << c;
  EXPECT_EQ(c.find("eth2"), std::string::npos);
  EXPECT_EQ(c.find("eth3"), std::string::npos);

  char buf[16];
  // The raw accessor has to give the same default as the parsed list. Entry 7 does not exist and
  // reads as an empty string.
  EXPECT_STREQ(mdhcpd_field(4, 0, buf, sizeof(buf)), "3660");
  EXPECT_STREQ(mdhcpd_field(4, 1, buf, sizeof(buf)), "30");
  EXPECT_STREQ(mdhcpd_field(0, 7, buf, sizeof(buf)), "");
}

TEST(DnsmasqConf, NoDhcpSectionWithoutServedInterfaces) {
  TempStore store;
  // With the forwarder on and no mdhcpd_count, the section returns at once. The port line then has
  // to come from dnsmasq_conf itself.
  std::string c = conf(lan_dhcp, {{"dhcpfwd_enable", "1"}, {"dns_dnsmasq", "0"}});
  EXPECT_EQ(c.find("dhcp-range"), std::string::npos);
  EXPECT_EQ(c.find("dhcp-leasefile"), std::string::npos);
  // DNS off holds without a DHCP section too
  EXPECT_TRUE(has_line(c, "port=0")) << c;
}

TEST(DnsmasqConf, DnsOffHandsOutTheUpstreamServers) {
  TempStore store;
  // The server list mixes both families and has a broken word in the middle. Each family goes to
  // its own option, IPv6 in brackets, and the broken word must not stop the servers after it.
  std::string c = conf(lan_dhcp, {{"dns_dnsmasq", "0"},
                                  {"ipv6_enable", "1"},
                                  {"dnsipv6_enable", "1"},
                                  {"wan_get_dns", "1.1.1.1 2001:db8::53 bad\nx 8.8.8.8"}});
  EXPECT_TRUE(has_line(c, "port=0"));
  EXPECT_TRUE(has_line(c, "dhcp-option=option6:dns-server,[2001:db8::53]")) << c;
  EXPECT_TRUE(has_line(c, "dhcp-option=option:dns-server,1.1.1.1,8.8.8.8")) << c;
  EXPECT_EQ(c.find("bad"), std::string::npos);
}

TEST(DnsmasqConf, StaticLeases) {
  TempStore store;
  LogCapture log;
  std::vector<dnsmasq_static_lease> leases;
  // Six entries against a count of 5: two good ones, one without a MAC, one with a quote in the
  // name, one with a bad lease time, and one beyond the count.
  std::string c = conf(lan_dhcp,
                       {{"static_leasenum", "5"},
                        {"static_leases",
                         "02:11:22:33:44:55=nas=192.168.1.5= 02:11:22:33:44:56=tv=192.168.1.6=30 =nomac=192.168.1.7= "
                         "02:11:22:33:44:58=bad\"name=192.168.1.8= 02:11:22:33:44:59=x=192.168.1.9=5,set=1 "
                         "02:11:22:33:44:60=beyond=192.168.1.10="}},
                       {}, &leases);
  EXPECT_TRUE(has_line(c, "dhcp-host=02:11:22:33:44:55,nas,192.168.1.5,infinite")) << c;
  EXPECT_TRUE(has_line(c, "dhcp-host=02:11:22:33:44:56,tv,192.168.1.6,30m"));
  // 50 dynamic leases plus the configured 5, although three static entries are accepted.
  EXPECT_TRUE(has_line(c, "dhcp-lease-max=55"));
  EXPECT_EQ(c.find("nomac"), std::string::npos);
  EXPECT_EQ(c.find("bad"), std::string::npos);
  EXPECT_EQ(c.find("set=1"), std::string::npos);
  EXPECT_EQ(c.find("beyond"), std::string::npos);  // only static_leasenum words are read
  // a bad lease time falls back to none, and the lease applies
  EXPECT_TRUE(has_line(c, "dhcp-host=02:11:22:33:44:59,x,192.168.1.9,infinite"));
  // The three are nas, tv and x. The assertion stops the test here on a mismatch, since leases[0]
  // is read below.
  ASSERT_EQ(leases.size(), 3u);
  // Each refused entry says so once, naming its entry, field and value.
  std::vector<std::string> logged;
  // An empty string from the capture ends the loop.
  for (std::string l = log.next(); !l.empty(); l = log.next()) logged.push_back(l);
  auto says = [&](const std::string &text) {
    int n = 0;
    // Compares the end of each logged line, so whatever the log puts in front of the message does
    // not matter. The comparison adds 0 or 1, which makes n the number of matches.
    for (const std::string &l : logged) n += l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
    return n;
  };
  // Entries are counted from 1 in the log, so the fourth word is entry 4. Expecting exactly one
  // match also catches a refusal that is logged twice.
  EXPECT_EQ(says("dnsmasq: static_leases entry 4: host name 'bad\"name' is not a domain name, skipped"), 1);
  EXPECT_EQ(says("dnsmasq: static_leases entry 5: lease '5,set' is not a number in 1..10000000, skipped"), 1);
  EXPECT_EQ(leases[0].name, "nas");
  EXPECT_EQ(leases[0].ip, "192.168.1.5");
}

TEST(DnsmasqConf, Ipv6Block) {
  TempStore store;
  // The bad word between the two interfaces must be skipped without ending the loop, so br1 still
  // gets its lines.
  std::string c = conf(lan_dhcp, {{"ipv6_enable", "1"},
                                  {"dnsipv6_enable", "1"},
                                  {"dnsipv6_rastate", "1"},
                                  {"dnsipv6_leasetime", "0"},
                                  {"dnsipv6_range_start", "1000"},
                                  {"dnsipv6_range_end", "2000"},
                                  {"dnsipv6_ralifetime", "600"},
                                  {"dnsipv6_interfaces", "br0 bad\"if br1"}});
  std::vector<std::string> l = lines_of(c);
  std::vector<std::string> want = {"dhcp-range=::1000,::2000,constructor:br0,ra-names,slaac,infinite",
                                   "ra-param=br0,10,600",
                                   "dhcp-range=::1000,::2000,constructor:br1,ra-names,slaac,infinite",
                                   "ra-param=br1,10,600",
                                   "enable-ra",
                                   "quiet-dhcp6",
                                   "quiet-ra"};
  // The listen and resolv-file lines come first, so the block starts at index 2. The size is
  // asserted beforehand because the iterators below would otherwise run past the end.
  ASSERT_GE(l.size(), 2 + want.size());
  EXPECT_EQ(std::vector<std::string>(l.begin() + 2, l.begin() + 2 + want.size()), want) << c;

  nvram_set("dnsipv6_rastate", "0");
  nvram_set("dnsipv6_leasetime", "60");
  // A valid start is followed by an extra option and a line of its own. The whole bound is
  // refused, so the range goes, while ra-param stays.
  nvram_set("dnsipv6_range_end", "2000,ra-only\nserver=1.2.3.4");
  c = conf({});
  EXPECT_TRUE(has_line(c, "ra-param=br0,10,600"));
  EXPECT_EQ(c.find("dhcp-range=::"), std::string::npos) << c;
  EXPECT_EQ(c.find("server=1.2.3.4"), std::string::npos);
  // With the bound restored, the two earlier changes show in the range line: ra-stateless in place
  // of slaac, and 60m in place of infinite.
  nvram_set("dnsipv6_range_end", "2000");
  c = conf({});
  EXPECT_TRUE(has_line(c, "dhcp-range=::1000,::2000,constructor:br0,ra-names,ra-stateless,60m")) << c;
}

TEST(DnsmasqConf, DomainAndTail) {
  // Each case lists whole lines that must be there and lines that must not. The first sets
  // wan_domain to an empty string, which has to count as unset so that the provider's domain is
  // used.
  struct {
    kv extra;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{{"dhcp_domain", "wan"}, {"wan_domain", ""}, {"wan_get_domain", "isp.example"}, {"lan_domain", "home.lan"}},
       {"domain=isp.example"},
       {"domain=home.lan"}},
      {{{"dhcp_domain", "wan"}, {"wan_domain", "mine.example"}, {"wan_get_domain", "isp.example"}},
       {"domain=mine.example"},
       {}},
      // a domain from the ISP that is not a domain writes no line
      {{{"dhcp_domain", "wan"}, {"wan_get_domain", "isp.example\nserver=/x/6.6.6.6"}}, {}, {"server=/x/6.6.6.6"}},
      {{{"dhcp_domain", "wan"}, {"wan_get_domain", "a b"}}, {}, {"domain=a b"}},
      {{{"dnsmasq_options", "cache-size=300\nlog-queries"}}, {"cache-size=300", "log-queries"}, {"cache-size=1500"}},
      {{{"dnsmasq_cachesize", "99"}, {"dnsmasq_forward_max", "7"}}, {"cache-size=99", "dns-forward-max=7"}, {}},
      {{{"dnsmasq_cachesize", "99\nport=5"}}, {"cache-size=1500"}, {"port=5"}},
      {{{"dnsmasq_strict", "1"}, {"dnssec_proxy", "1"}, {"dnsmasq_rc", "1"}, {"dnsmasq_no_dns_rebind", "1"},
        {"dnsmasq_add_mac", "1"}},
       {"strict-order", "proxy-dnssec", "dhcp-rapid-commit", "stop-dns-rebind", "add-mac"},
       {}},
      {{{"dns_redirectdot", "1"}}, {"address=/use-application-dns.net/mask.icloud.com/mask-h2.icloud.com/"}, {}},
      {{{"dhcpd_usenvram", "1"}}, {"leasefile-ro", "dhcp-script=/etc/lease_update.sh"}, {"dhcp-leasefile=/tmp/dnsmasq.leases"}},
  };
  for (auto &c : cases) {
    TempStore store;
    // The bad cache size case falls back to 1500, while a cache-size in dnsmasq_options suppresses
    // the default line altogether.
    std::string text = conf(lan_dhcp, c.extra);
    for (auto &p : c.present) EXPECT_TRUE(has_line(text, p)) << p << "\n" << text;
    for (auto &a : c.absent) EXPECT_FALSE(has_line(text, a)) << a << "\n" << text;
  }
}

TEST(DnsmasqConf, TelemetryLists) {
  EXPECT_EQ(telemetry_ubnt_count, 6u);
  EXPECT_EQ(telemetry_hosts_count, 6u + 371u);
  std::set<std::string> unique(telemetry_hosts, telemetry_hosts + telemetry_hosts_count);
  EXPECT_EQ(unique.size(), telemetry_hosts_count);
  TempStore store;
  std::string c = conf(lan_dhcp, {{"dnsmasq_ubnt_telemetry", "1"}});
  size_t n = 0;
  for (const std::string &l : lines_of(c)) n += l.rfind("server=/", 0) == 0;
  EXPECT_EQ(n, 6u);
  EXPECT_TRUE(has_line(c, std::string("server=/") + telemetry_hosts[0] + "/"));
  nvram_set("dnsmasq_ubnt_telemetry", "0");
  nvram_set("dnsmasq_ms_telemetry", "1");
  c = conf({});
  n = 0;
  for (const std::string &l : lines_of(c)) n += l.rfind("server=/", 0) == 0;
  EXPECT_EQ(n, 371u);
}

}  // namespace

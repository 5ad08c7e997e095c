// The WAN against the sandbox's kernel with real peers: an ISP namespace behind ixp1 runs dnsmasq as
// DHCP and DNS server, the router runs rc and the real busybox udhcpc. Also the static and disabled
// protocols, the MTU per protocol, hostile lease values and the DHCP client stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gateway_board.h"
#include "kernel_view.h"
#include "sandbox.h"
#include "text_lines.h"

namespace {

std::string addr_of(Sandbox &sb, const std::string &dev) {
  return q(sb, "ip -j -4 addr show dev " + dev +
                   " | jq -r '.[0].addr_info[]? | \"\\(.local)/\\(.prefixlen)\"'");
}

std::string routes(Sandbox &sb) {
  return q(sb, "ip -j -4 route show table main | jq -r '.[] | \"\\(.dst) \\(.gateway // \"-\") \\(.dev)\"' | sort");
}

// The ISP: 10.64.0.1 on its side of ixp1, serving DHCP (router, DNS, domain, a classless route, a
// two-minute lease) and DNS (www.isp.example).
std::string isp_conf(const std::string &extra) {
  return "interface=eth0\nbind-interfaces\nno-resolv\nno-hosts\ndhcp-range=10.64.0.100,10.64.0.150,"
         "255.255.255.0,2m\ndhcp-option=option:router,10.64.0.1\ndhcp-option=option:dns-server,"
         "10.64.0.1\ndomain=isp.example\naddress=/www.isp.example/10.64.0.80\n"
         "dhcp-leasefile=/tmp/isp.leases\npid-file=/tmp/isp.pid\nlog-facility=/tmp/isp.log\nlog-dhcp\n" +
         extra;
}

void start_isp(Sandbox &sb, const std::string &extra) {
  sb.write_file("/tmp/isp.conf", isp_conf(extra));
  // A copy under a name of its own: the router's dnsmasq stop must not take the ISP's server for its own.
  RunResult r = sb.in_ns("isp", "cp /usr/sbin/dnsmasq /tmp/ispdns && /tmp/ispdns -C /tmp/isp.conf");
  ASSERT_EQ(r.status, 0) << r.err;
}

void stop_isp(Sandbox &sb) {
  ASSERT_EQ(sb.in_ns("isp", "kill $(cat /tmp/isp.pid)").status, 0);
  ASSERT_TRUE(wait_until([&] { return sb.in_ns("isp", "kill -0 $(cat /tmp/isp.pid) 2>/dev/null").status != 0; }));
}

void board(Sandbox &sb) {
  ASSERT_EQ(sb.add_port("ixp0", "lan"), 0);
  ASSERT_EQ(sb.add_port("ixp1", "isp", "eth0", "address 02:00:00:00:0a:01"), 0);
  sb.add_standin("/usr/sbin/gratarp");
  sb.nvram_set_all(
      {{"wan_ifname", "ixp1"}, {"lan_ifname", "br0"}, {"lan_ipaddr", "192.168.1.1"}, {"lan_netmask", "255.255.255.0"}});
  // The device's resolver is the one rc writes.
  ASSERT_EQ(sb.sh("ln -sf /tmp/resolv.conf /etc/resolv.conf").status, 0);
}

using lease_vars = std::vector<std::pair<std::string, std::string>>;

// Variables of the next event as udhcpc hands them to its script, over those of the last one.
void lease_change(Sandbox &sb, const lease_vars &vars) {
  for (auto &[k, v] : vars) sb.set_env(k, v);
}

// One lease as udhcpc hands it to its script: every variable not given is unset.
void lease_env(Sandbox &sb, const lease_vars &vars) {
  for (const char *k : {"interface", "ip", "subnet", "router", "dns", "domain", "lease", "staticroutes", "msstaticroutes"})
    sb.unset_env(k);
  lease_change(sb, vars);
}

std::string client_pid(Sandbox &sb) { return trimmed(sb.read_file("/var/run/udhcpc.pid")); }

// The client's pid once it is bound and has gone to the background. udhcpc runs the bound event
// first and only then forks off and rewrites its pid file: until then the file names the parent,
// which is about to exit, or is empty. The one in the background has left the console for /dev/null.
std::string settled_client_pid(Sandbox &sb) {
  std::string pid;
  wait_until([&] {
    pid = client_pid(sb);
    return !pid.empty() && q(sb, "pidof udhcpc") == pid && q(sb, "readlink /proc/" + pid + "/fd/1") == "/dev/null";
  });
  return pid;
}

std::vector<std::string> cmdline(Sandbox &sb, const std::string &pid) {
  return text_lines::split_at(sb.read_file("/proc/" + pid + "/cmdline"), '\0');
}

TEST(WanDhcp, LeaseFromTheIspRenewalsAndTeardown) {
  Sandbox sb;
  board(sb);
  ASSERT_EQ(sb.in_ns("isp", "ip addr add 10.64.0.1/24 dev eth0").status, 0);
  start_isp(sb, "dhcp-option=121,192.0.2.0/24,10.64.0.1\n");
  sb.nvram_set_all({{"wan_proto", "dhcp"}, {"wan_hostname", "gw"}});
  // A cloned MAC: the ISP knows the board by it.
  sb.nvram_set_all({{"mac_clone_enable", "1"}, {"def_hwaddr", "02:00:00:00:0b:02"}});

  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(wait_until([&] { return sb.nvram_get("wanup") == "1"; })) << sb.read_file("/dev/console");

  std::string pid = settled_client_pid(sb);
  EXPECT_EQ(cmdline(sb, pid),
            (std::vector<std::string>{"udhcpc", "-i", "ixp1", "-p", "/var/run/udhcpc.pid", "-s", "/tmp/dhcpc",
                                      "-O", "routes", "-O", "msstaticroutes", "-O", "staticroutes", "-x",
                                      "hostname:gw"}));
  std::string ip = sb.nvram_get("wan_ipaddr");
  std::string leased = q(sb, "ip netns exec isp cat /tmp/isp.leases | awk '{print $3}'");
  EXPECT_EQ(ip, leased);
  EXPECT_TRUE(sb.nvram_holds({{"wan_netmask", "255.255.255.0"}, {"wan_gateway", "10.64.0.1"},
                              {"wan_get_dns", "10.64.0.1"}, {"wan_get_domain", "isp.example"}, {"wan_lease", "120"},
                              {"dhcpc_done", "1"}, {"wan_iface", "ixp1"}, {"wan_hwaddr", "02:00:00:00:0B:02"}}));
  EXPECT_EQ(link_field(sb, "ixp1", "address"), "02:00:00:00:0b:02");
  EXPECT_EQ(addr_of(sb, "ixp1"), ip + "/24");
  EXPECT_EQ(routes(sb), "10.64.0.0/24 - ixp1\n192.0.2.0/24 10.64.0.1 ixp1\ndefault 10.64.0.1 ixp1");
  EXPECT_EQ(sb.read_file("/tmp/resolv.conf"), "search isp.example\nnameserver 10.64.0.1\n");
  EXPECT_EQ(q(sb, "getent hosts www.isp.example | awk '{print $1}'"), "10.64.0.80");
  long expires = atol(sb.read_file("/tmp/udhcpc.expires").c_str());
  long uptime = atol(q(sb, "cut -d. -f1 /proc/uptime").c_str());
  EXPECT_GE(expires, uptime + 120 - 5);
  EXPECT_LE(expires, uptime + 120 + 1);
  EXPECT_TRUE(sb.file_exists("/tmp/.wanuptime"));
  EXPECT_EQ(count_logged(sb, "wan: WAN is up. IP: " + ip), 1);
  EXPECT_EQ(q(sb, "hostname"), "gw");

  // A renewal with the same values: NVRAM and the expiry are refreshed, nothing is restarted.
  std::string uptime_stamp = sb.read_file("/tmp/.wanuptime");
  ASSERT_EQ(sb.sh("kill -USR1 " + pid).status, 0);
  ASSERT_TRUE(wait_until([&] { return !sb.nvram_exists("dhcpc_done"); }));
  EXPECT_EQ(sb.nvram_get("wan_ipaddr"), ip);
  EXPECT_EQ(count_logged(sb, "WAN is up"), 1);
  // The renewal ran the firewall (stop and start): the rule file is there and the lock released.
  EXPECT_TRUE(sb.file_exists("/tmp/.ipt"));
  EXPECT_FALSE(sb.file_exists("/tmp/.fw_lock"));
  EXPECT_EQ(sb.read_file("/tmp/.wanuptime"), uptime_stamp);
  EXPECT_EQ(routes(sb), "10.64.0.0/24 - ixp1\n192.0.2.0/24 10.64.0.1 ixp1\ndefault 10.64.0.1 ixp1");

  // The ISP reserves another address for the board and moves its classless route: the next
  // renewal brings both, and the old route goes.
  stop_isp(sb);
  start_isp(sb, "dhcp-host=02:00:00:00:0b:02,10.64.0.77\ndhcp-option=121,198.51.100.0/24,10.64.0.1\n");
  ASSERT_EQ(sb.sh("kill -USR1 $(cat /var/run/udhcpc.pid)").status, 0);
  ASSERT_TRUE(wait_until([&] { return sb.nvram_get("wan_ipaddr") == "10.64.0.77" && sb.nvram_get("dhcpc_done") == "1"; }))
      << sb.read_file("/dev/console");
  EXPECT_EQ(addr_of(sb, "ixp1"), "10.64.0.77/24");
  EXPECT_EQ(routes(sb), "10.64.0.0/24 - ixp1\n198.51.100.0/24 10.64.0.1 ixp1\ndefault 10.64.0.1 ixp1");
  EXPECT_EQ(count_logged(sb, "wan: WAN is up. IP: 10.64.0.77"), 1);

  // The WAN stop takes it all down.
  r = sb.rc({"wan", "stop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.nvram_get("wanup"), "0");
  EXPECT_EQ(sb.nvram_get("wan_get_dns"), "");
  EXPECT_FALSE(sb.file_exists("/tmp/.wanuptime"));
  EXPECT_EQ(link_up(sb, "ixp1"), "false");
  EXPECT_EQ(q(sb, "ip -j -4 route show default | jq length"), "0");
  EXPECT_EQ(count_logged(sb, "udhcpc: udhcp client process successfully stopped"), 1);
  EXPECT_TRUE(wait_until([&] { return sb.sh("pidof udhcpc").status != 0; }));
  r = sb.rc({"checkwanip", "main"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  // A second stop finds nothing to do.
  EXPECT_EQ(sb.rc({"wan", "stop"}).status, 0);
}

TEST(WanStatic, AddressRouteAndCompletion) {
  Sandbox sb;
  board(sb);
  sb.nvram_set_all({{"wan_proto", "static"}, {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"},
                    {"wan_gateway", "198.51.100.1"}, {"wan_dns", "198.51.100.53"}});
  // The user's script for a WAN that came up.
  sb.write_file("/jffs/etc/config/mark.ipup", "#!/bin/sh\necho up >> /tmp/ipup.ran\n", 0755);
  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(addr_of(sb, "ixp1"), "198.51.100.2/24");
  EXPECT_EQ(routes(sb), "198.51.100.0/24 - ixp1\ndefault 198.51.100.1 ixp1");
  EXPECT_EQ(sb.read_file("/tmp/resolv.conf"), "nameserver 198.51.100.53\n");
  EXPECT_EQ(sb.nvram_get("wanup"), "1");
  EXPECT_EQ(count_logged(sb, "wan: WAN is up. IP: 198.51.100.2"), 1);
  EXPECT_EQ(sb.commands_of("gratarp"), (std::vector<std::vector<std::string>>{{"gratarp", "ixp1"}}));
  EXPECT_EQ(sb.read_file("/tmp/ipup.ran"), "up\n");
  EXPECT_EQ(sb.nvram_get("wan_hwaddr"), link_field(sb, "ixp1", "address | ascii_upcase"));
  EXPECT_EQ(sb.sh("pidof udhcpc").status, 1);
  // The LAN's subnet on the WAN lights the warning LED.
  sb.add_standin("/usr/sbin/ledtool");
  sb.nvram_set("wan_ipaddr", "192.168.1.50");
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  EXPECT_EQ(sb.commands_of("ledtool"), (std::vector<std::vector<std::string>>{{"ledtool", "5"}}));
  EXPECT_EQ(routes(sb), "192.168.1.0/24 - ixp1");
}

TEST(WanDisabled, CompletionWithoutAddressOrRoute) {
  Sandbox sb;
  board(sb);
  ASSERT_EQ(sb.sh("ip link add br0 type bridge && ip link set br0 up && ip addr add 192.168.1.1/24 dev br0 && "
                  "ip route add default via 192.168.1.254").status, 0);
  sb.nvram_set_all({{"wan_proto", "disabled"}, {"wan_gateway", "10.1.1.1"}});
  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(addr_of(sb, "ixp1"), "");
  EXPECT_EQ(addr_of(sb, "br0"), "192.168.1.1/24");
  EXPECT_EQ(link_up(sb, "br0"), "true");
  // The LAN gateway stays the router's way out.
  EXPECT_EQ(q(sb, "ip -j -4 route show default | jq -r '.[] | \"\\(.gateway) \\(.dev)\"'"), "192.168.1.254 br0");
  EXPECT_EQ(count_logged(sb, "WAN is up"), 0);
  EXPECT_EQ(sb.nvram_get("wanup"), "1");
  EXPECT_EQ(sb.sh("pidof udhcpc").status, 1);
  r = sb.rc({"checkwanip", "main"});
  EXPECT_EQ(r.status, 255);
}

TEST(WanMtu, StoredAndSetPerProtocol) {
  Sandbox sb;
  board(sb);
  struct {
    const char *proto, *enable, *mtu, *ixp1_mtu;
    const char *want_enable, *want_mtu, *want_link_mtu;
  } cases[] = {
      {"static", "1", "9000", "", "1", "9000", "9000"},
      // 1500 means the interface's own setting
      {"static", "1", "1500", "1400", "1", "1500", "1400"},
      {"static", "0", "1400", "", "0", "1500", "1500"},
      {"static", "1", "300", "", "1", "576", "576"},
      {"dhcp", "1", "1480", "", "1", "1480", "1480"},
      // the PPP protocols clamp the setting and give the port the interface's own MTU
      {"pppoe", "0", "", "1496", "1", "1492", "1496"},
      {"pppoe", "1", "1500", "", "1", "1492", "1500"},
      {"pppoe", "1", "400", "", "1", "576", "1500"},
      {"pptp", "1", "1500", "", "1", "1460", "1500"},
      {"pptp", "1", "1000", "", "1", "1200", "1500"},
  };
  sb.nvram_set_all({{"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"}});
  for (auto &c : cases) {
    sb.nvram_set_all({{"wan_proto", c.proto}, {"mtu_enable", c.enable}, {"wan_mtu", c.mtu}, {"ixp1_mtu", c.ixp1_mtu}});
    ASSERT_EQ(sb.sh("ip link set ixp1 mtu 1300").status, 0);
    RunResult r = sb.rc({"wan_boot", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string what = std::string(c.proto) + " " + c.enable + " " + c.mtu;
    EXPECT_EQ(sb.nvram_get("mtu_enable"), c.want_enable) << what;
    EXPECT_EQ(sb.nvram_get("wan_mtu"), c.want_mtu) << what;
    EXPECT_EQ(link_field(sb, "ixp1", "mtu"), c.want_link_mtu) << what;
    sb.rc({"wan", "stop"});
  }
  // The PPP protocols dialled.
  EXPECT_GE(count_logged(sb, "pppd: starting pppd file /tmp/ppp/options.pppoe"), 1);
}

// A DHCP server is an outside party: what its lease carries reaches NVRAM, the kernel and the
// resolver file only as values of their kind.
TEST(WanDhcp, HostileLeaseValues) {
  Sandbox sb;
  board(sb);
  ASSERT_EQ(sb.sh("ip link set ixp1 up").status, 0);
  sb.nvram_set_all({{"wan_proto", "dhcp"}, {"wan_get_domain", "old.example"}});
  lease_env(sb, {{"interface", "ixp1"}, {"ip", "10.0.0.5"}, {"subnet", "255.255.255.0"},
                 {"router", "10.0.0.1;reboot $(touch /tmp/pwned) 10.0.0.2"},
                 {"dns", "10.0.0.53 evil\nnameserver 10.0.0.54\n"}, {"domain", "isp.example\nnameserver 6.6.6.6"},
                 {"lease", "4294967295"},
                 {"staticroutes", "192.0.2.0/24 10.0.0.1 10.99.0.0/16 `touch /tmp/pwned` 203.0.113.0/33 10.0.0.1"}});
  RunResult r = sb.rc({"dhcpc", "main", "bound"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(sb.nvram_holds({{"wan_ipaddr", "10.0.0.5"}, {"wan_gateway", "10.0.0.2"},
                              {"wan_get_dns", "10.0.0.53 10.0.0.54"}, {"wan_get_domain", "old.example"},
                              {"wan_lease", "4294967295"}}));
  EXPECT_EQ(sb.read_file("/tmp/resolv.conf"), "search old.example\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n");
  EXPECT_EQ(routes(sb), "10.0.0.0/24 - ixp1\n192.0.2.0/24 10.0.0.1 ixp1\ndefault 10.0.0.2 ixp1");
  // An infinite lease does not wrap the expiry into the past.
  EXPECT_GT(atoll(sb.read_file("/tmp/udhcpc.expires").c_str()), 4294967295LL);
  EXPECT_FALSE(sb.file_exists("/tmp/pwned"));
  EXPECT_GE(count_logged(sb, "udhcpc: router: '10.0.0.1;reboot' is not an IPv4 address, skipped"), 1);
  EXPECT_GE(count_logged(sb, "is not a domain name, skipped"), 1);

  // Values that are not of their kind at all: the address, mask and interface stay as they were.
  lease_change(sb, {{"interface", "../../etc"}, {"ip", "10.0.0.5 -x"}, {"subnet", "255.0.255.0"},
                    {"router", "10.0.0.2"}, {"dns", "10.0.0.53 10.0.0.54"}, {"lease", "-1"}});
  r = sb.rc({"dhcpc", "main", "renew"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      sb.nvram_holds({{"wan_ipaddr", "10.0.0.5"}, {"wan_netmask", "255.255.255.0"}, {"wan_lease", "4294967295"}}));
  EXPECT_EQ(addr_of(sb, "ixp1"), "10.0.0.5/24");
  EXPECT_GE(count_logged(sb, "interface: '../../etc' is not an interface name"), 1);
  EXPECT_GE(count_logged(sb, "lease: '-1' is not a lease time"), 1);
  EXPECT_EQ(sb.read_file("/tmp/resolv.conf"), "search old.example\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n");
}

// A renewal that changes only the DNS servers rewrites the resolver file and restarts nothing.
TEST(WanDhcp, RenewalWithNewDnsOnly) {
  Sandbox sb;
  board(sb);
  ASSERT_EQ(sb.sh("ip link set ixp1 up").status, 0);
  sb.nvram_set("wan_proto", "dhcp");
  lease_env(sb, {{"interface", "ixp1"}, {"ip", "10.0.0.5"}, {"subnet", "255.255.255.0"}, {"router", "10.0.0.1"},
                 {"dns", "10.0.0.53"}, {"lease", "600"}});
  ASSERT_EQ(sb.rc({"dhcpc", "main", "bound"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/resolv.conf"), "nameserver 10.0.0.53\n");
  EXPECT_EQ(count_logged(sb, "WAN is up"), 1);
  sb.set_env("dns", "10.0.0.54 10.0.0.55");
  ASSERT_EQ(sb.rc({"dhcpc", "main", "renew"}).status, 0);
  EXPECT_EQ(sb.read_file("/tmp/resolv.conf"), "nameserver 10.0.0.54\nnameserver 10.0.0.55\n");
  EXPECT_EQ(sb.nvram_get("wan_get_dns"), "10.0.0.54 10.0.0.55");
  EXPECT_EQ(count_logged(sb, "WAN is up"), 1);
  EXPECT_FALSE(sb.nvram_exists("dhcpc_done"));
  // A renewal with a new router moves the default route to it.
  sb.set_env("router", "10.0.0.254");
  ASSERT_EQ(sb.rc({"dhcpc", "main", "renew"}).status, 0);
  EXPECT_EQ(q(sb, "ip -j -4 route show default | jq -r '.[] | .gateway'"), "10.0.0.254");
  EXPECT_EQ(count_logged(sb, "WAN is up"), 2);
  // An update refreshes NVRAM and the expiry only; a new domain reaches the host's domain name.
  sb.set_env("domain", "new.example");
  sb.set_env("lease", "900");
  sb.set_env("router", "10.0.0.9");
  ASSERT_EQ(sb.rc({"dhcpc", "main", "update"}).status, 0);
  EXPECT_TRUE(sb.nvram_holds({{"wan_get_domain", "new.example"}, {"wan_gateway", "10.0.0.9"}, {"wan_lease", "900"}}));
  EXPECT_EQ(q(sb, "domainname"), "new.example");
  EXPECT_EQ(q(sb, "ip -j -4 route show default | jq -r '.[0].gateway'"), "10.0.0.254");
  EXPECT_EQ(count_logged(sb, "WAN is up"), 2);
  // A deconfig: the address goes, the keys say so, the expiry is now.
  ASSERT_EQ(sb.rc({"dhcpc", "main", "deconfig"}).status, 0);
  EXPECT_EQ(addr_of(sb, "ixp1"), "");
  EXPECT_TRUE(
      sb.nvram_holds({{"wan_ipaddr", "0.0.0.0"}, {"wan_gateway", "0.0.0.0"}, {"wan_get_dns", ""}, {"wan_lease", "0"}}));
  long expires = atol(sb.read_file("/tmp/udhcpc.expires").c_str());
  long uptime = atol(q(sb, "cut -d. -f1 /proc/uptime").c_str());
  EXPECT_LE(std::abs(expires - uptime), 2);
  // While the web interface applies settings, events are dropped.
  sb.write_file("/tmp/.action", "3", 0644);
  EXPECT_EQ(sb.rc({"dhcpc", "main", "bound"}).status, 255);
  EXPECT_EQ(sb.nvram_get("wan_ipaddr"), "0.0.0.0");
}

// The client stop signals only a running DHCP client, never what a stale or forged pid file names.
TEST(WanDhcp, ClientStopSignalsOnlyTheClient) {
  Sandbox sb;
  int other = sb.spawn("exec -a sleeper sleep 1000");
  ASSERT_GT(other, 1);
  int fake = sb.spawn("cp /bin/sleep /tmp/udhcpc && chmod 0777 /tmp/udhcpc && exec /tmp/udhcpc 1000");
  ASSERT_GT(fake, 1);
  ASSERT_TRUE(wait_until([&] { return q(sb, "cat /proc/" + std::to_string(fake) + "/comm") == "udhcpc"; }));
  for (std::string pid : {std::string("0"), std::string("-1"), std::string("1"), std::to_string(other),
                          std::to_string(fake), std::string("99999"), std::string("12 13"),
                          std::to_string(other) + "x"}) {
    sb.write_file("/var/run/udhcpc.pid", pid + "\n", 0644);
    RunResult r = sb.rc({"dhcpc", "stop"});
    EXPECT_EQ(r.status, 0) << pid;
  }
  EXPECT_EQ(sb.sh("kill -0 " + std::to_string(other)).status, 0);
  EXPECT_EQ(sb.sh("kill -0 " + std::to_string(fake)).status, 0);
  EXPECT_TRUE(sb.init_signals().empty());
  EXPECT_EQ(count_logged(sb, "udhcp client process successfully stopped"), 0);
  // The real client is stopped; without a pid file nothing is logged or signalled.
  int real = sb.spawn("exec udhcpc -f -i lo -s /bin/true");
  ASSERT_GT(real, 1);
  ASSERT_TRUE(wait_until([&] { return q(sb, "cat /proc/" + std::to_string(real) + "/comm") == "udhcpc"; }));
  sb.write_file("/var/run/udhcpc.pid", std::to_string(real) + "\n", 0644);
  ASSERT_EQ(sb.rc({"dhcpc", "stop"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return sb.sh("kill -0 " + std::to_string(real)).status != 0; }));
  EXPECT_EQ(count_logged(sb, "udhcp client process successfully stopped"), 1);
  sb.sh("rm -f /var/run/udhcpc.pid");
  ASSERT_EQ(sb.rc({"dhcpc", "stop"}).status, 0);
  EXPECT_EQ(count_logged(sb, "udhcp client process successfully stopped"), 1);
}

// The IPv6 tunnel with values that are not addresses stays down; nothing half-made reaches the kernel.
TEST(WanDone, Ipv6TunnelWithoutItsAddressesStaysDown) {
  Sandbox sb;
  board(sb);
  sb.add_standin("/usr/local/sbin/ip");
  sb.nvram_set_all({{"wan_proto", "static"}, {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"},
                    {"ipv6_enable", "1"}, {"ipv6_typ", "ipv6in4"}, {"ipv6_tun_end_ipv4", "192.0.2.9"}});
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  for (auto &c : sb.commands_of("ip")) EXPECT_NE(c.size() > 2 ? c[1] + c[2] : "", "tunneladd");
  EXPECT_GE(count_logged(sb, "IPv6 tunnel: ipv6_tun_client_addr/ipv6_tun_client_addr_pref is not"), 1);
  sb.nvram_set_all({{"ipv6_tun_client_addr", "2001:db8:f::2"}, {"ipv6_tun_client_addr_pref", "64"},
                    {"ipv6_tun_end_ipv4", "192.0.2.9; reboot"}});
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  for (auto &c : sb.commands_of("ip")) EXPECT_NE(c.size() > 2 ? c[1] + c[2] : "", "tunneladd");
  // With its values the tunnel is asked for, local end the WAN address.
  sb.nvram_set("ipv6_tun_end_ipv4", "192.0.2.9");
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  auto cmds = sb.commands_of("ip");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(),
                      std::vector<std::string>{"ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64",
                                               "local", "198.51.100.2", "remote", "192.0.2.9"}),
            cmds.end());
}

}  // namespace

namespace {

TEST(WanDone, Ipv6NativeAndTestmode) {
  Sandbox sb;
  board(sb);
  ASSERT_EQ(sb.sh("ip link add br0 type bridge && ip link set br0 up").status, 0);
  sb.nvram_set_all({{"wan_proto", "static"}, {"wan_ipaddr", "198.51.100.2"}, {"wan_netmask", "255.255.255.0"},
                    {"wan_gateway", "198.51.100.1"}, {"ipv6_enable", "1"}, {"ipv6_typ", "ipv6native"},
                    {"ipv6_prefix", "2001:db8:1:2::"}});
  ASSERT_EQ(sb.sh("ip -6 addr add 2001:db8:ffff::9/64 nodad dev br0").status, 0);
  RunResult r = sb.rc({"wan_boot", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The old global addresses go; the LAN gets the ::1 host of the prefix.
  EXPECT_EQ(q(sb, "ip -j -6 addr show dev br0 scope global | jq -r '.[0].addr_info[] | select(.local) | \"\\(.local)/\\(.prefixlen)\"'"),
            "2001:db8:1:2::1/64");
  EXPECT_EQ(q(sb, "ip -j -6 route show default | jq -r '.[] | \"\\(.dev) \\(.metric)\"'"), "ixp1 2048");
  EXPECT_EQ(sb.read_file("/proc/sys/net/ipv6/conf/ixp1/accept_ra"), "2\n");
  // An unset prefix length is the default one, not a value to refuse.
  EXPECT_EQ(count_logged(sb, "ipv6_pf_len"), 0);

  // Test mode: the start runs as at boot, the completion is skipped.
  ASSERT_EQ(sb.sh("ip route flush dev ixp1").status, 0);
  sb.nvram_set_all({{"wanup", "0"}, {"wan_testmode", "1"}});
  r = sb.rc({"wan_redial", "start"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[SERVICE WAN] testmode\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[WAN IF] testmode: skipping wan_done\n"), std::string::npos) << r.err;
  EXPECT_EQ(sb.nvram_get("wanup"), "0");
  EXPECT_EQ(q(sb, "ip -j -4 route show default | jq length"), "0");
}

// The lease of a tunnel's underlying link routes the tunnel server and leaves the WAN keys of the
// tunnel alone; the IPTV client's lease configures its own interface.
TEST(WanDhcp, TunnelUnderlyingLinkAndIptvLease) {
  Sandbox sb;
  board(sb);
  ASSERT_EQ(sb.sh("ip link set ixp1 up && ip link set ixp0 up").status, 0);
  // The ISP's name server answers for the tunnel server's name over the leased link.
  ASSERT_EQ(sb.in_ns("isp", "ip addr add 10.0.0.1/24 dev eth0 && ip addr add 10.0.0.53/24 dev eth0 && dnsmasq --conf-file=/dev/null --no-resolv "
                            "--no-hosts --dhcp-leasefile=/tmp/l --interface=eth0 --bind-interfaces "
                            "--address=/vpn.isp.example/10.9.9.9")
                .status,
            0);
  sb.nvram_set_all(
      {{"wan_proto", "pptp"}, {"pptp_use_dhcp", "1"}, {"pptp_server_name", "vpn.isp.example"}, {"wan_netmask", ""}});
  lease_env(sb, {{"interface", "ixp1"}, {"ip", "10.0.0.5"}, {"subnet", "255.255.255.0"}, {"router", "10.0.0.1"},
                 {"dns", "10.0.0.53"}, {"lease", "600"}});
  RunResult r = sb.rc({"dhcpc", "main", "bound"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(addr_of(sb, "ixp1"), "10.0.0.5/24");
  EXPECT_TRUE(sb.nvram_holds({{"wan_ipaddr", "10.0.0.5"}, {"wan_netmask", ""}, {"wan_gateway_buf", "10.0.0.1"},
                              {"pptp_server_ip", "10.9.9.9"}, {"dhcpc_done", "1"}}));
  EXPECT_EQ(routes(sb), "10.0.0.0/24 - ixp1\n10.0.0.53 10.0.0.1 ixp1\n10.9.9.9 10.0.0.1 ixp1\ndefault 10.0.0.1 ixp1");
  EXPECT_EQ(count_logged(sb, "WAN is up"), 0);

  sb.set_env("interface", "ixp0");
  sb.set_env("ip", "10.99.0.5");
  sb.set_env("subnet", "255.255.0.0");
  r = sb.rc({"dhcpc_tv", "main", "bound"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.nvram_get("tvnicaddr"), "10.99.0.5");
  EXPECT_EQ(q(sb, "ip -j -4 addr show dev ixp0 | jq -r '.[0].addr_info[0] | \"\\(.local)/\\(.prefixlen) \\(.broadcast)\"'"),
            "10.99.0.5/16 10.99.255.255");
  EXPECT_EQ(sb.rc({"dhcpc_tv", "main", "deconfig"}).status, 0);
  EXPECT_EQ(sb.rc({"dhcpc_tv", "main", "nak"}).status, 22);
}

// L2TP and dual-access PPPoE over a leased link: the start runs the DHCP client on the WAN port.
TEST(WanStart, TunnelsOverDhcpStartTheClient) {
  for (const char *proto : {"l2tp", "pppoe_dual"}) {
    Sandbox sb;
    board(sb);
    sb.nvram_set_all({{"wan_proto", proto}, {"l2tp_use_dhcp", "1"}, {"pptp_use_dhcp", "1"}, {"pptp_iptv", "1"},
                      {"wan_iface", "ixp0"}});
    RunResult r = sb.rc({"wan_boot", "start"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_until([&] { return !client_pid(sb).empty(); })) << proto;
    EXPECT_EQ(cmdline(sb, client_pid(sb)),
              (std::vector<std::string>{"udhcpc", "-i", "ixp1", "-p", "/var/run/udhcpc.pid", "-s", "/tmp/dhcpc",
                                        "-O", "routes", "-O", "msstaticroutes", "-O", "staticroutes"}))
        << proto;
    EXPECT_EQ(sb.nvram_get("tvnicfrom"), "ixp0") << proto;
    EXPECT_EQ(q(sb, "readlink /tmp/dhcpc"), "/sbin/rc");
    EXPECT_EQ(sb.rc({"dhcpc", "stop"}).status, 0);
  }
}

}  // namespace

namespace {

// The board with its LAN bridge up at 192.168.1.1/24 and the WAN port up, for crafted DHCP events.
void board_with_lan(Sandbox &sb) {
  board(sb);
  ASSERT_EQ(sb.sh("ip link add br0 type bridge && ip link set br0 up && ip addr add 192.168.1.1/24 dev br0 && "
                  "ip link set ixp1 up").status, 0);
  sb.nvram_set("wan_proto", "dhcp");
}

// A hostile DHCP server: routes over the LAN, loopback, multicast and link-local, gateways and name
// servers that are the router itself, loopback or broadcast. Only what is usable reaches the kernel.
TEST(WanDhcp, HostileRoutesGatewaysAndNameServersAreRefused) {
  Sandbox sb;
  board_with_lan(sb);
  lease_env(sb, {{"interface", "ixp1"}, {"ip", "10.64.0.5"}, {"subnet", "255.255.255.0"},
                 {"router", "255.255.255.255 127.0.0.1 192.168.1.1 10.64.0.255 10.64.0.5 224.0.0.1 10.64.0.1"},
                 {"dns", "127.0.0.1 192.168.1.1 255.255.255.255 224.0.0.1 0.0.0.0 10.64.0.53"},
                 {"lease", "600"},
                 {"staticroutes", "192.168.1.0/25 10.64.0.1 192.168.1.128/25 10.64.0.1 127.0.0.0/8 10.64.0.1 "
                                  "224.0.0.0/4 10.64.0.1 169.254.0.0/16 10.64.0.1 192.168.0.0/16 10.64.0.1 "
                                  "198.51.100.0/24 127.0.0.1 192.0.2.0/24 10.64.0.1"}});
  RunResult r = sb.rc({"dhcpc", "main", "bound"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.nvram_get("wan_gateway"), "10.64.0.1");
  EXPECT_EQ(sb.nvram_get("wan_get_dns"), "10.64.0.53");
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq"), "nameserver 10.64.0.53\n");
  EXPECT_EQ(routes(sb), "10.64.0.0/24 - ixp1\n192.0.2.0/24 10.64.0.1 ixp1\n192.168.1.0/24 - br0\ndefault 10.64.0.1 ixp1");
  EXPECT_EQ(q(sb, "ip -j route get 192.168.1.50 | jq -r '.[0].dev'"), "br0");
  for (const char *refused : {"router: 255.255.255.255 is the broadcast address, refused",
                              "router: 127.0.0.1 is a loopback address, refused",
                              "router: 192.168.1.1 is an address of this router, refused",
                              "router: 10.64.0.255 is a broadcast address, refused",
                              "dns: 224.0.0.1 is a multicast or reserved address, refused",
                              "classless route 192.168.1.0/25 via 10.64.0.1 overlaps a local network",
                              "classless route 127.0.0.0/8 via 10.64.0.1 is in a special range loopback",
                              "classless route 169.254.0.0/16 via 10.64.0.1 is in a special range link-local",
                              "staticroutes gateway: 127.0.0.1 is a loopback address, refused"})
    EXPECT_EQ(count_logged(sb, refused), 1) << refused;
  EXPECT_EQ(count_logged(sb, "wan: WAN is up. IP: 10.64.0.5"), 1);
  // An update is held to the same checks.
  lease_env(sb, {{"interface", "ixp1"}, {"router", "127.0.0.1"}, {"dns", "255.255.255.255 192.168.1.1"}});
  ASSERT_EQ(sb.rc({"dhcpc", "main", "update"}).status, 0);
  EXPECT_EQ(sb.nvram_get("wan_gateway"), "10.64.0.1");
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq").find("255.255.255.255"), std::string::npos);
  EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq").find("192.168.1.1"), std::string::npos);
}

// RFC 3442: a client that takes the classless routes ignores the router option, so their default
// route wins, also when it is the only one the server gives.
TEST(WanDhcp, ClasslessDefaultRouteTakesPrecedence) {
  Sandbox sb;
  board_with_lan(sb);
  struct {
    const char *router, *routes, *want_gw;
  } cases[] = {
      {"10.64.0.1", "0.0.0.0/0 10.64.0.254 192.0.2.0/24 10.64.0.1", "10.64.0.254"},
      {nullptr, "0.0.0.0/0 10.64.0.253", "10.64.0.253"},
      {"10.64.0.1", "192.0.2.0/24 10.64.0.1", "10.64.0.1"},
  };
  int n = 0;
  for (auto &c : cases) {
    std::vector<std::pair<std::string, std::string>> vars = {
        {"interface", "ixp1"}, {"ip", "10.64.0." + std::to_string(10 + n++)}, {"subnet", "255.255.255.0"},
        {"staticroutes", c.routes}};
    if (c.router) vars.push_back({"router", c.router});
    lease_env(sb, vars);
    RunResult r = sb.rc({"dhcpc", "main", "bound"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(q(sb, "ip -j -4 route show default | jq -r '.[] | .gateway'"), c.want_gw) << c.routes;
    EXPECT_EQ(sb.nvram_get("wan_gateway"), c.want_gw) << c.routes;
  }
}

// A router outside the leased subnet, and a /32 lease, are reached on the link: the host route to
// the router comes first. Where the WAN has no address it is not "up".
TEST(WanDhcp, GatewayOnTheLinkAndUplinksThatCannotBeUsed) {
  Sandbox sb;
  board_with_lan(sb);
  struct {
    const char *ip, *subnet, *router;
  } cases[] = {{"10.64.0.5", "255.255.255.0", "10.99.0.1"}, {"100.64.7.9", "255.255.255.255", "100.64.0.1"}};
  for (auto &c : cases) {
    lease_env(sb, {{"interface", "ixp1"}, {"ip", c.ip}, {"subnet", c.subnet}, {"router", c.router}});
    RunResult r = sb.rc({"dhcpc", "main", "bound"});
    EXPECT_EQ(r.status, 0) << c.ip << r.err;
    EXPECT_EQ(q(sb, "ip -j -4 route show default | jq -r '.[] | \"\\(.gateway) \\(.dev)\"'"),
              std::string(c.router) + " ixp1");
    EXPECT_EQ(q(sb, "ip -j -4 route show " + std::string(c.router) + " | jq -r '.[0].dev'"), "ixp1");
    EXPECT_EQ(count_logged(sb, std::string("wan: WAN is up. IP: ") + c.ip), 1) << c.ip;
    EXPECT_EQ(sb.nvram_get("wanup"), "1");
  }
  EXPECT_EQ(count_logged(sb, "WAN is down"), 0);

  // The modem's event without an address on the port, and a static address that is none.
  ASSERT_EQ(sb.sh("ip addr flush dev ixp1").status, 0);
  sb.nvram_set("wan_ipaddr", "0.0.0.0");
  sb.nvram_unset("dhcpc_done");
  RunResult r = sb.rc({"dhcpc", "main", "mbim"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(sb.nvram_get("wanup"), "0");
  EXPECT_FALSE(sb.nvram_exists("dhcpc_done"));
  EXPECT_EQ(count_logged(sb, "wan: WAN is down: no address on ixp1"), 1);
  sb.nvram_set_all({{"wan_proto", "static"}, {"wan_ipaddr", "300.1.2.3"}, {"wan_netmask", "255.255.255.0"},
                    {"wan_gateway", "10.64.0.1"}});
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("wanup"), "0");
  EXPECT_EQ(count_logged(sb, "wan: WAN is down: no address on ixp1"), 2);
  EXPECT_EQ(count_logged(sb, "WAN is up. IP: 0.0.0.0"), 0);
  EXPECT_FALSE(sb.file_exists("/tmp/.wanuptime"));
}

// A store that is full refuses the new lease: the kernel still gets the lease's address, never the
// old one read back, and the event fails instead of saying the WAN is up.
TEST(WanDhcp, FullStoreFailsTheEventWithoutTheOldLease) {
  Sandbox sb;
  board_with_lan(sb);
  sb.nvram_set_all({{"wan_ipaddr", "1.1.1.1"}, {"wan_netmask", "255.255.255.0"}, {"wan_gateway", "1.1.1.254"}});
  sb.nvram_unset("dhcpc_done");
  // Fill the 64 KiB of pairs ("key=value" and its NUL, one byte more for the end) to one byte short.
  RunResult fill = sb.sh(
      "free=$((65536 - 1 - $(nvram show | wc -c))); i=0; "
      "while [ $free -gt 1100 ]; do nvram set fill$i=$(head -c 1000 /dev/zero | tr '\\0' x) || exit 1; "
      "free=$((free - 1000 - ${#i} - 6)); i=$((i + 1)); done; "
      "n=$((free - 9 - 1)); nvram set fillend=$(head -c $n /dev/zero | tr '\\0' x)");
  ASSERT_EQ(fill.status, 0) << fill.err;
  ASSERT_NE(sb.sh("nvram set wan_ipaddr=1.1.1.100").status, 0);
  lease_env(sb, {{"interface", "ixp1"}, {"ip", "10.64.0.5"}, {"subnet", "255.255.255.0"}, {"router", "10.64.0.1"}});
  RunResult r = sb.rc({"dhcpc", "main", "bound"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(addr_of(sb, "ixp1"), "10.64.0.5/24");
  EXPECT_EQ(q(sb, "ip -j -4 route show default | jq length"), "0");
  EXPECT_EQ(count_logged(sb, "WAN is up"), 0);
  EXPECT_EQ(count_logged(sb, "udhcpc: the store refused the lease of ixp1 (10.64.0.5): WAN is down"), 1);
  EXPECT_NE(sb.nvram_get("wanup"), "1");
}

}  // namespace

namespace {

// One-to-one NAT puts its external address on a WAN alias: the ISP's host reaches the mapped LAN
// host there, and that host goes out as that address.
TEST(WanAlias, OneToOneNatAddressAnswersBothWays) {
  Sandbox sb;
  legacy_iptables(sb);
  gateway_links(sb);
  gateway_settings(sb, {{"forward_ip", "host:on:10.0.0.50:192.168.1.10"}});
  ASSERT_EQ(sb.rc({"firewall", "start"}).status, 0);
  EXPECT_EQ(q(sb, "ip -j -4 addr show dev ixp1 | jq -r '.[0].addr_info[] | select(.local == \"10.0.0.50\") | "
                  "\"\\(.label)/\\(.prefixlen)\"'"),
            "ixp1:0/32");
  // Each side answers with the address it saw its client come from.
  for (const char *ns : {"lan", "isp"}) {
    ASSERT_GT(sb.spawn(std::string("exec ip netns exec ") + ns +
                       " socat TCP-LISTEN:80,fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"), 0);
    ASSERT_TRUE(wait_until([&] { return sb.in_ns(ns, "ss -ltn | grep -q ':80 '").status == 0; }));
  }
  auto ask = [&](const char *ns, const char *addr) {
    return trimmed(sb.in_ns(ns, std::string("socat -T 30 - TCP:") + addr + ":80,connect-timeout=30 </dev/null").out);
  };
  EXPECT_EQ(ask("isp", "10.0.0.50"), "10.0.0.1");
  EXPECT_EQ(ask("lan", "10.0.0.1"), "10.0.0.50");
  EXPECT_EQ(count_logged(sb, "net: ixp1:0"), 0);
}

}  // namespace

namespace {

// A lease that ends (given back, or expired with the ISP silent) takes the router to its WAN-down
// state; the next lease brings it back up.
TEST(WanDhcp, LostLeaseBringsTheWanDownAndBack) {
  Sandbox sb;
  board_with_lan(sb);
  legacy_iptables(sb);
  sb.nvram_set("wk_mode", "gateway");
  std::vector<std::pair<std::string, std::string>> lease = {
      {"interface", "ixp1"}, {"ip", "10.64.0.5"}, {"subnet", "255.255.255.0"}, {"router", "10.64.0.1"},
      {"dns", "10.64.0.53"}, {"lease", "120"}};
  auto nat = [&] { return q(sb, "iptables -t nat -S POSTROUTING | grep -c -e SNAT -e MASQUERADE"); };
  auto untracked = [&] { return q(sb, "iptables -t raw -S PREROUTING | grep -c NOTRACK"); };
  for (int round = 1; round <= 2; round++) {
    lease_env(sb, lease);
    ASSERT_EQ(sb.rc({"dhcpc", "main", "bound"}).status, 0);
    EXPECT_EQ(sb.nvram_get("wanup"), "1");
    EXPECT_EQ(count_logged(sb, "wan: WAN is up. IP: 10.64.0.5"), round);
    EXPECT_NE(nat(), "0");
    EXPECT_EQ(untracked(), "0");
    EXPECT_TRUE(sb.file_exists("/tmp/.wanuptime"));
    EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq"), "nameserver 10.64.0.53\n");

    lease_env(sb, {{"interface", "ixp1"}});
    ASSERT_EQ(sb.rc({"dhcpc", "main", "deconfig"}).status, 0);
    EXPECT_EQ(sb.nvram_get("wanup"), "0");
    EXPECT_EQ(count_logged(sb, "wan: WAN is down: the lease of ixp1 ended"), round);
    EXPECT_FALSE(sb.file_exists("/tmp/.wanuptime"));
    EXPECT_EQ(sb.read_file("/tmp/resolv.dnsmasq").find("10.64.0.53"), std::string::npos);
    EXPECT_EQ(nat(), "0");
    EXPECT_NE(untracked(), "0");
    EXPECT_EQ(q(sb, "ip -j -4 route show default | jq length"), "0");
  }
  // The client's own deconfig before its first lease is no WAN going down.
  ASSERT_EQ(sb.rc({"dhcpc", "main", "deconfig"}).status, 0);
  EXPECT_EQ(count_logged(sb, "WAN is down"), 2);
}

}  // namespace

namespace {

// The DHCP client starts once its port carries, so its first DISCOVER is not lost; without a
// carrier it starts all the same after a bounded wait, and says so.
TEST(WanDhcp, ClientStartsWhenTheLinkCarries) {
  Sandbox sb;
  board(sb);
  sb.nvram_set("wan_proto", "dhcp");
  // The client notes whether the port had carrier as it started.
  sb.write_file("/usr/local/sbin/udhcpc",
                "#!/bin/sh\n(cat /sys/class/net/ixp1/carrier 2>/dev/null || echo down) >> /tmp/carrier.at.start\n", 0755);
  ASSERT_EQ(sb.in_ns("isp", "ip link set eth0 down").status, 0);
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  // (the file is made by the redirection before the line is in it)
  ASSERT_TRUE(wait_until([&] { return !sb.read_file("/tmp/carrier.at.start").empty(); }));
  EXPECT_EQ(sb.read_file("/tmp/carrier.at.start"), "0\n");
  EXPECT_EQ(count_logged(sb, "wan: no carrier on ixp1: DHCP client started all the same"), 1);

  // The ISP's end comes up as soon as the router has brought its port up.
  sb.sh("rm /tmp/carrier.at.start; ip link set ixp1 down");
  ASSERT_GT(sb.spawn("until ip -j link show ixp1 | grep -q '\"UP\"'; do sleep 0.01; done; "
                     "ip netns exec isp ip link set eth0 up"), 0);
  ASSERT_EQ(sb.rc({"wan_boot", "start"}).status, 0);
  ASSERT_TRUE(wait_until([&] { return !sb.read_file("/tmp/carrier.at.start").empty(); }));
  EXPECT_EQ(sb.read_file("/tmp/carrier.at.start"), "1\n");
  EXPECT_EQ(count_logged(sb, "no carrier"), 1);
}

}  // namespace

// The virtual router end to end: one boot of the whole service layer with an ISP, an internet host
// and a LAN client, each a host of its own. What needs a subsystem is checked once that subsystem is
// in the service table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sandbox_host.h"
#include "sweep.h"
#include "temp_dir.h"
#include "test_paths.h"
#include "text_lines.h"
#include "vrouter.h"

namespace {

using vrouter::party;

std::string report_text(const vrouter::report &r) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  vrouter::print_report(f, r);
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

std::string out_of(vrouter::machine &m, party p, const std::string &cmd) {
  sandbox_core::run_result r = vrouter::exec(m, p, cmd);
  std::string s = r.out;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// "a.b.c.d" as a number, 0 when it is not one.
unsigned long addr_num(const std::string &a) {
  unsigned b[4];
  char tail;
  if (sscanf(a.c_str(), "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) return 0;
  return (b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]) & 0xffffffffUL;
}

// The command-line tool with these arguments: its exit status, and its standard output in out.
int run_tool(const std::string &args, std::string &out) {
  std::string cmd = rc_program("tools/virtual-router") + " " + args + " 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  out.clear();
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

vrouter::config test_config() {
  vrouter::config cfg;
  cfg.progs = {rc_program("rc"), rc_program("nvram"), rc_program("standin")};
  cfg.wait_s = 40;
  return cfg;
}

TEST(VirtualRouter, OneBootServesTheLanReachesTheInternetAndLeavesNothing) {
  host_state before = host_snapshot();
  std::string ns;
  std::vector<std::string> party_ns;
  {
    vrouter::machine m;
    vrouter::report r;
    std::string err;
    // A setting given to the tool is in the store the router boots with.
    vrouter::config cfg = test_config();
    // Factory settings otherwise: the DNS-rebind guard among them lets the internet host's answer through.
    cfg.nvram = {"router_name=vr-test"};
    ASSERT_TRUE(vrouter::setup(m, cfg, err)) << err;
    ns = pid_ns_of(m.sb.holder);
    for (int i = 1; i < 4; i++) party_ns.push_back(pid_ns_of(m.parties[i]));
    ASSERT_TRUE(vrouter::boot(m, r)) << report_text(r);
    for (const char *step : {"devinit", "sysinit", "post_sysinit", "check_bootfails", "init_start"}) {
      bool found = false;
      for (const vrouter::step &s : r.steps) found |= s.name == step && s.ok;
      EXPECT_TRUE(found) << step;
    }
    EXPECT_EQ(vrouter::nvram_get(m, "router_name"), "vr-test");
    EXPECT_EQ(vrouter::nvram_get(m, "boot_fails"), "0");
    // init_start's own steps, timed as they ran.
    std::vector<std::string> order;
    for (const auto &[name, t] : r.timeline) order.push_back(name);
    auto at = [&](const char *n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    EXPECT_LT(at("start_lan"), at("start_wan_boot"));
    EXPECT_LT(at("start_wan_boot"), long(order.size()));

    // A fresh router forwards on its LAN at once: no spanning tree holding the port back.
    EXPECT_EQ(out_of(m, party::router, "cat /sys/class/net/br0/bridge/stp_state"), "0");
    // Disabled (0) until the kernel has seen the link's carrier, then forwarding (3), not listening.
    std::string port;
    vrouter::wait_until(m, "carrier", 10, [&] {
      port = out_of(m, party::router, "cat /sys/class/net/ixp0/brport/state");
      return port != "0";
    });
    EXPECT_EQ(port, "3");
    // The router sees only its own processes: the ISP's DHCP server is not its dnsmasq.
    EXPECT_FALSE(out_of(m, party::isp, "pidof dnsmasq").empty());
    std::string router_dnsmasq = out_of(m, party::router, "pidof dnsmasq");
    EXPECT_EQ(router_dnsmasq.find(' '), std::string::npos) << router_dnsmasq;

    bool lan = vrouter::client_lease(m, r);
    bool wan = vrouter::wait_wan(m, r);
    ASSERT_TRUE(lan) << report_text(r);
    unsigned long lan_ip = addr_num(r.lan_ip);
    EXPECT_GE(lan_ip, addr_num("192.168.1.100")) << r.lan_ip;
    EXPECT_LE(lan_ip, addr_num("192.168.1.149")) << r.lan_ip;
    EXPECT_EQ(r.lan_mask, "255.255.255.0");
    EXPECT_EQ(r.lan_router, "192.168.1.1");
    EXPECT_EQ(r.lan_dns, "192.168.1.1");
    EXPECT_EQ(r.lan_server, "192.168.1.1");
    EXPECT_NE(router_dnsmasq, "");
    ASSERT_TRUE(wan) << report_text(r);
    unsigned long wan_ip = addr_num(r.wan_ipaddr);
    EXPECT_GE(wan_ip, addr_num("198.51.100.100")) << r.wan_ipaddr;
    EXPECT_LE(wan_ip, addr_num("198.51.100.199")) << r.wan_ipaddr;
    EXPECT_EQ(r.wan_gateway, vrouter::k_isp_addr);
    EXPECT_EQ(r.wan_dns, vrouter::k_isp_addr);

    // Names resolve through the router's DNS, which asks the ISP's.
    bool internet = vrouter::client_internet(m, r);
    EXPECT_EQ(r.resolved, vrouter::k_internet_addr) << report_text(r);
    EXPECT_NE(out_of(m, party::isp, "cat /var/log/dnsmasq.log")
                  .find(std::string("query[A] ") + vrouter::k_internet_name + " from " + r.wan_ipaddr),
              std::string::npos);
    ASSERT_TRUE(internet) << report_text(r);
    // Through the NAT: the internet host knows no LAN and sees the router's WAN address.
    EXPECT_EQ(r.seen_as, r.wan_ipaddr);
    EXPECT_GT(r.internet_s, 0);

    // A port forward set in NVRAM, applied as the web interface applies it.
    ASSERT_EQ(vrouter::exec(m, party::client,
                            "mkdir -p /var/lanweb && echo lan-client > /var/lanweb/index.html && "
                            "busybox httpd -p 8000 -h /var/lanweb")
                  .status,
              0);
    sandbox_core::run_result set = sandbox_core::run(
        m.sb, {"/usr/sbin/nvram", "set", "forward_spec=lanweb:on:tcp:8080>" + r.lan_ip + ":8000"}, {});
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_EQ(vrouter::exec(m, party::router, "rc firewall restart").status, 0);
    std::string url = "http://" + r.wan_ipaddr + ":8080/";
    std::string page;
    EXPECT_TRUE(vrouter::wait_until(m, "port forward", 10, [&] {
      page = out_of(m, party::internet, "wget -q -T 2 -O- " + url);
      return page == "lan-client";
    })) << page;

    // What the boot brought up.
    vrouter::collect(m, r);
    EXPECT_GT(r.rules, 0) << report_text(r);
    bool has_udhcpc = false;
    for (const std::string &d : r.daemons) has_udhcpc |= d.rfind("udhcpc ", 0) == 0;
    EXPECT_EQ(has_udhcpc, wan) << report_text(r);

    if (wan) {
      // A renewal of the WAN lease restarts nothing. It is brought forward (SIGUSR1) instead of
      // waiting for half the lease time.
      std::string daemons = out_of(m, party::router, "pidof udhcpc dnsmasq");
      std::string generated = out_of(m, party::router, "stat -c '%n %y' /tmp/.ipt /tmp/dnsmasq.conf 2>&1");
      std::string expiry = out_of(m, party::router, "cat /tmp/udhcpc.expires");
      std::string acks = out_of(m, party::isp, "grep -c DHCPACK /var/log/dnsmasq.log");
      // The expiry is counted in whole seconds of uptime: the renewal must come a second later than
      // the lease for it to show.
      long bound_at = atol(expiry.c_str()) - atol(vrouter::nvram_get(m, "wan_lease").c_str());
      vrouter::wait_until(m, "a second", 5,
                          [&] { return atol(out_of(m, party::router, "cat /proc/uptime").c_str()) > bound_at; });
      ASSERT_EQ(vrouter::exec(m, party::router, "kill -USR1 $(cat /var/run/udhcpc.pid)").status, 0);
      EXPECT_TRUE(vrouter::wait_until(m, "renewal", 20, [&] {
        return out_of(m, party::router, "cat /tmp/udhcpc.expires") != expiry;
      })) << out_of(m, party::isp, "grep DHCP /var/log/dnsmasq.log | tail -n 6") << "\n"
          << out_of(m, party::router, "cat /proc/uptime; iptables-save -c; ps -ef");
      EXPECT_NE(out_of(m, party::isp, "grep -c DHCPACK /var/log/dnsmasq.log"), acks);
      EXPECT_EQ(out_of(m, party::router, "pidof udhcpc dnsmasq"), daemons);
      EXPECT_EQ(out_of(m, party::router, "stat -c '%n %y' /tmp/.ipt /tmp/dnsmasq.conf 2>&1"), generated);
      EXPECT_EQ(vrouter::nvram_get(m, "wan_ipaddr"), r.wan_ipaddr);
      EXPECT_EQ(vrouter::nvram_get(m, "wanup"), "1");

      // The ISP's DHCP server goes away: at the next renewal (brought forward again) the lease is
      // given up.
      ASSERT_EQ(vrouter::exec(m, party::isp, "kill $(cat /run/dnsmasq.pid)").status, 0);
      ASSERT_EQ(vrouter::exec(m, party::router, "kill -USR1 $(cat /var/run/udhcpc.pid)").status, 0);
      EXPECT_TRUE(vrouter::wait_until(m, "WAN down", 40,
                                      [&] { return vrouter::nvram_get(m, "wan_ipaddr") == "0.0.0.0"; }));
      // It comes back: the WAN is taken up again (and the LAN reaches the internet once more).
      ASSERT_EQ(vrouter::exec(m, party::isp, "/var/lib/start-dnsmasq").status, 0);
      vrouter::report again;
      EXPECT_TRUE(vrouter::wait_wan(m, again)) << report_text(again);
      EXPECT_NE(again.wan_ipaddr, "0.0.0.0");
      if (internet) {
        EXPECT_TRUE(vrouter::client_internet(m, again)) << report_text(again);
        EXPECT_EQ(again.seen_as, again.wan_ipaddr);
      }
    }

    EXPECT_TRUE(vrouter::shutdown(m, r)) << report_text(r);
    EXPECT_TRUE(r.left.empty()) << report_text(r);
    // Its stops reached its own daemons only: the ISP's DHCP server and the client's DHCP client
    // run on.
    EXPECT_NE(out_of(m, party::isp, "pidof dnsmasq"), "");
    EXPECT_NE(out_of(m, party::client, "pidof udhcpc"), "");
    EXPECT_FALSE(pids_in_pid_ns(ns).empty());
    vrouter::teardown(m);
  }
  EXPECT_TRUE(pids_in_pid_ns(ns).empty());
  // The parties ended with it, each in a PID namespace of its own.
  ASSERT_EQ(party_ns.size(), 3u);
  for (const std::string &p : party_ns) {
    EXPECT_FALSE(p.empty());
    EXPECT_NE(p, ns);
    EXPECT_TRUE(pids_in_pid_ns(p).empty()) << p;
  }
  expect_host_unchanged(before, host_snapshot());
}

// With the leases kept in the store, the router's DHCP server runs the board's lease script.
TEST(VirtualRouter, LeasesInTheStore) {
  vrouter::machine m;
  vrouter::report r;
  std::string err;
  vrouter::config cfg = test_config();
  cfg.nvram = {"dhcpd_usenvram=1"};
  ASSERT_TRUE(vrouter::setup(m, cfg, err)) << err;
  ASSERT_TRUE(vrouter::boot(m, r)) << report_text(r);
  ASSERT_TRUE(vrouter::client_lease(m, r)) << report_text(r);
  std::string lease = vrouter::nvram_get(m, "dnsmasq_lease_" + r.lan_ip);
  EXPECT_NE(lease.find(std::string(" ") + vrouter::k_client_mac + " " + r.lan_ip + " client "), std::string::npos)
      << lease;
  // No lease file beside it.
  EXPECT_EQ(out_of(m, party::router, "test -e /tmp/dnsmasq.leases && echo there"), "");
  vrouter::teardown(m);
}

// The LAN is served before the WAN is up: with the ISP's DHCP server silent the router stays without
// a WAN address, and its own DHCP and DNS server still answers the LAN client.
TEST(VirtualRouter, LanIsServedBeforeTheWanIsUp) {
  vrouter::machine m;
  vrouter::report r;
  std::string err;
  ASSERT_TRUE(vrouter::setup(m, test_config(), err)) << err;
  ASSERT_EQ(vrouter::exec(m, party::isp, "kill $(cat /run/dnsmasq.pid)").status, 0);
  ASSERT_TRUE(vrouter::boot(m, r)) << report_text(r);
  ASSERT_TRUE(vrouter::client_lease(m, r)) << report_text(r);
  EXPECT_EQ(r.lan_server, "192.168.1.1");
  EXPECT_EQ(r.lan_dns, "192.168.1.1");
  // The WAN is still down: the firewall was not opened by a WAN-up in between.
  EXPECT_NE(vrouter::nvram_get(m, "wanup"), "1");
  std::string wan_ip = vrouter::nvram_get(m, "wan_ipaddr");
  EXPECT_TRUE(wan_ip.empty() || wan_ip == "0.0.0.0") << wan_ip;
  // Nothing is tracked until the WAN is up.
  std::string raw = out_of(m, party::router, "iptables -t raw -S PREROUTING");
  EXPECT_NE(raw.find("-A PREROUTING -j NOTRACK"), std::string::npos) << raw;
  // The router's DNS server answers the LAN with the name its DHCP server gave out.
  std::string answer = out_of(m, party::client, "nslookup client 192.168.1.1 2>&1; echo rc=$?");
  EXPECT_NE(answer.find(r.lan_ip), std::string::npos) << answer;
  vrouter::teardown(m);
}

// The command line: a step that fails is named with its reason, and the run says so in its status
// and in the summary.
TEST(VirtualRouter, FailingStepIsNamedAndTheRunFails) {
  std::string out;
  EXPECT_EQ(run_tool("--json --wait 1 --rc /bin/false", out), 1) << out;
  EXPECT_NE(out.find("\"ok\": false"), std::string::npos) << out;
  EXPECT_NE(out.find("\"failed\": \"devinit\""), std::string::npos) << out;
  EXPECT_NE(out.find("rc devinit start exited with status 1"), std::string::npos) << out;

  for (const char *bad : {" --exec nowhere true", " --wait x", " not-a-setting", " --nvram /nonexistent"}) {
    std::string c = rc_program("tools/virtual-router") + bad + " >/dev/null 2>&1";
    int st = system(c.c_str());
    ASSERT_TRUE(WIFEXITED(st)) << bad;
    EXPECT_EQ(WEXITSTATUS(st), 2) << bad;
  }
}

}  // namespace

namespace {

// Standard output of --json is the JSON alone: one object, nothing of the report around it.
void expect_pure_json(const std::string &out) {
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), '{') << out.substr(0, 200);
  EXPECT_EQ(out.substr(out.find_last_not_of("\n"), 1), "}") << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  EXPECT_EQ(out.find("Setting up the sandbox"), std::string::npos);
}

// With --json, what an --exec command prints and its status are in the JSON; a failed command
// fails the run. Two LAN clients each get a lease of their own. The store saved at the end boots
// again with --nvram.
TEST(VirtualRouter, JsonExecTwoClientsAndTheSavedStoreBootsAgain) {
  TempDir dir;
  std::string saved = dir.file("store"), out;
  EXPECT_EQ(run_tool("--json --clients 2 --save " + saved +
                         " --exec router 'echo from-the-router; exit 3' --exec client2 'hostname' router_name=saved-name",
                     out),
            1)
      << out;
  expect_pure_json(out);
  EXPECT_NE(out.find("{\"party\": \"router\", \"command\": \"echo from-the-router; exit 3\", \"status\": 3, "
                     "\"output\": \"from-the-router\\n\"}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"command\": \"hostname\", \"status\": 0, \"output\": \"client2\\n\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"ok\": true"), std::string::npos) << out;
  // The services as rc status has them: the LAN's DHCP server runs, with its pid.
  size_t status = out.find("\"status\": [");
  ASSERT_NE(status, std::string::npos) << out;
  size_t dnsmasq = out.find("\"dnsmasq ", status);
  ASSERT_NE(dnsmasq, std::string::npos) << out.substr(status, 400);
  std::string line = out.substr(dnsmasq, out.find('"', dnsmasq + 1) - dnsmasq);
  EXPECT_NE(line.find(" running ("), std::string::npos) << line;
  // Two leases, two addresses.
  size_t clients = out.find("\"clients\": [");
  ASSERT_NE(clients, std::string::npos) << out;
  std::vector<std::string> ips;
  for (size_t at = clients; (at = out.find("{\"ip\": \"", at)) != std::string::npos && ips.size() < 2; at++)
    ips.push_back(out.substr(at + 8, out.find('"', at + 8) - at - 8));
  ASSERT_EQ(ips.size(), 2u) << out;
  EXPECT_EQ(ips[0].rfind("192.168.1.", 0), 0u) << ips[0];
  EXPECT_EQ(ips[1].rfind("192.168.1.", 0), 0u) << ips[1];
  EXPECT_NE(ips[0], ips[1]);
  // Saved for its owner only, NUL-ended records as nvram show -0 gives them.
  struct stat st;
  ASSERT_EQ(stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string store;
  FILE *f = fopen(saved.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) store.append(buf, n);
  fclose(f);
  EXPECT_NE(store.find(std::string("router_name=saved-name") + '\0'), std::string::npos);

  EXPECT_EQ(run_tool("--json --nvram " + saved + " --exec router 'nvram get router_name'", out), 0) << out;
  expect_pure_json(out);
  EXPECT_NE(out.find("\"command\": \"nvram get router_name\", \"status\": 0, \"output\": \"saved-name\\n\""),
            std::string::npos)
      << out;
}

// An ISP that delegates a prefix by DHCPv6: the LAN client gets a global address in it and reaches
// the internet host over IPv6; when the ISP delegates another prefix, the LAN follows it.
TEST(VirtualRouter, DelegatedPrefixServesTheLanAndFollowsAChange) {
  std::string out;
  EXPECT_EQ(run_tool("--json --isp ipv6", out), 0) << out;
  expect_pure_json(out);
  size_t at = out.find("\"ipv6\": {");
  ASSERT_NE(at, std::string::npos) << out;
  std::string v6 = out.substr(at, out.find("}}", at) - at);
  EXPECT_NE(v6.find("\"wan\": \"2001:db8:0:1:"), std::string::npos) << v6;
  EXPECT_NE(v6.find("\"prefix\": \"2001:db8:1:100::\", \"client\": \"2001:db8:1:100:"), std::string::npos) << v6;
  EXPECT_NE(v6.find("\"ping\": true, \"next\": {\"prefix\": \"2001:db8:1:200::\", \"client\": \"2001:db8:1:200:"),
            std::string::npos)
      << v6;
  // The new address reaches the internet host too.
  const std::string reached = "\"ping\": true";
  EXPECT_EQ(v6.substr(v6.size() - std::min(v6.size(), reached.size())), reached) << v6;
}

// A settings file: lines with comments, or NUL-ended records whose values may hold new lines.
TEST(VirtualRouter, SettingsFilesOfBothForms) {
  std::vector<std::string> got;
  std::string err;
  EXPECT_TRUE(vrouter::parse_settings("# a comment\n  a=1\n\nb=x=y\r\n", "f", got, err)) << err;
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=x=y"}));
  got.clear();
  static const char records[] = "a=1\0b=two\nlines\0#c=3\0";
  EXPECT_TRUE(vrouter::parse_settings(std::string(records, sizeof records - 1), "f", got, err)) << err;
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=two\nlines", "#c=3"}));
  got.clear();
  EXPECT_FALSE(vrouter::parse_settings("a=1\nno-value\n=x\n", "f", got, err));
  EXPECT_NE(err.find("f:2: not KEY=VALUE: no-value"), std::string::npos) << err;
  EXPECT_NE(err.find("f:3: not KEY=VALUE: =x"), std::string::npos) << err;
}

// Under a failed step the report shows the router's log lines that tell why, and not the rest; the
// log is /var/log/messages as a person reads it, printed by logread (-f follows it). The router's
// daemons open the tunnel device.
TEST(VirtualRouter, FailureExplainedByTheRoutersLogWhichLogreadPrints) {
  vrouter::machine m;
  vrouter::report r;
  std::string err;
  vrouter::config cfg = test_config();
  cfg.wait_s = 8;
  ASSERT_TRUE(vrouter::setup(m, cfg, err)) << err;
  ASSERT_TRUE(vrouter::boot(m, r)) << report_text(r);
  // Once the WAN-up (which restarts the DHCP server) is over: no DHCP server on the LAN, and a
  // daemon that said why.
  vrouter::report wan;
  vrouter::wait_wan(m, wan);
  ASSERT_EQ(vrouter::exec(m, party::router,
                          "rc dnsmasq stop; ip link set ixp0 down; logger -t lanhelper all is well; "
                          "logger -t lanhelper cannot bind port 67: Address in use")
                .status,
            0);
  EXPECT_FALSE(vrouter::client_lease(m, r));
  vrouter::collect(m, r);
  std::string text = report_text(r);
  size_t failed = text.find("FAILED: LAN lease:");
  ASSERT_NE(failed, std::string::npos) << text;
  std::string below = text.substr(failed);
  EXPECT_NE(below.find("the router's log says:\n"), std::string::npos) << below;
  EXPECT_NE(below.find("    lanhelper: cannot bind port 67: Address in use\n"), std::string::npos) << below;
  EXPECT_EQ(below.find("all is well"), std::string::npos) << below;

  std::string log = out_of(m, party::router, "logread");
  bool found = false;
  for (const std::string &l : text_lines::lines_of(log))
    found |= l.find(" user.notice lanhelper: cannot bind port 67") != std::string::npos && l.size() > 16 && l[3] == ' ';
  EXPECT_TRUE(found) << log;
  ASSERT_EQ(vrouter::exec(m, party::router, "logread -f > /tmp/followed & echo $! > /tmp/follower").status, 0);
  std::string followed;
  EXPECT_TRUE(vrouter::wait_until(m, "logread -f", 20, [&] {
    vrouter::exec(m, party::router, "logger -t later follow-me");
    followed = out_of(m, party::router, "cat /tmp/followed");
    return followed.find("later: follow-me") != std::string::npos;
  })) << followed;
  vrouter::exec(m, party::router, "kill $(cat /tmp/follower)");

  sandbox_core::run_result tun = vrouter::exec(m, party::router, "ip tuntap add dev tun7 mode tun && ip link show tun7");
  EXPECT_EQ(tun.status, 0) << tun.err;
  vrouter::teardown(m);
}

// With the WAN port bridged into the LAN there is no WAN: an expected outcome, said so.
TEST(VirtualRouter, DisabledWanJoinsTheLan) {
  std::string out;
  EXPECT_EQ(run_tool("--json wan_proto=disabled", out), 0) << out;
  EXPECT_NE(out.find("\"wan_note\": \"the WAN port ixp1 joined the LAN bridge br0"), std::string::npos) << out;
  EXPECT_NE(out.find("\"server\": \"192.168.1.1\""), std::string::npos) << out;
}

// The catalogue names each configuration once with what it asks; a fault in it is refused with
// its line.
TEST(VirtualRouter, SweepCatalogue) {
  vrouter::sweep_catalogue cat;
  std::string err;
  ASSERT_TRUE(vrouter::parse_catalogue("known started x: issue 1: words\n[a]\nk=v w\ndaemons d1 d2\n"
                                       "check internet wget -O- http://$WAN_IP/?a=b\nopen wan tcp 80\n"
                                       "known feature: issue 2: more words\n[b]\n",
                                       "c", cat, err))
      << err;
  ASSERT_EQ(cat.rows.size(), 2u);
  const vrouter::sweep_row &a = cat.rows[0];
  EXPECT_EQ(a.nvram, (std::vector<std::string>{"k=v w"}));
  EXPECT_EQ(a.daemons, (std::vector<std::string>{"d1", "d2"}));
  ASSERT_EQ(a.checks.size(), 1u);
  EXPECT_EQ(a.checks[0].party, "internet");
  EXPECT_EQ(a.checks[0].cmdline, "wget -O- http://$WAN_IP/?a=b");
  EXPECT_EQ(a.open, (std::vector<std::string>{"wan tcp 80"}));
  ASSERT_EQ(a.known.size(), 2u);
  EXPECT_EQ(a.known[0].invariant, "started");
  EXPECT_EQ(a.known[0].word, "x");
  EXPECT_EQ(a.known[1].text, "issue 2: more words");
  EXPECT_TRUE(a.known[0].global);
  EXPECT_FALSE(a.known[1].global);
  EXPECT_EQ(cat.rows[1].known.size(), 1u);
  for (const char *bad : {"k=v\n", "[a]\nopen wan sctp 1\n", "[a]\nknown nothing: x\n", "[a]\n[a]\n", "[a]\nhello\n",
                          "[a]\ncheck nowhere true\n"}) {
    vrouter::sweep_catalogue c;
    std::string e;
    EXPECT_FALSE(vrouter::parse_catalogue(bad, "c", c, e)) << bad;
    EXPECT_NE(e.find("c:"), std::string::npos) << bad;
  }
  // The project's own catalogue holds at least the thirty configurations users turn on.
  FILE *f = fopen((rc_source_dir() + "/tools/vrouter/sweep.catalogue").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  vrouter::sweep_catalogue own;
  ASSERT_TRUE(vrouter::parse_catalogue(text, "sweep.catalogue", own, err)) << err;
  EXPECT_GE(own.rows.size(), 30u);
}

// The install tree of an image: rc, nvram and the names the firmware runs rc under, no test tools.
TEST(VirtualRouter, InstallTree) {
  TempDir dest;
  std::string cmd = "DESTDIR=" + dest.str() + " cmake --install " + rc_binary_dir() + " --prefix / >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::string listing;
  FILE *p = popen(("cd " + dest.str() + " && find . | sort").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) listing.append(buf, n);
  pclose(p);
  EXPECT_EQ(listing,
            ".\n./sbin\n./sbin/dhcp6c-state\n./sbin/rc\n./sbin/redial\n./sbin/service\n./sbin/startservice\n"
            "./sbin/startservice_f\n./sbin/startservices\n./sbin/stopservice\n./sbin/stopservices\n./usr\n./usr/sbin\n"
            "./usr/sbin/ledtool\n./usr/sbin/nvram\n");
  char target[256] = "";
  ssize_t len = readlink(dest.file("sbin/startservice").c_str(), target, sizeof target - 1);
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::string(target, size_t(len)), "rc");
  len = readlink(dest.file("usr/sbin/ledtool").c_str(), target, sizeof target - 1);
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::string(target, size_t(len)), "/sbin/rc");
  struct stat st;
  ASSERT_EQ(stat(dest.file("sbin/rc").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // The DHCPv6 client's state script is rc itself under a second name, not a link to it.
  struct stat script;
  ASSERT_EQ(lstat(dest.file("sbin/dhcp6c-state").c_str(), &script), 0);
  EXPECT_TRUE(S_ISREG(script.st_mode));
  EXPECT_EQ(script.st_ino, st.st_ino);
}

}  // namespace

namespace {

// The boot as a picture: one bar per step and per init_start step, a failed step red, the longest
// wait marked, names as text.
TEST(VirtualRouter, BootChart) {
  vrouter::report r;
  r.steps = {{"devinit", 0, 0.5, 0, true, ""}, {"init_start", 0.5, 6, 0, true, ""}, {"LAN lease", 6.5, 3, 1, false, ""}};
  r.timeline = {{"start_lan", 0.6}, {"resetleds", 6.6}, {"dhcpc <bound>", 6.7}};
  std::string svg = vrouter::chart_svg(r);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << svg;
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  size_t bars = 0;
  for (size_t at = 0; (at = svg.find("<rect x=", at)) != std::string::npos; at++) bars++;
  EXPECT_EQ(bars, 6u) << svg;
  EXPECT_NE(svg.find("fill=\"#d33\"><title>LAN lease: 3.00 s from 6.50 s</title>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"#f90\"><title>start_lan: 6.00 s from 0.60 s</title>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("dhcpc &lt;bound&gt;"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("<bound>"), std::string::npos);
}

// The sweep's results as JSON: every configuration with each invariant's state and reason.
TEST(VirtualRouter, SweepJson) {
  vrouter::row_result a, b;
  a.name = "plain";
  a.invariants.resize(vrouter::k_invariant_count);
  b = a;
  b.name = "bad \"one\"";
  b.invariants[4] = {"failed", "the WAN side reaches wan tcp 22"};
  b.invariants[8] = {"known", "known: issue 27: words"};
  std::string j = vrouter::sweep_json({a, b});
  EXPECT_EQ(j.rfind("{\n  \"ok\": false,", 0), 0u) << j;
  EXPECT_NE(j.find("{\"name\": \"plain\", \"ok\": true,"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\": \"bad \\\"one\\\"\", \"ok\": false,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"wan-scan\": {\"status\": \"failed\", \"why\": \"the WAN side reaches wan tcp 22\"}"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"stop\": {\"status\": \"known\", \"why\": \"known: issue 27: words\"}"), std::string::npos) << j;
  EXPECT_FALSE(b.ok());
  EXPECT_TRUE(a.ok());
}

}  // namespace

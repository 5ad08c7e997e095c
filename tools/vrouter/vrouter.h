// The virtual router: rc booted in the sandbox the way the board boots, with its ports as veth pairs
// and three parties beside it, each in its own network and PID namespaces:
//
//   client (LAN) --- ixp0 [ router: br0 ... ixp1 ] --- eth0 isp uplink --- eth0 internet
//   udhcpc, httpd              rc, its daemons          dnsmasq (DHCP,     httpd (tells a
//                                                       DNS), forwarding   caller its address)
//
// The ISP hands the WAN its lease and answers DNS for the internet host's name; the internet host
// knows no route to the LAN, so the LAN reaches it only through the router's NAT.
// The command-line tool (main.cpp) and the end-to-end test drive it through these calls.
#pragma once

#include <sys/types.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sandbox_core.h"

namespace vrouter {

// The addresses of the parties (fixed, reserved ranges).
extern const char *const k_isp_addr;       // the ISP on the router's WAN link (gateway, DNS)
extern const char *const k_wan_net;        // the WAN link's network, as "a.b.c.0/24"
extern const char *const k_internet_addr;  // the internet host
extern const char *const k_internet_name;  // its name in the ISP's DNS
extern const char *const k_client_mac;     // the LAN client's MAC

enum class party { router, client, isp, internet };
bool party_from_name(const std::string &name, party &p);
const char *party_name(party p);

struct config {
  sandbox_core::programs progs;
  std::vector<std::string> nvram;  // KEY=VALUE, set in this order over the factory defaults
  int isp_lease_minutes = 2;       // the ISP's lease time (2 is the least its DHCP server gives)
  int wait_s = 60;                 // the most any one wait (WAN up, LAN lease, reachability) takes
  bool trace = false;              // count the boot's processes (strace), for the benchmark
  bool isp_no_ping = false;        // the ISP offers at once, without its check that the address is
                                   // free: the benchmark's measure of rc's own share of the boot
  int clients = 1;                 // LAN clients, each a host of its own behind one switch
  bool isp_ipv6 = false;           // the ISP also routes IPv6: router advertisements on the WAN link and
                                   // a prefix delegated by DHCPv6 (the router asks with ipv6pd)
  FILE *progress = nullptr;        // progress lines of long steps; null: quiet
};

struct step {
  std::string name;
  double start_s = 0, seconds = 0;  // from the start of the boot
  int status = 0;
  bool ok = true;
  std::string output;  // what the step wrote (standard output and error)
};

// Processes the boot started, by kind: rc runs (rc or a link to it), daemons (still running when
// tracing ended), what the board's own scripts ran (/etc/hotplug2.startup, /etc/preinit,
// /etc/postinit, and all they start), and helper programs (the rest: what rc runs itself).
struct proc_counts {
  int rc_runs = 0, daemons = 0, board = 0, helpers = 0;
  std::vector<std::pair<std::string, int>> by_program;  // "kind: program", runs
};

// One LAN client's lease as its DHCP client got it.
struct lease {
  std::string ip, mask, router, dns, lease_s, server;
};

struct report {
  std::vector<step> steps;                                 // boot steps, then the waits
  std::vector<std::pair<std::string, double>> timeline;    // init_start's own steps: name, start (s)
  std::string failed, why;                                 // the first step that failed, and why
  // The WAN as the router stored it.
  std::string wan_proto, wan_ifname, wan_ipaddr, wan_netmask, wan_gateway, wan_dns;
  // The LAN client's lease as its DHCP client got it.
  std::string lan_ip, lan_mask, lan_router, lan_dns, lan_lease_s, lan_server;
  std::vector<lease> clients;  // every LAN client's lease (the first is the one above)
  std::string wan_note;        // what the WAN's mode means for the run (wan_proto=disabled)
  std::string resolved;     // the internet host's name as the LAN client resolved it
  std::string resolve_note;  // why the name could not be checked, when it could not
  // With config::isp_ipv6: the router's global WAN address, the prefix delegated to it, the LAN
  // client's global address and whether it reached the internet host over IPv6.
  bool ipv6 = false;
  std::string wan6, prefix6, client6;
  bool ping6 = false;
  // Then the ISP delegates another prefix: the one the router took, the client's address in it.
  std::string prefix6_next, client6_next;
  bool ping6_next = false;
  std::string seen_as;      // the LAN client's address as the internet host saw it
  double internet_s = -1;   // boot start to "LAN client has internet"
  int rules = -1;           // rules in the kernel's IPv4 tables after the boot
  std::vector<std::string> daemons;   // the router's processes after the boot ("name pid")
  std::vector<std::string> status;    // rc status after the boot, one line a service (empty: no rc status)
  std::vector<std::string> left;      // the router's processes after init_stop
  std::vector<std::string> board_tools;  // board programs the boot asked for (recorded, not run)
  std::vector<std::string> log;       // the router's system log
  std::vector<int> log_pri;           // the priority of each of those lines (-1: none given)
  std::string messages;               // the same as /var/log/messages holds it
  std::vector<std::string> explain;   // under FAILED: the router's log lines that tell why
  proc_counts procs;                  // with config::trace
  struct command {                    // --exec: what ran after the report, and how it ended
    std::string party, cmdline, output;
    int status = 0;
  };
  std::vector<command> commands;
};

struct boot_follower;  // follows the boot's output while the router runs

struct machine {
  sandbox_core::sandbox sb;
  config cfg;
  pid_t parties[4] = {0, 0, 0, 0};  // host pids of the party inits (router: 0, the sandbox itself)
  std::vector<pid_t> clients;       // every LAN client's init (the first is parties[client])
  double t0 = 0;                    // monotonic seconds at the start of the boot
  boot_follower *follower = nullptr;
  std::vector<std::string> traces;  // with config::trace: the trace files, in the sandbox
};

// Makes the sandbox, the ports and the parties, starts the ISP and the internet host and writes the
// store the router boots with. False with a message in err.
bool setup(machine &m, const config &cfg, std::string &err);
// devinit, sysinit, post_sysinit, check_bootfails, init_start, as the board's init runs them.
bool boot(machine &m, report &r);
// Waits for the WAN-up completion and reads the WAN as the router stored it.
bool wait_wan(machine &m, report &r);
// Starts the LAN client's DHCP client and waits for its lease.
bool client_lease(machine &m, report &r);
// The LAN client resolves the internet host's name through the router and fetches from it.
bool client_internet(machine &m, report &r);
// With config::isp_ipv6: the ISP delegates a prefix to the router's DHCPv6 client, the LAN client
// takes a global address of it and pings the internet host over IPv6.
bool client_ipv6(machine &m, report &r);
extern const char *const k_internet_addr6;  // the internet host's IPv6 address
// Rules loaded, daemons, board tools, system log; the boot's timeline up to now (and, with
// config::trace, the processes it started: tracing ends here).
void collect(machine &m, report &r);
// init_stop, then what is left running on the router.
bool shutdown(machine &m, report &r);
// Ends everything (also done by the destructor of nothing: call it).
void teardown(machine &m);

// A shell command line in a party; capture=false shares our terminal.
sandbox_core::run_result exec(machine &m, party p, const std::string &cmdline, bool capture = true,
                              int timeout_ms = 30000);
// The same on the LAN client number i (0: the first), with extra environment.
sandbox_core::run_result exec_client(machine &m, size_t i, const std::string &cmdline, int timeout_ms = 30000,
                                     const std::vector<std::string> &env = {});
// The router's log lines again (after a later step), and the lines of it that explain a failure.
void read_log(machine &m, report &r);
// The whole store as "nvram show -0" gives it (KEY=VALUE, each ended by a NUL); false on failure.
bool export_store(machine &m, std::string &out);
// A settings file: NUL-ended KEY=VALUE records (as export_store writes them), or one KEY=VALUE a
// line ('#' starts a comment). False with a message in err.
bool parse_settings(const std::string &text, const std::string &name, std::vector<std::string> &out,
                    std::string &err);
std::string nvram_get(machine &m, const std::string &key);
// The router's processes (comm and pid), the sandbox's init and the listing itself left out.
std::vector<std::string> router_processes(machine &m);
// Waits until pred() holds, at most timeout_s; while it waits, says so on the progress stream every
// few seconds under the label.
template <class F>
bool wait_until(machine &m, const char *label, double timeout_s, F pred);
double now_s();
void progress(machine &m, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The report (report.cpp): the readable one, the machine-readable summary, the boot's timeline as
// an SVG picture, and the JSON string of s they and the sweep's summary write.
void print_report(FILE *to, const report &r);
std::string json_summary(const report &r);
std::string chart_svg(const report &r);
std::string json_quote(const std::string &s);

template <class F>
bool wait_until(machine &m, const char *label, double timeout_s, F pred) {
  double start = now_s(), said = start;
  useconds_t pause = 10000;
  for (;;) {
    if (pred()) return true;
    double t = now_s();
    if (t - start >= timeout_s) return false;
    if (t - said >= 5) {
      progress(m, "  ... %s (%.0f s)\n", label, t - start);
      said = t;
    }
    usleep(pause);
    if (pause < 100000) pause += 10000;
  }
}

}  // namespace vrouter

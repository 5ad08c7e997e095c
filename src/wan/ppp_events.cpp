// The PPP event mains: pppd's ip-up and ip-down, the multi-session PPPoE client's disconnection
// report, and the heartbeat login client's login and logout.
//
// pppd passes what the peer negotiated in its environment: every value is checked for its kind
// (addresses are addresses, the interface an existing interface, counters numbers) before it reaches
// NVRAM, the kernel or a command; a value that is not is left out with a log line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/pppsys.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "sysinit/sysinit.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "disconnected_pppoe", .main = disconnected_pppoe_main});
SERVICE_ROW({.name = "hb_connect", .main = hb_connect_main});
SERVICE_ROW({.name = "hb_disconnect", .main = hb_disconnect_main});
SERVICE_ROW({.name = "ipdown", .main = ipdown_main});
SERVICE_ROW({.name = "ipup", .main = ipup_main});

// Blanks are dropped inside the value too, so "1 500" becomes "1500", and they do not count
// towards the limit. A variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> getenv_trimmed(const char *name) {
  const char *v = getenv(name);
  if (!v) return std::nullopt;
  std::string out;
  for (const char *p = v; *p && out.size() < 127; p++)
    if (*p != ' ' && *p != '\t') out += *p;
  return out;
}

namespace {

// An address variable of the PPP environment: unset, or an address (anything else is dropped).
std::optional<std::string> env_address(const char *name) {
  std::optional<std::string> v = getenv_trimmed(name);
  if (!v) return std::nullopt;
  std::optional<ipv4_addr> a = parse_ipv4(*v, {"ppp", name});
  if (!a) return std::nullopt;
  // The text is written anew from the parsed address, so the peer's own spelling goes no further.
  return a->text();
}

// An address the peer gave for this link (its end, our end, a name server) that the router can use:
// not one of the router's own addresses elsewhere (the LAN's above all), nor loopback, broadcast or
// multicast.
std::optional<std::string> env_peer_address(const char *name, const std::vector<local_network> &local,
                                            const std::string &ifname) {
  std::optional<std::string> a = env_address(name);
  if (!a) return std::nullopt;
  std::optional<ipv4_addr> h = parse_ipv4(*a);
  if (const char *why = peer_address_unusable(h->host, local, ifname.c_str())) {
    zo_loginfo("ppp", "%s: %s is %s, refused", name, a->c_str(), why);
    return std::nullopt;
  }
  return a;
}

// A name the peer sends (access concentrator, service): text on one line, up to 127 characters.
std::optional<std::string> env_name(const char *name) {
  const char *v = getenv(name);
  if (!v) return std::nullopt;
  // A longer name is cut to 127 bytes first and then checked, so length alone does not refuse it.
  std::string s(v, strnlen(v, 127));
  if (!parse_text(s, {"ppp", name})) return std::nullopt;
  return s;
}

// A byte counter: a decimal number of at most 20 digits that fits 64 bits; missing counts 0.
unsigned long long counter_of(const char *text, const char *what) {
  if (!text || !*text) return 0;
  unsigned long long v = 0;
  for (const char *p = text; *p; p++) {
    // The bound is tested before the digit is added: at its largest, v is 1844674407370955160, and
    // v * 10 + 9 is 18446744073709551609, which still fits. One bad character makes the whole
    // count 0, not just the digits after it.
    if (*p < '0' || *p > '9' || v > (~0ULL - 9) / 10) {
      zo_loginfo("ppp", "%s: '%.32s' is not a byte count, counted as 0", what, text);
      return 0;
    }
    v = v * 10 + static_cast<unsigned>(*p - '0');
  }
  return v;
}

// The PPP interface of the event: IFNAME, or pppd's first argument, and it must exist.
std::string event_ifname(int argc, char **argv) {
  // A bad or vanished IFNAME does not end the search: the first argument is still tried. The
  // result is empty when neither names an existing interface.
  for (const char *v : {getenv("IFNAME"), argc > 1 ? argv[1] : nullptr}) {
    if (!v) continue;
    if (parse_ifname(v, {"ppp", "IFNAME"}) && ifexists(v)) return v;
  }
  return "";
}

void activity_listener_restart(void) {
  stop_process("listen", "activity listener");
  activity_listener_start();
}

}  // namespace

int ipup_main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: ipup <interface> [tty speed local remote ipparam]\n");
    return 22;
  }
  if (!strcmp(argv[1], "wwan0") && argc > 2 && !strcmp(argv[2], "fastpath")) {
    wan_done("wwan0");
    return 0;
  }
  stop_process("listen", "activity listener");
  std::string ifname = event_ifname(argc, argv);
  nvram_set("wan_iface", ifname.c_str());
  if (check_action()) return -1;
  if (ifname.empty()) {
    zo_loginfo("ppp", "ip-up without a PPP interface: ignored");
    return 22;
  }

  std::vector<local_network> local = local_networks();
  // The link's own address must not be one the router has elsewhere: the LAN would lose it.
  std::optional<std::string> local_end = env_address("IPLOCAL");
  if (local_end && !env_peer_address("IPLOCAL", local, ifname)) {
    zo_loginfo("ppp", "WAN is down: %s has no usable address", ifname.c_str());
    return 22;
  }

  make_trusted_dir("/tmp/ppp", 0755);
  if (append_file("/tmp/ppp/link", ifname) < 0) {
    int e = errno ? errno : EIO;
    say_error("/tmp/ppp/link");
    return e;
  }
  const wan_protocol &proto = wan_protocol_current();
  nvram_set("pppd_pppifname", ifname.c_str());
  if (proto.pppoe) nvram_set("pppoe_ifname", ifname.c_str());

  if (const std::optional<std::string> &local = local_end) {
    ifconfig(ifname.c_str(), IFUP, local->c_str(), "255.255.255.255");
    // The link over the WAN port keeps its address apart from the one it had before.
    if (proto.on_port) {
      nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
      nvram_set(proto.address_key, local->c_str());
      if (proto.pppoe) nvram_set("wan_netmask", "255.255.255.255");
    }
  }
  if (std::optional<std::string> remote = env_peer_address("IPREMOTE", local, ifname)) {
    nvram_set("wan_gateway", remote->c_str());
    if (proto.ppp_up) proto.ppp_up(ifname, *remote);
  }
  std::optional<std::string> dns1 = env_peer_address("DNS1", local, ifname),
                             dns2 = env_peer_address("DNS2", local, ifname);
  if (dns1 || dns2) {
    std::string dns = dns1.value_or("");
    if (dns2) strspcattach(dns, *dns2);
    nvram_set("wan_get_dns", dns.c_str());
  }
  if (std::optional<std::string> ac = env_name("AC_NAME")) nvram_set("ppp_get_ac", ac->c_str());
  if (std::optional<std::string> srv = env_name("SRV_NAME")) nvram_set("ppp_get_srv", srv->c_str());
  if (std::optional<std::string> mtu = getenv_trimmed("MTU"))
    if (std::optional<long> m = parse_int(*mtu, 68, 65535, {"ppp", "MTU"}))
      nvram_set("wan_run_mtu", strprintf("%ld", *m).c_str());
  wan_done(ifname.c_str());
  return 0;
}

int ipdown_main(int argc, char **) {
  if (argc < 2) {
    fprintf(stderr, "usage: ipdown <interface> [tty speed local remote ipparam]\n");
    return 22;
  }
  if (check_action()) return -1;
  run_custom_scripts(".ipdown");
  led_control(4, 1);
  stop_service("ddns");
  stop_service("ntpc");
  remove_file("/tmp/ppp/link");

  const wan_protocol &proto = wan_protocol_current();
  if (proto.ppp_down) proto.ppp_down();
  nvram_set("pppoe_ifname", "");
  nvram_set("pppd_pppifname", "");

  if (nvram_matchi("ppp_traffic", 1)) {
    unsigned long long in = counter_of(nvram_safe_get("ppp_byte_in"), "ppp_byte_in") +
                            counter_of(getenv("BYTES_RCVD"), "BYTES_RCVD");
    unsigned long long out = counter_of(nvram_safe_get("ppp_byte_out"), "ppp_byte_out") +
                             counter_of(getenv("BYTES_SENT"), "BYTES_SENT");
    nvram_set("ppp_byte_in", strprintf("%llu", in).c_str());
    nvram_set("ppp_byte_out", strprintf("%llu", out).c_str());
    // Before the clock is set it still reads its build time of 2004.
    long long now = clock_seconds();
    nvram_set("ppp_byte_stamp", strprintf("%lld", now > 1087818159 ? now : 0).c_str());
    nvram_async_commit();
  }
  if (nvram_matchi("ppp_demand", 1) && proto.on_port)
    activity_listener_restart();
  return 1;
}

int disconnected_pppoe_main(int argc, char **argv) {
  // Only the exact words 0 and 1 pass, so the single digit taken below is a valid session number.
  if (argc < 2 || (strcmp(argv[1], "0") && strcmp(argv[1], "1"))) {
    fprintf(stderr, "usage: disconnected_pppoe <0|1>\n");
    return 22;
  }
  int s = argv[1][0] - '0';
  // Session 0 uses the plain key wan_get_dns and session 1 wan_get_dns_1, while the pid and
  // interface keys carry the number for both: pppoe_pid0, pppoe_pid1.
  const char *sfx = s ? "_1" : "";
  // Only an on-demand session is set up again here, and not while action_service holds a request.
  if (!nvram_matchi(s ? "ppp_demand_1" : "ppp_demand", 1) || *nvram_safe_get("action_service")) return 0;
  // The old client is told to end, and its link file, interface and DNS keys are cleared, before
  // the new one starts; later the same steps would wipe what the new session stored.
  kill_named_pid(nvram_nget("pppoe_pid%d", s), "pppoecd", SIGTERM);
  remove_file(s ? "/tmp/ppp/link_1" : "/tmp/ppp/link");
  nvram_nunset("pppoe_ifname%d", s);
  nvram_nset("", "wan_get_dns%s", sfx);
  start_pppoecd(s);
  dns_to_resolv();
  restart_service("dnsmasq");
  return 0;
}

int hb_connect_main(int argc, char **argv) {
  zo_loginfo("heartbeat", "The user has been logged in successfully");
  if (argc < 4) {
    fprintf(stderr, "usage: hb_connect <port> <link> <server>\n");
    return 22;
  }
  make_trusted_dir("/tmp/ppp", 0755);
  std::string link;
  if (!conf_text("heartbeat").piece(link, "{}", {as_is(argv[2], "link")}) ||
      append_file("/tmp/ppp/link", link) < 0) {
    int e = errno ? errno : EINVAL;
    say_error("/tmp/ppp/link");
    return e;
  }
  std::string face = safe_get_wan_face();
  wan_done(face.c_str());
  // The login client's heartbeat packets from the server.
  std::optional<uint16_t> port = parse_port(argv[1], {"heartbeat", "port"});
  std::optional<ipv4_addr> server = parse_ipv4(argv[3], {"heartbeat", "server"});
  std::optional<ipv4_addr> local = parse_ipv4(nvram_safe_get("wan_ipaddr"), {"heartbeat", "wan_ipaddr"});
  if (port && server && local && valid_ifname(face))
    eval_va("iptables", "-I", "INPUT", "-i", face, "-p", "udp", "-s", server->text(), "-d", local->text(),
            "--dport", strprintf("%u", *port), "-j", "ACCEPT");
  return 1;
}

int hb_disconnect_main(int argc, char **argv) {
  zo_loginfo("heartbeat", "The user has been logged out");
  // An argument of 1 keeps the WAN service running; any other argument, or none, stops it. The
  // link file is removed either way.
  if (!(argc > 1 && !strcmp(argv[1], "1"))) stop_service("wan");
  remove_file("/tmp/ppp/link");
  return 0;
}

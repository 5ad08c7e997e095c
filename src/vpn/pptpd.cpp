// pptpd: the PPTP dial-in server. pptpd runs one pppd per client with the options written here;
// pppd's ip-up and ip-down scripts keep the list of connected clients and each user's totals of
// connect time and traffic.
//
// Everything a client sends (its peer name above all) reaches the scripts as data: it is quoted,
// compared as a whole field and never evaluated. The two lists are rewritten under one lock, each
// through a fresh temporary file in rc's own folder moved over the list.
#include <cstdio>
#include <cstring>

#include "platform/dns.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "vpn/internal.h"
#include "wan/ppp.h"

// main: "start" (so "restart") starts, "stop" stops; else usage, 22.
SERVICE_ROW({.name = "pptpd", .start = start_pptpd, .stop = stop_pptpd, .main = pptpd_main});

namespace {

const char *const pptpd_dir = "/tmp/pptpd";
const char *const options_path = "/tmp/pptpd/options.pptpd";
const char *const conf_path = "/tmp/pptpd/pptpd.conf";
const char *const chap_path = "/tmp/pptpd/chap-secrets";
const char *const radius_dir = "/tmp/pptpd/radius";
const char *const radiusclient_path = "/tmp/pptpd/radius/radiusclient.conf";
const char *const servers_path = "/tmp/pptpd/radius/servers";
const char *const ip_up_path = "/tmp/pptpd/ip-up";
const char *const ip_down_path = "/tmp/pptpd/ip-down";
const char *const peer_db = "/tmp/pptp_peer.db";
const char *const saved_peer_db = "/jffs/etc/pptpd/pptp_peer.db";

// pptpd's address lists: addresses and ranges "a.b.c.d-e" (the last byte from d to e), separated
// by commas.
bool address_ranges_ok(std::string_view v) {
  if (v.empty()) return false;
  size_t pos = 0;
  while (pos <= v.size()) {
    size_t comma = v.find(',', pos);
    std::string_view item = v.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    size_t dash = item.find('-');
    std::optional<ipv4_addr> a = parse_ipv4(item.substr(0, dash));
    if (!a) return false;
    if (dash != std::string_view::npos) {
      unsigned long last = 0;
      if (!parse_uint(item.substr(dash + 1), a->host & 0xff, 255, last)) return false;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return true;
}

std::string address_ranges(const char *key) {
  const char *v = nvram_safe_get(key);
  if (address_ranges_ok(v)) return v;
  value_refused({"pptpd", key}, v, "a list of addresses and ranges");
  return "";
}

bool radius_configured(void) {
  return nvram_match("pptpd_radius", "1") && nvram_exists("pptpd_radserver") && nvram_exists("pptpd_radpass");
}

// The numbers pppd hands a script, as digits only (at most 18, so shell arithmetic cannot
// overflow), else 0; and the test that leaves a peer name with blanks or control characters out
// of the lists, where it would add fields or lines.
const char *const script_helpers =
    "num() { case \"$1\" in ''|*[!0-9]*|???????????????????*) echo 0;; *) echo \"$1\";; esac; }\n"
    "peer_ok() { case \"$PEERNAME\" in ''|*[[:space:][:cntrl:]]*) return 1;; esac; }\n";

int write_or_fail(const char *path, const std::string &text, mode_t mode) {
  if (write_file(path, text, mode) == 0) return 0;
  zo_loginfo("pptpd", "cannot write %s: pptpd not started", path);
  return -1;
}

}  // namespace

std::string pptpd_options_text(pppd_dialect d) {
  bool device = d == pppd_dialect::device;
  conf_text t("pptpd");
  if (nvram_match("pptpd_radius", "1"))
    t.add("plugin radius.so\nplugin radattr.so\nradius-config-file /tmp/pptpd/radius/radiusclient.conf\n");
  t.add("lock\nname *\nnobsdcomp\nnodeflate\nauth\nrefuse-pap\nrefuse-eap\nrefuse-chap\nrefuse-mschap\n"
       "require-mschap-v2\n");
  bool force = nvram_match("pptpd_forcemppe", "1");
  // A stock pppd knows neither MPPC nor the "mppe" spelling; it offers MPPE unless told to require it.
  if (device)
    t.add(force ? "mppe required,stateless,no40,no56\nmppc\n" : "mppe stateless\nmppc\n");
  else if (force)
    t.add("require-mppe-128\n");
  t.add("debug\nlogfd 2\n");
  if (device) t.add("ms-ignore-domain\nchap-secrets /tmp/pptpd/chap-secrets\n");
  t.add("ip-up-script /tmp/pptpd/ip-up\nip-down-script /tmp/pptpd/ip-down\nproxyarp\nipcp-accept-local\n"
       "ipcp-accept-remote\nlcp-echo-failure 15\nlcp-echo-interval 4\nlcp-echo-adaptive\n");
  // pppd's own limits of the MTU and MRU.
  std::string mtu = dialin_number("pptpd", "pptpd_mtu", 128, 16384);
  if (!mtu.empty()) t.line("mtu {}", {as_is(mtu, "pptpd_mtu")});
  std::string mru = dialin_number("pptpd", "pptpd_mru", 128, 16384);
  if (!mru.empty()) t.line("mru {}", {as_is(mru, "pptpd_mru")});

  const char *wan_wins = nvram_default_get("wan_wins", "0.0.0.0");
  if (strcmp(wan_wins, "0.0.0.0")) {
    std::string w = dialin_address("pptpd", "wan_wins");
    if (!w.empty()) t.line("ms-wins {}", {as_is(w, "pptpd_wins")});
  }
  for (const char *key : {"pptpd_wins1", "pptpd_wins2"}) {
    std::string w = dialin_address("pptpd", key);
    if (!w.empty()) t.line("ms-wins {}", {as_is(w, "pptpd_wins")});
  }

  if (nvram_match("dnsmasq_enable", "1")) {
    std::string lan = dialin_address("pptpd", "lan_ipaddr");
    if (!lan.empty()) t.line("ms-dns {}", {as_is(lan, "lan_ipaddr")});
  } else {
    for (const std::string &dns : get_dns_list(0)) t.line("ms-dns {}", {as_is(dns, "DNS servers")});
  }
  for (const char *key : {"pptpd_dns1", "pptpd_dns2"}) {
    std::string a = dialin_address("pptpd", key);
    if (!a.empty()) t.line("ms-dns {}", {as_is(a, "pptpd_dns")});
  }
  if (nvram_match("ipv6_enable", "1")) t.add("+ipv6\n");
  return t.text();
}

std::string pptpd_conf_text(void) {
  conf_text t("pptpd");
  if (nvram_match("pptpd_bcrelay", "1")) {
    if (std::optional<std::string> lan = parse_ifname(nvram_safe_get("lan_ifname"), {"pptpd", "lan_ifname"}))
      t.line("bcrelay {}", {as_is(*lan, "lan_ifname")});
  }
  std::string conn = dialin_number("pptpd", "pptpd_conn", 1, 1000);
  if (!conn.empty()) t.line("connections {}", {as_is(conn, "pptpd_conn")});
  std::string lip = address_ranges("pptpd_lip");
  if (!lip.empty()) t.line("localip {}", {as_is(lip, "pptpd_lip")});
  std::string rip = address_ranges("pptpd_rip");
  if (!rip.empty()) t.line("remoteip {}", {as_is(rip, "pptpd_rip")});
  return t.text();
}

std::string pptpd_radiusclient_text(void) {
  const char *server = nvram_safe_get("pptpd_radserver");
  conf_text t("pptpd");
  if (!*server || !t.carries({as_is(server, "pptpd_radserver")}) ||
      !host_or_address(server, "pptpd", "pptpd_radserver"))
    return "";
  t.add("auth_order radius\nlogin_tries 4\nlogin_timeout 60\nradius_timeout 10\nnologin /etc/nologin\n"
        "servers /tmp/pptpd/radius/servers\ndictionary /etc/dictionary\nseqfile /var/run/radius.seq\n"
        "mapfile /etc/port-id-map\nradius_retries 3\n");
  std::string port = "radius";
  if (nvram_exists("pptpd_radport")) {
    std::optional<uint16_t> p = parse_port(nvram_safe_get("pptpd_radport"), {"pptpd", "pptpd_radport"});
    if (!p) return "";
    port = std::to_string(*p);
  }
  t.line("authserver {}:" + port, {as_is(server, "pptpd_radserver")});
  if (nvram_exists("pptpd_acctport")) {
    if (std::optional<uint16_t> p = parse_port(nvram_safe_get("pptpd_acctport"), {"pptpd", "pptpd_acctport"}))
      t.line(strprintf("acctserver {}:%u", unsigned(*p)), {as_is(server, "pptpd_radserver")});
  }
  return t.text();
}

namespace {

// Both event scripts change the session lists under one lock, then open (-I) or close (-D) the
// client's interface in the firewall, then run the user's own lines.
std::string event_script(const char *head, const char *lists, const char *op, const std::string &lan_broadcast,
                         std::string (*radius_tail)()) {
  conf_text t("pptpd");
  t.add(head);
  t.add(script_helpers);
  t.add(lists);
  for (const char *chain : {"INPUT", "FORWARD"})
    t.line(std::string("iptables ") + op + " " + chain + " -i $1 -j ACCEPT", {});
  if (!lan_broadcast.empty())
    t.line(
        std::string("iptables -t nat ") + op + " PREROUTING -i $1 -p udp -m udp --sport 9 -j DNAT --to-destination {}",
        {as_is(lan_broadcast, "lan_ipaddr")});
  t.add(nvram_safe_get("pptpd_ipdown_script"));  // the user's own script text, run by design
  t.add("\n");
  if (nvram_match("pptpd_radius", "1")) t.add(radius_tail());
  return t.text();
}

std::string qdiscs_removed() { return "tc qdisc del root dev $1\ntc qdisc del ingress dev $1\n"; }

}  // namespace

std::string pptpd_ip_up_text(const std::string &lan_broadcast) {
  return event_script("#!/bin/sh\nstartservice set_routes -f\n",
                      "peer_ok && (\n"
                      "\texec 9>/tmp/pptpd/lists.lock || exit\n"
                      "\tflock 9\n"
                      "\tt=$(mktemp /tmp/pptpd/connected.XXXXXX) || exit\n"
                      "\t{ [ -h /tmp/pptp_connected ] || cat /tmp/pptp_connected 2>/dev/null\n"
                      "\t  printf '%s %s %s %s %s\\n' \"$(num \"$PPPD_PID\")\" \"$1\" \"$5\" \"$6\" \"$PEERNAME\"\n"
                      "\t} >\"$t\" && chmod 644 \"$t\" && mv -f \"$t\" /tmp/pptp_connected || rm -f \"$t\"\n"
                      ")\n",
                      "-I", lan_broadcast, radius_ratelimit_block);
}

std::string pptpd_ip_down_text(const std::string &lan_broadcast) {
  // The client's line leaves the connected list; its time and traffic (in KiB) are added to its
  // user's line of the database, which moves to the end.
  return event_script(
      "#!/bin/sh\n",
      "(\n"
      "\texec 9>/tmp/pptpd/lists.lock || exit\n"
      "\tflock 9\n"
      "\tt=$(mktemp /tmp/pptpd/connected.XXXXXX) || exit\n"
      "\t{ [ -h /tmp/pptp_connected ] || awk -v p=\"$(num \"$PPPD_PID\")\" '$1 != p' /tmp/pptp_connected "
      "2>/dev/null; } >\"$t\" &&\n"
      "\t\tchmod 644 \"$t\" && mv -f \"$t\" /tmp/pptp_connected || rm -f \"$t\"\n"
      "\tpeer_ok || exit\n"
      "\tCONTIME=$(num \"$CONNECT_TIME\")\n"
      "\tSENT=$(($(num \"$BYTES_SENT\") / 1024))\n"
      "\tRCVD=$(($(num \"$BYTES_RCVD\") / 1024))\n"
      "\tt=$(mktemp /tmp/pptpd/peer.XXXXXX) || exit\n"
      "\t{ [ -h /tmp/pptp_peer.db ] || cat /tmp/pptp_peer.db 2>/dev/null; } |\n"
      "\t\tawk -v c=\"$CONTIME\" -v s=\"$SENT\" -v r=\"$RCVD\" 'BEGIN { n = ENVIRON[\"PEERNAME\"] \"\" }\n"
      "\t\t\t($1 \"\") == n { c += $2; s += $3; r += $4; next }\n"
      "\t\t\t{ print }\n"
      "\t\t\tEND { printf \"%s %.0f %.0f %.0f\\n\", n, c, s, r }' >\"$t\" &&\n"
      "\t\tchmod 644 \"$t\" && mv -f \"$t\" /tmp/pptp_peer.db || rm -f \"$t\"\n"
      ")\n",
      "-D", lan_broadcast, qdiscs_removed);
}

void stop_pptpd(void) {
  stop_process("pptpd", "pptp server");
  stop_process("bcrelay", "pptp broadcast relay");
  remove_file("/tmp/pptp_connected");
  dialin_stock_secrets();
  if (dialin_persistent_storage()) dialin_save_db(peer_db, saved_peer_db);
  zo_loginfo("pptpd", "daemon successfully stopped");
}

void start_pptpd(void) {
  if (!nvram_invmatchi("pptpd_enable", 0)) return;
  stop_pptpd();
  insmod("gre pptp");
  make_dir("/jffs/etc", 0700);
  make_dir("/jffs/etc/pptpd", 0700);
  if (dialin_persistent_storage()) dialin_restore_db(peer_db, saved_peer_db);
  if (make_trusted_dir(pptpd_dir, 0744) != 0) return;

  if (write_or_fail(options_path, pptpd_options_text(pppd_build_dialect()), 0644) != 0) return;
  if (radius_configured()) {
    if (make_trusted_dir(radius_dir, 0744) != 0) return;
    std::string conf = pptpd_radiusclient_text();
    const char *pass = nvram_safe_get("pptpd_radpass");
    conf_text servers("pptpd");
    if (conf.empty() || !*pass ||
        !servers.line("{}\t{}", {as_is(nvram_safe_get("pptpd_radserver"), "pptpd_radserver"),
                                 secret(as_is(pass, "pptpd_radpass"))})) {
      zo_loginfo("pptpd", "the RADIUS server is not usable: pptpd not started");
      return;
    }
    if (write_or_fail(radiusclient_path, conf, 0600) != 0 || write_or_fail(servers_path, servers.text(), 0600) != 0)
      return;
  }
  if (write_or_fail(conf_path, pptpd_conf_text(), 0644) != 0) return;

  // Wake-on-LAN packets from a client go to the whole LAN.
  char bcast[32] = "";
  if (parse_ipv4(nvram_safe_get("lan_ipaddr"), {"pptpd", "lan_ipaddr"})) {
    snprintf(bcast, sizeof(bcast), "%s", nvram_safe_get("lan_ipaddr"));
    get_broadcast(bcast, sizeof(bcast), nvram_safe_get("lan_netmask"));
  }
  if (write_or_fail(ip_up_path, pptpd_ip_up_text(bcast), 0744) != 0 ||
      write_or_fail(ip_down_path, pptpd_ip_down_text(bcast), 0744) != 0)
    return;
  // The user's own secrets, in pppd's format.
  std::string auth = nvram_safe_get("pptpd_auth");
  if (!auth.empty()) auth += "\n";
  if (write_or_fail(chap_path, auth, 0600) != 0) return;
  dialin_stock_secrets();

  start_service("pppmodules");
  if (pppd_refuses_options(options_path)) {
    zo_loginfo("pptpd", "pppd refuses the options in %s: pptpd not started", options_path);
    return;
  }
  // A pool asked for and refused whole leaves pptpd nothing to hand out (addresses may also come
  // from RADIUS, so no pool at all is left to pptpd and pppd).
  bool pool_asked = !nvram_empty("pptpd_lip") || !nvram_empty("pptpd_rip");
  if (pool_asked && !address_ranges_ok(nvram_safe_get("pptpd_lip")) &&
      !address_ranges_ok(nvram_safe_get("pptpd_rip"))) {
    zo_loginfo("pptpd", "neither pptpd_lip nor pptpd_rip gives an address: pptpd not started");
    return;
  }
  zo_logstart("pptpd", log_eval_va("pptpd", "-c", conf_path, "-o", options_path));
}

int pptpd_main(int argc, char **argv) {
  const char *what = argc > 1 && argv[1] ? argv[1] : "";
  if (strstr(what, "start")) {
    start_pptpd();
    return 0;
  }
  if (strstr(what, "stop")) {
    stop_pptpd();
    return 0;
  }
  fprintf(stderr, "usage: poptop [start|stop|restart]\n");
  return 22;
}

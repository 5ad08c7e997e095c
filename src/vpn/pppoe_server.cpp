// pppoeserver: the PPPoE access concentrator (pppoe-server runs one pppd per session with the
// options written here), the session mains its pppd scripts call, and pppoerelay.
//
// Session events overlap (one short-lived process each), so every rewrite of the connected list,
// the uptime list and the peer database happens under one lock, and the session script's
// read-and-add of a user's totals under a second one around it. A client's peer name is data only:
// it is passed as one argument, compared as a whole field, and a name with blanks or control
// characters is not recorded at all.
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "vpn/internal.h"
#include "wan/ppp.h"

// The session mains, called by the session scripts: addpppoeconnected pid interface address peer,
// delpppoeconnected pid peer, addpppoetime peer seconds sent received.
SERVICE_ROW({.name = "addpppoeconnected", .main = addpppoeconnected_main});
SERVICE_ROW({.name = "addpppoetime", .main = addpppoetime_main});
SERVICE_ROW({.name = "delpppoeconnected", .main = delpppoeconnected_main});
SERVICE_ROW({.name = "pppoerelay", .start = start_pppoerelay,
             .daemon = {.process = "pppoe-relay", .label = "daemon"}});
SERVICE_ROW({.name = "pppoeserver", .start = start_pppoeserver, .stop = stop_pppoeserver});

namespace {

// These paths also stand as plain text in the options, the RADIUS configuration and the session
// scripts below, so a changed constant needs the same change there. The connected list, the uptime
// list and the peer database lie outside server_dir.
const char *const server_dir = "/tmp/pppoeserver";
const char *const options_path = "/tmp/pppoeserver/pppoe-server-options";
const char *const chap_path = "/tmp/pppoeserver/chap-secrets";
const char *const radius_dir = "/tmp/pppoeserver/radius";
const char *const radiusclient_path = "/tmp/pppoeserver/radius/radiusclient.conf";
const char *const servers_path = "/tmp/pppoeserver/radius/servers";
const char *const ip_up_path = "/tmp/pppoeserver/ip-up.sh";
const char *const ip_down_path = "/tmp/pppoeserver/ip-down.sh";
const char *const lists_lock = "/tmp/pppoeserver/lists.lock";
const char *const connected_path = "/tmp/pppoe_connected";
const char *const uptime_path = "/tmp/pppoe_uptime";
const char *const peer_db = "/tmp/pppoe_peer.db";
const char *const saved_peer_db = "/jffs/etc/pppoeserver/pppoe_peer.db";

bool on(const char *key) { return nvram_default_match(key, "1", "0"); }
// The compression switches are on unless "0".
bool not_off(const char *key) { return !nvram_default_match(key, "0", "0"); }

// A list file's lines (none when it is missing or not rc's own).
std::vector<std::string> list_lines(const char *path) {
  std::string text;
  std::vector<std::string> lines;
  // A refused file looks like an empty one to the callers, so a rewrite based on it starts a new
  // list.
  if (!read_trusted_file(path, text)) return lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    // Blank lines are dropped: "a\n\nb" gives two items, and a rewrite through joined() removes
    // the gap from the file.
    if (eol > pos) lines.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  return lines;
}

// The lists' lines as they were read, one a line; a line that would not stay one is left out (logged).
std::string joined(const std::vector<std::string> &lines) {
  conf_text t("pppoeserver");
  for (const std::string &l : lines) t.line("{}", {as_is(l, "session list")});
  return t.text();
}

// The lock of every session list rewrite; its folder is rc's own.
file_lock lock_lists(void) {
  // Without the folder an empty lock is returned, which tests as false. Callers keep the result in
  // a local variable, so that it covers both their read and their write.
  if (make_trusted_dir(server_dir, 0755) != 0) return file_lock();
  return lock_file(lists_lock);
}

// Byte and second counts as pppd gives them: digits only, up to 20 (64 bits).
bool count_ok(const char *v) {
  size_t n = strlen(v);
  // The test for n > 0 is needed because an empty string would pass the digit test, 0 == 0. The
  // count stays text and is never converted here.
  return n > 0 && n <= 20 && strspn(v, "0123456789") == n;
}

// Puts the refusal in the log for the two mains that add a record. delpppoeconnected_main asks
// dialin_peer_name_ok itself, since it goes on with the pid when the name is refused.
bool peer_arg_ok(const char *peer) {
  if (dialin_peer_name_ok(peer)) return true;
  zo_loginfo("pppoeserver", "a peer name that is empty or holds blanks or control characters is not recorded");
  return false;
}

// Whitespace-separated fields of a line.
bool has_field(std::string_view line, std::string_view word) {
  for (std::string_view w : rc_words(line, " \t"))
    if (w == word) return true;
  return false;
}

// Returns -1 after logging, and each caller then gives up the start. The message says so, which
// makes it unfit for writes outside the start path.
int write_or_fail(const char *path, const std::string &text, mode_t mode) {
  if (write_file(path, text, mode) == 0) return 0;
  zo_loginfo("pppoeserver", "cannot write %s: pppoe-server not started", path);
  return -1;
}

// One entry of pppoeserver_chaps, filled by parse_list through the table below.
struct chap_entry {
  std::string user, password;
  ipv4_addr address;
  std::string state;
};
// All four fields are required. User and password are plain text at this point; the quoting pppd
// needs is done when the secrets text is built.
constexpr list_field<chap_entry> chap_fields[] = {
    {"user", value_kind::text, &chap_entry::user, field_required},
    {"password", value_kind::text, &chap_entry::password, field_required},
    {"address", value_kind::ipv4, &chap_entry::address, field_required},
    {"state", value_kind::text, &chap_entry::state, field_required},
};

// A RADIUS server address and port from their keys; false when either is not one.
bool radius_server(const char *addr_key, const char *port_key, std::string &addr, std::string &port) {
  // addr is set before it is checked, so the outputs count only when the result is true.
  addr = nvram_safe_get(addr_key);
  if (!host_or_address(addr.c_str(), "pppoeserver", addr_key)) return false;
  std::optional<uint16_t> p = parse_port(nvram_safe_get(port_key), {"pppoeserver", port_key});
  if (!p) return false;
  // The port is written from the parsed number and not from the raw setting, so only digits reach
  // the configuration.
  port = std::to_string(*p);
  return true;
}

bool has_backup(void) {
  const char *b = nvram_safe_get("pppoeserver_authserverip_backup");
  return *b && strcmp(b, "0.0.0.0");
}

// A RADIUS server's line of the servers file: its address and shared secret, which must not be empty.
bool radius_secret_line(conf_text &t, const char *addr_key, const char *key) {
  const char *k = nvram_safe_get(key);
  if (*k) return t.line("{} {}", {as_is(nvram_safe_get(addr_key), addr_key), secret(as_is(k, key))});
  zo_loginfo("pppoeserver", "%s is empty", key);
  return false;
}

// Handles both directions with one operation such as "-I". In iptables "ppp+" stands for every
// interface whose name starts with ppp, the WAN's included if it is one.
void ppp_forward_rules(const char *op) {
  for (const char *dir : {"-i", "-o"}) eval_va("/usr/sbin/iptables", op, "FORWARD", dir, "ppp+", "-j", "ACCEPT");
}

// The silent variant is used because on a first start there is no rule to delete and iptables
// would complain.
void delete_ppp_forward_rules(void) {
  for (const char *dir : {"-i", "-o"})
    eval_va_silence("/usr/sbin/iptables", "-D", "FORWARD", dir, "ppp+", "-j", "ACCEPT");
}

}  // namespace

std::string pppoe_server_options_text(pppd_dialect d) {
  bool device = d == pppd_dialect::device;
  conf_text t("pppoeserver");
  t.add(not_off("pppoeserver_bsdcomp") ? "bsdcomp 12\n" : "nobsdcomp\n");
  t.add(not_off("pppoeserver_deflate") ? "deflate 12\n" : "nodeflate\n");
  // A stock pppd has neither LZS nor MPPC, nor their switches.
  if (device) {
    t.add(not_off("pppoeserver_lzs") ? "lzs\n" : "nolzs\n");
    t.add(not_off("pppoeserver_mppc") ? "mppc\n" : "nomppc\n");
  }
  t.add(on("pppoeserver_encryption") ? "require-mppe-128\n" : "nomppe\n");
  t.add("auth\nrefuse-eap\nrefuse-pap\nrefuse-chap\nrefuse-mschap\nrequire-mschap-v2\nnopcomp\ndefault-mru\n");
  std::string mtu = dialin_number("pppoeserver", "pppoeserver_mtu", 128, 16384);
  if (!mtu.empty()) t.line("mtu {}", {as_is(mtu, "pppoeserver_mtu")});
  std::string mru = dialin_number("pppoeserver", "pppoeserver_mru", 128, 16384);
  if (!mru.empty()) t.line("mru {}", {as_is(mru, "pppoeserver_mru")});
  // No defaultroute: with the WAN down, the first client would become the router's gateway.
  t.add("default-asyncmap\nnoipdefault\nnetmask 255.255.255.255\nip-up-script /tmp/pppoeserver/ip-up.sh\n"
       "ip-down-script /tmp/pppoeserver/ip-down.sh\nlcp-echo-adaptive\n");
  std::string interval = dialin_number("pppoeserver", "pppoeserver_lcpechoint", 0, 86400);
  if (!interval.empty()) t.line("lcp-echo-interval {}", {as_is(interval, "pppoeserver_lcpechoint")});
  std::string fail = dialin_number("pppoeserver", "pppoeserver_lcpechofail", 0, 100000);
  if (!fail.empty()) t.line("lcp-echo-failure {}", {as_is(fail, "pppoeserver_lcpechofail")});
  t.add("lcp-echo-adaptive\n");
  std::string idle = dialin_number("pppoeserver", "pppoeserver_idle", 0, 100000000);
  if (!idle.empty()) t.line("idle {}", {as_is(idle, "pppoeserver_idle")});
  t.add(nvram_match("pppoeserver_interface", "br0") ? "proxyarp\nktune\n" : "noktune\n");
  if (strcmp(nvram_default_get("wan_wins", "0.0.0.0"), "0.0.0.0")) {
    std::string w = dialin_address("pppoeserver", "wan_wins");
    if (!w.empty()) t.line("ms-wins {}", {as_is(w, "wan_wins")});
  }
  for (const std::string &dns : get_dns_list(0)) t.line("ms-dns {}", {as_is(dns, "DNS servers")});
  return t.text();
}

std::string pppoe_chap_secrets_text(void) {
  conf_text t("pppoeserver");
  for (const chap_entry &e : parse_list("pppoeserver", "pppoeserver_chaps", nvram_safe_get("pppoeserver_chaps"),
                                        chap_fields)) {
    if (e.state != "on") continue;
    // pppd reads the file as words: a name or password with a blank, '#', '"' or '\' must be quoted.
    std::string addr = e.address.host == 0 ? "*" : e.address.text();
    t.line("{} * {} " + addr, {pppd_word(e.user, "pppoeserver_chaps"), secret(pppd_word(e.password, "pppoeserver_chaps"))});
  }
  return t.text();
}

std::string pppoe_radiusclient_text(void) {
  std::string addr, auth, acct, baddr, bauth, bacct;
  if (!radius_server("pppoeserver_authserverip", "pppoeserver_authserverport", addr, auth)) return "";
  if (!radius_server("pppoeserver_authserverip", "pppoeserver_acctserverport", addr, acct)) return "";
  bool backup = has_backup() &&
                radius_server("pppoeserver_authserverip_backup", "pppoeserver_authserverport_backup", baddr, bauth) &&
                radius_server("pppoeserver_authserverip_backup", "pppoeserver_acctserverport_backup", baddr, bacct);
  conf_text t("pppoeserver");
  t.add(
      "auth_order\tradius\nlogin_tries\t4\nlogin_timeout\t60\nnologin\t/etc/nologin\nissue\t/etc/issue\n"
      "servers\t/tmp/pppoeserver/radius/servers\ndictionary\t/etc/dictionary\n"
      "login_radius\t/usr/local/sbin/login.radius\nseqfile\t/var/run/radius.seq\nmapfile\t/etc/port-id-map\n"
      "default_realm\nradius_timeout\t10\nradius_retries\t3\nlogin_local\t/bin/login\n");
  if (backup) {
    for (const auto &[name, port, backup_port] : {std::tuple{"authserver", &auth, &bauth}, {"acctserver", &acct, &bacct}})
      t.line(std::string(name) + " {}:{}, {}:{}",
             {as_is(addr, "pppoeserver_authserverip"), as_is(*port, "pppoeserver_authserverport"),
              as_is(baddr, "pppoeserver_authserverip_backup"), as_is(*backup_port, "pppoeserver_authserverport_backup")});
  } else {
    for (const auto &[name, port] : {std::pair{"authserver", &auth}, {"acctserver", &acct}})
      t.line(std::string(name) + " {}:{}", {as_is(addr, "pppoeserver_authserverip"), as_is(*port, "pppoeserver_authserverport")});
  }
  return t.text();
}

std::string pppoe_radius_servers_text(void) {
  conf_text t("pppoeserver");
  if (!radius_secret_line(t, "pppoeserver_authserverip", "pppoeserver_sharedkey")) return "";
  if (has_backup() && host_or_address(nvram_safe_get("pppoeserver_authserverip_backup"), nullptr, ""))
    radius_secret_line(t, "pppoeserver_authserverip_backup", "pppoeserver_sharedkey_backup");
  return t.text();
}

std::string pppoe_ip_up_text(void) {
  std::string t = "#!/bin/sh\n";
  // Settings are read when the script is written, not when a session starts. A change of the
  // filter or of the WAN type takes effect in the scripts at the next write.
  bool filter = nvram_match("filter", "on");
  if (filter) t += "iptables -I INPUT -i $1 -j ACCEPT\n";
  // With a PPP WAN the rules are made for each session's own interface, because the general "ppp+"
  // rules would open forwarding for the WAN too. start_pppoeserver has the opposite condition, so
  // one of the two ways applies.
  if (dialin_wan_is_ppp()) t += "iptables -I FORWARD -i $1 -j ACCEPT\niptables -I FORWARD -o $1 -j ACCEPT\n";
  // pppd passes the interface as $1 and the client's address as $5. The quotes keep each value one
  // argument, even an empty one, so the positions read by addpppoeconnected_main hold.
  t += "rc addpppoeconnected main \"$PPPD_PID\" \"$1\" \"$5\" \"$PEERNAME\"\n";
  if (on("pppoeradius_enabled")) t += radius_ratelimit_block();
  return t;
}

std::string pppoe_ip_down_text(void) {
  std::string t = "#!/bin/sh\n";
  // After this the script adds up the totals. With a database line of 60 seconds, 1000 sent and
  // 2000 received for bob, a session of 30, 500 and 700 hands 90, 1500 and 2700 to addpppoetime.
  // Two numbers of 18 digits still add up within 64 bits. awk takes the name from the environment
  // and compares it as a string, so "007" is not "7".
  t += "rc delpppoeconnected main \"$PPPD_PID\" \"$PEERNAME\"\n";
  // The user's totals so far (0 without a line) plus this session's, under a lock so that two
  // sessions of one user ending at once both count. Numbers are digits only, at most 18.
  t += "num() { case \"$1\" in ''|*[!0-9]*|???????????????????*) echo 0;; *) echo \"$1\";; esac; }\n"
       "prev() { [ -h /tmp/pppoe_peer.db ] || awk -F '\\t\\t' -v f=\"$1\" "
       "'BEGIN { n = ENVIRON[\"PEERNAME\"] \"\" } ($4 \"\") == n { v = $f } END { print v }' "
       "/tmp/pppoe_peer.db 2>/dev/null; }\n"
       "(\n"
       "\texec 9>/tmp/pppoeserver/totals.lock || exit\n"
       "\tflock 9\n"
       "\tCONTIME=$(num \"$(prev 1)\")\n"
       "\tSENT=$(num \"$(prev 2)\")\n"
       "\tRCVD=$(num \"$(prev 3)\")\n"
       "\tCONNECT_TIME=$(num \"$CONNECT_TIME\")\n"
       "\tBYTES_SENT=$(num \"$BYTES_SENT\")\n"
       "\tBYTES_RCVD=$(num \"$BYTES_RCVD\")\n"
       "\tCONTIME=$(($CONTIME+$CONNECT_TIME))\n"
       "\tSENT=$(($SENT+$BYTES_SENT))\n"
       "\tRCVD=$(($RCVD+$BYTES_RCVD))\n"
       "\trc addpppoetime main \"$PEERNAME\" \"$CONTIME\" \"$SENT\" \"$RCVD\"\n"
       ")\n";
  // A delete must repeat the rule exactly as the ip-up script inserted it. Both scripts are
  // written in one call, from the same settings, so the pairs match.
  if (dialin_wan_is_ppp()) t += "iptables -D FORWARD -i $1 -j ACCEPT\niptables -D FORWARD -o $1 -j ACCEPT\n";
  if (nvram_match("filter", "on")) t += "iptables -D INPUT -i $1 -j ACCEPT\n";
  if (on("pppoeradius_enabled")) t += "tc qdisc del root dev $1\ntc qdisc del dev $1 ingress\n";
  return t;
}

int write_pppoe_scripts(void) {
  // Only the owner may read or run the scripts. If one cannot be written the start ends, since the
  // options name both.
  if (write_or_fail(ip_up_path, pppoe_ip_up_text(), 0700) != 0 ||
      write_or_fail(ip_down_path, pppoe_ip_down_text(), 0700) != 0)
    return -1;
  if (dialin_persistent_storage()) {
    make_dir("/jffs/etc", 0755);
    make_dir("/jffs/etc/pppoeserver", 0755);
    file_lock lock = lock_lists();
    // Restored under the lists' lock, because a session may be ending at this moment. Without the
    // lock the restore is skipped, yet the server still starts.
    if (lock) dialin_restore_db(peer_db, saved_peer_db);
  }
  return 0;
}

void start_pppoeserver(void) {
  if (!on("pppoeserver_enabled")) return;
  if (make_trusted_dir(server_dir, 0755) != 0) return;
  pppd_dialect d = pppd_build_dialect();
  std::string opts = pppoe_server_options_text(d);
  bool radius = on("pppoeradius_enabled");
  if (!radius) {
    if (d == pppd_dialect::device) opts += "chap-secrets /tmp/pppoeserver/chap-secrets\n";
    if (write_or_fail(options_path, opts, 0644) != 0) return;
    if (write_or_fail(chap_path, pppoe_chap_secrets_text(), 0600) != 0) return;
  } else {
    opts += "login\nplugin radius.so\nplugin radattr.so\nradius-config-file /tmp/pppoeserver/radius/radiusclient.conf\n";
    if (write_or_fail(options_path, opts, 0644) != 0) return;
    if (make_trusted_dir(radius_dir, 0755) != 0) return;
    std::string conf = pppoe_radiusclient_text(), servers = pppoe_radius_servers_text();
    if (conf.empty() || servers.empty()) {
      zo_loginfo("pppoeserver", "the RADIUS server is not usable: pppoe-server not started");
      return;
    }
    if (write_or_fail(radiusclient_path, conf, 0600) != 0 || write_or_fail(servers_path, servers, 0600) != 0)
      return;
  }
  dialin_stock_secrets();
  if (write_pppoe_scripts() != 0) return;
  if (pppd_refuses_options(options_path)) {
    zo_loginfo("pppoeserver", "pppd refuses the options in %s: pppoe-server not started", options_path);
    return;
  }

  // -k (the kernel's PPPoE) is the device's pppoe-server's own option.
  std::vector<std::string> args = {"pppoe-server"};
  if (d == pppd_dialect::device) args.push_back("-k");
  std::optional<std::string> ifname =
      parse_ifname(nvram_safe_get("pppoeserver_interface"), {"pppoeserver", "pppoeserver_interface"});
  if (!ifname) {
    zo_loginfo("pppoeserver", "no interface to listen on: pppoe-server not started");
    return;
  }
  args.insert(args.end(), {"-I", *ifname});
  std::string local_key = *ifname == "br0" ? "lan_ipaddr" : *ifname + "_ipaddr";
  std::string local = dialin_address("pppoeserver", local_key.c_str());
  if (!local.empty()) args.insert(args.end(), {"-L", local});
  args.push_back("-i");
  std::string limit = dialin_number("pppoeserver", "pppoeserver_sessionlimit", 1, 65535);
  if (!limit.empty()) args.insert(args.end(), {"-x", limit});
  std::string count = dialin_number("pppoeserver", "pppoeserver_clcount", 1, 65535);
  if (!count.empty()) args.insert(args.end(), {"-N", count});
  std::string pool = dialin_address("pppoeserver", "pppoeserver_pool");
  if (!pool.empty()) args.insert(args.end(), {"-R", pool});
  // Without -O the sessions' pppd never reads the options written above.
  args.insert(args.end(), {"-X", "/var/run/pppoeserver.pid", "-O", options_path});

  // The rules are deleted first, so that restarts never pile them up.
  if (!dialin_wan_is_ppp()) {
    delete_ppp_forward_rules();
    ppp_forward_rules("-I");
  }
  start_service("pppmodules");
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  zo_logstart("pppoe-server", _log_evalpid(argv.data(), nullptr, 0, nullptr));
}

void stop_pppoeserver(void) {
  if (stop_process("pppoe-server", "daemon") == 0) return;
  remove_file(connected_path);
  remove_file(radiusclient_path);
  remove_file(servers_path);
  remove_file(ip_up_path);
  remove_file(ip_down_path);
  remove_file(options_path);
  dialin_stock_secrets();
  if (dialin_persistent_storage()) {
    make_dir("/jffs/etc", 0755);
    make_dir("/jffs/etc/pppoeserver", 0755);
    file_lock lock = lock_lists();
    dialin_save_db(peer_db, saved_peer_db);
  }
  if (!dialin_wan_is_ppp()) delete_ppp_forward_rules();
}

int addpppoeconnected_main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: addpppoeconnected pid interface address peer\n");
    return 1;
  }
  pid_t pid = parse_pid(argv[1]);
  std::optional<std::string> ifname = parse_ifname(argv[2], {"pppoeserver", "interface"});
  std::optional<ipv4_addr> addr = parse_ipv4(argv[3], {"pppoeserver", "peer address"});
  // All arguments are checked before the lock is taken, so a bad call changes nothing and holds up
  // no other session.
  if (!pid || !ifname || !addr || !peer_arg_ok(argv[4])) return 1;
  file_lock lock = lock_lists();
  if (!lock) return 1;
  std::vector<std::string> lines = list_lines(connected_path);
  // The pid comes first because delpppoeconnected_main finds the line by it. The address is
  // written from its parsed form, and the name goes last.
  lines.push_back(strprintf("%d\t%s\t%s\t%s", int(pid), ifname->c_str(), addr->text().c_str(), argv[4]));
  return write_file(connected_path, joined(lines), 0644) == 0 ? 0 : 1;
}

int delpppoeconnected_main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: delpppoeconnected pid peer\n");
    return 1;
  }
  pid_t pid = parse_pid(argv[1]);
  // A refused name is not an error here: the connected line is found by pid and still has to go.
  // Only the uptime list is then skipped.
  bool peer = dialin_peer_name_ok(argv[2]);
  file_lock lock = lock_lists();
  if (!lock) return 1;
  int r = 0;
  if (pid && f_exists(connected_path)) {
    // The tab belongs to the match: without it, the end of pid 12 would also remove the line of
    // pid 123.
    std::string first = std::to_string(pid) + "\t";
    std::vector<std::string> kept;
    for (const std::string &l : list_lines(connected_path))
      if (l.compare(0, first.size(), first) != 0) kept.push_back(l);
    // A failed write is remembered and the second list is still handled; the exit code then
    // reports it.
    if (write_file(connected_path, joined(kept), 0644) != 0) r = 1;
  }
  // The uptime list belongs to another part of the firmware: left alone unless it is root's own,
  // and a line goes only when one of its fields is the whole peer name.
  std::string uptime;
  // The read serves as a test: a missing or refused file is not rewritten, so no empty one is
  // created in its place.
  if (peer && read_trusted_file(uptime_path, uptime)) {
    std::vector<std::string> kept;
    for (const std::string &l : list_lines(uptime_path))
      if (!has_field(l, argv[2])) kept.push_back(l);
    if (write_file(uptime_path, joined(kept), 0644) != 0) r = 1;
  }
  return r;
}

int addpppoetime_main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: addpppoetime peer seconds sent received\n");
    return 1;
  }
  const char *peer = argv[1];
  if (!peer_arg_ok(peer)) return 1;
  for (int i = 2; i <= 4; i++)
    if (!count_ok(argv[i])) {
      value_refused({"pppoeserver", "addpppoetime"}, argv[i], "a count");
      return 1;
    }
  file_lock lock = lock_lists();
  if (!lock) return 1;
  std::vector<std::string> kept;
  const std::string sep = "\t\t";
  for (const std::string &l : list_lines(peer_db)) {
    // The name is the last field and holds no tabs, so the last double tab stands right before it.
    // In a line of 60, 1000, 2000 and bob the name is "bob"; a line without a separator is taken
    // as a name as a whole.
    size_t at = l.rfind(sep);
    std::string_view name = at == std::string::npos ? std::string_view(l) : std::string_view(l).substr(at + 2);
    if (name != peer) kept.push_back(l);
  }
  // The numbers replace the old line and are not added to it: the ip-down script has already
  // summed them. Each peer so has one line, and the latest one moves to the end.
  kept.push_back(strprintf("%s\t\t%s\t\t%s\t\t%s", argv[2], argv[3], argv[4], peer));
  return write_file(peer_db, joined(kept), 0644) == 0 ? 0 : 1;
}

void start_pppoerelay(void) {
  // Stopped before the switch is read, so turning the relay off ends a running one and a restart
  // never leaves two.
  stop_process("pppoe-relay", "daemon");
  if (!nvram_match("pppoerelay_enable", "1")) return;
  const char *sta = getSTA();
  // A name from getSTA goes before wan_ifname; an empty or null one falls back to the setting.
  const char *side = sta && *sta ? sta : nvram_safe_get("wan_ifname");
  std::optional<std::string> ifname = parse_ifname(side, {"pppoerelay", "wan_ifname"});
  if (!ifname) return;
  // -S is the side where the PPPoE servers are, -C the side of the clients, here the LAN bridge.
  zo_logstart("pppoe-relay", log_eval_va("pppoe-relay", "-S", *ifname, "-C", "br0"));
}

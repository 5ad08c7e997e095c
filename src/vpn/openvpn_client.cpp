// The OpenVPN client: key files, configuration and route scripts under /tmp/openvpncl, policy
// routing of listed sources through table 10, the kill switch that keeps traffic off the bare WAN,
// and the hand-over of DNS to the tunnel.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/conf_text.h"
#include "platform/dns.h"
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
#include "wan/protocols.h"

// The client in /tmp/openvpncl, process "openvpn": policy routing through table 10 and its kill switch.
SERVICE_ROW({.name = "openvpn", .start = start_openvpn, .stop = stop_openvpn});
SERVICE_ROW({.name = "openvpn_wandone", .stop = stop_openvpn_wandone});

namespace {

// Holds the rules that setup_pbr last installed, one per line. The next start compares against it,
// and its mere existence tells start and stop that table 10 may still have rules to clear.
const char *const policy_file = "/tmp/openvpncl/policy_ips";
const char *const fw_script = "/tmp/openvpncl_fw.sh";
// Copy of the resolver list as it was before the tunnel's servers replaced it. Route-up creates it
// when missing, and route-down takes its presence as the sign that there is something to restore.
const char *const isp_dns = "/tmp/openvpncl/resolv.dnsmasq_isp";
// A second copy of the list that route-up wrote. Route-down compares it with the live file to
// learn whether somebody else has rewritten the list since.
const char *const vpn_dns = "/tmp/openvpncl/resolv.dnsmasq_vpn";
// A small script of iptables delete commands. Route-up writes it with the DNS server already
// filled in, because route-down no longer knows which server the DNAT rules pointed to.
const char *const dns_undo = "/tmp/openvpncl/ovpndel";

// Any value other than "tap", including an unset one, means a tun device.
bool is_tap(void) { return nvram_match("openvpncl_tuntap", "tap"); }
std::string dev_name(void) { return is_tap() ? "tap1" : "tun1"; }
// With NAT on, a tap device is masqueraded like a routed one instead of being added to br0, so the
// NAT setting has to be "0" here.
bool bridged_tap(void) { return is_tap() && nvram_match("openvpncl_bridge", "1") && nvram_match("openvpncl_nat", "0"); }
// Needs both a list and a mode other than "0". In mode "1" route-up sends the listed sources into
// the tunnel; in the other modes it points table 10 at the WAN gateway.
bool pbr_on(void) { return !nvram_empty("openvpncl_route") && nvram_invmatch("openvpncl_spbr", "0"); }
bool killswitch(void) { return nvram_match("openvpncl_killswitch", "1"); }
// Listed sources through the tunnel, and nowhere else while it is down.
bool pbr_killswitch(void) { return killswitch() && nvram_match("openvpncl_spbr", "1"); }
// Nothing from the LAN leaves by the bare WAN.
bool general_killswitch(void) { return killswitch() && nvram_invmatch("openvpncl_spbr", "1"); }
// While the client and its kill switch are on, the kill switch outlives the daemon: between a stop
// and the next tunnel nothing may leave unprotected.
bool killswitch_kept(void) { return nvram_match("openvpncl_enable", "1") && killswitch(); }
// The button alone is not enough: with an empty key the configuration is built for TLS instead.
bool static_key(void) { return nvram_match("openvpncl_tls_btn", "2") && !nvram_empty("openvpncl_static"); }

// Returns one of the listed keywords exactly, or an empty string for an unset or refused value.
// Empty means that no proto line is written, so OpenVPN falls back to its default, UDP.
std::string proto(void) {
  const char *p = nvram_safe_get("openvpncl_proto");
  for (const char *ok : {"udp", "udp4", "udp6", "tcp-client", "tcp4-client", "tcp6-client", "tcp", "tcp4", "tcp6"})
    if (!strcmp(p, ok)) return p;
  if (*p) value_refused({"openvpn", "openvpncl_proto"}, p, "an OpenVPN client protocol");
  return "";
}

// An empty protocol counts as UDP to match OpenVPN's behaviour without a proto line.
bool is_udp(const std::string &p) { return p.empty() || p == "udp" || p == "udp4" || p == "udp6"; }

// "remote <host> <port>" for a server given by address or name.
std::string remote_line(const char *ipkey, const char *portkey) {
  const char *host = nvram_safe_get(ipkey), *port = nvram_safe_get(portkey);
  if (!*host) return "";
  if (!valid_ipv4(host) && !valid_ipv6(host) && !parse_domain(host, {"openvpn", ipkey})) return "";
  auto p = parse_port(port, {"openvpn", portkey});
  if (!p) return "";
  conf_text t("openvpn");
  t.line("remote {} {}", {as_is(host, ipkey), as_is(std::to_string(*p), portkey)});
  return t.text();
}

// Empty when the system reports no usable name. Callers have to test for that before they build an
// "-o" match, which needs an interface.
std::string wan_face(void) {
  std::string w = safe_get_wan_face();
  return valid_ifname(w) ? w : "";
}

// The general kill switch's rules, as fixed lines that add each rule only when it is missing, so a
// re-run never opens a gap the way a delete before the insert would.
std::vector<std::string> killswitch_rules(void) {
  std::vector<std::string> out;
  // For a WAN interface vlan2 the first line reads "iptables -C FORWARD -o vlan2 -j DROP
  // 2>/dev/null || iptables -I FORWARD -o vlan2 -j DROP". The -C test fails when the rule is
  // absent, and only then does the insert run.
  std::string w = wan_face();
  if (!general_killswitch() || w.empty()) return out;
  for (const char *ipt : {"iptables", "ip6tables"})
    out.push_back(strprintf("%s -C FORWARD -o %s -j DROP 2>/dev/null || %s -I FORWARD -o %s -j DROP", ipt, w.c_str(),
                            ipt, w.c_str()));
  return out;
}

// A line the firewall script prints: one shell word, and one line.
std::string fw_line(const std::string &text) {
  conf_text t("openvpn");
  t.line("printf '%s\\n' {}", {shell_word(text, "firewall rule")});
  return t.text();
}

// The listed sources: "-s <addr>" or "-i <if>" for the iptables rules of split DNS and the WAN
// escape, and the port matches ("--dport 443") of the escape.
struct policy_match {
  std::string opt, value;
};

// Splits the setting at newlines and keeps the word list of each accepted line. Blank, comment and
// refused lines come back empty from openvpn_policy_rule and are skipped, so one bad line does not
// cost the others.
std::vector<std::vector<std::string>> policy_rules(void) {
  std::vector<std::vector<std::string>> rules;
  std::string_view all = nvram_safe_get("openvpncl_route");
  while (!all.empty()) {
    size_t nl = all.find('\n');
    std::string_view l = all.substr(0, nl);
    // The last line may lack a newline; emptying the view then ends the loop.
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    std::vector<std::string> r = openvpn_policy_rule(l);
    if (!r.empty()) rules.push_back(r);
  }
  return rules;
}

std::string joined(const std::vector<std::string> &w) {
  std::string s;
  for (const std::string &x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

// Picks the source selectors out of the rules: "iif br1 dport 443" gives "-i br1", and the port
// part is left to port_matches. "from all" is passed over because it names no particular source.
std::vector<policy_match> sources(const std::vector<std::vector<std::string>> &rules) {
  std::vector<policy_match> out;
  for (const auto &r : rules)
    for (size_t i = 0; i + 1 < r.size(); i++) {
      if (r[i] == "from" && r[i + 1] != "all") out.push_back({"-s", r[i + 1]});
      if (r[i] == "iif") out.push_back({"-i", r[i + 1]});
    }
  return out;
}

// ip rule writes a port range with a hyphen, iptables with a colon: "dport 8000-8010" becomes
// "--dport 8000:8010". The protocol is not part of the result, and since iptables accepts port
// matches only together with -p, the caller has to add it.
std::vector<std::string> port_matches(const std::vector<std::vector<std::string>> &rules) {
  std::vector<std::string> out;
  for (const auto &r : rules)
    for (size_t i = 0; i + 1 < r.size(); i++)
      if (r[i] == "dport" || r[i] == "sport") {
        std::string range = r[i + 1];
        for (char &c : range)
          if (c == '-') c = ':';
        out.push_back("--" + r[i] + " " + range);
      }
  return out;
}

// Builds one ip rule command for table 10. The rule "iif br1" with op "add" and v6 set runs as "ip
// -6 rule add iif br1 table 10". The argument list points into the strings of the rule, which must
// therefore outlive the call.
void ip_rule(const char *op, const std::vector<std::string> &rule, bool v6) {
  std::vector<const char *> argv{"ip"};
  if (v6) argv.push_back("-6");
  argv.push_back("rule");
  argv.push_back(op);
  for (const std::string &w : rule) argv.push_back(w.c_str());
  argv.push_back("table");
  argv.push_back("10");
  eval_argv(argv, true, false);
}

// The IPv6 twin of a rule that names no IPv4 address (an input interface).
bool has_v6_twin(const std::vector<std::string> &rule) {
  // Any "from" or "to" rules the twin out, even "from all". A rule made of an interface, ports or
  // a mark has one.
  for (size_t i = 0; i < rule.size(); i++)
    if (rule[i] == "from" || rule[i] == "to") return false;
  return true;
}

// Table 10 and its rules for the listed sources. With the kill switch the prohibit route is there
// before anything else changes, and rules that stay are never taken away in between.
void setup_pbr(void) {
  std::vector<std::vector<std::string>> rules = policy_rules();
  std::string text = nvram_safe_get("openvpncl_route");
  zo_loginfo("openvpn", "PBR via tunnel now using setroute_pbr(): %s", text.c_str());
  std::vector<std::vector<std::string>> old;
  if (pbr_killswitch()) {
    eval_va("ip", "route", "replace", "prohibit", "default", "table", "10");
    eval_va_silence("ip", "-6", "route", "replace", "prohibit", "default", "table", "10");
    zo_loginfo("openvpn", "PBR killswitch is active using: %s", text.c_str());
    eval_va("ip", "route", "flush", "table", "10", "type", "unicast");
    std::string prev;
    if (read_trusted_file(policy_file, prev))
      for (std::string_view l : rc_words(prev, "\n")) {
        std::vector<std::string> w;
        for (std::string_view x : rc_words(l)) w.emplace_back(x);
        if (!w.empty()) old.push_back(w);
      }
  } else {
    flush_vpn_table();
    auto gw = parse_ipv4(nvram_safe_get("wan_gateway"), {"openvpn", "wan_gateway"});
    if (gw) eval_va("ip", "route", "add", "default", "via", gw->text(), "table", "10");
    zo_loginfo("openvpn", "PBR is active but NO killwitch: %s", text.c_str());
  }
  zo_system(
      "ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do ip route add "
      "$route table 10 >/dev/null 2>&1; done");
  auto listed = [](const std::vector<std::vector<std::string>> &set, const std::vector<std::string> &r) {
    for (const auto &x : set)
      if (x == r) return true;
    return false;
  };
  for (const auto &r : old)
    if (!listed(rules, r)) {
      ip_rule("del", r, false);
      if (has_v6_twin(r)) ip_rule("del", r, true);
    }
  conf_text file("openvpn");
  for (const auto &r : rules) {
    file.line("{}", {as_is(joined(r), "openvpncl_route")});
    if (listed(old, r)) continue;
    ip_rule("add", r, false);
    if (pbr_killswitch() && has_v6_twin(r)) ip_rule("add", r, true);
  }
  write_file(policy_file, file.text(), 0600);
}

// The kill-switch part of the firewall script, which the firewall runs after each rebuild: the
// IPv4 rule is in the rule set already, its IPv6 twin is not.
std::string fw_killswitch_script(void) {
  conf_text s("openvpn");
  s.add("#!/bin/sh\n");
  for (const std::string &l : killswitch_rules()) s.line("{}", {as_is(l, "kill switch rule")});
  return s.text();
}

// The PKCS#12 bundle is binary: the setting holds it as base64. False when it is not base64.
bool pkcs12_bundle(std::string &bin) { return base64_decode(nvram_safe_get("openvpncl_pkcs12"), bin); }

std::string ks_match(void) { return wan_disabled() ? "-i br0 " : ""; }

}  // namespace

// Turns one line of the list into words for ip rule, or into an empty vector when there is nothing
// to add or the line is refused. "iif br1 dport 443 # cameras" gives iif, br1, dport, 443.
std::vector<std::string> openvpn_policy_rule(std::string_view line) {
  size_t hash = line.find('#');
  if (hash != std::string_view::npos)
    line = line.substr(0, hash);
  else if (size_t cr = line.find('\r'); cr != std::string_view::npos)
    line = line.substr(0, cr);
  std::vector<std::string> w;
  for (std::string_view x : rc_words(line, " \t\r")) w.emplace_back(x);
  if (w.empty()) return w;  // a blank line or a comment: no rule, never "from all"
  // The text without its comment, kept for the log messages and the length check.
  std::string text(line);
  // A line that starts with a digit is taken as a bare source address and gets the "from" it
  // lacks.
  if (isdigit(static_cast<unsigned char>(w[0][0]))) w.insert(w.begin(), "from");
  // One bad word drops the whole rule. Leaving out just that word would install a rule that
  // matches more traffic than was asked for.
  auto refuse = [&](const char *why) {
    zo_loginfo("openvpn", "ip rule %s %s, not added to table %s", text.c_str(), why, "10");
    return std::vector<std::string>();
  };
  if (text.size() > 127) return refuse("is too long");
  // Accepts "all" or an IPv4 address with an optional prefix length from 1 to 32. A length of 0 is
  // refused, and so are IPv6 addresses.
  auto address = [](const std::string &v) {
    if (v == "all") return true;
    size_t slash = v.find('/');
    unsigned long len = 32;
    if (slash != std::string::npos && !parse_uint(std::string_view(v).substr(slash + 1), 1, 32, len)) return false;
    return valid_ipv4(v.substr(0, slash).c_str());
  };
  // Walks the words in pairs of selector and value: k is the selector, and the second increment
  // below moves on to its value.
  for (size_t i = 0; i < w.size(); i++) {
    const std::string &k = w[i];
    // "not" is the one word that takes no value, so it must not consume the next one.
    if (k == "not") continue;
    if (i + 1 >= w.size()) return refuse("has an option without its value");
    const std::string &v = w[++i];
    bool ok;
    if (k == "from" || k == "to") {
      if (!address(v)) return refuse("has NO valid IP address");
      ok = true;
    } else if (k == "iif" || k == "oif") {
      // The name also goes into generated scripts: the characters interface names are made of.
      ok = valid_ifname(v) && std::all_of(v.begin(), v.end(), [](char c) {
             return isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
           });
    } else if (k == "sport" || k == "dport") {
      // The colon form of a range is refused because ip rule expects a hyphen, and port_matches
      // converts only hyphens.
      ok = parse_port_range(v).has_value() && v.find(':') == std::string::npos;
    } else if (k == "ipproto") {
      ok = v == "tcp" || v == "udp" || v == "icmp";
    } else if (k == "fwmark" || k == "priority" || k == "pref" || k == "tos") {
      // Allows hex digits, "x" and "/", up to 10 characters. "0x10/0xff" has 9 and passes;
      // "0x100/0xff00" has 12 and is refused.
      ok = !v.empty() && v.size() <= 10 && std::all_of(v.begin(), v.end(), [](char c) {
        return isxdigit(static_cast<unsigned char>(c)) || c == 'x' || c == '/';
      });
    } else {
      // Only the selectors above get through, so a line cannot bring its own "table" and compete
      // with the table 10 that ip_rule appends.
      return refuse("has an unknown selector");
    }
    if (!ok) return refuse("has a bad value");
  }
  return w;
}

void flush_vpn_table(void) {
  // With the routes gone first, lookups in table 10 find nothing and go on to the next rule while
  // the rules are being removed.
  eval_va("ip", "route", "flush", "table", "10");
  // Each call deletes one rule, so it repeats until ip reports a failure, which means none is
  // left. The limit of 1000 ends the loop even if the command kept succeeding.
  for (int i = 0; i < 1000; i++)
    if (eval_va_silence("ip", "rule", "delete", "from", "0/0", "to", "0/0", "table", "10") != 0) break;
  eval_va_silence("ip", "-6", "route", "flush", "table", "10");
  for (int i = 0; i < 1000; i++)
    if (eval_va_silence("ip", "-6", "rule", "delete", "table", "10") != 0) break;
}

std::string openvpn_client_conf(void) {
  conf_text c("openvpn");
  std::string bundle;
  bool skey = static_key();
  if (skey) {
    c.add("secret /tmp/openvpncl/static.key\n");
  } else if (nvram_match("openvpncl_pkcs", "1") && pkcs12_bundle(bundle) && !bundle.empty()) {
    c.add("pkcs12 /tmp/openvpncl/cert.p12\n");
  } else {
    if (!nvram_empty("openvpncl_ca")) c.add("ca /tmp/openvpncl/ca.crt\n");
    if (!nvram_empty("openvpncl_client")) c.add("cert /tmp/openvpncl/client.crt\n");
    if (!nvram_empty("openvpncl_key")) c.add("key /tmp/openvpncl/client.key\n");
  }
  c.add("management 127.0.0.1 16\nmanagement-log-cache 100\nverb 3\nmute 3\nsyslog\n"
        "writepid /var/run/openvpncl.pid\nresolv-retry infinite\nscript-security 2\n");
  if (nvram_invmatch("openvpncl_nobind", "0")) c.add("nobind\n");
  if (!skey) c.add("client\n");
  c.line("dev {}", {as_is(dev_name(), "openvpncl_tuntap")});
  std::string p = proto();
  if (!p.empty()) c.line("proto {}", {as_is(p, "openvpncl_proto")});
  std::string cipher = openvpn_word("openvpncl_cipher"), auth = openvpn_word("openvpncl_auth");
  if (!cipher.empty()) c.line("cipher {}", {as_is(cipher, "openvpncl_cipher")});
  if (!auth.empty()) c.line("auth {}", {as_is(auth, "openvpncl_auth")});
  c.add(openvpn_data_ciphers("openvpncl"));
  // A static key has no server to pull from or log in to, and no certificates.
  if (!skey && nvram_match("openvpncl_upauth", "1")) c.add("auth-user-pass /tmp/openvpncl/credentials\n");
  c.add(remote_line("openvpncl_remoteip", "openvpncl_remoteport"));
  if (nvram_match("openvpncl_multirem", "1")) {
    c.add("server-poll-timeout 20\n");
    if (nvram_match("openvpncl_randomsrv", "1")) c.add("remote-random\n");
    for (int n = 2; n <= 5; n++) {
      std::string ip = strprintf("openvpncl_remoteip%d", n), port = strprintf("openvpncl_remoteport%d", n);
      if (!nvram_empty(ip.c_str()) && !nvram_empty(port.c_str())) c.add(remote_line(ip.c_str(), port.c_str()));
    }
  }
  if (nvram_invmatch("openvpncl_scramble", "off")) {
    std::string m = openvpn_word("openvpncl_scramble");
    if (!m.empty()) {
      c.add("disable-dco\n");
      if (m == "obfuscate") {
        std::string pw = openvpn_word("openvpncl_scrmblpw", "!$%&()*+,./:;<=>?@[]^{|}~");
        if (!pw.empty()) c.line("scramble {} {}", {as_is(m, "openvpncl_scramble"), secret(as_is(pw, "openvpncl_scrmblpw"))});
      } else {
        c.line("scramble {}", {as_is(m, "openvpncl_scramble")});
      }
    }
  }
  c.add(openvpn_lzo_lines("openvpncl"));
  if (pbr_on() && nvram_match("openvpncl_spbr", "1")) {
    c.add("redirect-private def1\n");
    c.add(is_tap() ? "ifconfig-noexec\n" : "pull-filter ignore \"redirect-gateway\"\n");
  }
  if (!skey && nvram_invmatch("openvpncl_auth", "none") && nvram_invmatch("openvpncl_tlscip", "0")) c.add("tls-client\n");
  c.add(openvpn_mtu_lines("openvpncl", is_udp(p)));
  if (!skey && nvram_match("openvpncl_certtype", "1")) c.add("remote-cert-tls server\n");
  if (!p.empty() && is_udp(p)) c.add("fast-io\n");
  if (!skey) c.add(openvpn_tls_key_line("openvpncl", 1));
  if (!skey && nvram_invmatch("openvpncl_tlscip", "0")) {
    std::string t = openvpn_word("openvpncl_tlscip", ":+!@.=");
    if (!t.empty()) c.line("tls-cipher {}", {as_is(t, "openvpncl_tlscip")});
  }
  if (nvram_match("wshaper_enable", "1")) c.add("passtos\n");
  c.add("route-up /tmp/openvpncl/route-up.sh\nroute-pre-down /tmp/openvpncl/route-down.sh\n");
  // The user's own options: free text by design, written as given.
  c.add(nvram_safe_get("openvpncl_config"));
  c.add("\n");
  return c.text();
}

// Addresses from the daemon's environment are used only when they are plain addresses: the pushed
// ones come from the remote server, and they end up in a script the firewall runs as root.
static const char env_checks[] =
    "set -f\n"
    "is_ip() {\n"
    "\tcase \"$1\" in\n"
    "\t''|*[!0-9A-Fa-f:.]*) return 1 ;;\n"
    "\t*:*) return 0 ;;\n"
    "\t*[!0-9.]*|*.*.*.*.*) return 1 ;;\n"
    "\t*.*.*.*) return 0 ;;\n"
    "\tesac\n"
    "\treturn 1\n"
    "}\n"
    "is_ip \"$ifconfig_local\" || ifconfig_local=\n"
    "is_ip \"$ifconfig_netmask\" || ifconfig_netmask=\n"
    "is_ip \"$ifconfig_remote\" || ifconfig_remote=\n"
    "is_ip \"$route_vpn_gateway\" || route_vpn_gateway=\n";

// A file others read (the resolver list) written to a fresh name and renamed over the old one.
static void replace_file(conf_text &t, const char *indent, const char *path, const std::string &producer) {
  std::string fmt = std::string(indent) + "r=$(mktemp {}.XXXXXX) && { {} > \"$r\"; chmod 644 \"$r\"; mv -f \"$r\" {}; }";
  t.line(fmt, {as_is(path, "path"), as_is(producer, "resolver list"), as_is(path, "path")});
}

std::string openvpn_client_route_up(void) {
  std::string dev = dev_name();
  bool tap = is_tap(), tun = !tap;
  std::vector<std::vector<std::string>> rules = policy_rules();
  const char *spbr = nvram_safe_get("openvpncl_spbr");
  bool pbr = pbr_on();
  std::vector<policy_match> src = sources(rules);
  // Split DNS redirects the listed sources; with none left (every line refused) there is nothing to
  // write, and an empty block would be a syntax error that stops the whole script.
  bool splitdns =
      nvram_match("openvpncl_splitdns", "1") && nvram_invmatch("openvpncl_spbr", "0") && pbr && !src.empty();
  std::string wan = wan_face();
  conf_text s("openvpn");
  s.add("#!/bin/sh\n");
  if (bridged_tap()) {
    s.line("brctl addif br0 {}", {as_is(dev, "tunnel device")});
    s.line("ifconfig {} 0.0.0.0 up", {as_is(dev, "tunnel device")});
    auto ip = parse_ipv4(nvram_safe_get("openvpncl_ip"), {"openvpn", "openvpncl_ip"});
    auto mask = parse_netmask(nvram_safe_get("openvpncl_mask"), {"openvpn", "openvpncl_mask"});
    if (!nvram_empty("openvpncl_ip") && ip && mask)
      s.line("ifconfig {} {} netmask {} up",
             {as_is(dev, "tunnel device"), as_is(ip->text(), "openvpncl_ip"), as_is(mask->text(), "openvpncl_mask")});
  }
  if (nvram_match("wshaper_enable", "1")) s.add("startservice set_routes -f\nrestart firewall\nsleep 5\n");
  s.add(env_checks);

  // The DNS servers the tunnel pushed.
  if (tun) {
    s.add("alldns=\n"
         "for d in $(env | sed -n 's/^foreign_option_[0-9]*=dhcp-option DNS //p'); do\n"
         "\tis_ip \"$d\" && alldns=\"$alldns $d\"\n"
         "done\n"
         "if [ -n \"$alldns\" ]; then\n");
    // The copy is the ISP's list only while no tunnel list replaced it: a daemon that was killed
    // left the tunnel's servers in the resolver file.
    if (!nvram_match("openvpncl_spbr", "1") || nvram_match("openvpncl_splitdns", "0")) {
      s.line("\t[ -f {} ] || cp /tmp/resolv.dnsmasq {} 2>/dev/null", {as_is(isp_dns, "path"), as_is(isp_dns, "path")});
      replace_file(s, "\t", "/tmp/resolv.dnsmasq", "for d in $alldns; do echo \"nameserver $d\"; done");
      s.line("\tcp /tmp/resolv.dnsmasq {}", {as_is(vpn_dns, "path")});
      s.add("\tnvram set openvpn_get_dns=\"${alldns# }\"\n");
    }
    s.add("\tfor d in $alldns; do\n");
    s.line("\t\tgrep -qF \"dhcp-option DNS $d\" /tmp/openvpncl/openvpn.conf || ip route add \"$d\" via "
           "\"$route_vpn_gateway\" dev {} >/dev/null 2>&1",
           {as_is(dev, "tunnel device")});
    s.add("\tdone\nelse\n\tlogger -p user.warning \"OpenVPN No VPN DNS servers available\"\nfi\n");
  }
  if (splitdns && tun) {
    // The listed sources ask their DNS where their traffic goes.
    if (!strcmp(spbr, "2")) {
      std::vector<std::string> isp = get_dns_list();
      s.line("dns={}", {as_is(isp.empty() ? "" : isp[0], "DNS servers", " ;|&$`'\"\\")});
    } else {
      s.add("dns=\nfor d in $alldns; do dns=$d; break; done\n");
    }
    s.add("if [ -n \"$dns\" ]; then\n\tlogger -p user.info \"OpenVPN split DNS invoked\"\n");
    s.line("\tu=$(mktemp {}.XXXXXX) && {", {as_is(dns_undo, "path")});
    for (const policy_match &m : src)
      for (const char *p : {"udp", "tcp"})
        s.line("\techo \"iptables -t nat -D PREROUTING -p {} {} {} --dport 53 -j DNAT --to $dns\"",
               {as_is(p, "protocol"), as_is(m.opt, "openvpncl_route"), as_is(m.value, "openvpncl_route")});
    s.line("\t} > \"$u\" && mv -f \"$u\" {}", {as_is(dns_undo, "path")});
    s.add("fi\n");
  }

  s.add("fw=$(mktemp /tmp/openvpncl_fw.XXXXXX) || exit 1\n{\n");
  s.add(fw_line("#!/bin/sh"));
  for (const std::string &l : killswitch_rules()) s.add(fw_line(l));
  if (nvram_match("openvpncl_nat", "1")) {
    s.add(fw_line("iptables -D POSTROUTING -t nat -o " + dev + " -j MASQUERADE 2> /dev/null"));
    s.add(fw_line("iptables -I POSTROUTING -t nat -o " + dev + " -j MASQUERADE"));
  }
  if (nvram_match("openvpncl_mit", "1")) {
    // Only the router's own tunnel address: the server's address and the rest of the subnet are
    // reached from the LAN through the tunnel.
    s.add("[ -n \"$ifconfig_local\" ] && {\n");
    s.line("echo \"iptables -t raw -D PREROUTING ! -i {} -d $ifconfig_local/32 -j DROP 2> /dev/null\"",
           {as_is(dev, "tunnel device")});
    s.line("echo \"iptables -t raw -I PREROUTING ! -i {} -d $ifconfig_local/32 -j DROP\"", {as_is(dev, "tunnel device")});
    s.add("}\n");
  }
  if (nvram_match("openvpncl_blockmulticast", "1") && tap && nvram_match("openvpncl_bridge", "1"))
    for (const std::string &l : {std::string("insmod ebtables"), std::string("insmod ebtable_filter"),
                                 std::string("insmod ebtable_nat"), std::string("insmod ebt_pkttype"),
                                 "ebtables -t nat -D POSTROUTING -o " + dev + " --pkttype-type multicast -j DROP",
                                 "ebtables -t nat -I POSTROUTING -o " + dev + " --pkttype-type multicast -j DROP"})
      s.add(fw_line(l));
  if (nvram_match("openvpncl_fw", "0") && tun) {
    s.add(fw_line("iptables -D INPUT -i " + dev + " -m state --state NEW -j ACCEPT 2> /dev/null"));
    s.add(fw_line("iptables -D FORWARD -i " + dev + " -m state --state NEW -j ACCEPT 2> /dev/null"));
    s.add(fw_line("iptables -I INPUT -i " + dev + " -m state --state NEW -j ACCEPT"));
    s.add(fw_line("iptables -I FORWARD -i " + dev + " -m state --state NEW -j ACCEPT"));
  }
  if (splitdns && tun) {
    s.add("if [ -n \"$dns\" ]; then\n");
    for (const policy_match &m : src)
      for (const char *p : {"udp", "tcp"}) {
        s.line("echo \"iptables -t nat -D PREROUTING -p {} {} {} --dport 53 -j DNAT --to $dns >/dev/null 2>&1\"",
               {as_is(p, "protocol"), as_is(m.opt, "openvpncl_route"), as_is(m.value, "openvpncl_route")});
        s.line("echo \"iptables -t nat -I PREROUTING -p {} {} {} --dport 53 -j DNAT --to $dns\"",
               {as_is(p, "protocol"), as_is(m.opt, "openvpncl_route"), as_is(m.value, "openvpncl_route")});
      }
    s.add("fi\n");
  }
  if (killswitch() && !strcmp(spbr, "2") && pbr && !wan.empty()) {
    s.add("logger -p user.info \"OpenVPN firewall PBR via WAN escape\"\n");
    s.add(fw_line("iptables -N vpn-pbr 2>/dev/null"));
    s.add(fw_line("iptables -F vpn-pbr"));
    for (const policy_match &m : src)
      s.add(fw_line(strprintf("iptables -A vpn-pbr %s %s -j ACCEPT", m.opt.c_str(), m.value.c_str())));
    for (const std::string &pm : port_matches(rules))
      for (const char *p : {"tcp", "udp"})
        s.add(fw_line(strprintf("iptables -A vpn-pbr -p %s %s -j ACCEPT", p, pm.c_str())));
    s.add(fw_line(strprintf("iptables -D FORWARD %s-o %s -j vpn-pbr 2>/dev/null", ks_match().c_str(), wan.c_str())));
    s.add(fw_line(strprintf("iptables -I FORWARD %s-o %s -j vpn-pbr", ks_match().c_str(), wan.c_str())));
  }
  s.add("} > \"$fw\"\n");
  s.line("chmod 700 \"$fw\" && mv -f \"$fw\" {} && {}", {as_is(fw_script, "path"), as_is(fw_script, "path")});

  if (pbr) {
    if (!tap) {
      if (!strcmp(spbr, "1")) {
        // The prohibit route is there first and stays: only the routes through the tunnel change.
        if (pbr_killswitch()) s.add("ip route replace prohibit default table 10 >/dev/null 2>&1\n");
        s.add("ip route flush table 10 type unicast\n");
        s.add("[ -n \"$route_vpn_gateway\" ] && {\n"
             "\tip route add 0.0.0.0/1 via \"$route_vpn_gateway\" table 10\n"
             "\tip route add 128.0.0.0/1 via \"$route_vpn_gateway\" table 10\n}\n");
      } else {
        s.add("ip route flush table 10\n");
        auto gw = parse_ipv4(nvram_safe_get("wan_gateway"), {"openvpn", "wan_gateway"});
        if (gw) s.line("ip route add default via {} table 10 >/dev/null 2>&1", {as_is(gw->text(), "wan_gateway")});
      }
      s.add("ip route show | grep -Ev '^default |^0.0.0.0/1 |^128.0.0.0/1 ' | while read route; do\n"
           "\t ip route add $route table 10 >/dev/null 2>&1\ndone\n");
    }
    s.add("ip route flush cache\n"
         "echo \"$ifconfig_remote\" >>/tmp/openvpncl/gateway.txt\n"
         "echo \"$route_vpn_gateway\" >>/tmp/openvpncl/gateway.txt\n"
         "echo \"$ifconfig_local\" >>/tmp/openvpncl/gateway.txt\n");
  }
  s.add("exit 0\n");
  return s.text();
}

std::string openvpn_client_route_down(void) {
  std::string dev = dev_name();
  bool tap = is_tap(), tun = !tap;
  conf_text s("openvpn");
  s.add("#!/bin/sh\n");
  if (bridged_tap())
    s.line("brctl delif br0 {}", {as_is(dev, "tunnel device")});
  if (bridged_tap() || (tap && !nvram_empty("openvpncl_ip"))) s.line("ifconfig {} down", {as_is(dev, "tunnel device")});
  if (nvram_match("openvpncl_nat", "1"))
    s.line("iptables -D POSTROUTING -t nat -o {} -j MASQUERADE", {as_is(dev, "tunnel device")});
  if (nvram_match("openvpncl_fw", "0") && tun)
    for (const char *chain : {"INPUT", "FORWARD"})
      s.line("iptables -D {} -i {} -m state --state NEW -j ACCEPT", {as_is(chain, "chain"), as_is(dev, "tunnel device")});
  if (pbr_on())
    s.add("if [ \"$(nvram get openvpncl_enable)\" = 0 ]; then\n"
         "\twhile ip rule delete from 0/0 to 0/0 table 10; do true; done\n"
         "\twhile ip -6 rule delete table 10 2>/dev/null; do true; done\n"
         "\tip route flush table 10\n"
         "\tip -6 route flush table 10 2>/dev/null\n"
         "\tip route flush cache\n"
         "fi\n");
  // The ISP's servers come back unless the list is no longer the tunnel's: a WAN that came up again
  // wrote its own fresh one.
  if (tun) {
    s.line("if [ -f {} ]; then", {as_is(isp_dns, "path")});
    s.line("\tif cmp -s /tmp/resolv.dnsmasq {}; then", {as_is(vpn_dns, "path")});
    replace_file(s, "\t\t", "/tmp/resolv.dnsmasq", std::string("cat ") + isp_dns);
    s.add("\tfi\n");
    s.line("\trm -f {} {}", {as_is(isp_dns, "path"), as_is(vpn_dns, "path")});
    s.add("\tnvram unset openvpn_get_dns\nfi\n");
  }
  if (nvram_match("openvpncl_mit", "1")) {
    s.add("case \"$ifconfig_local\" in *[!0-9.]*) ifconfig_local= ;; esac\n");
    s.line("[ -n \"$ifconfig_local\" ] && iptables -t raw -D PREROUTING ! -i {} -d \"$ifconfig_local/32\" -j DROP",
           {as_is(dev, "tunnel device")});
  }
  if (nvram_match("openvpncl_splitdns", "1")) {
    s.line("if [ -f {} ]; then", {as_is(dns_undo, "path")});
    s.line("\tsh {} >/dev/null 2>&1", {as_is(dns_undo, "path")});
    s.line("\trm -f {}", {as_is(dns_undo, "path")});
    s.add("fi\n");
  }
  std::string wan = wan_face();
  if (killswitch() && nvram_match("openvpncl_spbr", "2") && !wan.empty()) {
    s.line("iptables -D FORWARD {}-o {} -j vpn-pbr", {as_is(ks_match(), "kill switch"), as_is(wan, "WAN interface")});
    s.add("iptables -F vpn-pbr\niptables -X vpn-pbr\n");
  }
  if (nvram_match("openvpncl_blockmulticast", "1") && tap && nvram_match("openvpncl_bridge", "1"))
    s.line("ebtables -t nat -D POSTROUTING -o {} --pkttype-type multicast -j DROP", {as_is(dev, "tunnel device")});
  s.add("ip route flush cache\nexit 0\n");
  return s.text();
}

void start_openvpn(void) {
  if (!nvram_match("openvpncl_enable", "1")) return;
  openvpn_load_modules();
  insmod("tun");
  zo_loginfo("openvpn", "OpenVPN daemon (Client) starting/restarting...");
  if (make_trusted_dir("/tmp/openvpncl", 0700) < 0) return;
  write_nvram("/tmp/openvpncl/ca.crt", "openvpncl_ca");
  write_nvram("/tmp/openvpncl/client.crt", "openvpncl_client");
  write_nvram("/tmp/openvpncl/client.key", "openvpncl_key");
  write_nvram("/tmp/openvpncl/ta.key", "openvpncl_tlsauth");
  {
    std::string bin;
    if (!pkcs12_bundle(bin)) {
      value_refused({"openvpn", "openvpncl_pkcs12"}, "<pkcs12>", "a base64 PKCS#12 bundle");
      bin.clear();
    }
    write_file("/tmp/openvpncl/cert.p12", bin, 0600);
  }
  write_nvram("/tmp/openvpncl/static.key", "openvpncl_static");

  // A kill switch kept from a stop belongs to the settings of then: what the settings of now do not
  // ask for goes before the new one is set up.
  if (pbr_on()) {
    setup_pbr();
  } else if (f_exists(policy_file)) {
    flush_vpn_table();
    remove_file(policy_file);
  }
  if (!general_killswitch()) {
    std::string w = wan_face();
    for (const char *ipt : {"iptables", "ip6tables"})
      if (!w.empty() && eval_va_silence(ipt, "-C", "FORWARD", "-o", w, "-j", "DROP") == 0)
        eval_va_silence(ipt, "-D", "FORWARD", "-o", w, "-j", "DROP");
  }
  if (wan_disabled())
    zo_loginfo(
        "openvpn",
        "Router is not in Gateway mode, WAP detected will try to adjust firewall rules but checking is necessary!");
  if (general_killswitch()) {
    zo_loginfo("openvpn", "General Killswitch for OpenVPN enabled from OpenVPN");
    std::string w = wan_face();
    if (!w.empty())
      for (const char *ipt : {"iptables", "ip6tables"})
        if (eval_va_silence(ipt, "-C", "FORWARD", "-o", w, "-j", "DROP") != 0)
          eval_va(ipt, "-I", "FORWARD", "-o", w, "-j", "DROP");
    if (nvram_match("sfe", "1")) {
      stop_service("sfe");
      start_service("sfe");
    }
    // Flows already through the WAN would otherwise go on past the new rule.
    zo_system("cat /proc/net/ip_conntrack_flush 2>&1");
    zo_system("cat /proc/sys/net/netfilter/nf_conntrack_flush 2>&1");
  }
  // Until the tunnel's route-up writes the whole script, the firewall re-applies the kill switch.
  if (killswitch()) write_file(fw_script, fw_killswitch_script(), 0700);

  if (nvram_match("openvpncl_upauth", "1")) {
    conf_text c("openvpn");
    if (c.line("{}\n{}", {as_is(nvram_safe_get("openvpncl_user"), "openvpncl_user"),
                          secret(as_is(nvram_safe_get("openvpncl_pass"), "openvpncl_pass"))}))
      write_file("/tmp/openvpncl/credentials", c.text(), 0600);
  }
  if (write_file("/tmp/openvpncl/openvpn.conf", openvpn_client_conf(), 0600) < 0) return;
  if (write_file("/tmp/openvpncl/route-up.sh", openvpn_client_route_up(), 0700) < 0) return;
  if (write_file("/tmp/openvpncl/route-down.sh", openvpn_client_route_down(), 0700) < 0) return;
  launch_openvpn("openvpn", "openvpncl");
  if (nvram_match("openvpncl_wdog", "1")) eval_va("/usr/bin/controlovpnwdog.sh", "1", bridged_tap() ? "1" : "0");
}

// The kill switch and table 10 go with the client: nothing stays that keeps the LAN off the WAN.
static void remove_killswitch(void) {
  // The script goes first, so that a firewall rebuild in the meantime cannot put the DROP rules
  // back.
  remove_file(fw_script);
  remove_file(policy_file);
  flush_vpn_table();
  std::string w = wan_face();
  if (!w.empty()) {
    // Run without checking first: the rule may not be there, for instance in mode "1", and the
    // error is silenced.
    eval_va_silence("iptables", "-D", "FORWARD", "-o", w, "-j", "DROP");
    eval_va_silence("ip6tables", "-D", "FORWARD", "-o", w, "-j", "DROP");
  }
}

static void stop_openvpn_common(void) {
  // When no daemon was stopped, the function ends inside this branch and leaves the key files and
  // scripts in place.
  if (!stop_process("openvpn", "OpenVPN daemon (Client)")) {
    // A daemon that died leaves its kill switch for the next tunnel; a client switched off does not.
    if (!nvram_match("openvpncl_enable", "1") && (f_exists(fw_script) || f_exists(policy_file))) remove_killswitch();
    return;
  }
  // Removed only after the daemon has stopped, since it runs route-down.sh from here on its way
  // out.
  for (const char *f : {"ca.crt", "client.crt", "client.key", "ta.key", "cert.p12", "static.key", "openvpn.conf",
                        "route-up.sh", "route-down.sh"})
    remove_file(strprintf("/tmp/openvpncl/%s", f).c_str());
  remove_file(dns_undo);
  // Overwriting the script matters as well: the full version from route-up would bring the NAT and
  // accept rules of the closed tunnel back at the next firewall rebuild. Table 10 and the saved
  // rules stay, so the next setup_pbr can work by difference.
  if (killswitch_kept()) {
    // The kill switch stays until the next tunnel; only the tunnel's own rules go.
    write_file(fw_script, fw_killswitch_script(), 0700);
  } else {
    remove_killswitch();
  }
  eval_va("/usr/bin/controlovpnwdog.sh", "0");
}

// Also forgets the DNS servers that route-up recorded, even if the daemon is already gone and its
// route-down did not run.
void stop_openvpn(void) {
  nvram_unset("openvpn_get_dns");
  stop_openvpn_common();
}

// Does nothing while the client is disabled, and unlike stop_openvpn it does not clear the
// recorded DNS servers itself.
void stop_openvpn_wandone(void) {
  if (nvram_match("openvpncl_enable", "1")) stop_openvpn_common();
}

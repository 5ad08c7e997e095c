// The OpenVPN server: key files, configuration, client hooks and the route scripts under
// /tmp/openvpn, run as "openvpnserver". Also the pieces the client shares with it.
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/conf_text.h"
#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/pppsys.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "vpn/internal.h"

// The server in /tmp/openvpn, process "openvpnserver".
SERVICE_ROW({.name = "openvpnserver", .start = start_openvpnserver, .stop = stop_openvpnserver});
// This row and the next drive the same daemon as the row above. The openvpn_onwan setting decides
// which of the two acts, 0 for this one and 1 for the next, so calling both starts the server at
// most once.
SERVICE_ROW({.name = "openvpnserversys", .start = start_openvpnserversys, .stop = stop_openvpnserversys});
SERVICE_ROW({.name = "openvpnserverwan", .start = start_openvpnserverwan, .stop = stop_openvpnserverwan});

namespace {

// Tried one by one by openvpn_load_modules with failures ignored, so names that exist for just one
// CPU type can stand in the list for every board.
const char *const openvpn_modules[] = {"geniv",
                                      "seqiv",
                                      "ctr",
                                      "chacha20_generic",
                                      "chacha20_x86_64",
                                      "chacha20_ssse3-x86_64",
                                      "chacha20_avx512vl-x86_64",
                                      "chacha20_avx2-x86_64",
                                      "poly1305_generic",
                                      "poly1305_x86_64",
                                      "chacha20poly1305",
                                      "ghash_generic",
                                      "gcm",
                                      "ccm",
                                      "ovpn-dco-v2"};

bool is_udp(const std::string &proto) { return proto == "udp" || proto == "udp4" || proto == "udp6"; }

// The protocol, when it is one the server listens with; "" (logged) otherwise.
std::string server_proto(void) {
  // An unset protocol returns "" without a log entry; only a non-empty value outside the list is
  // reported. The caller then leaves out the proto line and treats the transport as UDP, which is
  // the daemon's default.
  const char *p = nvram_safe_get("openvpn_proto");
  for (const char *ok : {"udp", "udp4", "udp6", "tcp-server", "tcp4-server", "tcp6-server"})
    if (!strcmp(p, ok)) return p;
  if (*p) value_refused({"openvpn", "openvpn_proto"}, p, "an OpenVPN server protocol");
  return "";
}

// Gives the address as the parser prints it, or "" when the setting is unset or does not parse.
// Callers take "" as a reason to leave the whole option out, so a half-filled line never reaches
// the configuration.
std::string ipv4_of(const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v) return "";
  auto a = parse_ipv4(v, {"openvpn", key});
  return a ? a->text() : "";
}

// Same contract as ipv4_of, for a netmask.
std::string mask_of(const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v) return "";
  auto m = parse_netmask(v, {"openvpn", key});
  return m ? m->text() : "";
}

// An IPv6 prefix "addr/len" as the server takes it for its tunnel.
std::string v6net_of(const char *key) {
  std::string v = nvram_safe_get(key);
  if (v.empty()) return "";
  size_t slash = v.find('/');
  unsigned long len = 0;
  // The length must lie between 1 and 128 and the part before the slash must be an IPv6 address,
  // so "fd00:8::/64" passes while "fd00:8::" and "fd00:8::/0" are refused. The accepted text is
  // returned as typed.
  if (slash != std::string::npos && valid_ipv6(v.substr(0, slash).c_str()) &&
      parse_uint(std::string_view(v).substr(slash + 1), 1, 128, len))
    return v;
  value_refused({"openvpn", key}, v, "an IPv6 network");
  return "";
}

// Anything other than "tap" counts as tun, an unset value included, so the two modes cover every
// setting.
bool tun_mode(void) { return !nvram_match("openvpn_tuntap", "tap"); }

// The text of a value written as a key file. The PKCS#12 bundle is binary, so it is kept as base64.
void write_key_file(const char *path, const char *key, bool base64) {
  if (!base64) {
    write_nvram(path, key);
    return;
  }
  std::string bin;
  if (!base64_decode(nvram_safe_get(key), bin)) {
    // The log gets a placeholder in place of the bundle, which holds a private key. The file is
    // still written, but empty, so an older bundle does not stay behind at that path.
    value_refused({"openvpn", key}, "<pkcs12>", "a base64 PKCS#12 bundle");
    bin.clear();
  }
  write_file(path, bin, 0600);
}

// Decoding an empty or blank text succeeds with no bytes, hence the extra test on the result. The
// configuration names cert.p12 only when this holds, as write_key_file leaves that file empty for
// a bundle it cannot decode.
bool pkcs12_usable(const char *key) {
  std::string bin;
  return !nvram_empty(key) && base64_decode(nvram_safe_get(key), bin) && !bin.empty();
}

// One line of the daemon's file with one value: the value is an option word, checked, and checked
// again as it goes in.
std::string line(std::string_view fmt, const std::string &v, const char *key) {
  conf_text t("openvpn");
  t.line(fmt, {as_is(v, key)});
  return t.text();
}

// Decides both whether the configuration asks for a password check and whether start_openvpnserver
// writes the files that check reads. The two must agree, so both ask here.
bool userpass_on(void) { return nvram_match("openvpn_enuserpass", "1") && nvram_invmatch("openvpn_userpassnum", "0"); }

// One line of the firewall script the route-up script writes: fixed text, written by printf so the
// shell adds nothing to it.
// A line the firewall script prints: one shell word, and one line.
std::string fw_line(const std::string &text) {
  conf_text t("openvpn");
  // The doubled backslash leaves \n in the script, where the shell's printf turns it into the line
  // end. The rule itself is an argument and not the format, so a % in it stays as it is.
  t.line("printf '%s\\n' {}", {shell_word(text, "firewall rule")});
  return t.text();
}

// Has to match the "dev" line that openvpnserver_conf writes, since the firewall rules name the
// interface by this text.
const char *dev_name(void) { return tun_mode() ? "tun2" : "tap2"; }

}  // namespace

// ---- shared with the client ----

bool base64_decode(std::string_view text, std::string &out) {
  // Collects six bits per character and emits a byte whenever eight are there. "TWE=" gives 19, 22
  // and 4: after two characters 12 bits yield 77 ('M') with 4 left, after the third 10 bits yield
  // 97 ('a') with 2 left. On failure out may hold the bytes decoded so far, so callers must look
  // at the return value.
  out.clear();
  unsigned acc = 0;
  int bits = 0, pad = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      pad++;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    else
      return false;
    if (pad) return false;  // data after the padding
    // Bits already emitted are never cleared from acc. They move up and fall off the unsigned
    // value, and the 0xff mask keeps them out of the next byte.
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xff));
    }
  }
  // One lone character in the last group leaves 6 bits over, too few for a byte, and is refused.
  // Two or three characters leave 4 or 2 bits, which are dropped. Missing padding is accepted.
  return pad <= 2 && bits < 6;
}

// Lets through letters, digits, "-", "_" and the caller's extra characters, up to 256 in all.
// Spaces and newlines are refused unless listed, so a value cannot add a second option or a second
// line. Unset gives "" silently, a refused value gives "" and is reported.
std::string openvpn_word(const char *key, const char *extra_chars) {
  std::string v = nvram_safe_get(key);
  if (v.empty()) return "";
  // strchr also finds the terminating zero of its string, so the loop below tests c itself before
  // asking it.
  bool ok = v.size() <= 256;
  for (char c : v)
    ok = ok && (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || (c && strchr(extra_chars, c)));
  if (ok) return v;
  value_refused({"openvpn", key}, v, "an OpenVPN option word");
  return "";
}

// Joins the settings dc1 to dc3 under the given prefix with colons and skips empty ones, so no
// doubled colon appears. With all three empty there is no line at all, and the single cipher is
// not put forward alone.
std::string openvpn_data_ciphers(const char *prefix) {
  std::string list;
  for (int n = 1; n <= 3; n++) {
    std::string key = strprintf("%s_dc%d", prefix, n);
    std::string c = openvpn_word(key.c_str());
    if (c.empty()) continue;
    if (!list.empty()) list += ":";
    list += c;
  }
  if (list.empty()) return "";
  // A cipher outside the negotiable list would be ignored by the daemon.
  std::string cipher = openvpn_word(strprintf("%s_cipher", prefix).c_str());
  if (!cipher.empty() && cipher != "none") {
    bool found = false;
    // Compares whole names between the colons, because a plain substring search could take a
    // longer name for a match. With AES-256-GCM in the list and AES-256-CBC as the cipher, the
    // result is AES-256-GCM:AES-256-CBC.
    for (std::string_view w : rc_words(list, ":")) found = found || w == cipher;
    if (!found) list += ":" + cipher;
  }
  return line("data-ciphers {}", list, "data ciphers");
}

// The accepted values fall into two groups: the "compress" ones are complete option lines already
// and go in as they are, the others become the argument of comp-lzo. "off" and unset give no line.
std::string openvpn_lzo_lines(const char *prefix) {
  std::string key = strprintf("%s_lzo", prefix);
  std::string v = nvram_safe_get(key.c_str());
  if (v == "off") return "";
  if (v == "compress lz4" || v == "compress lz4-v2" || v == "compress") return line("{}", v, key.c_str());
  if (v == "yes" || v == "no" || v == "adaptive") return line("comp-lzo {}", v, key.c_str());
  if (!v.empty()) value_refused({"openvpn", key.c_str()}, v, "a compression setting");
  return "";
}

std::string openvpn_mtu_lines(const char *prefix, bool udp) {
  std::string out;
  std::string key = strprintf("%s_mtu", prefix);
  // 0, like unset, leaves the daemon its own MTU.
  if (!nvram_match(key.c_str(), "0"))
    if (auto n = setting_int("openvpn", key, 576, 65535)) out += strprintf("tun-mtu %ld\n", *n);
  key = strprintf("%s_fragment", prefix);
  std::optional<long> f;
  // Read for UDP only, as the daemon's fragment option does not work over TCP. A TCP tunnel
  // therefore always takes the mtu-disc branch below, whatever the setting holds.
  if (udp) f = setting_int("openvpn", key, 68, 65535);
  if (f) {
    out += strprintf("fragment %ld\n", *f);
    // mssfix goes with fragment and is written without a number, so the daemon works out the
    // segment size itself.
    if (nvram_nmatch("1", "%s_mssfix", prefix)) out += "mssfix\n";
  } else {
    out += "mtu-disc yes\n";
  }
  return out;
}

// The prefix serves twice, as the start of the setting names and as the directory under /tmp. Only
// tls-auth uses the direction, and the two ends need opposite numbers: the server passes 0 and the
// client's line ends in 1. Any other button value, such as 2 for a static key, gives no line.
std::string openvpn_tls_key_line(const char *prefix, int direction) {
  if (nvram_empty(strprintf("%s_tlsauth", prefix).c_str())) return "";
  const char *how = nvram_nget("%s_tls_btn", prefix);
  conf_text t("openvpn");
  if (!strcmp(how, "1"))
    t.line("tls-crypt /tmp/{}/ta.key", {as_is(prefix, "openvpn")});
  else if (!strcmp(how, "4"))
    t.line("tls-crypt-v2 /tmp/{}/ta.key", {as_is(prefix, "openvpn")});
  else if (!strcmp(how, "0"))
    t.line("tls-auth /tmp/{}/ta.key {}", {as_is(prefix, "openvpn"), decimal(direction)});
  return t.text();
}

// The name selects the directory holding openvpn.conf, while prog is the path to run and so gives
// the process its name. The configuration must be in place before this call.
void launch_openvpn(const char *prog, const char *name) {
  std::string conf = strprintf("/tmp/%s/openvpn.conf", name);
  int r;
  // The crypto device module has to be loaded before the daemon opens its engine. In the other
  // case it is unloaded, so that turning the setting off takes effect at the next start.
  if (nvram_match("use_crypto", "1")) {
    insmod("cryptodev");
    r = eval_va(prog, "--config", conf, "--daemon", "--engine", "devcrypto");
  } else {
    rmmod("cryptodev");
    r = eval_va(prog, "--config", conf, "--daemon");
  }
  zo_logstart("openvpn", r);
}

// ---- the server ----

std::string openvpnserver_conf(bool jffs) {
  // Fixed text goes in with add, values from settings with line, which takes them marked and
  // checked. The key lines come first, the generated options next and the user's text last.
  conf_text c("openvpn");
  // Static key mode needs both the button and a key. With the button at 2 and no key the file is
  // built for TLS, and the tests of static_key below all follow this one decision.
  bool static_key = nvram_match("openvpn_tls_btn", "2") && !nvram_empty("openvpn_static");
  bool dh_file = !nvram_empty("openvpn_dh") && nvram_match("openvpn_dh_btn", "0");
  if (static_key) {
    c.add("secret /tmp/openvpn/static.key\n");
  } else if (nvram_match("openvpn_pkcs", "1") && pkcs12_usable("openvpn_pkcs12")) {
    if (dh_file) c.add("dh /tmp/openvpn/dh.pem\n");
    c.add("pkcs12 /tmp/openvpn/cert.p12\n");
  } else {
    if (dh_file) c.add("dh /tmp/openvpn/dh.pem\n");
    if (!nvram_empty("openvpn_ca")) c.add("ca /tmp/openvpn/ca.crt\n");
    if (!nvram_empty("openvpn_crt")) c.add("cert /tmp/openvpn/cert.pem\n");
    if (!nvram_empty("openvpn_key")) c.add("key /tmp/openvpn/key.pem\n");
  }
  // With any other value the file holds only the key lines above and the user's openvpn_config, so
  // device, port and scripts have to come from that text.
  if (nvram_match("openvpn_switch", "1")) {
    c.add("keepalive 10 120\nverb 3\nmute 3\nsyslog\nwritepid /var/run/openvpnd.pid\n"
          "management 127.0.0.1 14\nmanagement-log-cache 100\n");
    // A static key is a point-to-point link: the server, client and push options have no place there.
    if (!static_key) c.add("topology subnet\n");
    // Level 2 lets the daemon run the scripts named below; without it the client hooks and route
    // scripts would be refused.
    c.add("script-security 2\n");
    const char *port = nvram_safe_get("openvpn_port");
    if (*port)
      if (auto p = parse_port(port, {"openvpn", "openvpn_port"})) c.add(strprintf("port %u\n", unsigned(*p)));
    std::string proto = server_proto();
    if (!proto.empty()) c.line("proto {}", {as_is(proto, "openvpn_proto")});
    std::string auth = openvpn_word("openvpn_auth");
    if (!auth.empty()) c.line("auth {}", {as_is(auth, "openvpn_auth")});
    std::string cipher = openvpn_word("openvpn_cipher");
    if (!cipher.empty()) c.line("cipher {}", {as_is(cipher, "openvpn_cipher")});
    c.add(openvpn_data_ciphers("openvpn"));
    if (!static_key) {
      c.add("client-connect /tmp/openvpn/clcon.sh\nclient-disconnect /tmp/openvpn/cldiscon.sh\n");
      // Must name the directory where start_openvpnserver writes DEFAULT, which is why both work
      // from the same jffs flag.
      c.add(jffs ? "client-config-dir /jffs/etc/openvpn/ccd\n" : "client-config-dir /tmp/openvpn/ccd\n");
    }
    if (nvram_invmatch("openvpn_scramble", "off")) {
      std::string s = openvpn_word("openvpn_scramble");
      if (!s.empty()) c.add("disable-dco\n").line("scramble {}", {as_is(s, "openvpn_scramble")});
    }
    c.add(openvpn_lzo_lines("openvpn"));
    if (!static_key) {
      if (nvram_invmatch("openvpn_auth", "none")) c.add("tls-server\n");
      if (nvram_match("openvpn_dupcn", "1")) c.add("duplicate-cn\n");
      // The pool file ties an address to a common name, which makes no sense when several clients
      // share one name. It also needs addresses given out by the server, so it is left out unless
      // both settings are exactly 0.
      if (nvram_match("openvpn_dupcn", "0") && nvram_match("openvpn_proxy", "0"))
        c.add("ifconfig-pool-persist /tmp/openvpn/ip-pool 86400\n");
      if (nvram_match("openvpn_cl2cl", "1")) c.add("client-to-client\n");
      // Value 1 sends all the clients' traffic through the tunnel, value 2 only the traffic for
      // the LAN. With def1 the client adds two half-size routes over its default route and leaves
      // the original in place.
      if (nvram_match("openvpn_redirgate", "1")) {
        if (!nvram_empty("openvpn_v6netmask") && nvram_match("ipv6_enable", "1"))
          c.add("push \"redirect-gateway ipv6 def1\"\n");
        else
          c.add("push \"redirect-gateway def1\"\n");
      } else if (nvram_match("openvpn_redirgate", "2")) {
        // The LAN's network is its address masked, whatever the mask's length.
        auto ip = parse_ipv4(nvram_safe_get("lan_ipaddr"), {"openvpn", "lan_ipaddr"});
        auto mask = parse_netmask(nvram_safe_get("lan_netmask"), {"openvpn", "lan_netmask"});
        if (ip && mask)
          c.line("push \"route {} {} vpn_gateway\"",
                 {as_is(ipv4_addr{ip->host & mask->host()}.text(), "lan_ipaddr"), as_is(mask->text(), "lan_netmask")});
      }
      // 0 leaves the choice of TLS ciphers to the daemon. The extra characters are those an
      // OpenSSL cipher list uses to join and exclude names.
      if (nvram_invmatch("openvpn_tlscip", "0")) {
        std::string t = openvpn_word("openvpn_tlscip", ":+!@.=");
        if (!t.empty()) c.line("tls-cipher {}", {as_is(t, "openvpn_tlscip")});
      }
    }
    bool udp = is_udp(proto.empty() ? std::string("udp") : proto);
    c.add(udp ? "fast-io\n" : "tcp-nodelay\n");
    c.add(openvpn_mtu_lines("openvpn", udp));
    if (tun_mode()) {
      std::string net = ipv4_of("openvpn_net"), mask = mask_of("openvpn_tunmask");
      // A server line needs both the network and the mask. A static key tunnel gets no address
      // from here, so its ifconfig has to come from openvpn_config.
      if (!static_key && !net.empty() && !mask.empty()) c.line("server {} {}", {as_is(net, "openvpn_net"), as_is(mask, "openvpn_tunmask")});
      c.add("dev tun2\n");
      std::string v6 = v6net_of("openvpn_v6netmask");
      if (!static_key && !v6.empty() && nvram_match("ipv6_enable", "1")) c.line("server-ipv6 {}", {as_is(v6, "openvpn_v6netmask")});
    } else {
      if (!static_key) {
        std::string gw = ipv4_of("openvpn_gateway"), mask = mask_of("openvpn_mask");
        std::string start = ipv4_of("openvpn_startip"), end = ipv4_of("openvpn_endip");
        bool tap = nvram_match("openvpn_tuntap", "tap");
        // The server hands out LAN addresses itself only when the proxy is off and all four
        // addresses are valid. Otherwise the clients get theirs by DHCP over the bridge: the bare
        // form also has them take their gateway from DHCP, "nogw" does not.
        if (tap && nvram_match("openvpn_proxy", "0") && !gw.empty() && !mask.empty() && !start.empty() && !end.empty())
          c.line("server-bridge {} {} {} {}", {as_is(gw, "openvpn_gateway"), as_is(mask, "openvpn_mask"),
                                               as_is(start, "openvpn_startip"), as_is(end, "openvpn_endip")});
        else if (tap && nvram_match("openvpn_proxy", "1") && nvram_match("openvpn_redirgate", "1"))
          c.add("server-bridge\n");
        else
          c.add("server-bridge nogw\n");
      }
      c.add("dev tap2\n");
    }
    if (!static_key) c.add(openvpn_tls_key_line("openvpn", 0));
    // Without DH parameters the key exchange is elliptic-curve DH.
    if (!static_key && (nvram_match("openvpn_dh_btn", "1") || !dh_file)) c.add("dh none\n");
    if (!static_key && nvram_match("openvpn_dh_btn", "1")) c.add("ecdh-curve secp384r1\n");
    c.add("route-up /tmp/openvpn/route-up.sh\nroute-pre-down /tmp/openvpn/route-down.sh\n");
    if (!static_key && !nvram_empty("openvpn_crl")) c.add("crl-verify /tmp/openvpn/ca.crl\n");
    if (nvram_match("wshaper_enable", "1")) c.add("passtos\n");
    // Level 3 replaces the earlier level 2, because the daemon puts a password into a script's
    // environment only at that level. Client certificates become optional here, and the username
    // stands in for the common name in the hooks and the address pool.
    if (!static_key && userpass_on())
      c.add("script-security 3\nusername-as-common-name\nverify-client-cert optional\n"
            "auth-user-pass-verify /tmp/openvpn/quickAuth.sh via-env\n");
  }
  // The user's own options: free text by design, written as given.
  c.add(nvram_safe_get("openvpn_config"));
  // Ends the last line of the user's text in case it has no newline of its own.
  c.add("\n");
  return c.text();
}

// "user password" lines of the first openvpn_userpassnum pairs "user=password".
std::string openvpnserver_auth_file(void) {
  conf_text out("openvpn");
  // An unset or invalid count is 0 and gives an empty file, so no user gets in.
  long num = setting_int("openvpn", "openvpn_userpassnum", 0, 1000, 0);
  int n = 0;
  for (std::string_view pair : rc_words(nvram_safe_get("openvpn_userpass"))) {
    if (n >= num) break;
    // Counted before the entry is checked, so a malformed entry uses up one of the places. With a
    // count of 2 and a bad first entry only the second user is written.
    n++;
    // Splits at the first "=", so a password may contain more of them: "bob=a=b" becomes the line
    // "bob a=b". A name cannot contain one.
    size_t eq = pair.find('=');
    if (eq == 0 || eq == std::string_view::npos) {
      zo_loginfo("openvpn", "openvpn_userpass entry %d is not user=password, skipped", n);
      continue;
    }
    out.line("{} {}", {in_entry(as_is(pair.substr(0, eq), "openvpn_userpass"), n),
                       in_entry(secret(as_is(pair.substr(eq + 1), "openvpn_userpass")), n)});
  }
  return out.text();
}

// The check OpenVPN runs with the client's username and password in its environment: both are the
// client's own text, so they are only ever compared, never run or split.
static const char quick_auth[] =
    "#!/bin/sh\n"
    "[ -n \"$username\" ] && [ -n \"$password\" ] || exit 1\n"
    "while read -r user pass; do\n"
    "\tif [ \"$user\" = \"$username\" ]; then\n"
    "\t\t[ -n \"$pass\" ] && [ \"$pass\" = \"$password\" ] && exit 0\n"
    "\t\texit 1\n"
    "\tfi\n"
    "done < /tmp/openvpn/openvpn-auth\n"
    "exit 1\n";

// The firewall script is written to a fresh temporary name and renamed into place: /tmp is
// everyone's, and what sits at the name may be a link someone put there.
static void fw_script_start(conf_text &t, const char *path) {
  // Cuts the three characters of ".sh" off the path, so /tmp/openvpnsrv_fw.sh gives
  // /tmp/openvpnsrv_fw.XXXXXX. The path must end that way. Staying in the same directory makes the
  // later mv a plain rename.
  std::string tmpl = std::string(path, strlen(path) - 3) + ".XXXXXX";
  t.line("fw=$(mktemp {}) || exit 1", {as_is(tmpl, "firewall script")});
  // Opens a group whose whole output becomes the firewall script. Until fw_script_end closes it,
  // whatever is added must print rules and not run them.
  t.add("{\n");
}

static void fw_script_end(conf_text &t, const char *path) {
  t.add("} > \"$fw\"\n");
  // The mode is set before the rename, so the final name never shows a file that cannot be run
  // yet. The && chain runs the script only when it really is the one just written.
  t.line("chmod 700 \"$fw\" && mv -f \"$fw\" {} && {}", {as_is(path, "firewall script"), as_is(path, "firewall script")});
}

// The tunnel's own address, from the daemon: used only when it is a plain dotted address and mask.
static const char addr_check[] =
    "case \"$ifconfig_local$ifconfig_netmask\" in\n"
    "*[!0-9.]*) ifconfig_local= ;;\n"
    "esac\n";

// Returns a shell script that itself writes a second one. Device and DNS setup runs directly, the
// firewall rules are printed into /tmp/openvpnsrv_fw.sh and then run from there. Settings are read
// when the text is built, so a change takes effect only at the next start.
std::string openvpnserver_route_up(void) {
  bool tun = tun_mode();
  std::string dev = dev_name();
  conf_text s("openvpn");
  s.add("#!/bin/sh\n");
  // A tap device joins the LAN bridge and needs no address of its own. A tun device is routed, so
  // dnsmasq is told to listen on it instead.
  if (!tun) s.add("brctl addif br0 tap2\nifconfig tap2 0.0.0.0 up\n");
  if (nvram_match("wshaper_enable", "1")) s.add("startservice set_routes -f\nrestart firewall\nsleep 5\n");
  if (tun) s.add("nvram set dnsmasq_addifvpn=tun2\nservice dnsmasq restart\n");
  s.add(addr_check);
  fw_script_start(s, "/tmp/openvpnsrv_fw.sh");
  s.add(fw_line("#!/bin/sh"));
  bool tap = nvram_match("openvpn_tuntap", "tap");
  if (nvram_match("openvpn_blockmulticast", "1") && tap)
    for (const char *l : {"insmod ebtables", "insmod ebtable_filter", "insmod ebtable_nat", "insmod ebt_pkttype",
                          "ebtables -t nat -D POSTROUTING -o tap2 --pkttype-type multicast -j DROP",
                          "ebtables -t nat -I POSTROUTING -o tap2 --pkttype-type multicast -j DROP"})
      s.add(fw_line(l));
  const char *dhcp = "-p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP";
  if (nvram_match("openvpn_dhcpbl", "1") && tap && nvram_match("openvpn_proxy", "0")) {
    for (const char *l : {"insmod ebtables", "insmod ebt_ip", "insmod ebtable_filter", "insmod ebtable_nat"})
      s.add(fw_line(l));
    // Deletes before inserting, so running the script again does not stack up copies. The two
    // hooks stop DHCP in both directions, from the clients into the LAN and back.
    for (const char *op : {"-D", "-I"}) {
      s.add(fw_line(strprintf("ebtables -t nat %s PREROUTING -i tap2 %s", op, dhcp)));
      s.add(fw_line(strprintf("ebtables -t nat %s POSTROUTING -o tap2 %s", op, dhcp)));
    }
  }
  if (nvram_match("openvpn_fw", "1")) {
    // Matches new connections only: clients cannot open any, but replies to connections begun from
    // the router or the LAN still pass.
    s.add(fw_line("iptables -I INPUT -i " + dev + " -m state --state NEW -j DROP"));
    s.add(fw_line("iptables -I FORWARD -i " + dev + " -m state --state NEW -j DROP"));
  }
  if (nvram_match("openvpn_mit", "1")) {
    // Only the router's own tunnel address: the rest of the tunnel's subnet is routed, and the LAN's
    // replies to the VPN clients come in by the LAN.
    s.add("[ -n \"$ifconfig_local\" ] && {\n");
    for (const char *op : {"-D", "-I"})
      s.line("echo \"iptables -t raw {} PREROUTING ! -i {} -d $ifconfig_local/32 -j DROP\"",
             {as_is(op, "rule"), as_is(dev, "tunnel device")});
    s.add("}\n");
  }
  if (tun) {
    std::string net = ipv4_of("openvpn_net"), mask = mask_of("openvpn_tunmask");
    std::string v6 = nvram_match("ipv6_enable", "1") ? v6net_of("openvpn_v6netmask") : "";
    std::string src = net + "/" + mask;
    // The argument is a format with one %s for the tunnel's network, used for IPv4 and again for
    // IPv6. Each family is skipped when its network is not set or not valid.
    auto masq = [&](const char *where) {
      if (!net.empty() && !mask.empty()) {
        std::string match = strprintf(where, src.c_str());
        // Removes a copy left from an earlier run before the next line adds the rule; the error
        // when there is none is thrown away.
        s.add(fw_line("iptables -t nat -D POSTROUTING " + match + " -j MASQUERADE >/dev/null 2>&1"));
        s.add(fw_line("iptables -t nat -A POSTROUTING " + match + " -j MASQUERADE"));
      }
      if (!v6.empty()) {
        std::string match = strprintf(where, v6.c_str());
        s.add(fw_line("ip6tables -t nat -D POSTROUTING " + match + " -j MASQUERADE >/dev/null 2>&1"));
        s.add(fw_line("ip6tables -t nat -A POSTROUTING " + match + " -j MASQUERADE"));
      }
    };
    // fw_line keeps the command substitution literal, so the WAN interface is looked up when the
    // firewall script runs and not when this text is built.
    if (nvram_match("openvpn_allowcnwan", "1")) masq("-s %s -o \"$(get_wanface)\"");
    // Hides the clients behind the router's address on any bridge, so LAN hosts answer without
    // needing a route to the tunnel's network.
    if (nvram_match("openvpn_allowcnlan", "1")) masq("-o br+ -s %s");
  }
  fw_script_end(s, "/tmp/openvpnsrv_fw.sh");
  s.add("exit 0\n");
  return s.text();
}

// Takes back what openvpnserver_route_up set. iptables and ebtables delete by exact match, so a
// change to a rule there must be repeated here. Both scripts are written at the same start, so
// they agree even if a setting changes while the daemon runs.
std::string openvpnserver_route_down(void) {
  bool tun = tun_mode();
  bool tap = nvram_match("openvpn_tuntap", "tap");
  std::string dev = dev_name();
  conf_text s("openvpn");
  s.add("#!/bin/sh\n");
  if (nvram_match("openvpn_blockmulticast", "1") && tap)
    s.add("ebtables -t nat -D POSTROUTING -o tap2 --pkttype-type multicast -j DROP\n");
  const char *dhcp = "-p ipv4 --ip-proto udp --ip-sport 67:68 --ip-dport 67:68 -j DROP";
  if (nvram_match("openvpn_dhcpbl", "1") && tap && nvram_match("openvpn_proxy", "0")) {
    s.line("ebtables -t nat -D PREROUTING -i tap2 {}", {as_is(dhcp, "rule")});
    s.line("ebtables -t nat -D POSTROUTING -o tap2 {}", {as_is(dhcp, "rule")});
  }
  if (nvram_match("openvpn_fw", "1")) {
    for (const char *chain : {"INPUT", "FORWARD"})
      s.line("iptables -D {} -i {} -m state --state NEW -j DROP", {as_is(chain, "chain"), as_is(dev, "tunnel device")});
  }
  if (nvram_match("openvpn_mit", "1")) {
    // This script runs on its own with a fresh environment, so the address is checked again before
    // it goes into a command.
    s.add(addr_check);
    s.line("[ -n \"$ifconfig_local\" ] && iptables -t raw -D PREROUTING ! -i {} -d \"$ifconfig_local/32\" -j DROP",
           {as_is(dev, "tunnel device")});
  }
  std::string net = ipv4_of("openvpn_net"), mask = mask_of("openvpn_tunmask");
  std::string v6 = nvram_match("ipv6_enable", "1") ? v6net_of("openvpn_v6netmask") : "";
  std::string src = net + "/" + mask;
  // Uses the same two formats as the masquerade rules of the route-up script. Here the commands
  // run directly, so the WAN interface is looked up when the tunnel goes down.
  auto unmasq = [&](const char *where) {
    if (!net.empty() && !mask.empty())
      s.line("iptables -t nat -D POSTROUTING {} -j MASQUERADE", {as_is(strprintf(where, src.c_str()), "openvpn_net")});
    if (!v6.empty())
      s.line("ip6tables -t nat -D POSTROUTING {} -j MASQUERADE >/dev/null 2>&1",
             {as_is(strprintf(where, v6.c_str()), "openvpn_v6netmask")});
  };
  if (nvram_match("openvpn_allowcnwan", "1")) unmasq("-s %s -o \"$(get_wanface)\"");
  if (nvram_match("openvpn_allowcnlan", "1")) unmasq("-o br+ -s %s");
  if (tun) s.add("nvram unset dnsmasq_addifvpn\nservice dnsmasq restart\n");
  if (!tun) s.add("brctl delif br0 tap2\nifconfig tap2 down\n");
  s.add("exit 0\n");
  return s.text();
}

// Modules and directories come first, then the key files, the hooks, the configuration and the
// route scripts, and the daemon last, because its configuration names all of those paths. If a
// directory, hook, configuration or route script cannot be made, the daemon is not started.
void start_openvpnserver(void) {
  if (!nvram_match("openvpn_enable", "1")) return;
  insmod("tun");
  openvpn_load_modules();
  update_timezone();
  bool jffs = jffs_mounted();
  zo_loginfo("openvpn", "OpenVPN daemon (Server) starting/restarting...");
  // The parent has to exist before ccd is made in it. Mode 0700 keeps the private keys written
  // below away from other users.
  if (make_trusted_dir("/tmp/openvpn", 0700) < 0 || make_trusted_dir("/tmp/openvpn/ccd", 0700) < 0) return;
  write_key_file("/tmp/openvpn/dh.pem", "openvpn_dh", false);
  write_key_file("/tmp/openvpn/ca.crt", "openvpn_ca", false);
  write_key_file("/tmp/openvpn/cert.pem", "openvpn_crt", false);
  write_key_file("/tmp/openvpn/ca.crl", "openvpn_crl", false);
  write_key_file("/tmp/openvpn/key.pem", "openvpn_key", false);
  write_key_file("/tmp/openvpn/ta.key", "openvpn_tlsauth", false);
  write_key_file("/tmp/openvpn/cert.p12", "openvpn_pkcs12", true);
  write_key_file("/tmp/openvpn/static.key", "openvpn_static", false);
  // The clients' default options: the user's own text, written as given.
  if (jffs) {
    // On flash the directory may also hold the user's own per-client files, so DEFAULT is written
    // only when there is text for it. The copy in /tmp is written every time.
    mkdir_p("/jffs/etc/openvpn/ccd", 0700);
    if (!nvram_empty("openvpn_ccddef"))
      write_file("/jffs/etc/openvpn/ccd/DEFAULT", nvram_safe_get("openvpn_ccddef"), 0700);
  } else {
    write_file("/tmp/openvpn/ccd/DEFAULT", nvram_safe_get("openvpn_ccddef"), 0700);
  }
  // The user's own hooks: scripts by design, written as given.
  auto hook = [](const char *key) {
    // With the setting empty the script is just its first line and succeeds, which matters because
    // the daemon turns a client away when its connect script fails.
    conf_text t("openvpn");
    t.add("#!/bin/sh\n").add(nvram_safe_get(key)).add("\n");
    return t.text();
  };
  if (write_file("/tmp/openvpn/clcon.sh", hook("openvpn_clcon"), 0700) < 0) return;
  if (write_file("/tmp/openvpn/cldiscon.sh", hook("openvpn_cldiscon"), 0700) < 0) return;
  if (write_file("/tmp/openvpn/openvpn.conf", openvpnserver_conf(jffs), 0600) < 0) return;
  // A failure here is logged and the start goes on, unlike the other files. If the list is
  // missing, the loop in the check script has nothing to read and the script ends with 1, refusing
  // the login.
  if (userpass_on()) {
    if (write_file("/tmp/openvpn/openvpn-auth", openvpnserver_auth_file(), 0600) < 0)
      zo_loginfo("openvpn", "ERROR: Could not open %s to store usernames and passwords", "/tmp/openvpn/openvpn-auth");
    if (write_file("/tmp/openvpn/quickAuth.sh", quick_auth, 0700) < 0)
      zo_loginfo("openvpn", "ERROR: Could not open username/password authentication script %s ",
                 "/tmp/openvpn/quickAuth.sh");
  }
  if (write_file("/tmp/openvpn/route-up.sh", openvpnserver_route_up(), 0700) < 0) return;
  if (write_file("/tmp/openvpn/route-down.sh", openvpnserver_route_down(), 0700) < 0) return;
  // The daemon's process name is that of the link it runs from.
  make_symlink("/usr/sbin/openvpn", "/tmp/openvpnserver");
  launch_openvpn("/tmp/openvpnserver", "openvpn");
}

void stop_openvpnserver(void) {
  // The cleanup below depends on this result, so when it is false the files and bridge rules stay
  // as they are.
  if (!stop_process("openvpnserver", "OpenVPN daemon (Server)")) return;
  // The route-down script deletes these two rules as well, so they may be gone already and the
  // error is silenced.
  eval_va_silence("ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", "tap2", "-p", "ipv4", "--ip-proto", "udp",
                  "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
  eval_va_silence("ebtables", "-t", "nat", "-D", "PREROUTING", "-i", "tap2", "-p", "ipv4", "--ip-proto", "udp",
                  "--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
  // Takes the keys, the password list and the generated scripts off /tmp once the daemon has
  // stopped. The copy of DEFAULT on flash is left alone.
  for (const char *f : {"/tmp/openvpn/ccd/DEFAULT", "/tmp/openvpn/dh.pem", "/tmp/openvpn/ca.crt",
                        "/tmp/openvpn/cert.pem", "/tmp/openvpn/ca.crl", "/tmp/openvpn/key.pem", "/tmp/openvpn/ta.key",
                        "/tmp/openvpn/cert.p12", "/tmp/openvpn/static.key", "/tmp/openvpn/openvpn.conf",
                        "/tmp/openvpn/route-up.sh", "/tmp/openvpn/route-down.sh", "/tmp/openvpnsrv_fw.sh",
                        "/tmp/openvpn/openvpn-auth", "/tmp/openvpn/quickAuth.sh"})
    remove_file(f);
}

// Acts only when openvpn_onwan is 0, and the WAN pair below only when it is 1. With any other
// value, neither pair starts or stops the server.
void start_openvpnserversys(void) {
  if (nvram_match("openvpn_onwan", "0")) start_openvpnserver();
}
void stop_openvpnserversys(void) {
  if (nvram_match("openvpn_onwan", "0")) stop_openvpnserver();
}
void start_openvpnserverwan(void) {
  if (nvram_match("openvpn_onwan", "1")) start_openvpnserver();
}
void stop_openvpnserverwan(void) {
  if (nvram_match("openvpn_onwan", "1")) stop_openvpnserver();
}

// The ciphers and the data-channel offload both ends of a tunnel may need; a module this kernel
// lacks or has built in is no error.
void openvpn_load_modules(void) {
  for (const char *m : openvpn_modules) eval_va_silence("modprobe", m);
}

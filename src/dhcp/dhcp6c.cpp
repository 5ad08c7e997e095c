// dhcp6c: the DHCPv6 client that asks the ISP for a delegated prefix, and the state handler it runs
// with the results.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dhcp/internal.h"
#include "platform/conf_text.h"
#include "network/network.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "dhcp6c_state", .main = dhcp6c_state_main});
SERVICE_ROW({.name = "dhcp6c", .start = start_dhcp6c, .daemon = {.process = "dhcp6c", .label = "daemon"}});

namespace {

// Writes the client's configuration and identity file, starts the client on the WAN interface and
// later takes in what it obtained. start_dhcp6c clears the old results, writes the DUID and either
// the user's own configuration or the one from dhcp6c_conf, then launches dhcp6c. That generated
// configuration names /sbin/dhcp6c-state as its script, which ties the client to the state
// handler. dhcp6c_state_main stores the results in NVRAM, the state both sides share, and restarts
// the dependent daemons only when something changed.
constexpr const char *tag = "dhcp6c";
constexpr const char *conf_path = "/tmp/dhcp6c.conf";

// A raw option given as hex pairs ("0a0b..."), written as "0a:0b:..."; "" when it is not that.
std::string hex_pairs(const char *key) {
  const char *v = nvram_safe_get(key);
  size_t n = strlen(v);
  // An odd length would leave half a byte, and 512 digits limit the option to 256 bytes. "0a0b"
  // passes and becomes "0a:0b"; "0a0" is refused.
  if (n % 2 || n > 512 || strspn(v, "0123456789abcdefABCDEF") != n) {
    value_refused({tag, key}, v, "hex pairs");
    return "";
  }
  std::string out;
  for (size_t i = 0; i < n; i += 2) {
    if (i) out += ':';
    out.append(v + i, 2);
  }
  return out;
}

// Any text as its bytes: "%02X:%02X" of its length, then ":%02X" per byte.
std::string length_and_bytes(const char *v) {
  size_t n = strlen(v);
  // The length field has two bytes, so longer text is cut to the largest length it can state. "ab"
  // gives "00:02:61:62".
  if (n > 0xffff) n = 0xffff;
  std::string out = strprintf("%02X:%02X", unsigned(n >> 8 & 0xff), unsigned(n & 0xff));
  for (size_t i = 0; i < n; i++) out += strprintf(":%02X", unsigned(static_cast<unsigned char>(v[i])));
  return out;
}

void priority_rules(const std::string &wan) {
  const char *w = wan.c_str();
  // Maps kernel packet priorities to VLAN priorities on transmit: 0 goes out as 6 and 1 as 0. The
  // CLASSIFY rules below choose between them, class 0:1 being priority 1 and 0:0 being priority 0.
  eval_va("vconfig", "set_egress_map", w, "0", "6");
  eval_va("vconfig", "set_egress_map", w, "1", "0");
  insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle xt_DSCP "
         "xt_CLASSIFY");
  for (const char *prog : {"iptables", "ip6tables"}) {
    // Each rule is deleted before it is appended, so repeated starts keep one copy and the same
    // order. Order counts: the MARK rules must come before the CLASSIFY rule that matches their
    // mark.
    for (const char *op : {"-D", "-A"})
      eval_va(prog, "-t", "mangle", op, "PREROUTING", "-i", w, "-j", "MARK", "--set-mark", "0x100000");
    for (const char *op : {"-D", "-A"})
      eval_va(prog, "-t", "mangle", op, "POSTROUTING", "-o", w, "-j", "MARK", "--set-mark", "0x100000");
    for (const char *op : {"-D", "-A"})
      eval_va(prog, "-t", "mangle", op, "POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY",
              "--set-class", "0:1");
  }
  // CLASSIFY does not end the chain, so this later rule overrides class 0:1 for DHCPv6 requests to
  // port 547. They leave with priority 0 and thus VLAN priority 6.
  for (const char *op : {"-D", "-A"})
    eval_va("ip6tables", "-t", "mangle", op, "POSTROUTING", "-o", w, "-p", "udp", "--dport", "547", "-j",
            "CLASSIFY", "--set-class", "0:0");
}

}  // namespace

// The DUID-LL file the WIDE daemons read: a 16-bit length in the host's byte order, then type 3 and
// hardware type 1 in network byte order, then the MAC.
void write_duid(const char *path, const char *mac) {
  // Removing the old file first means that a MAC that does not parse leaves no file at all, rather
  // than an outdated identity.
  remove_file(path);
  std::optional<mac_addr> m = parse_mac_addr(mac ? mac : "");
  if (!m) return;
  unsigned char duid[12];
  // The length counts what follows it: 2 bytes of type, 2 of hardware type and 6 of MAC. With its
  // own 2 bytes the file has 12.
  uint16_t len = 10;
  memcpy(duid, &len, 2);
  duid[2] = 0;
  duid[3] = 3;
  duid[4] = 0;
  duid[5] = 1;
  memcpy(duid + 6, m->bytes.data(), 6);
  write_file(path, std::string_view(reinterpret_cast<const char *>(duid), sizeof(duid)), 0644);
}

std::string dhcp6c_conf(const std::string &wan_face) {
  if (!conf_ifname(wan_face)) {
    value_refused({tag, "WAN interface"}, wan_face, "an interface name");
    return "";
  }
  // Interface names are checked, the options' data written as hex pairs: the writer checks each once more.
  conf_text t(tag);
  t.line("interface {} {", {as_is(wan_face, "WAN interface", " ;{}")});
  t.add(" send ia-pd 0;\n send rapid-commit;\n request domain-name-servers;\n script \"/sbin/dhcp6c-state\";\n");
  if (wan_protocol_current().dhcp_auth) {
    t.add("send raw-option 6 00:0b:00:11:00:17:00:18;\n");
    if (!nvram_empty("dhcp6c_authentication")) {
      std::string h = hex_pairs("dhcp6c_authentication");
      if (!h.empty()) t.line("send raw-option 11 {};", {as_is(h, "dhcp6c_authentication", " ;{}")});
    }
    if (!nvram_empty("dhcp6c_clientid")) {
      std::string h = hex_pairs("dhcp6c_clientid");
      if (!h.empty()) t.line("send raw-option 1 {};", {as_is(h, "dhcp6c_clientid", " ;{}")});
    }
    if (!nvram_empty("dhcp6c_vendorclass"))
      t.line("send raw-option 16 00:00:04:0e:{};",
             {as_is(length_and_bytes(nvram_safe_get("dhcp6c_vendorclass")), "dhcp6c_vendorclass", " ;{}")});
    if (!nvram_empty("dhcp6c_userclass"))
      t.line("send raw-option 15 {};",
             {as_is(length_and_bytes(nvram_safe_get("dhcp6c_userclass")), "dhcp6c_userclass", " ;{}")});
  }
  int len = ipv6_prefix_len();
  if (len < 0) len = 64;
  int sla_len = len < 64 ? 64 - len : 0;
  t.add(strprintf("};\nid-assoc pd 0 {\nprefix ::/%d infinity;\n", len));
  std::string list = nvram_match("dhcp6c_custom", "0") ? "br0" : nvram_safe_get("dnsipv6_interfaces");
  if (list.size() > 127) list.resize(127);
  uint64_t ids = sla_len >= 63 ? UINT64_MAX : uint64_t(1) << sla_len, id = 0;
  for (std::string_view w : rc_words(list)) {
    if (w.size() > 31 || !conf_ifname(w)) {
      value_refused({tag, "dnsipv6_interfaces"}, w, "an interface name");
      continue;
    }
    if (id >= ids) {
      zo_loginfo(tag, "no sub-prefix left for %.*s", int(w.size()), w.data());
      break;
    }
    if (!t.line(" prefix-interface {} {", {as_is(w, "dnsipv6_interfaces", " ;{}")})) continue;
    t.add(strprintf("  sla-id %llu;\n  sla-len %d;\n };\n", static_cast<unsigned long long>(id), sla_len));
    id++;
  }
  t.add("};\nid-assoc na 0 { };\n");
  return t.text();
}

void start_dhcp6c(void) {
  if (!nvram_match("ipv6_enable", "1") || !nvram_match("ipv6_typ", "ipv6pd")) return;
  nvram_unset("ipv6_prefix");
  nvram_unset("ipv6_rtr_addr");
  nvram_unset("ipv6_get_dns");

  char mac[18];
  get_wan_hwaddr_swapped(mac);
  write_duid("/var/dhcp6c_duid", *mac ? mac : nvram_safe_get("et0macaddr_safe"));

  std::string wan = safe_get_wan_face();
  if (nvram_match("dhcp6c_custom", "1") && nvram_exists("dhcp6c_conf")) {
    write_file(conf_path, nvram_safe_get("dhcp6c_conf"), 0644);  // the user's own file, as given
  } else {
    std::string conf = dhcp6c_conf(wan);
    if (!conf.empty()) write_file(conf_path, conf, 0644);
  }
  if (!conf_ifname(wan)) {
    zo_loginfo(tag, "no WAN interface: the client does not start");
    return;
  }
  if (nvram_match("wan_priority", "1") && isvlan(wan.c_str())) priority_rules(wan);
  if (nvram_match("dhcp6c_norelease", "1"))
    log_eval_va("dhcp6c", "-n", "-c", conf_path, "-T", "LL", wan);
  else
    log_eval_va("dhcp6c", "-c", conf_path, "-T", "LL", wan);
}

int dhcp6c_state_main(int, char **) {
  std::string lan = nvram_safe_get("lan_ifname");
  std::string rtr = valid_ifname(lan) ? getifaddr(lan.c_str(), AF_INET6) : "";
  int changed = set_if_changed("ipv6_rtr_addr", rtr.empty() ? nullptr : rtr.c_str());
  const char *addr = nvram_safe_get("ipv6_rtr_addr");
  if (valid_ipv6(addr)) {
    int len = ipv6_prefix_len();
    std::string prefix = len > 0 ? ipv6_mask(addr, len) : "";
    if (!prefix.empty()) changed |= set_if_changed("ipv6_prefix", prefix.c_str());
  }
  static const char *const from_env[][2] = {{"ipv6_get_dns", "new_domain_name_servers"},
                                            {"ipv6_get_domain", "new_domain_name"},
                                            {"ipv6_get_sip_name", "new_sip_name"},
                                            {"ipv6_get_sip_servers", "new_sip_servers"}};
  for (const auto &kv : from_env) {
    // The client ends its lists with a blank: one blank between the words is what the key holds.
    const char *v = getenv(kv[1]);
    std::string words;
    if (v)
      for (std::string_view w : rc_words(v)) strspcattach(words, w);
    changed |= set_if_changed(kv[0], v ? words.c_str() : nullptr);
  }
  if (changed) {
    dns_to_resolv();
    stop_radvd();
    start_radvd();
    stop_service("dhcp6s");
    start_service("dhcp6s");
  }
  return 0;
}

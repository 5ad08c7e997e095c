// dhcp6s: the DHCPv6 server of the LAN.
#include <arpa/inet.h>

#include "dhcp/internal.h"
#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"

SERVICE_ROW({.name = "dhcp6s", .start = start_dhcp6s, .daemon = {.process = "dhcp6s", .label = "daemon"}});

namespace {
// Turns NVRAM settings into a dhcp6s configuration and starts the daemon on the LAN interface.
// start_dhcp6s writes the DUID file first, then stores either the user's own configuration or the
// text that dhcp6s_conf builds from the LAN address and its /64 prefix. An empty string from
// dhcp6s_conf means there is nothing to start.
constexpr const char *tag = "dhcp6s";
constexpr const char *conf_path = "/tmp/dhcp6s.conf";
}  // namespace

std::string dhcp6s_conf(const std::string &lan_v6, const std::string &prefix64) {
  const char *lan = nvram_safe_get("lan_ifname");
  if (!conf_ifname(lan)) {
    value_refused({tag, "lan_ifname"}, lan, "an interface name");
    return "";
  }
  conf_text t(tag);
  t.add("option refreshtime 900;\n");
  // The server takes IPv6 addresses only: an IPv4 server in the list stops it.
  std::string servers;
  if (nvram_match("dnsmasq_enable", "1")) {
    if (valid_ipv6(lan_v6.c_str())) servers = " " + lan_v6;
  } else {
    for (const std::string &ip : get_dns_list(1))
      if (ip.find(':') != std::string::npos && valid_ipv6(ip.c_str())) servers += " " + ip;
  }
  t.line("option domain-name-servers{};", {as_is(servers, "DNS servers", ";{}")});
  const char *domain = nvram_safe_get("ipv6_get_domain");
  if (*domain)
    if (std::optional<std::string> d = parse_domain(domain, {tag, "ipv6_get_domain"}))
      t.line("option domain-name \"{}\";", {as_is(*d, "ipv6_get_domain", "\";{}")});
  t.line("\ninterface {} {", {as_is(lan, "lan_ifname", " ;{}")});
  bool pool = nvram_match("dhcp6s_seq_ips", "1") && !prefix64.empty();
  if (nvram_match("dhcp6s_seq_ips", "1") && prefix64.empty()) zo_loginfo(tag, "no LAN prefix known: no address pool");
  if (pool) {
    t.add("\tallow rapid-commit;\n\taddress-pool pool1 30 86400;\n};\npool pool1 {\n");
    t.line(" \t range {}1000 to {}ffff;", {as_is(prefix64, "LAN prefix", " ;{}"), as_is(prefix64, "LAN prefix", " ;{}")});
    t.add("};\n");
  } else {
    t.add("\tallow rapid-commit;\n};\n");
  }
  // The user's own host declarations, as typed.
  const char *hosts = nvram_safe_get("dhcp6s_hosts");
  if (*hosts) {
    t.add("\n");
    t.add(hosts);  // free text by design: written as given
    t.add("\n");
  }
  return t.text();
}

void start_dhcp6s(void) {
  if (!nvram_match("ipv6_enable", "1") || !nvram_match("dhcp6s_enable", "1")) return;
  write_duid("/var/dhcp6s_duid", nvram_safe_get("lan_hwaddr"));
  const char *lan = nvram_safe_get("lan_ifname");
  if (nvram_match("dhcp6s_custom", "1") && nvram_exists("dhcp6s_conf")) {
    write_file(conf_path, nvram_safe_get("dhcp6s_conf"), 0644);  // the user's own file, as given
  } else {
    std::string v6 = valid_ifname(lan) ? getifaddr(lan, AF_INET6) : "";
    std::string conf = dhcp6s_conf(v6, lan_prefix64(v6, tag));
    if (conf.empty() || write_file(conf_path, conf, 0644) < 0) return;
  }
  if (!conf_ifname(lan)) return;
  log_eval_va("dhcp6s", "-c", conf_path, lan);
}

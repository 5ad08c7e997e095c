// The DNS servers the router knows and the resolver files built from them.
#include "platform/dns.h"

#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"

// Duplicates are found by comparing text, so two spellings of one IPv6 address both stay. With
// ipv6 0, an IPv6 address in wan_dns is logged and left out.
std::vector<std::string> get_dns_list(int ipv6) {
  std::vector<std::string> list;
  auto take = [&](const char *key, bool v6) {
    for (std::string_view w : rc_words(nvram_safe_get(key))) {
      std::string ip(w);
      bool ok = valid_ipv4(ip.c_str()) ? ip != "0.0.0.0" : (v6 && valid_ipv6(ip.c_str()));
      if (!ok) {
        value_refused({"net", key}, ip, "a DNS server address");
        continue;
      }
      bool dup = false;
      for (const std::string &e : list) dup = dup || e == ip;
      if (!dup) list.push_back(ip);
    }
  };
  // The order of these calls is the order of the list: an address in both settings keeps its place
  // among the static ones.
  take("wan_dns", ipv6 != 0);
  take("wan_get_dns", ipv6 != 0);
  if (ipv6) take("ipv6_get_dns", true);
  return list;
}

int dns_to_resolv(void) {
  conf_text conf("net");
  for (const char *key : {"wan_get_domain", "wan_domain", "lan_domain"}) {
    const char *d = nvram_safe_get(key);
    if (!*d) continue;
    // The search ends only once a line is written; a domain refused by either check lets the next
    // key try.
    if (parse_domain(d, {"net", key}) && conf.line("search {}", {as_is(d, key)})) break;
  }
  // Kept apart from conf because it fills resolv.dnsmasq whatever resolv.conf gets.
  conf_text upstream("net");
  for (const std::string &ip : get_dns_list(1)) upstream.line("nameserver {}", {as_is(ip, "DNS servers")});

  bool local = nvram_match("dnsmasq_enable", "1") && nvram_invmatch("dns_dnsmasq", "0");
  conf.add((local || upstream.text().empty()) ? std::string("nameserver 127.0.0.1\n") : upstream.text());
  int r = write_file("/tmp/resolv.conf", conf.text(), 0644);
  // Written even when the first file failed.
  if (write_file("/tmp/resolv.dnsmasq", upstream.text(), 0644) < 0) r = -1;
  return r;
}


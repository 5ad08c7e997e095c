// dnsmasq: the LAN's DNS forwarder and cache, DHCP server and static-lease table.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "dhcp/internal.h"
#include "network/network.h"
#include "platform/board.h"
#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/reload.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"

SERVICE_ROW({.name = "dns_clear_resolv", .start = start_dns_clear_resolv, .stop = service_empty});
SERVICE_ROW({.name = "restart_dns", .main = restart_dns_main});
SERVICE_ROW({.name = "dnsmasq", .start = start_dnsmasq, .stop = stop_dnsmasq, .restart = restart_dnsmasq});
void stop_dnsmasq(void);

namespace {

// Builds dnsmasq's configuration from NVRAM and controls the daemon. dnsmasq_conf runs the section
// writers in a fixed order, each appending whole lines to one string, and takes what it needs from
// the running system through dnsmasq_facts. Values are checked before they are written, and a
// refused one drops its item or line or falls back to a default; the user's own options go last,
// unchecked. start_dnsmasq gathers the facts, writes the file, adds accepted static leases to the
// hosts file, writes the upstream list and then launches the daemon.
constexpr const char *tag = "dnsmasq";
constexpr const char *conf_path = "/tmp/dnsmasq.conf";

// The canary domain browsers ask before they turn on their own encrypted resolver, and the two
// ingress names of a commercial private relay.
constexpr const char *doh_names[] = {"use-application-dns.net", "mask.icloud.com", "mask-h2.icloud.com"};

bool is(const char *key, const char *v) { return nvram_match(key, v); }

std::optional<std::string> ifname_at(std::string_view v, const value_at &at) {
  if (conf_ifname(v)) return std::string(v);
  value_refused(at, v, "an interface name");
  return std::nullopt;
}

// An unset or empty key gives no value silently; a bad name gives no value and is logged.
std::optional<std::string> ifname_key(const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v) return std::nullopt;
  return ifname_at(v, {tag, key});
}

std::optional<ipv4_addr> ipv4_key(const std::string &key) {
  const char *v = nvram_safe_get(key.c_str());
  if (!*v) return std::nullopt;
  return parse_ipv4(v, {tag, key.c_str()});
}

bool ipv6_text(std::string_view v) {
  if (v.empty() || v.size() >= INET6_ADDRSTRLEN) return false;
  // inet_pton needs a terminated string, which a view does not promise, hence the copy. The size
  // test above leaves room for the terminator.
  std::string s(v);
  struct in6_addr a;
  return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// A comma-separated list line: exactly one comma between items.
struct item_line {
  std::string text;
  bool first = true;
  void add(std::string_view item) {
    if (!first) text += ',';
    text.append(item);
    first = false;
  }
};

// The taking-part entries (both addresses set) in index order.
struct served_entry {
  mdhcpd_entry e;
  ipv4_addr ip;
  ipv4_mask mask;
};

std::vector<served_entry> mdhcpd_entries() {
  std::vector<served_entry> out;
  for (mdhcpd_entry &e : mdhcpd_list(tag)) {
    // Parsed values start at 1, so a zero means the field was absent or refused. Such an On entry
    // is dropped here and so gets neither a listen item nor a range. Off and fwd entries pass, and
    // the callers sort them out by state.
    if (e.state == "On" && (!e.start || !e.count)) continue;
    std::string ipkey = e.ifname + "_ipaddr", maskkey = e.ifname + "_netmask";
    const char *ip = nvram_safe_get(ipkey.c_str()), *mask = nvram_safe_get(maskkey.c_str());
    if (!*ip || !*mask) continue;
    std::optional<ipv4_addr> a = parse_ipv4(ip, {tag, ipkey.c_str()});
    std::optional<ipv4_mask> m = parse_netmask(mask, {tag, maskkey.c_str()});
    if (a && m) out.push_back({std::move(e), *a, *m});
  }
  return out;
}

// first .. first+count-1, kept inside the hosts of net/mask; false when first is not one of them.
bool subnet_range(uint32_t first, long count, uint32_t net_addr, ipv4_mask mask, uint32_t &end) {
  // A /31 or /32 has no host between its network and broadcast addresses.
  if (mask.prefix > 30 || count < 1) return false;
  uint32_t net = net_addr & mask.host(), bcast = net | ~mask.host();
  if (first <= net || first >= bcast) return false;
  uint64_t last = uint64_t(first) + uint64_t(count) - 1;
  end = last >= bcast ? bcast - 1 : uint32_t(last);
  return true;
}

// The LAN's dhcp-range. The range follows the LAN: a first address outside the subnet (the LAN
// address was changed, the start was not) keeps its host part on the LAN's subnet, and a range
// past the subnet's end stops there, each said in the log.
void lan_range(conf_text &t, const std::string &lan_if, ipv4_addr lan_ip, ipv4_mask mask, long count,
               long lease) {
  std::optional<ipv4_addr> first = ipv4_key("dhcp_start");
  if (!first) first = parse_ipv4("192.168.1.100");
  uint32_t net = lan_ip.host & mask.host();
  if ((first->host & mask.host()) != net) {
    ipv4_addr moved{net | (first->host & ~mask.host())};
    zo_loginfo(tag, "dhcp_start %s is outside the LAN subnet: the range starts at %s", first->text().c_str(),
               moved.text().c_str());
    first = moved;
  }
  uint32_t end;
  if (!subnet_range(first->host, count, lan_ip.host, mask, end)) {
    zo_loginfo(tag, "dhcp_start %s is not a host of the LAN subnet: no LAN range", first->text().c_str());
    return;
  }
  long given = long(end - first->host) + 1;
  if (given < count)
    zo_loginfo(tag, "dhcp_num %ld from %s passes the end of the LAN subnet: %ld addresses, up to %s", count,
               first->text().c_str(), given, ipv4_addr{end}.text().c_str());
  t.line("dhcp-range={},{},{},{},{}", {as_is(lan_if, "lan_ifname"), as_is(first->text(), "dhcp_start"),
                                       as_is(ipv4_addr{end}.text(), "dhcp_num"), as_is(mask.text(), "lan_netmask"),
                                       as_is(strprintf("%ldm", lease), "dhcp_lease")});
}

void listen_line(conf_text &t, const dnsmasq_facts &f, bool on_lan, const std::vector<served_entry> &md) {
  const std::string lan_if = ifname_key("lan_ifname").value_or("");
  bool v6 = is("ipv6_enable", "1");
  item_line items;
  const char *head = "interface={}";
  bool by_address = false;
  // Interfaces other than the WAN and the LAN that carry an address of their own.
  auto walk = [&](bool address) {
    for (const std::string &name : f.ifaces) {
      if (name == f.wan_face || name == lan_if || !conf_ifname(name)) continue;
      std::string key = name + "_ipaddr";
      const char *ip = nvram_safe_get(key.c_str());
      if (!*ip || !strcmp(ip, "0.0.0.0")) continue;
      if (!address) {
        items.add(name);
      } else if (std::optional<ipv4_addr> a = parse_ipv4(ip, {tag, key.c_str()})) {
        items.add(a->text());
      }
    }
  };
  // The user's extra items: words separated by commas or blanks, each of its kind.
  auto extra = [&](const char *key, bool address) {
    const char *v = nvram_safe_get(key);
    if (!conf_text(nullptr).carries({as_is(v, key)})) {
      value_refused({tag, key}, v, address ? "a list of IP addresses" : "a list of interface names");
      return;
    }
    for (std::string_view w : rc_words(v, ", \t")) {
      if (address ? (parse_ipv4(w) || ipv6_text(w)) : conf_ifname(w))
        items.add(w);
      else
        value_refused({tag, key}, w, address ? "an IP address" : "an interface name");
    }
  };

  if (is("chilli_enable", "1") || is("hotss_enable", "1")) {
    std::optional<std::string> portal =
        ifname_key(is("hotss_enable", "1") ? "hotss_interface" : "chilli_interface");
    if (portal) items.add(*portal);
    if (on_lan && !lan_if.empty() && lan_if != portal.value_or("")) items.add(lan_if);
  } else if (is("pptpd_enable", "1")) {
    head = "listen-address={}";
    by_address = true;
    items.add("127.0.0.1");
    if (on_lan) {
      if (std::optional<ipv4_addr> a = ipv4_key("lan_ipaddr")) items.add(a->text());
      if (v6 && !lan_if.empty()) {
        std::string a6 = f.ipv6_of ? f.ipv6_of(lan_if) : "";
        if (ipv6_text(a6)) items.add(a6);
      }
    }
    walk(true);
    extra("dnsmasq_addlisten", true);
  } else {
    if (on_lan && !lan_if.empty()) items.add(lan_if);
    walk(false);
    extra("dnsmasq_addif", false);
    extra("dnsmasq_addifvpn", false);
  }
  for (const served_entry &s : md) {
    if (s.e.state == "Off") continue;
    if (!by_address) {
      items.add(s.e.ifname);
      continue;
    }
    items.add(s.ip.text());
    std::string a6 = v6 && f.ipv6_of ? f.ipv6_of(s.e.ifname) : "";
    if (ipv6_text(a6)) items.add(a6);
  }
  t.line(head, {as_is(items.text, by_address ? "listen addresses" : "listen interfaces")});
}

void ipv6_block(conf_text &t) {
  if (!is("ipv6_enable", "1") || !is("dnsipv6_enable", "1")) return;
  const char *mode = nvram_geti("dnsipv6_rastate") ? "slaac" : "ra-stateless";
  std::string lease = "infinite";
  if (!is("dnsipv6_leasetime", "0")) {
    std::optional<long> m = setting_int(tag, "dnsipv6_leasetime", 1, 10000000);
    lease = m ? strprintf("%ldm", *m) : "";
  }
  // The range bounds are host parts: hex groups that complete "::".
  auto host_part = [](const char *key) -> std::string {
    const char *v = nvram_safe_get(key);
    bool ok = *v && strspn(v, "0123456789abcdefABCDEF:") == strlen(v) && ipv6_text(strprintf("::%s", v));
    if (ok) return v;
    value_refused({tag, key}, v, "an IPv6 host part");
    return "";
  };
  std::string first = host_part("dnsipv6_range_start"), last = host_part("dnsipv6_range_end");
  long ralife = setting_int(tag, "dnsipv6_ralifetime", 0, 9000, 1800);
  for (std::string_view w : rc_words(nvram_safe_get("dnsipv6_interfaces"))) {
    if (w.size() > 31 || !conf_ifname(w)) {
      value_refused({tag, "dnsipv6_interfaces"}, w, "an interface name");
      continue;
    }
    std::string ifn(w);
    if (!first.empty() && !last.empty() && !lease.empty())
      t.line("dhcp-range=::{},::{},constructor:{},ra-names,{},{}",
             {as_is(first, "dnsipv6_range_start"), as_is(last, "dnsipv6_range_end"), as_is(ifn, "dnsipv6_interfaces"),
              as_is(mode, "dnsipv6_rastate"), as_is(lease, "dnsipv6_leasetime")});
    t.line("ra-param={},10,{}", {as_is(ifn, "dnsipv6_interfaces"), as_is(std::to_string(ralife), "dnsipv6_ralifetime")});
  }
  t.add("enable-ra\nquiet-dhcp6\nquiet-ra\n");
}

void domain_line(conf_text &t) {
  const char *key = nullptr;
  if (is("dhcp_domain", "wan")) {
    if (!nvram_empty("wan_domain"))
      key = "wan_domain";
    else if (!nvram_empty("wan_get_domain"))
      key = "wan_get_domain";
  } else if (!nvram_empty("lan_domain")) {
    key = "lan_domain";
  }
  if (!key) return;
  if (std::optional<std::string> d = parse_domain(nvram_safe_get(key), {tag, key}))
    t.line("domain={}", {as_is(*d, key)});
}

void dns_servers(conf_text &t) {
  std::vector<std::string> list = get_dns_list(1);
  if (!list.empty()) {
    std::string v4, v6;
    for (const std::string &ip : list) {
      bool six = ip.find(':') != std::string::npos;
      std::string item = six ? strprintf(",[%s]", ip.c_str()) : strprintf(",%s", ip.c_str());
      std::string &dst = six ? v6 : v4;
      if (dst.size() + item.size() <= 255) dst += item;
    }
    if (is("ipv6_enable", "1") && is("dnsipv6_enable", "1"))
      t.line("dhcp-option=option6:dns-server{}", {as_is(v6, "DNS servers")});
    t.line("dhcp-option=option:dns-server{}", {as_is(v4, "DNS servers")});
  }
}

struct static_lease {
  mac_addr mac;
  std::string name;
  ipv4_addr ip;
  int minutes = 0;  // 0: infinite
};
// The table order is the field order inside an entry, mac=name=address=minutes. A refused optional
// lease does not reject the entry: minutes keeps its 0 and the lease becomes infinite.
constexpr list_field<static_lease> static_lease_fields[] = {
    {"MAC", value_kind::mac, &static_lease::mac, field_required},
    {"host name", value_kind::domain, &static_lease::name, field_required},
    {"address", value_kind::ipv4, &static_lease::ip, field_required},
    {"lease", value_kind::integer, &static_lease::minutes, field_optional, 1, 10000000},
};

void static_leases(conf_text &t, std::vector<dnsmasq_static_lease> *leases) {
  long count = setting_int(tag, "static_leasenum", 0, 10000, 0);
  if (count <= 0) return;
  // Exactly static_leasenum words count, whatever they hold.
  std::vector<std::string_view> words = split_entries(nvram_safe_get("static_leases"));
  for (size_t i = 0; i < words.size() && i < size_t(count); i++) {
    static_lease l;
    if (parse_entry(tag, "static_leases", int(i + 1), words[i], std::span<const list_field<static_lease>>(static_lease_fields),
                    l, {.seps = "="}) != entry_read::ok)
      continue;
    std::string ip = l.ip.text();
    if (!t.line("dhcp-host={},{},{},{}", {in_entry(as_is(l.mac.text(), "static_leases"), int(i + 1)),
                                          in_entry(as_is(l.name, "static_leases"), int(i + 1)),
                                          in_entry(as_is(ip, "static_leases"), int(i + 1)),
                                          as_is(l.minutes ? strprintf("%dm", l.minutes) : "infinite", "static_leases")}))
      continue;
    if (leases) leases->push_back({l.name, ip});
  }
}

void dhcp_section(conf_text &t, const dnsmasq_facts &f, bool serves_lan, const std::vector<served_entry> &md,
                  std::vector<dnsmasq_static_lease> *leases, bool &port_written) {
  if (!serves_lan && !(nvram_exists("mdhcpd_count") && setting_int(tag, "mdhcpd_count", 0, 256, 0) > 0)) return;
  if (is("dhcpd_usenvram", "1"))
    t.add("leasefile-ro\ndhcp-script=/etc/lease_update.sh\n");
  else
    t.add(f.lease_on_jffs ? "dhcp-leasefile=/jffs/dnsmasq.leases\n" : "dhcp-leasefile=/tmp/dnsmasq.leases\n");

  // A bad count or lease time takes the factory value: the LAN keeps its leases.
  long dhcp_num = setting_int(tag, "dhcp_num", 0, 65534, 50);
  long lease_max = serves_lan ? dhcp_num + setting_int(tag, "static_leasenum", 0, 10000, 0) : 0;
  for (const served_entry &s : md)
    if (s.e.state == "On") lease_max += s.e.count;
  t.add(strprintf("dhcp-lease-max=%ld\n", lease_max));

  std::optional<std::string> lan_if = ifname_key("lan_ifname");
  std::optional<ipv4_addr> lan_ip = ipv4_key("lan_ipaddr");
  if (serves_lan && lan_if && lan_ip)
    t.line("dhcp-option={},3,{}", {as_is(*lan_if, "lan_ifname"), as_is(lan_ip->text(), "lan_ipaddr")});
  for (const served_entry &s : md)
    if (s.e.state == "On") t.line("dhcp-option={},3,{}", {as_is(s.e.ifname, "mdhcpd"), as_is(s.ip.text(), "mdhcpd")});

  const char *wins = nvram_safe_get("wan_wins");
  if (*wins && strcmp(wins, "0.0.0.0"))
    if (std::optional<ipv4_addr> a = parse_ipv4(wins, {tag, "wan_wins"}))
      t.line("dhcp-option=44,{}", {as_is(a->text(), "wan_wins")});

  if (is("dns_dnsmasq", "0")) {
    t.add("port=0\n");
    port_written = true;
    dns_servers(t);
  }
  if (is("auth_dnsmasq", "1")) t.add("dhcp-authoritative\n");

  if (serves_lan && dhcp_num > 0 && lan_if && lan_ip) {
    const char *maskv = nvram_safe_get("lan_netmask");
    std::optional<ipv4_mask> mask = parse_netmask(maskv, {tag, "lan_netmask"});
    long lease = setting_int(tag, "dhcp_lease", 1, 10000000, 1440);
    if (mask) lan_range(t, *lan_if, *lan_ip, *mask, dhcp_num, lease);
  }
  for (const served_entry &s : md) {
    if (s.e.state != "On") continue;
    uint32_t first = ((s.ip.host & s.mask.host()) & 0xffffff00u) | uint32_t(s.e.start), end;
    if (subnet_range(first, s.e.count, s.ip.host, s.mask, end))
      t.line("dhcp-range={},{},{},{},{}", {as_is(s.e.ifname, "mdhcpd"), as_is(ipv4_addr{first}.text(), "mdhcpd"),
                                           as_is(ipv4_addr{end}.text(), "mdhcpd"), as_is(s.mask.text(), "mdhcpd"),
                                           as_is(strprintf("%dm", s.e.lease), "mdhcpd")});
    else
      zo_loginfo(tag, "mdhcpd: %s is not a host of the subnet of %s: no range", ipv4_addr{first}.text().c_str(),
                 s.e.ifname.c_str());
  }
  static_leases(t, leases);
}

void fixed_tail(conf_text &t, const dnsmasq_facts &f) {
  // A conf-file that is missing stops the daemon from starting at all.
  t.add(f.reserved_names ? "bogus-priv\nconf-file=/etc/rfc6761.conf\nclear-on-reload\n" : "bogus-priv\nclear-on-reload\n");
  if (is("dnssec_proxy", "1")) t.add("proxy-dnssec\n");
  if (is("dnsmasq_rc", "1")) t.add("dhcp-rapid-commit\n");
  if (is("dnsmasq_no_dns_rebind", "1")) t.add("stop-dns-rebind\n");
  if (is("dnsmasq_add_mac", "1")) t.add("add-mac\n");
  t.add("dhcp-option=252,\"\\n\"\n");
  const char *opts = nvram_safe_get("dnsmasq_options");
  if (!strstr(opts, "cache-size="))
    t.add(strprintf("cache-size=%ld\n", setting_int(tag, "dnsmasq_cachesize", 0, 1000000, 1500)));
  if (!strstr(opts, "dns-forward-max="))
    t.add(strprintf("dns-forward-max=%ld\n", setting_int(tag, "dnsmasq_forward_max", 1, 1000000, 150)));
  auto blocked = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i++) t.line("server=/{}/", {as_is(telemetry_hosts[i], "telemetry host")});
  };
  if (is("dnsmasq_ms_telemetry", "1")) blocked(telemetry_ubnt_count, telemetry_hosts_count);
  if (is("dnsmasq_ubnt_telemetry", "1")) blocked(0, telemetry_ubnt_count);
  if (is("dns_redirectdot", "1")) {
    t.add("address=/");
    for (const char *n : doh_names) t.add(std::string(n) + "/");
    t.add("\n");
  }
  // The user's own options: free text by design, written as typed.
  t.add(nvram_safe_get("dnsmasq_options"));
}

}  // namespace

// Decides whether a name may stand in a configuration line or on a command line. Linux names have
// at most 15 characters. A leading dash would read as an option, and characters such as commas,
// quotes, blanks and line breaks would end the item.
bool conf_ifname(std::string_view v) {
  if (v.empty() || v.size() > 15 || v == "." || v == ".." || v[0] == '-') return false;
  for (char c : v)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("._@+*-", c)))
      return false;
  return true;
}

// Copies one raw field of one entry, both counted from 0, into the caller's buffer. It does no
// checks on the value and ignores mdhcpd_count, unlike mdhcpd_list. Given a usable buffer the
// result is terminated, and it is empty for a missing entry or field.
char *mdhcpd_field(int field, int index, char *buf, size_t size) {
  if (!buf || !size) return buf;
  buf[0] = '\0';
  std::vector<std::string_view> words = split_entries(nvram_safe_get("mdhcpd"));
  if (index < 0 || size_t(index) >= words.size() || field < 0) return buf;
  std::vector<std::string_view> fields = split_fields(words[index], "><:,");
  std::string_view v = size_t(field) < fields.size() ? fields[field] : std::string_view();
  if (v.empty() && field == 4) v = "3660";
  // A value that does not fit with its terminator is left out whole, since a shortened name or
  // number would look valid.
  if (v.size() < size) {
    memcpy(buf, v.data(), v.size());
    buf[v.size()] = '\0';
  }
  return buf;
}

namespace {
constexpr list_field<mdhcpd_entry> mdhcpd_fields[] = {
    {"interface", value_kind::ifname, &mdhcpd_entry::ifname, field_required},
    {"state", value_kind::text, &mdhcpd_entry::state, field_required},
    {"start", value_kind::integer, &mdhcpd_entry::start, field_optional, 1, 254},
    {"count", value_kind::integer, &mdhcpd_entry::count, field_optional, 1, 65534},
    {"lease", value_kind::integer, &mdhcpd_entry::lease, field_optional, 1, 10000000},
};
}  // namespace

std::vector<mdhcpd_entry> mdhcpd_list(const char *service) {
  std::vector<mdhcpd_entry> out;
  if (!nvram_exists("mdhcpd_count")) return out;
  long count = setting_int(service, "mdhcpd_count", 0, 256, 0);
  std::vector<std::string_view> words = split_entries(nvram_safe_get("mdhcpd"));
  for (size_t i = 0; i < words.size() && i < size_t(count); i++) {
    mdhcpd_entry e;
    if (parse_entry(service, "mdhcpd", int(i + 1), words[i], std::span<const list_field<mdhcpd_entry>>(mdhcpd_fields),
                    e) != entry_read::ok)
      continue;
    value_at at{service, "mdhcpd", int(i + 1), "interface"};
    if (!conf_ifname(e.ifname)) {
      value_refused(at, e.ifname, "an interface name");
      continue;
    }
    if (e.state != "On" && e.state != "Off" && e.state != "fwd") {
      at.field = "state";
      value_refused(at, e.state, "On, Off or fwd");
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string dnsmasq_conf(const dnsmasq_facts &f, std::vector<dnsmasq_static_lease> *leases) {
  bool on_lan = is("dhcpfwd_enable", "0") || is("dns_crypt", "1");
  bool serves_lan = !f.wet && is("lan_proto", "dhcp") && is("dhcpfwd_enable", "0");
  std::vector<served_entry> md = mdhcpd_entries();
  conf_text t(tag);
  listen_line(t, f, on_lan, md);
  t.add("resolv-file=/tmp/resolv.dnsmasq\n");
  if (is("dnsmasq_strict", "1")) t.add("strict-order\n");
  ipv6_block(t);
  domain_line(t);
  bool port_written = false;
  dhcp_section(t, f, serves_lan, md, leases, port_written);
  // DNS off holds whether or not dnsmasq serves DHCP anywhere.
  if (is("dns_dnsmasq", "0") && !port_written) t.add("port=0\n");
  fixed_tail(t, f);
  return t.text();
}

void start_dnsmasq(void) {
  if (is("lan_proto", "dhcp") && is("dnsmasq_enable", "0")) {
    nvram_seti("dnsmasq_enable", 1);
    nvram_async_commit();
  }
  if (!is("dnsmasq_enable", "1")) {
    stop_dnsmasq();
    return;
  }
  bool leases_changed = nvram_state_change("static_leases");
  update_timezone();

  dnsmasq_facts f;
  f.ifaces = kernel_ifaces();
  f.wan_face = safe_get_wan_face();
  f.ipv6_of = [](const std::string &ifname) { return getifaddr(ifname.c_str(), AF_INET6); };
  f.wet = getWET() != nullptr;
  f.reserved_names = f_exists("/etc/rfc6761.conf");
  f.lease_on_jffs = jffs_mounted() && is("dhcpd_usejffs", "1") &&
                    append_file("/jffs/dnsmasq.leases", "", 0644) == 0;

  std::vector<dnsmasq_static_lease> leases;
  std::string conf = dnsmasq_conf(f, &leases), running_conf;
  bool same_conf = !leases_changed && read_trusted_file(conf_path, running_conf) && running_conf == conf;
  if (!same_conf && write_file(conf_path, conf, 0644) < 0) {
    say_error(conf_path);
    return;
  }
  for (size_t i = 0; i < leases.size(); i++) {
    if (leases_changed) {
      std::string key = "dnsmasq_lease_" + leases[i].ip;
      if (nvram_exists(key.c_str())) nvram_unset(key.c_str());
    }
    if (i == 0) write_hosts_file();
    add_hosts_entry(leases[i].name.c_str(), leases[i].ip.c_str(), 1);
  }
  // A running daemon whose configuration is unchanged (the usual case at WAN up) keeps running: it
  // rereads the upstream list by itself and the hosts at a SIGHUP, and a restart would cut short the
  // DHCP exchange of a client that is asking just then.
  if (same_conf) {
    dns_to_resolv();
    if (reload_daemon("dnsmasq", "/var/run/dnsmasq.pid") == 0) return;
  }
  // dnsmasq rereads only its host and upstream files: a running one would keep its old
  // configuration, and a second one could not bind, so it is replaced.
  stop_dnsmasq();
  // The upstream list goes before the daemon starts: a restart has just removed it.
  dns_to_resolv();
  set_mode("/etc/lease_update.sh", 0700);
  log_eval_va("dnsmasq", "-u", "root", "-g", "root", "-C", conf_path);
}

void stop_dnsmasq(void) {
  if (stop_process("dnsmasq", "daemon")) remove_file("/tmp/resolv.dnsmasq");
}

// The stop must come first: it may remove /tmp/resolv.dnsmasq, which the start then writes again.
void restart_dnsmasq(void) {
  stop_dnsmasq();
  start_dnsmasq();
}

int restart_dns_main(int, char **) {
  restart_service("dnsmasq");
  return 0;
}

void start_dns_clear_resolv(void) {
  stop_process("dnsmasq", "daemon");
  if (write_file("/tmp/resolv.conf", " ", 0644) < 0) say_error("/tmp/resolv.conf");
}

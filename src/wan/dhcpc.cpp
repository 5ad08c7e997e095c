// The DHCP client's events. udhcpc runs /tmp/dhcpc (a link to rc) with the event as argument and the
// lease in its environment. The lease comes from whoever answered on the WAN: every value is checked
// for its kind before it reaches NVRAM, the kernel, a file or a command, and a value that fails is
// dropped with a log line while the rest of the lease applies.
#include <arpa/inet.h>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "dhcpc", .stop = stop_dhcpc, .main = dhcpc_main});
SERVICE_ROW({.name = "dhcpc_tv", .main = dhcpc_tv_main});

namespace {

// Where the classless routes a lease installed are recorded (one "net/len gw" per line), so the
// next lease's routes replace them. The board's own route script, where one is installed, is run
// with the route file it knows (/tmp/udhcpstaticroutes, /tmp/tvrouting).
const char routes_file[] = "/tmp/udhcpc.routes";
const char tv_routes_file[] = "/tmp/udhcpc_tv.routes";
const char route_script[] = "/etc/cidrroute.sh";

struct lease {
  std::string interface, ip, subnet, router, dns, domain, lease;
  bool has_ip = false, has_subnet = false, has_router = false, has_dns = false, has_domain = false,
       has_lease = false;
  std::vector<lease_route> routes;
  // As offered, before the checks against the router's own networks (vet_lease).
  std::vector<std::string> routers, dns_servers;
};

// The variable without one trailing new line; null when unset.
const char *lease_var(const char *name, std::string &out) {
  const char *v = getenv(name);
  if (!v) return nullptr;
  out = v;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out.c_str();
}

value_at from(const char *var) { return value_at{"udhcpc", var}; }

// A host address: 0.0.0.0 is no server's nor gateway's address.
std::optional<std::string> lease_address(std::string_view text, const char *var) {
  std::optional<ipv4_addr> a = parse_ipv4(text, from(var));
  if (!a) return std::nullopt;
  if (a->host == 0) {
    value_refused(from(var), text, "a host address");
    return std::nullopt;
  }
  return a->text();
}

lease read_lease(void) {
  lease l;
  std::string v;
  if (lease_var("interface", v)) {
    std::optional<std::string> name = parse_ifname(v, from("interface"));
    if (name && ifexists(name->c_str()))
      l.interface = *name;
    else if (name)
      value_refused(from("interface"), v, "an existing interface");
  }
  if (lease_var("ip", v)) {
    if (auto a = lease_address(v, "ip")) {
      l.ip = *a;
      l.has_ip = true;
    }
  }
  if (lease_var("subnet", v)) {
    if (auto m = parse_netmask(v, from("subnet"))) {
      l.subnet = m->text();
      l.has_subnet = true;
    }
  }
  if (lease_var("router", v)) {
    // Several routers may be offered: vet_lease takes the first usable one.
    for (std::string_view w : split_entries(v))
      if (auto a = lease_address(w, "router")) l.routers.push_back(*a);
  }
  if (lease_var("dns", v)) {
    l.has_dns = true;
    for (std::string_view w : split_entries(v))
      if (auto a = lease_address(w, "dns")) l.dns_servers.push_back(*a);
  }
  if (lease_var("domain", v)) {
    if (auto d = parse_domain(v, from("domain"))) {
      l.domain = *d;
      l.has_domain = true;
    }
  }
  if (lease_var("lease", v)) {
    // Seconds as the protocol carries them, 32 bits unsigned (0xffffffff: infinite); read apart
    // from parse_int, whose range is a long (32 bits on the board).
    size_t n = v.size();
    if (n >= 1 && n <= 10 && strspn(v.c_str(), "0123456789") == n &&
        strtoull(v.c_str(), nullptr, 10) <= 0xffffffffULL) {
      l.lease = std::to_string(strtoull(v.c_str(), nullptr, 10));
      l.has_lease = true;
    } else {
      value_refused(from("lease"), v, "a lease time");
    }
  }
  // Classless routes (RFC 3442); the Microsoft form only when the standard one is absent.
  if (lease_var("staticroutes", v) && !v.empty())
    l.routes = parse_lease_routes(v.c_str(), "staticroutes");
  else if (lease_var("msstaticroutes", v))
    l.routes = parse_lease_routes(v.c_str(), "msstaticroutes");
  return l;
}

uint32_t host_of(const std::string &text) {
  std::optional<ipv4_addr> a = parse_ipv4(text);
  return a ? a->host : 0;
}

// The server's gateway, name servers and routes as the router can use them: none of them may
// point at the router itself, loopback, a broadcast or multicast address, and no route may take
// over one of the router's own networks (the LAN above all) or a special range. Each one refused is
// logged; the first usable router is the gateway, and a classless default route (RFC 3442) takes
// precedence over the router option.
void vet_lease(lease &l, const std::string &ifname) {
  std::vector<local_network> local = local_networks();
  std::vector<local_network> with_lease = local;
  if (l.has_ip) {
    std::optional<ipv4_mask> m = parse_netmask(l.subnet);
    with_lease.push_back({"", host_of(l.ip), l.has_subnet && m ? m->prefix : 32});
  }
  const char *skip = ifname.empty() ? nullptr : ifname.c_str();
  auto usable = [&](const std::string &a, const char *var) {
    const char *why = peer_address_unusable(host_of(a), with_lease, skip);
    if (why) zo_loginfo("udhcpc", "%s: %s is %s, refused", var, a.c_str(), why);
    return !why;
  };
  std::vector<lease_route> kept;
  std::string default_gw;
  int n = 0;
  for (const lease_route &r : l.routes) {
    n++;
    std::string detail;
    if (r.gw != "0.0.0.0" && !usable(r.gw, "staticroutes gateway")) continue;
    if (r.len == 0) {
      if (default_gw.empty()) default_gw = r.gw;
      continue;
    }
    if (const char *why = lease_route_unusable(host_of(r.net), r.len, local, skip, detail)) {
      zo_loginfo("udhcpc", "classless route %s/%d via %s %s %s, refused", r.net.c_str(), r.len, r.gw.c_str(),
                 why, detail.c_str());
      continue;
    }
    kept.push_back(r);
  }
  l.routes = kept;
  if (!default_gw.empty() && default_gw != "0.0.0.0") {
    l.router = default_gw;
    l.has_router = true;
  } else {
    for (const std::string &r : l.routers) {
      if (!usable(r, "router")) continue;
      l.router = r;
      l.has_router = true;
      break;
    }
  }
  for (const std::string &d : l.dns_servers)
    if (usable(d, "dns")) strspcattach(l.dns, d);
}

// Stores value in key; true when that changed it. A set the store refuses (full) marks failed.
bool set_changed(const char *key, const std::string &value, bool &failed) {
  if (nvram_match(key, value.c_str()) && nvram_exists(key)) return false;
  if (nvram_set(key, value.c_str()) != 0) failed = true;
  return true;
}

std::string mask_of(int len) { return ipv4_mask{len}.text(); }

std::string routes_text(const std::vector<lease_route> &routes) {
  // The lease's routes are parsed addresses: the writer checks each once more.
  conf_text t("dhcpc");
  for (const lease_route &r : routes)
    t.line("{}/{} {}", {as_is(r.net, "route"), as_is(std::to_string(r.len), "route"), as_is(r.gw, "route")});
  return t.text();
}

// Puts the lease's routes in place of the ones the previous lease installed. Runs once the interface
// has its address: the kernel refuses a gateway it cannot reach.
void apply_lease_routes(const char *file, const char *script_file, const std::string &ifname,
                        const std::vector<lease_route> &routes) {
  std::string old_text;
  std::vector<lease_route> old;
  if (read_trusted_file(file, old_text)) old = parse_lease_routes(old_text.c_str(), file);
  for (const lease_route &o : old) {
    bool kept = false;
    for (const lease_route &r : routes) kept = kept || r == o;
    if (!kept) route_del(nullptr, 0, o.net.c_str(), o.gw.c_str(), mask_of(o.len).c_str());
  }
  if (!ifname.empty())
    for (const lease_route &r : routes)
      route_add(ifname.c_str(), 0, r.net.c_str(), r.gw.c_str(), mask_of(r.len).c_str());
  if (routes.empty()) {
    if (!old.empty() || !old_text.empty()) remove_file(file);
  } else if (routes_text(routes) != old_text) {
    write_file(file, routes_text(routes), 0644);
  }
  if (is_owner_executable_file(route_script)) eval_va(route_script, script_file);
}

// A router outside the leased subnet (a /32 lease above all) is reached on the link itself: the
// host route to it comes first, or the kernel refuses the default route through it.
void onlink_gateway_route(const std::string &ifname, const std::string &gw, const std::string &ip,
                          const std::string &mask) {
  std::optional<ipv4_mask> m = parse_netmask(mask);
  int prefix = m ? m->prefix : 32;
  uint32_t bits = ipv4_mask{prefix}.host();
  if (ifname.empty() || (prefix < 32 && (host_of(gw) & bits) == (host_of(ip) & bits))) return;
  route_add(ifname.c_str(), 0, gw.c_str(), nullptr, "255.255.255.255");
}

void clear_lease_routes(const char *file) {
  std::string text;
  if (!read_trusted_file(file, text)) return;
  for (const lease_route &o : parse_lease_routes(text.c_str(), file))
    route_del(nullptr, 0, o.net.c_str(), o.gw.c_str(), mask_of(o.len).c_str());
  remove_file(file);
}

// The interface the lease is for: the client's own, else the one the main client runs on.
std::string lease_ifname(const lease &l, bool tunnel) {
  if (!l.interface.empty()) return l.interface;
  if (tunnel) {
    if (const char *sta = getSTA()) return sta;
    const char *wan = nvram_safe_get("wan_ifname");
    return valid_ifname(wan) ? wan : "";
  }
  return safe_get_wan_face();
}

int usage(const char *prog) {
  fprintf(stderr, "usage: %s deconfig|bound|renew|update|mbim\n", prog);
  return 22;
}

}  // namespace

std::vector<lease_route> parse_lease_routes(const char *text, const char *var) {
  std::vector<lease_route> out;
  std::vector<std::string_view> words = split_entries(text ? text : "");
  int n = 0;
  for (size_t i = 0; i < words.size(); i += 2) {
    n++;
    value_at dst_at{"udhcpc", var, n, "destination"}, gw_at{"udhcpc", var, n, "gateway"};
    if (i + 1 >= words.size()) {
      value_refused(gw_at, "", "an IPv4 address");
      break;
    }
    std::optional<ipv4_net> net = parse_network(words[i], dst_at);
    std::optional<ipv4_addr> gw = parse_ipv4(words[i + 1], gw_at);
    if (!net || !gw) continue;
    ipv4_addr base{net->addr.host & ipv4_mask{net->prefix}.host()};
    lease_route r{base.text(), net->prefix, gw->text()};
    bool dup = false;
    for (const lease_route &o : out) dup = dup || o == r;
    if (!dup) out.push_back(r);
  }
  return out;
}

void write_lease_expiry(long long lease) {
  // 64-bit: an infinite lease (0xffffffff seconds) must not wrap to a time in the past.
  std::string text = strprintf("%lld", (long long)system_uptime() + lease);
  if (write_file("/tmp/udhcpc.expires", text, 0644) != 0) say_error("/tmp/udhcpc.expires");
}

int dhcpc_bound(void) {
  nvram_unset("dhcpc_done");
  const wan_protocol &proto = wan_protocol_current();
  if (proto.pairing_daemon) stop_process(proto.pairing_daemon, "IPhone Pairing Daemon");
  lease l = read_lease();
  bool tunnel = wan_tunnel_leased(proto);
  std::string ifname = lease_ifname(l, tunnel);
  vet_lease(l, ifname);
  bool changed = false, refused = false;
  if (l.has_ip) {
    if (tunnel) {
      if (nvram_set("wan_ipaddr", l.ip.c_str()) != 0) refused = true;
    } else {
      changed |= set_changed("wan_ipaddr", l.ip, refused);
    }
  }
  if (l.has_subnet && !tunnel) changed |= set_changed("wan_netmask", l.subnet, refused);
  if (l.has_router) changed |= set_changed("wan_gateway", l.router, refused);
  bool dns_changed = false;
  if (l.has_dns) dns_changed = set_changed("wan_get_dns", l.dns, refused);
  if (l.has_domain) changed |= set_changed("wan_get_domain", l.domain, refused);
  if (l.has_lease) {
    if (nvram_set("wan_lease", l.lease.c_str()) != 0) refused = true;
    write_lease_expiry(strtoll(l.lease.c_str(), nullptr, 10));
  }

  if (!changed && !refused) {
    // The address stands: only what the renewal did change is redone.
    apply_lease_routes(routes_file, "/tmp/udhcpstaticroutes", ifname, l.routes);
    if (dns_changed) dns_to_resolv();
    return 0;
  }

  // The kernel gets the lease as it came and was checked, never what the store holds from before.
  std::string a = l.has_ip ? l.ip : std::string(nvram_safe_get("wan_ipaddr"));
  std::string m = l.has_subnet ? l.subnet : std::string(nvram_safe_get("wan_netmask"));
  if (refused) {
    // What the firewall, the resolver and the services would read is the old lease: the uplink is
    // not brought up on it.
    if (!ifname.empty() && l.has_ip) ifconfig(ifname.c_str(), IFUP, a.c_str(), m.c_str());
    nvram_set("wanup", "0");
    zo_loginfo("udhcpc", "the store refused the lease of %s (%s): WAN is down", ifname.c_str(), a.c_str());
    return 1;
  }
  stop_service("firewall");
  if (!ifname.empty()) ifconfig(ifname.c_str(), IFUP, a.c_str(), m.c_str());
  apply_lease_routes(routes_file, "/tmp/udhcpstaticroutes", ifname, l.routes);
  if (!tunnel && l.has_router) onlink_gateway_route(ifname, l.router, a, m);

  if (proto.lease_bound && (tunnel || !proto.tunnel_dhcp_key))
    proto.lease_bound(ifname);
  else if (wan_done(ifname.c_str()) != 0)
    return 1;
  nvram_set("dhcpc_done", "1");
  return 0;
}

int dhcpc_main(int argc, char **argv) {
  const char *prog = argc >= 1 && argv[0] ? argv[0] : "dhcpc";
  if (argc < 2 || !argv[1]) return usage(prog);
  if (check_action()) return -1;
  const char *event = argv[1];
  if (strstr(event, "deconfig")) {
    airbag_setpostinfo("dhcpc deconfig");
    lease l = read_lease();
    bool tunnel = wan_tunnel_leased(wan_protocol_current());
    std::string ifname = lease_ifname(l, tunnel);
    // The client also deconfigures before its first lease; only a lease the WAN was up on ends.
    bool was_up = !tunnel && nvram_matchi("wanup", 1) && nonzero_ipv4(nvram_safe_get("wan_ipaddr"));
    clear_lease_routes(routes_file);
    if (!ifname.empty()) ifconfig(ifname.c_str(), IFUP, "0.0.0.0", nullptr);
    write_lease_expiry(0);
    nvram_set("wan_ipaddr", "0.0.0.0");
    nvram_set("wan_netmask", "0.0.0.0");
    nvram_set("wan_gateway", "0.0.0.0");
    nvram_set("wan_get_dns", "");
    nvram_set("wan_lease", "0");
    remove_file("/tmp/get_lease_time");
    remove_file("/tmp/lease_time");
    if (was_up) {
      // Lost or given back: nothing may go on as if the old address were still ours (source NAT
      // to it, the ISP's name servers, the up time). The next lease brings it all back.
      nvram_set("wanup", "0");
      remove_file("/tmp/.wanuptime");
      dns_to_resolv();
      start_service("firewall");
      zo_loginfo("wan", "WAN is down: the lease of %s ended", ifname.c_str());
    }
    return 0;
  }
  if (strstr(event, "bound")) {
    airbag_setpostinfo("dhcpc bound");
    return dhcpc_bound();
  }
  if (strstr(event, "renew")) {
    airbag_setpostinfo("dhcpc renew");
    return dhcpc_bound();
  }
  if (strstr(event, "update")) {
    airbag_setpostinfo("dhcpc update");
    lease l = read_lease();
    vet_lease(l, lease_ifname(l, wan_tunnel_leased(wan_protocol_current())));
    bool changed = false, dns_changed = false, refused = false;
    if (l.has_ip) changed |= set_changed("wan_ipaddr", l.ip, refused);
    if (l.has_subnet) changed |= set_changed("wan_netmask", l.subnet, refused);
    if (l.has_router) changed |= set_changed("wan_gateway", l.router, refused);
    if (l.has_dns) changed |= dns_changed = set_changed("wan_get_dns", l.dns, refused);
    if (l.has_domain) changed |= set_changed("wan_get_domain", l.domain, refused);
    if (l.has_lease) {
      changed |= set_changed("wan_lease", l.lease, refused);
      write_lease_expiry(strtoll(l.lease.c_str(), nullptr, 10));
    }
    if (changed) set_host_domain_name();
    if (dns_changed) dns_to_resolv();
    return refused ? 1 : 0;
  }
  if (strstr(event, "mbim")) {
    airbag_setpostinfo("dhcpc renew");
    stop_service("firewall");
    const char *wan = nvram_safe_get("wan_ifname");
    if (wan_done(valid_ifname(wan) ? wan : "") != 0) return 1;
    nvram_set("dhcpc_done", "1");
    return 0;
  }
  return 22;
}

int dhcpc_tv_main(int argc, char **argv) {
  const char *prog = argc >= 1 && argv[0] ? argv[0] : "dhcpc_tv";
  if (argc < 2 || !argv[1]) return usage(prog);
  if (check_action()) return -1;
  const char *event = argv[1];
  if (strstr(event, "deconfig")) return 0;
  if (!strstr(event, "bound") && !strstr(event, "renew") && !strstr(event, "update")) return 22;
  lease l = read_lease();
  vet_lease(l, l.interface);
  if (l.interface.empty() || !l.has_ip || !l.has_subnet) {
    zo_loginfo("udhcpc", "IPTV lease without interface, address or netmask, ignored");
    return 0;
  }
  char bcast[32];
  zo_snprintf(bcast, sizeof(bcast), "%s", l.ip.c_str());
  get_broadcast(bcast, sizeof(bcast), l.subnet.c_str());
  nvram_set("tvnicaddr", l.ip.c_str());
  // The kernel derives the broadcast address from the address and mask, the same one as bcast.
  ifconfig(l.interface.c_str(), IFUP | IFF_MULTICAST_, l.ip.c_str(), l.subnet.c_str());
  apply_lease_routes(tv_routes_file, "/tmp/tvrouting", l.interface, l.routes);
  return 0;
}

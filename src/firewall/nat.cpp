// The nat table: remote management, DNS redirection, one-to-one NAT, UPnP forwards, port
// forwarding, the DMZ host, source NAT and NAT loopback; and the filter lines each translation needs,
// collected as deferred rules for the filter table.
#include "firewall/nat.h"

#include <cstring>
#include <string>

#include "firewall/internal.h"
#include "firewall/restrictions.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "wan/protocols.h"

namespace {

// The list formats, read once through their schemas: a bad required field drops its entry with one
// log line. Ports and addresses are written back as the parser read them.
struct spec_entry {
  // Only the state "off" switches a forward off; other text counts as on. The protocol is compared
  // with "tcp", "udp" and "both", the last giving one set of rules for each of the two.
  std::string name, state, proto;
  int ext_port = 0;
  ipv4_addr address;
  int int_port = 0;
  // Empty means the forward is open to every source, so a source that is given but malformed must
  // not be turned into an empty one.
  std::string source;
};
// The rows follow the order of the fields within an entry. The source alone is not required, so an
// entry without it is still a forward.
constexpr list_field<spec_entry> spec_fields[] = {
    {"name", value_kind::text, &spec_entry::name, field_required},
    {"state", value_kind::text, &spec_entry::state, field_required},
    {"protocol", value_kind::protocol, &spec_entry::proto, field_required},
    {"external port", value_kind::port, &spec_entry::ext_port, field_required},
    {"address", value_kind::ipv4, &spec_entry::address, field_required},
    {"internal port", value_kind::port, &spec_entry::int_port, field_required},
    {"source", value_kind::text, &spec_entry::source},
};

// A range of ports forwarded to one host with the port numbers unchanged, which is why there is no
// internal port.
struct range_entry {
  std::string name, state, proto;
  int first = 0, last = 0;
  std::string address;  // an address, or a host number of the LAN
};
// The address is read as text because a bare host number is allowed too; forward_port_rules
// completes and checks it.
constexpr list_field<range_entry> range_fields[] = {
    {"name", value_kind::text, &range_entry::name, field_required},
    {"state", value_kind::text, &range_entry::state, field_required},
    {"protocol", value_kind::protocol, &range_entry::proto, field_required},
    {"first port", value_kind::port, &range_entry::first, field_required},
    {"last port", value_kind::port, &range_entry::last, field_required},
    {"address", value_kind::text, &range_entry::address, field_required},
};

struct trigger_entry {
  std::string name, state, proto;
  // t1 to t2 are the outgoing ports that set the trigger off, r1 to r2 the ports it then opens.
  int t1 = 0, t2 = 0, r1 = 0, r2 = 0;
};
constexpr list_field<trigger_entry> trigger_fields[] = {
    {"name", value_kind::text, &trigger_entry::name, field_required},
    {"state", value_kind::text, &trigger_entry::state, field_required},
    {"protocol", value_kind::protocol, &trigger_entry::proto, field_required},
    {"first trigger port", value_kind::port, &trigger_entry::t1, field_required},
    {"last trigger port", value_kind::port, &trigger_entry::t2, field_required},
    {"first related port", value_kind::port, &trigger_entry::r1, field_required},
    {"last related port", value_kind::port, &trigger_entry::r2, field_required},
};

// Ties one external address to one internal host for all ports; one_to_one_nat reads the list
// twice, once for each direction.
struct one_to_one_entry {
  std::string name, state;
  ipv4_addr external, internal;
};
constexpr list_field<one_to_one_entry> one_to_one_fields[] = {
    {"name", value_kind::text, &one_to_one_entry::name, field_required},
    {"state", value_kind::text, &one_to_one_entry::state, field_required},
    {"external address", value_kind::ipv4, &one_to_one_entry::external, field_required},
    {"internal address", value_kind::ipv4, &one_to_one_entry::internal, field_required},
};

// Of a static route only what source NAT needs: its network, mask and field 5, "1" for translated.
struct route_nat_entry {
  ipv4_addr network;
  ipv4_mask mask;
  // Gateway, metric and interface are not used here, but they have to be listed so that nat is
  // read from its own place in the entry.
  std::string gateway, metric, ifname, nat;
};
constexpr list_field<route_nat_entry> route_nat_fields[] = {
    {"destination", value_kind::ipv4, &route_nat_entry::network, field_required},
    {"netmask", value_kind::netmask, &route_nat_entry::mask, field_required},
    {"gateway", value_kind::text, &route_nat_entry::gateway},
    {"metric", value_kind::text, &route_nat_entry::metric},
    {"interface", value_kind::text, &route_nat_entry::ifname},
    {"nat", value_kind::text, &route_nat_entry::nat},
};

// True when the WAN is a tunnel and the network beneath it is used as well: given with PPPoE, by
// setting with the others. Forwards then also match by interface, and nat_postrouting translates
// towards that lower network too.
bool dual_access(void) {
  return wan_is_tunnel() && (wan_protocol_current().pppoe || nvram_matchi("wan_dualaccess", 1));
}

// A host number of the LAN (1..254) as a full address under the LAN prefix; "" otherwise.
std::string lan_host(const fw_gen &g, std::string_view number) {
  // At most three digits, so n cannot exceed 999 and cannot overflow.
  if (number.empty() || number.size() > 3) return "";
  int n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return "";
    n = n * 10 + (c - '0');
  }
  // 0 and 255 are the network and broadcast numbers under a three-part prefix. With the prefix
  // "192.168.1." the number "50" becomes 192.168.1.50.
  if (n < 1 || n > 254) return "";
  return g.lan_prefix + std::string(number);
}

// The match that ties a forward's accept to its translation: a WAN host that routes to the LAN
// address directly was not translated and is not let in. None for a drop, nor where nothing is
// translated (a router that is not a gateway lets in to the forward's own address and port).
const char *translated(const fw_gen &g, bool off) {
  // The text starts with a space because the callers' formats put it directly behind the port, so
  // the empty string leaves no gap.
  return off || !g.gateway ? "" : " -m conntrack --ctstate DNAT";
}

// Writes one forward for one protocol: the translation at once, the filter line deferred. The
// filter sees the packet after translation, so its line names the internal address and port. For
// external port 8080 to port 80 of a host, the DNAT matches 8080 and the accept matches 80.
void forward_spec_rule(fw_gen &g, const char *proto, const std::string &source, const std::string &ext_port,
                       const std::string &address, const std::string &int_port, bool off) {
  const char *wan_addr = g.facts.wan_addr.c_str();
  const char *wan_if = g.facts.wan_if.c_str();
  // Target and match are taken from the user's own off. They must stay ahead of the line that
  // widens off to routers without translation, or such a router would write a drop where the user
  // asked for an accept.
  const char *target = off ? g.drop_target.c_str() : g.accept_target.c_str();
  const char *only = translated(g, off);
  // A forward to the router's own address arrives in INPUT, not FORWARD, and is inserted at the
  // head of that chain.
  bool to_router = address == g.lan_ip;
  bool dual = dual_access();
  off = off || !g.gateway;  // a router that does not translate writes the accept alone
  if (!source.empty()) {
    if (!g.ok("port forward", {{K_NET, source}})) return;
    if (!off) {
      ipt_prerouting(g, "-p %s -m %s -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto, proto,
                     source.c_str(), wan_addr, ext_port.c_str(), address.c_str(), int_port.c_str());
      // With dual access, packets can reach this interface under an address other than wan_addr,
      // so a second translation matches by interface instead.
      if (dual && g.ok("port forward", {{K_IF, g.facts.wan_if}}))
        ipt_prerouting(g, "-i %s -p %s -m %s --dport %s -j DNAT --to-destination %s:%s", wan_if, proto, proto,
                       ext_port.c_str(), address.c_str(), int_port.c_str());
    }
    // No interface is named here; the source network limits the line in its place.
    g.defer(to_router ? "-I INPUT -p %s -m %s -s %s -d %s --dport %s%s -j %s\n"
                      : "-A FORWARD -p %s -m %s -s %s -d %s --dport %s%s -j %s\n",
            proto, proto, source.c_str(), address.c_str(), int_port.c_str(), only, target);
  } else {
    if (!off) {
      ipt_prerouting(g, "-p %s -m %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto, proto, wan_addr,
                     ext_port.c_str(), address.c_str(), int_port.c_str());
      if (dual && g.ok("port forward", {{K_IF, g.facts.wan_if}}))
        ipt_prerouting(g, "-i %s -p %s -m %s --dport %s -j DNAT --to-destination %s:%s", wan_if, proto, proto,
                       ext_port.c_str(), address.c_str(), int_port.c_str());
    }
    // Without a source the WAN interface is what limits the filter line, so the line is written
    // only if that name passes the check.
    if (g.ok("port forward", {{K_IF, g.facts.wan_if}}))
      g.defer(to_router ? "-I INPUT -i %s -p %s -m %s -d %s --dport %s%s -j %s\n"
                        : "-A FORWARD -i %s -p %s -m %s -d %s --dport %s%s -j %s\n",
              wan_if, proto, proto, address.c_str(), int_port.c_str(), only, target);
  }
}

void forward_spec_rules(fw_gen &g) {
  std::string list = fw_list("forward_spec");
  for (const spec_entry &e : parse_list("firewall", "forward_spec", list, spec_fields)) {
    bool off = e.state == "off";
    // A source that is not a network drops the forward: it must not open it to everyone.
    if (!e.source.empty() && !g.ok("forward_spec", {{K_NET, e.source}})) continue;
    // Rules are built from the parsed numbers and address, not from the text of the setting.
    std::string ext = std::to_string(e.ext_port), addr = e.address.text(), port = std::to_string(e.int_port);
    if (e.proto == "tcp" || e.proto == "both") forward_spec_rule(g, "tcp", e.source, ext, addr, port, off);
    if (e.proto == "udp" || e.proto == "both") forward_spec_rule(g, "udp", e.source, ext, addr, port, off);
  }
}

// The DNAT names no port, so each connection keeps its own: ports 5000 to 5010 forwarded to host
// 50 reach that host on the same numbers, and the deferred accept can repeat the range as it is.
void forward_port_rules(fw_gen &g) {
  std::string list = fw_list("forward_port");
  const char *wan_addr = g.facts.wan_addr.c_str();
  const char *wan_if = g.facts.wan_if.c_str();
  bool dual = dual_access();
  // Built straight from the setting, because nat_prerouting checks the DMZ host only after the
  // forwards are written.
  std::string dmz_host = g.dmz ? g.lan_prefix + nvram_safe_get("dmz_ipaddr") : "";
  for (const range_entry &e : parse_list("firewall", "forward_port", list, range_fields)) {
    bool off = e.state == "off";
    std::string address = e.address;
    // A full address is used as it is, a host number gets the LAN prefix. Text that is neither
    // stays unchanged and is refused by the check below.
    if (!fw_valid(K_ADDR, address)) {
      std::string host = lan_host(g, address);
      if (!host.empty()) address = host;
    }
    std::string range = strprintf("%d:%d", e.first, e.last);
    if (!g.ok("forward_port", {{K_PORTS, range}, {K_ADDR, address}, {K_IF, g.facts.wan_if}})) continue;
    std::string first = std::to_string(e.first), last = std::to_string(e.last);
    const char *a = address.c_str(), *p1 = first.c_str(), *p2 = last.c_str();
    // A switched-off range normally writes a drop. For the DMZ host that drop would cut the range
    // out of what the DMZ forward hands to it, so none is written.
    bool to_dmz = g.dmz && address == dmz_host;
    const char *only = translated(g, off);
    if (e.proto == "tcp" || e.proto == "both") {
      if (!off) {
        if (g.gateway) {
          ipt_prerouting(g, "-p tcp -d %s --dport %s:%s -j DNAT --to-destination %s", wan_addr, p1, p2, a);
          if (dual) ipt_prerouting(g, "-i %s -p tcp --dport %s:%s -j DNAT --to-destination %s", wan_if, p1, p2, a);
        }
        g.defer("-A FORWARD -i %s -p tcp -m tcp -d %s --dport %s:%s%s -j %s\n", wan_if, a, p1, p2, only,
                g.accept_target.c_str());
      } else if (!to_dmz) {
        g.defer("-A FORWARD -i %s -p tcp -m tcp -d %s --dport %s:%s -j %s\n", wan_if, a, p1, p2,
                g.drop_target.c_str());
      }
    }
    if (e.proto == "udp" || e.proto == "both") {
      if (!off) {
        if (g.gateway) {
          ipt_prerouting(g, "-p udp -d %s --dport %s:%s -j DNAT --to-destination %s", wan_addr, p1, p2, a);
          if (dual)
            ipt_prerouting(g, "-i %s -p udp -m udp --dport %s:%s -j DNAT --to-destination %s", wan_if, p1, p2, a);
        }
        g.defer("-A FORWARD -i %s -p udp -m udp -d %s --dport %s:%s%s -j %s\n", wan_if, a, p1, p2, only,
                g.accept_target.c_str());
      } else if (!to_dmz) {
        g.defer("-A FORWARD -i %s  -p udp -m udp -d %s --dport %s:%s -j %s\n", wan_if, a, p1, p2,
                g.drop_target.c_str());
      }
    }
  }
}

// "wanport>address:lanport:proto:state,..." with each part ended by its separator; of a port range
// only the first number counts.
struct upnp_forward {
  // Plain text as cut from the setting; upnp_forwards checks address and ports before it uses
  // them.
  std::string wan_port, address, lan_port, proto, state;
};

bool parse_upnp_forward(std::string_view v, upnp_forward &out) {
  size_t gt = v.find('>');
  if (gt == v.npos) return false;
  out.wan_port = std::string(v.substr(0, gt));
  v.remove_prefix(gt + 1);
  size_t colon = v.find(':');
  if (colon == v.npos) return false;
  out.address = std::string(v.substr(0, colon));
  v.remove_prefix(colon + 1);
  std::string *parts[] = {&out.lan_port, &out.proto, &out.state};
  for (std::string *p : parts) {
    size_t end = v.find_first_of(":,");
    // The state needs its closing separator too, so an entry that ends right after "on" is
    // refused.
    if (end == v.npos) return false;
    *p = std::string(v.substr(0, end));
    v.remove_prefix(end + 1);
  }
  for (std::string *port : {&out.wan_port, &out.lan_port}) {
    size_t dash = port->find('-');
    if (dash != std::string::npos) port->resize(dash);
  }
  return true;
}

void upnp_forwards(fw_gen &g) {
  // Without a WAN interface the rules are tied to br0, so that they never carry an empty name.
  std::string ifname = g.facts.wan_if.empty() ? "br0" : g.facts.wan_if;
  const char *i = ifname.c_str();
  const char *wan_addr = g.facts.wan_addr.c_str();
  const char *prefix = g.lan_prefix.c_str();
  for (int n = 0; n < 50; n++) {
    const char *v = nvram_nget("forward_port%d", n);
    // An empty slot is skipped and does not end the search, so forwards may leave gaps among the
    // 50 numbers.
    if (!*v || strlen(v) >= 1000) continue;
    upnp_forward u;
    if (!parse_upnp_forward(v, u)) continue;
    if (!g.ok("UPnP forward", {{K_ADDR, u.address}, {K_PORT, u.wan_port}, {K_PORT, u.lan_port}})) continue;
    unsigned host = 0;
    {
      size_t dot = u.address.rfind('.');
      // Only the last part of the address counts and is set under the LAN prefix, so a forward
      // saved under an earlier LAN network follows the router to its present one. The address
      // check above has to come first, as this relies on the dots being there.
      host = static_cast<unsigned>(atoi(u.address.c_str() + dot + 1));
    }
    if (host == 0 || host == 255) continue;
    // The prefix goes into the rules on its own, so it is tested here by completing it to an
    // address.
    if (!fw_valid(K_ADDR, g.lan_prefix + "1")) continue;
    // Here only "on" opens the forward and other text writes a drop, while the lists above treat
    // only "off" as closed.
    bool on = u.state == "on";
    const char *target = on ? g.accept_target.c_str() : g.drop_target.c_str();
    if (u.proto == "tcp" || u.proto == "both") {
      if (on)
        ipt_upnp(g, "-i %s -p tcp -d %s --dport %s -j DNAT --to-destination %s%u:%s", i, wan_addr,
                 u.wan_port.c_str(), prefix, host, u.lan_port.c_str());
      g.defer("-A upnp -i %s -p tcp -m tcp -d %s%u --dport %s%s -j %s\n", i, prefix, host, u.lan_port.c_str(),
              translated(g, !on), target);
    }
    if (u.proto == "udp" || u.proto == "both") {
      if (on)
        ipt_upnp(g, "-i %s -p udp -d %s --dport %s -j DNAT --to-destination %s%u:%s", i, wan_addr,
                 u.wan_port.c_str(), prefix, host, u.lan_port.c_str());
      g.defer("-A upnp -i %s -p udp -m udp -d %s%u --dport %s%s -j %s\n", i, prefix, host, u.lan_port.c_str(),
              translated(g, !on), target);
    }
  }
}

// Remote management DNAT for one service, from every allowed source.
void remote_dnat(fw_gen &g, const char *what, const char *wan_port, const std::string &to_port) {
  // Checked before any rule is written, so a bad port setting leaves the service without a
  // translation from the WAN.
  if (!g.ok(what, {{K_PORT, wan_port}, {K_PORT, to_port}, {K_ADDR, g.lan_ip}})) return;
  const char *wan_addr = g.facts.wan_addr.c_str();
  // There are three results to tell apart: an empty list allows every source, networks allow just
  // those, and a lone "-" allows none.
  std::vector<std::string> blocks = remote_sources();
  if (blocks.empty()) {
    ipt_prerouting(g, "-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s", wan_addr, wan_port,
                   g.lan_ip.c_str(), to_port.c_str());
    return;
  }
  for (const std::string &b : blocks)
    if (b != "-")
      ipt_prerouting(g, "-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%s", b.c_str(), wan_addr, wan_port,
                     g.lan_ip.c_str(), to_port.c_str());
}

}  // namespace

// An empty result means no limit, so a caller must not read it as nothing allowed. A limit that
// cannot be worked out is returned as the single entry "-", which callers have to skip.
std::vector<std::string> remote_sources(void) {
  std::vector<std::string> out;
  const char *any = nvram_default_get("remote_ip_any", "1");
  const char *range = nvram_default_get("remote_ip", "0.0.0.0 0");
  if (!strcmp(any, "1") || !strncmp(range, "0.0.0.0", 7)) return out;
  rc_words w(range);
  std::string_view start, second;
  std::string end;
  if (w.next(start) && w.next(second)) {
    // The second word may be a full address or just the last number. A start ending in .10 with
    // the word 20 gives an end in the same network ending in .20.
    if (second.find('.') != second.npos) {
      end = std::string(second);
    } else {
      size_t dot = start.rfind('.');
      if (dot != start.npos) end = std::string(start.substr(0, dot + 1)) + std::string(second);
    }
  }
  // A range seldom fits one block: 10 to 20 takes 10/31, 12/30, 16/30 and 20/32, and each block
  // gets its own rule in remote_dnat.
  std::string blocks = range_to_cidrs(start, end);
  for (std::string_view b : rc_words(blocks)) out.emplace_back(b);
  // A range that gives no block allows no source, never every source.
  if (out.empty()) {
    zo_loginfo("firewall", "remote management left closed: remote_ip is not an address range");
    out.push_back("-");
  }
  return out;
}

// Sends DNS queries from inside networks to a chosen server whatever address the client used. The
// LAN depends on dnsmasq running; the other interfaces have their own switch and may name their
// own server.
void dns_redirect_rules(fw_gen &g, const std::string &wan_if) {
  const char *lan_if = g.lan_if.c_str(), *lan_ip = g.lan_ip.c_str();
  if (nvram_matchi("dnsmasq_enable", 1) && g.ok("DNS redirect", {{K_IF, g.lan_if}, {K_ADDR, g.lan_ip}})) {
    if (nvram_matchi("dns_redirectdot", 1)) {
      // The port is written out because it has to change from 853 to 53; the plain DNS rules below
      // keep theirs and give only the address.
      ipt_prerouting(g, "-i %s -p udp --dport 853 -j DNAT --to %s:53", lan_if, lan_ip);
      ipt_prerouting(g, "-i %s -p tcp --dport 853 -j DNAT --to %s:53", lan_if, lan_ip);
    }
    if (nvram_matchi("dns_redirect", 1)) {
      ipt_prerouting(g, "-i %s -p udp --dport 53 -j DNAT --to %s", lan_if, lan_ip);
      ipt_prerouting(g, "-i %s -p tcp --dport 53 -j DNAT --to %s", lan_if, lan_ip);
    }
  }
  const char *lan_name = nvram_safe_get("lan_ifname");
  for (std::string_view w : rc_words(g.facts.iflist)) {
    // The WAN must not have its queries redirected, and the LAN was handled above.
    if (w.size() > 255 || (!wan_if.empty() && w == wan_if) || w == lan_name) continue;
    std::string ifn(w);
    if (!fw_valid(K_IF, ifn) || !nvram_nmatch("1", "%s_dns_redirect", ifn.c_str())) continue;
    std::string to = nvram_nget("%s_dns_ipaddr", ifn.c_str());
    // With no usable server of its own the interface falls back to the router's LAN address, which
    // is then checked like any other.
    if (!fw_valid(K_ADDR, to) || to == "0.0.0.0") to = g.lan_ip;
    if (!g.ok("DNS redirect", {{K_ADDR, to}})) continue;
    ipt_prerouting(g, "-i %s -p udp --dport 53 -j DNAT --to %s", ifn.c_str(), to.c_str());
    ipt_prerouting(g, "-i %s -p tcp --dport 53 -j DNAT --to %s", ifn.c_str(), to.c_str());
  }
}

// Called once from each side of the nat table. The first pass sets up the alias address, the
// inward translation and the deferred accept; the post pass writes the outward translation, so
// connections the host opens itself leave under its external address.
void one_to_one_nat(fw_gen &g, bool post) {
  const std::string &wan = g.facts.wan_if;
  std::string list = fw_list("forward_ip");
  int n = 0;
  // Alias numbers count the entries as stop_firewall counts the words, every word one number.
  for (std::string_view word : split_entries(list)) {
    // Raised before an entry can be skipped: if the second of three words is malformed, the third
    // still gets alias 2.
    int index = n++;
    one_to_one_entry e;
    // The post pass gives no log name, since the first pass has already been through the same
    // words.
    if (parse_entry<one_to_one_entry>(post ? nullptr : "firewall", "forward_ip", index + 1, word,
                                      one_to_one_fields, e) != entry_read::ok)
      continue;
    bool off = e.state == "off";
    if (!g.ok("forward_ip", {{K_IF, wan}})) continue;
    std::string ext_s = e.external.text(), in_s = e.internal.text();
    const char *w = wan.c_str(), *ext = ext_s.c_str(), *in = in_s.c_str();
    if (!off && !post) {
      std::string alias = strprintf("%s:%d", w, index);
      // Linux interface names hold at most 15 characters. With a longer alias the address is not
      // added, but the rules are still written.
      if (alias.size() <= 15) g.effects.push_back({fw_effect::ifconfig_up, {alias, ext_s, "255.255.255.255"}});
      ipt_prerouting(g, "-i %s -d %s -j DNAT --to-destination %s", w, ext, in);
      g.defer("-A FORWARD -i %s -d %s -m conntrack --ctstate DNAT -j %s\n", w, in, g.accept_target.c_str());
    } else if (!off && post) {
      // Has to come before the source NAT for the whole LAN, because the first matching
      // translation decides the address.
      ipt_postrouting(g, "-o %s -s %s -j SNAT --to-source %s", w, in, ext);
    } else if (off && !post) {
      g.defer("-A FORWARD -i %s -d %s -j %s\n", w, in, g.drop_target.c_str());
    }
  }
}

// Rules are written from the narrow to the broad, as the first match in the chain wins: remote
// management, then the forwards, then the DMZ host. The filter lines these need collect in
// g.deferred for the filter table.
void nat_prerouting(fw_gen &g) {
  const char *wan_addr = g.facts.wan_addr.c_str();
  dns_redirect_rules(g, g.facts.wan_if);
  if (g.remote_web) remote_dnat(g, "remote web management", nvram_safe_get("http_wanport"), std::to_string(g.web_lan_port));
  if (g.remote_ssh) remote_dnat(g, "remote SSH", nvram_safe_get("sshd_wanport"), nvram_safe_get("sshd_port"));
  if (g.remote_telnet) remote_dnat(g, "remote telnet", nvram_safe_get("telnet_wanport"), "23");
  if (g.ok("ICMP redirect", {{K_ADDR, g.lan_ip}}))
    ipt_prerouting(g, "-p icmp -d %s -j DNAT --to-destination %s", wan_addr, g.lan_ip.c_str());
  // Must stay ahead of the forwards, which append to this text; lines from an earlier build would
  // otherwise be loaded again.
  g.deferred.clear();
  if (g.gateway) {
    g.procnet("netfilter/nf_conntrack_helper", nvram_default_get("net.netfilter.nf_conntrack_helper", "1"));
    one_to_one_nat(g, false);
    if (nvram_matchi("upnp_enable", 1)) upnp_forwards(g);
    forward_spec_rules(g);
    forward_port_rules(g);
    // The UPnP rows take effect only through this jump. It follows the user's own forwards, so
    // those win when both name the same port.
    ipt_prerouting(g, "-j upnp");
    // Written only where the target exists, since one unknown target makes the load of the table
    // fail.
    if (g.carried("TRIGGER")) ipt_prerouting(g, "-d %s -j TRIGGER --trigger-type dnat", wan_addr);
  } else if (nvram_invmatch("filter", "off")) {
    // A router that does not translate still lets in what the user forwarded, to its own address.
    forward_spec_rules(g);
    forward_port_rules(g);
  }
  if (g.dmz) {
    // dmz_ipaddr is the host's number in the LAN.
    const char *number = nvram_safe_get("dmz_ipaddr");
    // The setting is refused here if it is not a number from 1 to 254. Clearing g.dmz then keeps
    // later code from treating the DMZ as active.
    std::string host = lan_host(g, number);
    if (host.empty()) {
      g.rules_left_out++;
      value_refused({"firewall", "dmz_ipaddr"}, number, "a host number of the LAN");
      g.dmz = false;  // no host to forward to: no accept for one either
    } else if (!g.ok("dmz_ipaddr", {{K_ADDR, host}})) {
      g.dmz = false;
    } else {
      // Matches every protocol and port on the WAN address, so it has to come last and gets only
      // what no earlier rule took.
      ipt_prerouting(g, "-d %s -j DNAT --to-destination %s", wan_addr, host.c_str());
    }
  }
}

// Writes the outward half: source NAT per network towards the WAN, then the loopback rules for
// hosts that reach an inside server through the WAN address. A router that is not a gateway leaves
// early.
void nat_postrouting(fw_gen &g) {
  const std::string &wan = g.facts.wan_if;
  const char *w = wan.c_str(), *wan_addr = g.facts.wan_addr.c_str();
  if (!g.gateway) {
    // A router that does not translate needs no tracking, unless its filter answers the LAN's own
    // connections from the WAN, which only the connection state tells apart.
    if (nvram_match("filter", "off")) add_notrack(g);
    else g.run_silent({"iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK"});
    if (!wan.empty() && g.wan_active && nvram_matchi("wl_br1_enable", 1))
      ipt_postrouting(g, "-o %s -j SNAT --to-source %s", w, wan_addr);
    return;
  }
  if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
    const char *tv = nvram_safe_get("tvnicfrom"), *tvaddr = nvram_safe_get("tvnicaddr");
    if (g.ok("IPTV source NAT", {{K_IF, tv}, {K_ADDR, tvaddr}}))
      ipt_postrouting(g, "-o %s -j SNAT --to-source %s", tv, tvaddr);
  }
  // The one-to-one entries go first, as the LAN-wide rule below would also match their hosts and
  // give them the shared WAN address.
  if (!wan.empty() && g.wan_active && !nvram_match("br0_nat", "0")) {
    one_to_one_nat(g, true);
    if (g.ok("LAN source NAT", {{K_ADDR, g.lan_ip}, {K_MASK, g.lan_mask}}))
      ipt_postrouting(g, "-s %s/%d -o %s -j SNAT --to-source %s", g.lan_ip.c_str(), g.lan_bits, w, wan_addr);
    std::string routes = fw_list("static_route");
    for (const route_nat_entry &r : parse_list("firewall", "static_route", routes, route_nat_fields)) {
      // Networks behind another router are not covered by the LAN rule, so a route marked "1" gets
      // a source NAT of its own.
      if (r.nat != "1") continue;
      std::string net = r.network.text();
      ipt_postrouting(g, "-s %s/%d -o %s -j SNAT --to-source %s", net.c_str(), r.mask.prefix, w, wan_addr);
    }
  }
  if (dual_access()) {
    std::string ifn = nvram_safe_get("wan_ifname");
    if (const char *sta = getSTA()) ifn = sta;
    // The lookup is optional: without the callback the address stays empty, instead of an empty
    // function being called.
    std::string addr = g.facts.if_addr ? g.facts.if_addr(ifn.c_str()) : "";
    if (g.ok("dual access source NAT", {{K_IF, ifn}, {K_ADDR, addr}}))
      ipt_postrouting(g, "-o %s -j SNAT --to-source %s", ifn.c_str(), addr.c_str());
  }
  std::vector<std::string> others = fw_other_ifs(g);
  // Translation is on for an own network unless its _nat setting says otherwise. Both loops below
  // use this test, so they cover the same interfaces.
  auto routed = [&](const std::string &ifn) {
    return is_own_network(g, ifn.c_str()) && !strcmp(nvram_default_nget("1", "%s_nat", ifn.c_str()), "1");
  };
  for (const std::string &ifn : others) {
    if (!routed(ifn)) continue;
    const char *addr = nvram_nget("%s_ipaddr", ifn.c_str()), *mask = nvram_nget("%s_netmask", ifn.c_str());
    // A negative getmask means the mask has no prefix length, so the entry is skipped before it
    // could be written as a negative number.
    if (!g.ok("source NAT", {{K_ADDR, addr}, {K_MASK, mask}, {K_IF, wan}}) || getmask(mask) < 0) continue;
    ipt_postrouting(g, "-s %s/%d -o %s -j SNAT --to-source %s", addr, getmask(mask), w, wan_addr);
  }
  bool filter_off = nvram_match("filter", "off");
  // With the packet filter off, loopback is allowed even if block_loopback forbids it.
  bool loopback = nvram_matchi("block_loopback", 0) || filter_off;
  if (loopback) g.insmod("xt_pkttype");
  for (const std::string &ifn : others) {
    if (!routed(ifn)) continue;
    const char *i = ifn.c_str();
    // An interface without its own setting follows block_loopback.
    const char *bloop = nvram_default_nget(nvram_safe_get("block_loopback"), "%s_bloop", i);
    if (!strcmp(bloop, "0") || filter_off) {
      const char *addr = nvram_nget("%s_ipaddr", i), *mask = nvram_nget("%s_netmask", i);
      if (g.ok("NAT loopback", {{K_ADDR, addr}, {K_MASK, mask}}) && getmask(mask) >= 0) {
        int bits = getmask(mask);
        // Leaves the chain before the masquerade below, so broadcasts keep their sender's address.
        ipt_postrouting(g, "-o %s -m pkttype --pkt-type broadcast -j RETURN", i);
        // Client and server share this network. Without a new source address the server would
        // answer the client directly, and the client would not recognise a reply that comes from
        // an address it never called.
        ipt_postrouting(g, "-o %s -s %s/%d -d %s/%d -j MASQUERADE", i, addr, bits, addr, bits);
      }
      g.procnet(strprintf("ipv4/conf/%s/loop", i), "1");
    } else {
      g.procnet(strprintf("ipv4/conf/%s/loop", i), "0");
    }
  }
  if (loopback && g.ok("NAT loopback", {{K_IF, g.lan_if}, {K_ADDR, g.lan_ip}, {K_MASK, g.lan_mask}})) {
    const char *l = g.lan_if.c_str(), *ip = g.lan_ip.c_str();
    ipt_postrouting(g, "-o %s -m pkttype --pkt-type broadcast -j RETURN", l);
    ipt_postrouting(g, "-o %s -s %s/%d -d %s/%d -j MASQUERADE", l, ip, g.lan_bits, ip, g.lan_bits);
  }
  g.procnet("ipv4/conf/br0/loop", loopback ? "1" : "0");
  // Removes what add_notrack may have left from a time as a plain router: translation works only
  // on tracked connections.
  g.run_silent({"iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK"});
}

// The key names the list, so one parser serves several settings with the same format.
void port_trigger_rules(fw_gen &g, const char *key) {
  std::string list = fw_list(key);
  bool carried = g.carried("TRIGGER");
  for (const trigger_entry &e : parse_list("firewall", key, list, trigger_fields)) {
    // Comes before the kernel check, so a list with every entry switched off logs nothing.
    if (e.state == "off") continue;
    if (!carried) {
      // The triggered ports only ever open: without the target nothing is opened, nothing lost.
      zo_loginfo("firewall", "port triggering is off: this kernel has no TRIGGER target");
      // Leaves the whole list at once, so the message appears once and not for each entry.
      return;
    }
    if (!g.ok(key, {{K_PORTS, strprintf("%d:%d", e.t1, e.t2)}, {K_PORTS, strprintf("%d:%d", e.r1, e.r2)}})) continue;
    std::string t1 = std::to_string(e.t1), t2 = std::to_string(e.t2), r1 = std::to_string(e.r1),
                r2 = std::to_string(e.r2);
    const char *p = e.proto.c_str();
    if (e.proto == "tcp" || e.proto == "udp") {
      ipt_append(g,
                 "trigger_out -p %s -m %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto %s "
                 "--trigger-match %s-%s --trigger-relate %s-%s",
                 p, p, t1.c_str(), t2.c_str(), p, t1.c_str(), t2.c_str(), r1.c_str(), r2.c_str());
    } else if (e.proto == "both") {
      // Each protocol gets its own trigger, but the opened ports accept both: a TCP connection to
      // a trigger port also opens the related UDP ports.
      for (const char *proto : {"tcp", "udp"})
        ipt_append(g,
                   "trigger_out -p %s --dport %s:%s -j TRIGGER --trigger-type out --trigger-proto all "
                   "--trigger-match %s-%s --trigger-relate %s-%s",
                   proto, t1.c_str(), t2.c_str(), t1.c_str(), t2.c_str(), r1.c_str(), r2.c_str());
    }
  }
}

// Turns connection tracking off for all traffic, which saves work but breaks whatever depends on
// connection state, so nat_postrouting asks for it only without translation and with the filter
// off.
void add_notrack(fw_gen &g) {
  if (sfe_uses_conntrack()) return;
  // Deleting first leaves one rule however often this runs. The delete fails harmlessly when there
  // is no rule yet, hence the silent form.
  g.run_silent({"iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK"});
  g.run({"iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK"});
}

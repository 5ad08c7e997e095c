// The classifier: tc filters from marks to the shaper's classes, the redirection into the download
// devices, and the mangle chains that mark packets per service, per client and per interface.
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/board.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nfmark.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/qos.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "qos/internal.h"
#include "wan/protocols.h"

// Every rule the classifier puts into a built-in chain is one of these jumps, so that a later run
// and the stop find them whatever the settings were then.
const char *const qos_jumps[5][2] = {{"PREROUTING", "FILTER_IN"},
                                     {"POSTROUTING", "FILTER_OUT"},
                                     {"PREROUTING", "SVQOS_LOOP"},
                                     {"INPUT", "SVQOS_IMQ_IN"},
                                     {"FORWARD", "SVQOS_IMQ_FWD"}};

namespace {

// Registers a chain once, in order of first use. qos_restore_text declares and keeps the chains
// found here, so a chain that rules go into has to be registered.
void chain(qos_rules &r, const std::string &name) {
  for (const auto &c : r.chains)
    if (c == name) return;
  r.chains.push_back(name);
}

// A line of a list file the classifier leaves for others (/tmp/aqos_macs ...).
void list_line(std::string &list, std::string_view v, const char *key) {
  conf_text t("qos");
  // t is new for each call and holds this one line, so appending its text does not repeat earlier
  // entries; a value that conf_text refuses adds nothing.
  if (t.line("{}", {as_is(v, key)})) list += t.text();
}

// Names, chain words and services are written into rule lines: letters, digits and "._-+" only.
bool plain_word(std::string_view w, size_t max = 31) {
  // A leading '-' is refused because the word would be read as an option in the rule line.
  if (w.empty() || w.size() > max || w[0] == '-') return false;
  for (char c : w)
    if (!isalnum(static_cast<unsigned char>(c)) && !strchr("._-+", c)) return false;
  return true;
}

// One service of svqos_svcs (or built from a filter definition).
struct service {
  std::string name, ports;  // ports "lo:hi", "" when the entry has none that are valid
  long level = 0;
  bool tcp = false, udp = false, l7 = false, p2p = false;
};

// The entries of a "|"-separated list, blanks collapsed, each as blank-separated fields.
std::vector<std::string> bar_entries(const char *value) {
  // Empty pieces are kept, so positions match the setting: "a  b||c" gives "a b", "" and "c", and
  // an empty value gives one empty entry. The readers rely on this to number entries and to stop
  // at an empty one.
  std::vector<std::string> out;
  std::string_view v(value);
  while (true) {
    size_t bar = v.find('|');
    std::string_view piece = v.substr(0, bar);
    std::string e;
    for (std::string_view w : rc_words(piece, " \t")) {
      if (!e.empty()) e += ' ';
      e += w;
    }
    out.push_back(e);
    if (bar == std::string_view::npos) break;
    v.remove_prefix(bar + 1);
  }
  return out;
}

constexpr list_format blank_fields{.seps = " ", .ends_at_missing = true};

struct svc_entry {
  std::string name, proto, ports;
  int level = 0;
  int n = 0;  // entry number, for the log lines
};
// The level ends up as a mark through qos_nfmark, hence its bound qos_mark_max.
constexpr list_field<svc_entry> svc_fields[] = {
    {"name", value_kind::text, &svc_entry::name, field_required},
    {"protocol", value_kind::text, &svc_entry::proto, field_required},
    {"ports", value_kind::text, &svc_entry::ports, field_required},
    {"level", value_kind::integer, &svc_entry::level, field_required, 0, qos_mark_max},
};

// Shared by the three client lists. who is a MAC address, an IPv4 address or network, or an
// interface name; unused takes the name field of the MAC list, which the rules do not need;
// service is filled from the interface list only.
struct client_entry {
  std::string who, unused, service;
  int up = 0, down = 0, lan = 0, level = 0;
};
constexpr long rate_max = 100000000L;
constexpr list_field<client_entry> mac_fields[] = {
    {"MAC address", value_kind::text, &client_entry::who, field_required},
    {"uplink", value_kind::integer, &client_entry::up, field_required, 0, rate_max},
    {"downlink", value_kind::integer, &client_entry::down, field_required, 0, rate_max},
    {"name", value_kind::text, &client_entry::unused, field_required},
    {"LAN rate", value_kind::integer, &client_entry::lan, field_required, 0, rate_max},
    {"level", value_kind::integer, &client_entry::level, field_required, 0, qos_mark_max},
};
constexpr list_field<client_entry> ip_fields[] = {
    {"address", value_kind::text, &client_entry::who, field_required},
    {"uplink", value_kind::integer, &client_entry::up, field_required, 0, rate_max},
    {"downlink", value_kind::integer, &client_entry::down, field_required, 0, rate_max},
    {"LAN rate", value_kind::integer, &client_entry::lan, field_required, 0, rate_max},
    {"level", value_kind::integer, &client_entry::level, field_required, 0, qos_mark_max},
};
constexpr list_field<client_entry> dev_fields[] = {
    {"interface", value_kind::ifname, &client_entry::who, field_required},
    {"uplink", value_kind::integer, &client_entry::up, field_required, 0, rate_max},
    {"downlink", value_kind::integer, &client_entry::down, field_required, 0, rate_max},
    {"LAN rate", value_kind::integer, &client_entry::lan, field_required, 0, rate_max},
    {"level", value_kind::integer, &client_entry::level, field_required, 0, qos_mark_max},
    {"service", value_kind::text, &client_entry::service, field_optional},
};

// The entries of a list up to the first incomplete one; a bad entry is left out with its line.
template <class E, size_t N>
std::vector<E> read_bar_list(const char *key, const list_field<E> (&fields)[N], bool (*check)(E &, int)) {
  std::vector<E> out;
  int n = 0;
  for (const std::string &e : bar_entries(nvram_safe_get(key))) {
    E entry{};
    // n counts refused entries too, so log lines give the position in the setting, starting at 1.
    entry_read got = parse_entry("qos", key, ++n, e, std::span<const list_field<E>>(fields, N), entry, blank_fields);
    // A missing field ends the whole list, while a bad value costs only its own entry.
    if (got == entry_read::missing) break;
    // check may rewrite the entry: mac_check and ip_check replace who by its normal form, which is
    // what reaches the rules.
    if (got == entry_read::ok && (!check || check(entry, n))) out.push_back(std::move(entry));
  }
  return out;
}

// Stores the entry number because make_service runs after the whole list has been read and still
// needs it for its own log line.
bool svc_check(svc_entry &e, int n) {
  e.n = n;
  if (!plain_word(e.name)) {
    value_refused({"qos", "svqos_svcs", n, "name"}, e.name, "a service name");
    return false;
  }
  return true;
}

std::optional<service> make_service(const svc_entry &e, const char *key, int n) {
  service s;
  s.name = e.name;
  s.level = e.level;
  const std::string &p = e.proto;
  // Words are searched for within the field, so one field can switch on several kinds, and "both"
  // stands for tcp and udp.
  s.udp = p.find("udp") != p.npos || p.find("both") != p.npos;
  s.tcp = p.find("tcp") != p.npos || p.find("both") != p.npos;
  s.l7 = p.find("l7") != p.npos;
  s.p2p = p.find("p2p") != p.npos;
  // Ports matter for tcp and udp only. There an invalid range drops the whole service, while a
  // pure l7 or p2p service goes on with ports "". A range from 80 to 90 becomes "80:90".
  if (s.tcp || s.udp) {
    auto range = parse_port_range(e.ports, {"qos", key, n, "ports"});
    if (!range) return std::nullopt;
    s.ports = strprintf("%u:%u", range->lo, range->hi);
  }
  return s;
}

// Read once per run: the client rules and the service chain use the same list, and a bad entry
// is said once.
const std::vector<service> &read_services(void) {
  static std::vector<service> out;
  static bool read = false;
  // The flag decides rather than the size, so an empty list is not read again. The list lives as
  // long as the process, which keeps the returned reference valid.
  if (read) return out;
  read = true;
  for (const svc_entry &e : read_bar_list("svqos_svcs", svc_fields, svc_check))
    if (auto s = make_service(e, "svqos_svcs", e.n)) out.push_back(*s);
  return out;
}

bool mac_check(client_entry &e, int n) {
  auto mac = parse_mac_addr(e.who, {"qos", "svqos_macs", n, "MAC address"});
  if (!mac) return false;
  e.who = mac->text();
  return true;
}

bool ip_check(client_entry &e, int n) {
  value_at at{"qos", "svqos_ips", n, "address"};
  // A slash selects the network form, otherwise a single address is expected; either way who
  // becomes the parsed value's own text.
  if (e.who.find('/') != std::string::npos) {
    auto net = parse_network(e.who, at);
    if (!net) return false;
    e.who = net->text();
  } else {
    auto a = parse_ipv4(e.who, at);
    if (!a) return false;
    e.who = a->text();
  }
  return true;
}

bool dev_check(client_entry &e, int n) {
  // The name is also built into chain names: "FILTER_" and "_OUT" around 15 characters make 26,
  // within the 28 iptables allows.
  if (!plain_word(e.who, 15)) {
    value_refused({"qos", "svqos_devs", n, "interface"}, e.who, "an interface name");
    return false;
  }
  if (!e.service.empty() && e.service != "none" && !plain_word(e.service)) {
    value_refused({"qos", "svqos_devs", n, "service"}, e.service, "a service name");
    return false;
  }
  return true;
}

// Maps a service name, in upper or lower case, to the ipp2p match's option. Names may share one:
// bearshare and gnutella both give "gnu". Null means that ipp2p has no rule for the name.
const char *p2p_option(const std::string &name) {
  static const struct {
    const char *name, *option;
  } options[] = {{"applejuice", "apple"}, {"ares", "ares"},     {"bearshare", "gnu"}, {"bittorrent", "bit"},
                 {"directconnect", "dc"}, {"edonkey", "edk"},   {"gnutella", "gnu"},  {"kazaa", "kazaa"},
                 {"mute", "mute"},        {"soulseek", "soul"}, {"waste", "waste"},   {"winmx", "winmx"},
                 {"xdcc", "xdcc"}};
  for (const auto &o : options)
    if (!strcasecmp(name.c_str(), o.name)) return o.option;
  return nullptr;
}

bool telemetry(const std::string &name) {
  return name == "windows-telemetry" || name == "ubnt-telemetry" || name == "ad-telemetry";
}

// The rules that give traffic of service s the mark, in chain, with match (the client's match,
// "" for none) in front of the service's own.
void service_rules(qos_rules &r, int fam, const char *chain, const std::string &match, const service &s,
                   const std::string &mark) {
  // An empty mark would leave --set-mark without a value.
  if (mark.empty()) return;
  // The chain, then the client's match.
  const std::string lead = match.empty() ? std::string(chain) : std::string(chain) + " " + match;
  const conf_value at = as_is(lead, "chain"), to = as_is(mark, "mark");
  for (const char *proto : {"udp", "tcp"}) {
    if (!strcmp(proto, "udp") ? !s.udp : !s.tcp) continue;
    // The service's port is the destination on the way to the server and the source on the way
    // back, so a service with both protocols gets four rules.
    for (const char *dir : {"--dport", "--sport"})
      qos_rule(r, fam, "-A {} -p {} -m {} {} {} -j MARK --set-mark {}",
               {at, as_is(proto, "protocol"), as_is(proto, "protocol"), as_is(dir, "direction"),
                as_is(s.ports, "svqos_svcs"), to});
  }
  // These names get port rules at most, no layer7 or ipp2p match.
  if (telemetry(s.name)) return;
  if (s.l7) {
    insmod("ipt_layer7 xt_layer7");
    qos_rule(r, fam, "-A {} -m layer7 --l7proto {} -j MARK --set-mark {}", {at, as_is(s.name, "svqos_svcs"), to});
  }
  if (s.p2p) {
    const char *opt = p2p_option(s.name);
    if (!opt) return;
    insmod("ipt_ipp2p xt_ipp2p");
    qos_rule(r, fam, "-A {} -p tcp -m ipp2p --{} -j MARK --set-mark {}", {at, as_is(opt, "svqos_svcs"), to});
    // BitTorrent gets two layer7 rules besides ipp2p's; the first looks only at packets of up to
    // 550 bytes.
    if (!strcmp(opt, "bit")) {
      qos_rule(r, fam, "-A {} -m length --length 0:550 -m layer7 --l7proto bt -j MARK --set-mark {}", {at, to});
      qos_rule(r, fam, "-A {} -m layer7 --l7proto bt2 -j MARK --set-mark {}", {at, to});
    }
  }
}

// A client's rules for one service: its traffic of that service goes to its leaf of the level.
void client_srvfilter(qos_rules &r, int fam, const char *chain, const std::string &match, const service &s, long c) {
  // MARK does not end a chain, so the guard lets a rule act only on packets that still carry the
  // base mark. The first matching service therefore wins and later ones leave its mark alone.
  std::string guard = match.empty() ? "" : match + " ";
  guard += "-m mark --mark " + qos_nfmark(0);
  service_rules(r, fam, chain, guard, s, qos_nfmark(qos_client_mark(c, s.level)));
}

// With IMQ: traffic of chain that matches goes to the download device imq<n>.
void queue_into(qos_rules &r, const char *chain, const std::string &match, int n) {
  // Callers pair this with redirect_ingress: with IMQ this one acts and the other returns at once,
  // without IMQ it is the other way round.
  if (!r.imq) return;
  if (match.empty())
    qos_rule(r, BOTH, "-A {} -j IMQ --todev {}", {as_is(chain, "chain"), decimal(n)});
  else
    qos_rule(r, BOTH, "-A {} {} -j IMQ --todev {}", {as_is(chain, "chain"), as_is(match, "match"), decimal(n)});
}

// A bridge is fed through its ports, with the frames addressed to the bridge itself (what it
// passes up to the router: for the router and for what it routes, as a redirect of the bridge
// would take). A redirect of the bridge's own ingress comes after bridge netfilter has tracked
// the packet, and the packet comes back from the IFB device without its connection: the router
// then drops it as invalid, cutting the LAN off.
void redirect_bridge(const std::string &br, const char *to) {
  std::string mac = get_hwaddr(br.c_str());
  // Without the bridge's address the redirects could not be limited to frames meant for the
  // router, so none are made.
  if (mac.empty()) return;
  const std::string ifs = getIfLists();
  for (std::string_view w : rc_words(ifs)) {
    std::string port(w);
    if (br_of_port(port.c_str()) == br) qos_redirect(port.c_str(), to, mac.c_str());
  }
}

// Without IMQ: the interfaces whose ingress feeds device to; dev "" is every interface, "!x" every
// one but x. The download devices are left to themselves.
void redirect_ingress(qos_rules &r, const std::string &dev, const char *to) {
  if (r.imq) return;
  if (!dev.empty() && dev[0] != '!') {
    if (is_bridge(dev.c_str()) == 1)
      redirect_bridge(dev, to);
    else
      qos_redirect(dev.c_str(), to);
    return;
  }
  // "!eth0" leaves out eth0; an empty dev leaves out nothing by name.
  std::string except = dev.empty() ? "" : dev.substr(1);
  const std::string ifs = getIfLists();
  for (std::string_view w : rc_words(ifs)) {
    std::string name(w);
    if (name == except || name == "lo" || name.rfind("imq", 0) == 0) continue;
    // A port of a bridge is not redirected in its own right, since the pass over its bridge
    // already does so with the address limit.
    if (is_bridge(name.c_str()) == 1)
      redirect_bridge(name, to);
    else if (br_of_port(name.c_str()).empty())
      qos_redirect(name.c_str(), to);
  }
}

// A word's position plus one is the number in filter_def::proto, 0 standing for an unknown word.
// The 7 in get_filters_list and the range check in qos_client_rules have to follow the length of
// this table.
const char *const filter_protocols[] = {"tcp", "udp", "both", "l7", "dpi", "p2p", "risk"};

struct filter_def {
  std::string name;
  uint16_t lo = 0, hi = 0;
  int proto = 0;  // 1..7
};

std::vector<filter_def> get_filters_list(void) {
  std::vector<filter_def> out;
  for (const filter_service &d : read_filter_services()) {
    filter_def f;
    f.name = d.name;
    for (int i = 0; i < 7; i++)
      if (d.proto == filter_protocols[i]) f.proto = i + 1;
    // A range that does not parse leaves 0:0, which qos_client_rules turns down for tcp and udp.
    if (auto range = parse_port_range(d.port)) {
      f.lo = range->lo;
      f.hi = range->hi;
    }
    out.push_back(f);
  }
  return out;
}

}  // namespace

bool word_in_list(const std::string &list, const std::string &word) {
  for (std::string_view w : rc_words(list))
    if (w == word) return true;
  return false;
}

// Adds one line to the IPv4 rules, the IPv6 rules or both, as fam says. A line conf_text refuses
// goes into neither, and V6 is ignored while IPv6 is off.
void qos_rule(qos_rules &r, int fam, std::string_view fmt, std::initializer_list<conf_value> values) {
  conf_text t("qos");
  if (!t.line(fmt, values)) return;
  if (fam & V4) r.v4 += t.text();
  if ((fam & V6) && r.ipv6) r.v6 += t.text();
}

void list_add_word(std::string &list, const std::string &word) {
  if (word.empty() || word_in_list(list, word)) return;
  if (!list.empty()) list += ' ';
  list += word;
}

void qos_client_rules(qos_rules &r) {
  insmod("xt_physdev");
  const std::vector<service> &svcs = read_services();
  const std::string base = qos_nfmark(0);
  // Numbers are handed out by position across the three lists, ten for each entry: the second one
  // starts at qos_first_client + 10. c moves on even when an entry's classes could not be made, so
  // one failure does not shift those after it.
  long c = qos_first_client;

  for (const client_entry &m : read_bar_list("svqos_macs", mac_fields, mac_check)) {
    list_line(r.macs, m.who, "svqos_macs");
    // Rules are written only once the classes exist, so no packet is marked for a class that was
    // not made.
    if (add_client_classes(c, m.up, m.down, m.lan, m.level) == 0) {
      std::string match = "-m mac --mac-source " + m.who;
      for (const service &s : svcs) client_srvfilter(r, BOTH, "FILTER_IN", match, s, c);
      // The rest of the client's traffic goes to c + 3. This has to follow the service rules: it
      // changes the base mark they look for, and placed first it would leave them nothing to
      // match.
      qos_rule(r, BOTH, "-A FILTER_IN {} -m mark --mark {} -j MARK --set-mark {}",
               {as_is(match, "svqos_macs"), as_is(base, "mark"), as_is(qos_nfmark(c + 3), "mark")});
    }
    c += 10;
  }

  for (const client_entry &ip : read_bar_list("svqos_ips", ip_fields, ip_check)) {
    list_line(r.ips, ip.who, "svqos_ips");
    if (add_client_classes(c, ip.up, ip.down, ip.lan, ip.level) == 0) {
      // Both chains and both directions are covered, so the client is matched as sender and as
      // receiver. The rules are IPv4 only, as ip_check accepts nothing else.
      for (const service &s : svcs) {
        client_srvfilter(r, V4, "FILTER_OUT", "-s " + ip.who, s, c);
        client_srvfilter(r, V4, "FILTER_OUT", "-d " + ip.who, s, c);
        client_srvfilter(r, V4, "FILTER_IN", "-s " + ip.who, s, c);
        client_srvfilter(r, V4, "FILTER_IN", "-d " + ip.who, s, c);
      }
      std::string mark = qos_nfmark(c + 3);
      for (const char *ch : {"FILTER_OUT", "FILTER_IN"})
        for (const char *dir : {"-s", "-d"})
          qos_rule(r, V4, "-A {} {} {} -m mark --mark {} -j MARK --set-mark {}",
                   {as_is(ch, "chain"), as_is(dir, "direction"), as_is(ip.who, "svqos_ips"), as_is(base, "mark"),
                    as_is(mark, "mark")});
    }
    c += 10;
  }

  // Kept as a list because it is walked three times: first for the chains and the jumps to them,
  // then for the service rules, last for the catch-all and RETURN.
  std::vector<client_entry> devs = read_bar_list("svqos_devs", dev_fields, dev_check);
  std::string plain_devs;
  for (const client_entry &d : devs) {
    const char *ifn = d.who.c_str();
    // Interfaces with at least one entry that names no service; only these get the general service
    // list and the catch-all.
    if (d.service.empty() || d.service == "none") list_add_word(plain_devs, d.who);
    std::string in = "FILTER_" + d.who + "_IN", out = "FILTER_" + d.who + "_OUT";
    chain(r, in);
    chain(r, out);
    bool bridged = nvram_nmatch("1", "%s_bridged", ifn);
    if (bridged) {
      if (!is_mac80211(ifn)) ifconfig(ifn, 0, nullptr, nullptr);
      list_add_word(r.down_ifs, d.who);
    }
    if (r.lan_mode) {
      std::string match = bridged ? "-m physdev --physdev-in " + d.who : "-i " + d.who;
      queue_into(r, "SVQOS_IMQ_IN", match, 0);
      queue_into(r, "SVQOS_IMQ_FWD", match, 0);
      redirect_ingress(r, d.who, "imq0");
    }
    const conf_value dev = as_is(d.who, "svqos_devs");
    // For traffic through a bridge -i and -o show the bridge, not its port, so a bridged interface
    // is matched with physdev.
    if (!bridged) {
      qos_rule(r, BOTH, "-A FILTER_IN -i {} -j {}", {dev, as_is(in, "svqos_devs")});
      qos_rule(r, BOTH, "-A FILTER_OUT -o {} -j {}", {dev, as_is(out, "svqos_devs")});
    } else {
      qos_rule(r, BOTH, "-A FILTER_IN -m physdev --physdev-in {} -j {}", {dev, as_is(in, "svqos_devs")});
      qos_rule(r, BOTH, "-A FILTER_OUT -m physdev --physdev-is-bridged --physdev-out {} -j {}",
               {dev, as_is(out, "svqos_devs")});
    }
  }

  // Remembered so that the last pass gives the entries the same numbers as the second.
  long first_dev = c;
  std::vector<filter_def> filters;
  bool filters_read = false;
  for (const client_entry &d : devs) {
    std::string in = "FILTER_" + d.who + "_IN", out = "FILTER_" + d.who + "_OUT";
    if (add_client_classes(c, d.up, d.down, d.lan, d.level) == 0) {
      if (!d.service.empty() && d.service != "none") {
        // The filter definitions are read at the first entry that names a service, and once for
        // all of them.
        if (!filters_read) {
          filters = get_filters_list();
          filters_read = true;
        }
        for (const filter_def &f : filters) {
          // The first definition of that name decides, since the paths below all end in break.
          if (f.name != d.service) continue;
          if (f.proto < 1 || f.proto > 7) break;  // an unknown protocol number: not found
          service s;
          s.name = f.name;
          s.level = d.level;
          std::string p = filter_protocols[f.proto - 1];
          s.udp = p == "udp" || p == "both";
          s.tcp = p == "tcp" || p == "both";
          s.l7 = p == "l7";
          s.p2p = p == "p2p";
          // Only tcp and udp need a usable range. For l7 and p2p the ports text is built too, but
          // service_rules does not look at it.
          if ((s.tcp || s.udp) && (f.lo == 0 || f.lo > f.hi)) break;
          s.ports = strprintf("%u:%u", f.lo, f.hi);
          client_srvfilter(r, BOTH, in.c_str(), "", s, c);
          client_srvfilter(r, BOTH, out.c_str(), "", s, c);
          break;
        }
      }
      if (word_in_list(plain_devs, d.who))
        for (const service &s : svcs) {
          client_srvfilter(r, BOTH, in.c_str(), "", s, c);
          client_srvfilter(r, BOTH, out.c_str(), "", s, c);
        }
    }
    c += 10;
  }

  // A pass of its own because several entries may share one interface and so its chains: a RETURN
  // or catch-all written along with the first entry would cut off the service rules of the next.
  c = first_dev;
  for (const client_entry &d : devs) {
    std::string in = "FILTER_" + d.who + "_IN", out = "FILTER_" + d.who + "_OUT";
    // The catch-all's mark must still fit the range of QoS marks, so an entry numbered too high
    // gets none.
    if (word_in_list(plain_devs, d.who) && c + 3 <= qos_mark_max) {
      std::string mark = qos_nfmark(c + 3);
      for (const std::string *ch : {&in, &out})
        qos_rule(r, BOTH, "-A {} -m mark --mark {} -j MARK --set-mark {}",
                 {as_is(*ch, "svqos_devs"), as_is(base, "mark"), as_is(mark, "mark")});
    }
    for (const std::string *ch : {&in, &out}) qos_rule(r, BOTH, "-A {} -j RETURN", {as_is(*ch, "svqos_devs")});
    c += 10;
  }
}

// The iptables rules gather in r as text, in the order of the calls below, and within a chain that
// is the order packets meet them. Moving a block therefore changes which mark wins.
void qos_classify(qos_rules &r) {
  insmod("ipt_mark xt_mark ipt_CONNMARK xt_CONNMARK ipt_mac xt_mac");
  if (r.lan_mode) {
    // These switches pass bridged frames through arptables and iptables; without them the rules
    // would not see traffic between the ports of a bridge.
    for (const char *k : {"bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables",
                          "bridge/bridge-nf-call-iptables"})
      writeprocsysnet(k, "1");
    insmod("ebtables");
  }

  // Marks to the five service classes, on every device of the tree.
  static const struct {
    // tc keeps one protocol per priority, so IPv4 and IPv6 filters for the same class need
    // separate numbers: class 100 uses 15 and 16.
    int id, prio4, prio6;
  } classes[] = {{100, 15, 16}, {10, 13, 14}, {20, 11, 12}, {30, 9, 10}, {40, 3, 4}};
  std::vector<std::string> devs;
  // The WAN device gets filters here only when it is itself the upload device; in LAN mode it is
  // left out.
  if (!r.lan_mode && !r.wan.empty() && qos_up_dev() == r.wan) devs.push_back(r.wan);
  devs.push_back("imq0");
  if (r.lan_mode) devs.push_back("imq1");
  for (const std::string &d : devs) {
    for (int fam : {V4, V6}) {
      if ((fam == V6 && !r.ipv6) || !qos_mark_match()) continue;
      for (const auto &k : classes) {
        char mark[16], mask[16];
        get_tcfmark(mark, sizeof(mark), k.id, 1);
        get_tcfmark(mask, sizeof(mask), k.id, 2);
        qos_tc("filter add dev {} protocol {} parent 1: prio {} u32 match mark {} {} flowid 1:{}",
               {as_is(d, "interface"), as_is(fam == V4 ? "ip" : "ipv6", "protocol"), decimal(fam == V4 ? k.prio4 : k.prio6),
                as_is(mark, "mark"), as_is(mask, "mark"), decimal(k.id)});
      }
    }
    // Small TCP acknowledgements from the WAN device go first.
    if (d == r.wan)
      qos_tc("filter add dev {} protocol ip parent 1: prio 1 u32 match ip protocol 6 0xff match u8 0x05 0x0f at 0 "
             "match u16 0x0000 0xffc0 at 2 match u8 0x10 0xff at 33 flowid 1:100",
             {as_is(d, "interface")});
  }

  for (const char *c : {"SVQOS_SVCS", "FILTER_OUT", "FILTER_IN"}) chain(r, c);
  // Fetching the connection's mark comes first: a packet of a connection already classified then
  // no longer has the base mark and passes by the guarded rules.
  qos_rule(r, BOTH, "-A FILTER_OUT -j CONNMARK --restore-mark");
  qos_rule(r, BOTH, "-A FILTER_IN -j CONNMARK --restore-mark");
  qos_rule(r, BOTH, "-I PREROUTING -j FILTER_IN");
  qos_rule(r, BOTH, "-I POSTROUTING -j FILTER_OUT");

  // Into the download devices.
  bool everything_lan = r.lan_mode && (has_client_bridge() || wan_disabled());
  // The two chains exist only with IMQ; without it queue_into writes nothing, so no rule refers to
  // them.
  if (r.imq) {
    chain(r, "SVQOS_IMQ_IN");
    chain(r, "SVQOS_IMQ_FWD");
    qos_rule(r, BOTH, "-A INPUT -j SVQOS_IMQ_IN");
    qos_rule(r, BOTH, "-A FORWARD -j SVQOS_IMQ_FWD");
  }
  std::string wan_in = r.wan.empty() ? "" : "-i " + r.wan;
  std::string not_wan = r.wan.empty() ? "" : "! -i " + r.wan;
  // With a WAN outside LAN mode, its incoming traffic feeds imq0. In LAN mode with a client bridge
  // or the WAN disabled, everything feeds imq1. In LAN mode with a working WAN the two are split,
  // WAN to imq0 and the rest to imq1.
  if (!r.lan_mode && !r.wan.empty()) {
    queue_into(r, "SVQOS_IMQ_IN", wan_in, 0);
    queue_into(r, "SVQOS_IMQ_FWD", wan_in, 0);
    redirect_ingress(r, r.wan, "imq0");
  } else if (everything_lan) {
    queue_into(r, "SVQOS_IMQ_IN", "", 1);
    queue_into(r, "SVQOS_IMQ_FWD", "", 1);
    redirect_ingress(r, "", "imq1");
  } else if (r.lan_mode && !r.wan.empty()) {
    queue_into(r, "SVQOS_IMQ_IN", wan_in, 0);
    queue_into(r, "SVQOS_IMQ_FWD", wan_in, 0);
    queue_into(r, "SVQOS_IMQ_IN", not_wan, 1);
    // Excluding the WAN as outgoing interface too leaves traffic between inside interfaces;
    // uploads to the internet stay out of imq1.
    queue_into(r, "SVQOS_IMQ_FWD", not_wan + " ! -o " + r.wan, 1);
    redirect_ingress(r, r.wan, "imq0");
    redirect_ingress(r, "!" + r.wan, "imq1");
  }

  // Placed between restoring the mark and the jumps to SVQOS_SVCS, so a client's own mark is set
  // first and keeps the packet out of the general service rules.
  qos_client_rules(r);

  // NAT loopback: traffic from inside to the WAN address keeps the forward mark on its connection.
  std::string wan_ip = get_wan_ipaddr();
  if (!r.wan.empty() && r.wan != "wwan0" && wanactive(wan_ip.c_str()) && valid_ipv4(wan_ip.c_str()) &&
      (nvram_matchi("block_loopback", 0) || nvram_match("filter", "off"))) {
    char fwd[32];
    get_NFServiceMark(fwd, sizeof(fwd), "FORWARD", 1);
    chain(r, "SVQOS_LOOP");
    qos_rule(r, BOTH, "-A PREROUTING -j SVQOS_LOOP");
    // The mark text carries its mask, 0x10000/0xf0000, so setting it leaves the QoS bits of the
    // packet alone.
    qos_rule(r, V4, "-A SVQOS_LOOP ! -i {} -d {} -j MARK --set-mark {}",
             {as_is(r.wan, "wan_ifname"), as_is(wan_ip, "wan_ipaddr"), as_is(fwd, "mark")});
    qos_rule(r, BOTH, "-A SVQOS_LOOP -j CONNMARK --save-mark");
  }

  const std::string base = qos_nfmark(0);
  if (nvram_match("wk_mode", "ospf")) qos_rule(r, BOTH, "-A FILTER_OUT -p ospf -j MARK --set-mark {}", {as_is(base, "mark")});

  // The mark is the service's level itself, without a client's offset. There is no guard here, so
  // a packet that two services match ends up with the mark of the later one.
  for (const service &s : read_services()) service_rules(r, BOTH, "SVQOS_SVCS", "", s, qos_nfmark(s.level));

  qos_rule(r, BOTH, "-A FILTER_IN -m mark --mark {} -j SVQOS_SVCS", {as_is(base, "mark")});
  // Saved after all marking in this chain, so that later packets of the connection get the result
  // from the restore at the top.
  qos_rule(r, BOTH, "-A FILTER_IN -j CONNMARK --save-mark");
  qos_rule(r, BOTH, "-A FILTER_IN -j RETURN");
  qos_rule(r, BOTH, "-A FILTER_OUT -m mark --mark {} -j SVQOS_SVCS", {as_is(base, "mark")});
  // Where tc cannot match marks, the mark's class is set here for the devices packets leave by
  // (a class set by skb priority is taken before any filter).
  if (!qos_mark_match())
    for (long id : qos_leaf_classes())
      qos_rule(r, BOTH, "-A FILTER_OUT -m mark --mark {} -j CLASSIFY --set-class 1:{}",
               {as_is(qos_nfmark(id), "mark"), decimal(id)});

  static const char *const flags[] = {"SYN", "ACK", "FIN", "RST", "URG", "PSH", "ALL", "NONE"};
  int n = 0;
  for (const std::string &e : bar_entries(nvram_safe_get("svqos_pkts"))) {
    ++n;
    // An empty entry ends the list, while an unknown flag below is logged and skipped.
    if (e.empty()) break;
    // Only the first word of an entry counts; the rest is ignored.
    std::string word = e.substr(0, e.find(' '));
    if (word == "ICMP") {
      // CLASSIFY does not end the chain, so these packets still reach the save and RETURN at the
      // end.
      qos_rule(r, V4, "-A FILTER_OUT -p icmp -j CLASSIFY --set-class 1:100");
      qos_rule(r, V6, "-A FILTER_OUT -p ipv6-icmp -j CLASSIFY --set-class 1:100");
      continue;
    }
    bool known = false;
    for (const char *f : flags) known |= word == f;
    if (!known) {
      value_refused({"qos", "svqos_pkts", n, "flag"}, word, "a TCP flag");
      continue;
    }
    // The IPv6 length counts its 40-byte header where IPv4's counts 20.
    const conf_value flag = in_entry(as_is(word, "svqos_pkts"), n);
    // The flag is both mask and wanted value: "ACK ACK" matches packets with ACK set, whatever
    // their other flags.
    qos_rule(r, V4, "-A FILTER_OUT -p tcp -m tcp --tcp-flags {} {} -m length --length 0:64 -j CLASSIFY --set-class 1:100",
             {flag, flag});
    qos_rule(r, V6, "-A FILTER_OUT -p tcp -m tcp --tcp-flags {} {} -m length --length 0:84 -j CLASSIFY --set-class 1:100",
             {flag, flag});
  }

  qos_rule(r, BOTH, "-A FILTER_OUT -j CONNMARK --save-mark");
  qos_rule(r, BOTH, "-A FILTER_OUT -j RETURN");
  qos_rule(r, BOTH, "-A SVQOS_SVCS -j RETURN");
}

std::string qos_jump_deletes(std::string_view saved, const std::vector<std::string> &ours) {
  conf_text out("qos");
  for (std::string_view line : rc_words(saved, "\n")) {
    // Exactly "-A <built-in> -j <chain>": the only rules the classifier puts there.
    if (line.substr(0, 3) != "-A ") continue;
    std::string_view rest = line.substr(3);
    size_t sp = rest.find(" -j ");
    if (sp == std::string_view::npos) continue;
    // to runs to the end of the line and from starts right after "-A ", so further options make
    // the comparison fail: "-A PREROUTING -i eth0 -j FILTER_IN" is left alone, while "-A
    // PREROUTING -j FILTER_IN" becomes "-D PREROUTING -j FILTER_IN". Repeated jumps each get their
    // own delete.
    std::string_view from = rest.substr(0, sp), to = rest.substr(sp + 4);
    bool builtin = false, mine = false;
    for (const char *b : {"PREROUTING", "INPUT", "FORWARD", "OUTPUT", "POSTROUTING"}) builtin |= from == b;
    for (const std::string &c : ours) mine |= to == c;
    if (builtin && mine) out.line("-D {} -j {}", {as_is(from, "chain"), as_is(to, "chain")});
  }
  return out.text();
}

// Builds one mangle table for iptables-restore, which applies it as a whole at COMMIT. The order
// is fixed: declare old and current chains, delete the jumps, remove the chains no longer used,
// then add the new rules.
std::string qos_restore_text(const qos_rules &r, bool v6, const std::vector<std::string> &old, bool remove_only,
                             const std::string &deletes) {
  conf_text t("qos");
  t.add("*mangle\n");
  std::vector<std::string> all;
  for (const auto &c : old)
    if (t.carries({as_is(c, "chain")})) all.push_back(c);
  if (!remove_only)
    for (const auto &c : r.chains) {
      // A chain from the last run that is still in use is declared once, from the old list.
      bool seen = false;
      for (const auto &o : all) seen |= o == c;
      if (!seen && t.carries({as_is(c, "chain")})) all.push_back(c);
    }
  // Declaring a chain flushes it, so every rule into a chain that goes is gone before it goes.
  for (const auto &c : all) t.line(":{} - [0:0]", {as_is(c, "chain")});
  // Has to come before the removals, because a chain that a jump still points to cannot be
  // removed.
  t.add(deletes);
  for (const auto &c : all) {
    // Chains of this run stay, the others go: FILTER_eth1_IN is removed once eth1 is no longer
    // listed. Removal cannot fail on an old chain that has already vanished, as the declaration
    // above created it again.
    bool keep = false;
    if (!remove_only)
      for (const auto &n : r.chains) keep |= n == c;
    if (!keep) t.line("-X {}", {as_is(c, "chain")});
  }
  if (!remove_only) t.add(v6 ? r.v6 : r.v4);
  t.add("COMMIT\n");
  return t.text();
}

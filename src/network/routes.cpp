// set_routes: the default route, the user's static routes and policy rules, and the route scripts
// the DHCP clients left. Runs after every LAN, bridge, VLAN, WAN-up and QoS start, so every step is
// repeatable: rules are deleted before they are added, default routes replaced.
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "network/internal.h"
#include "network/netutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/rules.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/wan_protocol.h"
#include "services/services.h"

SERVICE_ROW({.name = "set_routes", .start = start_set_routes});

namespace {

constexpr const char *route_seps = "><:,";

std::string field(const std::string &entry, int n) {
  return getentrybyidx_d(entry, n, route_seps, "");
}

std::vector<std::string> skip_entry(const char *list, const std::string &entry, const char *why,
                                    const std::string &v) {
  zo_loginfo("routes", "%s: entry \"%s\" left out: %s \"%s\"", list, entry.c_str(), why, v.c_str());
  return {};
}

bool parse_flags(const std::string &s, unsigned long &flags) {
  if (s.empty() || s.size() > 8) return false;
  char *end = nullptr;
  flags = strtoul(s.c_str(), &end, 16);
  return end && *end == 0 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

void replace_default_route(const char *gateway) {
  route_del(nullptr, 0, "0.0.0.0", nullptr, "0.0.0.0");
  if (route_add(nullptr, 0, "0.0.0.0", gateway, "0.0.0.0") < 0)
    zo_loginfo("routes", "default route via %s: %s", gateway, strerror(errno));
}

// A gateway setting: "0.0.0.0" means none.
const char *gateway_setting(const char *key) {
  const char *gw = ipv4_setting("routes", key);
  return gw && strcmp(gw, "0.0.0.0") ? gw : nullptr;
}

struct rule_opt {
  int bit, field;
  const char *name;
  bool (*ok)(const std::string &);
};

bool ok_prefix(const std::string &v) { return is_ipv4_prefix(v); }
bool ok_u32(const std::string &v) { return is_uint(v, 0, 0xffffffffUL); }
bool ok_tos(const std::string &v) { return is_num_or_hex(v, 255); }
bool ok_mark(const std::string &v) {
  size_t slash = v.find('/');
  return is_num_or_hex(std::string_view(v).substr(0, slash), 0xffffffffUL) &&
         (slash == std::string::npos || is_num_or_hex(std::string_view(v).substr(slash + 1), 0xffffffffUL));
}
bool ok_realms(const std::string &v) {
  size_t slash = v.find('/');
  return is_name_word(std::string_view(v).substr(0, slash)) &&
         (slash == std::string::npos || is_name_word(std::string_view(v).substr(slash + 1)));
}
bool ok_name(const std::string &v) { return is_name_word(v); }
bool ok_plen(const std::string &v) { return is_uint(v, 0, 128); }
bool ok_ifname(const std::string &v) { return valid_ifname(v); }
bool ok_ipv4(const std::string &v) { return valid_ipv4(v.c_str()); }
bool ok_type(const std::string &v) {
  for (const char *t : {"unicast", "blackhole", "unreachable", "prohibit", "nat"})
    if (v == t) return true;
  return false;
}
bool ok_ports(const std::string &v) {
  size_t dash = v.find('-');
  return is_uint(std::string_view(v).substr(0, dash), 0, 65535) &&
         (dash == std::string::npos || is_uint(std::string_view(v).substr(dash + 1), 0, 65535));
}

// In the order the options are written.
const rule_opt rule_opts[] = {
    {1, 1, "from", ok_prefix},        {2, 2, "to", ok_prefix},
    {3, 3, "priority", ok_u32},       {4, 4, "tos", ok_tos},
    {5, 5, "fwmark", ok_mark},        {6, 6, "realms", ok_realms},
    {7, 7, "table", ok_name},         {8, 8, "suppress_prefixlength", ok_plen},
    {9, 9, "iif", ok_ifname},         {15, 15, "oif", ok_ifname},
    {10, 10, "nat", ok_ipv4},         {11, 11, "type", ok_type},
    {12, 12, "ipproto", ok_name},     {13, 13, "sport", ok_ports},
    {14, 14, "dport", ok_ports},
};

// The kernel's own rules ("0: from all lookup local", "32766: from all lookup main", "32767: from
// all lookup default"): the LAN goes with them, so no entry ever deletes one, even one naming it
// exactly. Kernels before rule protocols show them without "proto kernel".
bool kernel_own_rule(const fib_rule &r) {
  constexpr uint8_t proto_kernel = 2;
  if (r.protocol == proto_kernel) return true;
  fib_rule own;
  own.action = 1;
  for (auto [pref, table] : {std::pair<uint32_t, uint32_t>{0, 255}, {32766, 254}, {32767, 253}}) {
    own.priority = pref;
    own.table = table;
    if (fib_rule_equal(own, r, true)) return true;
  }
  return false;
}

bool ipv4_prefix(const std::string &v, uint32_t &addr, uint8_t &len) {
  addr = 0;
  len = 0;
  if (v == "all" || v == "default") return true;
  size_t slash = v.find('/');
  struct in_addr a;
  if (inet_pton(AF_INET, v.substr(0, slash).c_str(), &a) != 1) return false;
  unsigned long l = 32;
  if (slash != std::string::npos && !parse_uint(std::string_view(v).substr(slash + 1), 0, 32, l)) return false;
  len = (uint8_t)l;
  addr = len ? a.s_addr : 0;
  return true;
}

bool rule_port_range(const std::string &v, uint16_t &lo, uint16_t &hi) {
  size_t dash = v.find('-');
  unsigned long a, b;
  if (!parse_uint(std::string_view(v).substr(0, dash), 0, 65535, a)) return false;
  b = a;
  if (dash != std::string::npos && !parse_uint(std::string_view(v).substr(dash + 1), 0, 65535, b)) return false;
  lo = (uint16_t)a;
  hi = (uint16_t)b;
  if (!lo || !hi) lo = hi = 0;  // the kernel keeps no range with a zero end
  return true;
}

}  // namespace

// The rule that "ip rule add <opts>" puts into the kernel, read the way ip(8) reads each option.
// with_priority tells whether the entry fixes the priority (else the kernel picks one). false when
// the rule cannot be known: a name that does not resolve, a value ip(8) refuses, or a rule whose
// table the kernel picks itself (a lookup without a table: the kernel takes an empty one).
bool pbr_rule_key(const std::vector<std::string> &opts, fib_rule &key, bool &with_priority) {
  key = fib_rule{};
  key.action = 1;  // lookup
  with_priority = false;
  bool table_ok = false;
  for (size_t i = 0; i < opts.size(); i++) {
    const std::string &o = opts[i];
    if (o == "not") {
      key.invert = true;
      continue;
    }
    if (i + 1 >= opts.size()) return false;
    const std::string &v = opts[++i];
    uint32_t n;
    if (o == "from") {
      if (!ipv4_prefix(v, key.src, key.src_len)) return false;
    } else if (o == "to") {
      if (!ipv4_prefix(v, key.dst, key.dst_len)) return false;
    } else if (o == "priority") {
      if (!ip_number(v, 0xffffffffUL, key.priority)) return false;
      with_priority = true;
    } else if (o == "tos") {
      // ip(8) reads a TOS value as hexadecimal, with or without "0x".
      char *end = nullptr;
      unsigned long t = strtoul(v.c_str(), &end, 16);
      if (v.empty() || !isxdigit((unsigned char)v[0]) || !end || *end || t > 255) return false;
      key.tos = (uint8_t)t;
    } else if (o == "fwmark") {
      size_t slash = v.find('/');
      if (!ip_number(v.substr(0, slash), 0xffffffffUL, key.fwmark)) return false;
      if (slash != std::string::npos) {
        if (!ip_number(v.substr(slash + 1), 0xffffffffUL, key.fwmask)) return false;
      } else {
        key.fwmask = key.fwmark ? 0xffffffffu : 0;  // a mark alone is compared whole
      }
    } else if (o == "realms") {
      size_t slash = v.find('/');
      uint32_t from = 0, to = 0;
      if (slash != std::string::npos) {
        if (!rt_realm_id(v.substr(0, slash), from) || !rt_realm_id(v.substr(slash + 1), to)) return false;
        key.realms = from << 16 | to;
      } else if (rt_realm_id(v, to)) {
        key.realms = to;
      } else if (!ip_number(v, 0xffffffffUL, key.realms)) {
        return false;
      }
    } else if (o == "table") {
      if (!rt_table_id(v, key.table)) return false;
      table_ok = true;
    } else if (o == "suppress_prefixlength") {
      if (!ip_number(v, 0x7fffffffUL, n)) return false;
      key.suppress_prefixlen = (int32_t)n;
    } else if (o == "iif") {
      key.iif = v;
    } else if (o == "oif") {
      key.oif = v;
    } else if (o == "nat") {
      key.action = 10;  // the old NAT type; the kernel keeps no address
    } else if (o == "type") {
      static const std::pair<const char *, uint8_t> types[] = {
          {"unicast", 1}, {"blackhole", 6}, {"unreachable", 7}, {"prohibit", 8}, {"nat", 10}};
      bool found = false;
      for (auto &t : types)
        if (v == t.first) {
          key.action = t.second;
          found = true;
        }
      if (!found) return false;
      table_ok = true;  // ip(8) then adds no "main" of its own
    } else if (o == "ipproto") {
      if (!ip_proto_id(v, n)) return false;
      key.ip_proto = (uint8_t)n;
    } else if (o == "sport") {
      if (!rule_port_range(v, key.sport_lo, key.sport_hi)) return false;
    } else if (o == "dport") {
      if (!rule_port_range(v, key.dport_lo, key.dport_hi)) return false;
    } else {
      return false;
    }
  }
  if (!table_ok) key.table = 254;  // main, as ip(8) adds it
  return !(key.action == 1 && key.table == 0);
}

std::vector<std::string> static_route_args(const std::string &entry) {
  const char *list = "static_route";
  std::string dst = field(entry, 0), mask = field(entry, 1), gw = field(entry, 2),
              metric = field(entry, 3), dev = field(entry, 4);
  if (dst.empty() || mask.empty() || gw.empty() || metric.empty() || dev.empty()) return {};
  if (!valid_ipv4(dst.c_str())) return skip_entry(list, entry, "destination", dst);
  int plen = getmask(mask.c_str());
  if (plen < 0) return skip_entry(list, entry, "netmask", mask);
  if (!valid_ipv4(gw.c_str())) return skip_entry(list, entry, "gateway", gw);
  if (!is_uint(metric, 0, 0xffffffffUL))
    return skip_entry(list, entry, "metric", metric);
  if (dev != "any" && !valid_ifname(dev))
    return skip_entry(list, entry, "interface", dev);
  unsigned long flags = 0;
  std::string fl = field(entry, 6);
  if (!fl.empty() && !parse_flags(fl, flags))
    return skip_entry(list, entry, "flags", fl);

  // The kernel refuses a destination with host bits set; the network is what the user means.
  std::string net = ipv4_network(dst.c_str(), mask.c_str());
  std::vector<std::string> args = {"ip", "route", "add", "to", strprintf("%s/%d", net.c_str(), plen)};
  if (gw != "0.0.0.0") args.insert(args.end(), {"via", gw});
  if (dev != "any") args.insert(args.end(), {"dev", dev});
  if (metric != "0") args.insert(args.end(), {"metric", metric});

  struct opt {
    unsigned bit;
    int field;
    const char *name;
    bool (*ok)(const std::string &);
  };
  static const opt opts[] = {
      {0x1, 7, "src", ok_ipv4},
      {0x2, 8, "scope", [](const std::string &v) { return is_uint(v, 0, 255) || is_name_word(v); }},
      {0x4, 9, "table", ok_name},
      {0x8, 10, "mtu", [](const std::string &v) { return is_uint(v, 68, 65535); }},
      {0x10, 11, "advmss", [](const std::string &v) { return is_uint(v, 1, 65535); }},
  };
  for (const opt &o : opts) {
    if (!(flags & o.bit)) continue;
    std::string v = field(entry, o.field);
    if (v.empty()) continue;
    if (!o.ok(v)) return skip_entry(list, entry, o.name, v);
    args.insert(args.end(), {o.name, v});
  }
  return args;
}

// The options of one rule, without "ip rule <action>".
std::vector<std::string> pbr_rule_args(const std::string &entry) {
  const char *list = "pbr_rule";
  unsigned long flags = 0;
  std::string fl = field(entry, 0);
  if (!parse_flags(fl, flags)) return {};
  std::vector<std::string> args;
  if (flags & 1) args.push_back("not");
  for (const rule_opt &o : rule_opts) {
    if (!(flags & (1UL << o.bit))) continue;
    std::string v = field(entry, o.field);
    if (v.empty()) continue;
    if (!o.ok(v)) return skip_entry(list, entry, o.name, v);
    args.insert(args.end(), {o.name, v});
  }
  return args;
}

namespace {

// Deletes the one kernel rule that equals the entry, naming every attribute of it (its priority
// too), so that the kernel's delete, which takes the first rule holding what it names, takes that
// rule. When no rule equals the entry, or the delete would take another rule first, nothing runs.
void delete_exact_rule(const std::string &entry, const std::vector<std::string> &opts) {
  const std::string shown = join_args(opts);
  fib_rule key;
  bool with_priority;
  if (!pbr_rule_key(opts, key, with_priority)) {
    zo_debug(0, "ip rule del %s: left out, the rule it would add cannot be looked up\n", shown.c_str());
    return;
  }
  std::vector<fib_rule> rules;
  if (fib_rule_list(rules) < 0) {
    zo_loginfo("routes", "pbr_rule: \"%s\" not deleted: cannot read the rules: %s", entry.c_str(), strerror(errno));
    return;
  }
  size_t at = rules.size();
  for (size_t i = 0; i < rules.size() && at == rules.size(); i++)
    if (fib_rule_equal(key, rules[i], with_priority) && !kernel_own_rule(rules[i])) at = i;
  if (at == rules.size()) {
    zo_debug(0, "ip rule del %s: left out, no rule equals it\n", shown.c_str());
    return;
  }
  const fib_rule &r = rules[at];
  for (size_t i = 0; i < at; i++) {
    if (fib_rule_delete_hits(r, rules[i])) {
      zo_loginfo("routes", "pbr_rule: \"%s\" not deleted: a delete naming its rule would first reach another "
                 "rule of priority %u",
                 entry.c_str(), (unsigned)rules[i].priority);
      return;
    }
  }
  std::vector<std::string> args = fib_rule_args(r);
  if (args.empty()) return;  // cannot happen for a rule equal to an entry's
  args.insert(args.begin(), {"ip", "rule", "del"});
  zo_debug(0, "%s\n", join_args(args).c_str());
  run_args(args);
}

}  // namespace

void apply_pbr_rules(const char *action, const char *list) {
  if (!action || !list) return;
  bool add = !strcmp(action, "add");
  if (!add && strcmp(action, "del")) return;
  for (std::string_view w : rc_words(list)) {
    std::string entry(w);
    std::vector<std::string> opts = pbr_rule_args(entry);
    if (opts.empty()) continue;
    // Also before an add, so that no duplicate builds up.
    delete_exact_rule(entry, opts);
    if (add) {
      std::vector<std::string> cmd = {"ip", "rule", "add"};
      cmd.insert(cmd.end(), opts.begin(), opts.end());
      zo_debug(0, "%s\n", join_args(cmd).c_str());
      run_args(cmd);
    }
  }
}

void start_set_routes(void) {
  if (const char *gw = gateway_setting("lan_gateway"))
    replace_default_route(gw);

  if (const char *gw = gateway_setting(wan_protocol_facts_current().route_gateway_key))
    if (!wan_disabled()) replace_default_route(gw);

  for (std::string_view w : rc_words(nvram_safe_get("static_route"))) {
    std::string entry(w);
    std::vector<std::string> args = static_route_args(entry);
    if (args.empty()) continue;
    std::string dst = field(entry, 0), gw = field(entry, 2);
    if (dst == "0.0.0.0") {
      if (gw == "0.0.0.0") continue;
      unsigned long flags = 0;
      parse_flags(field(entry, 6), flags);
      if (!(flags & 0x4)) replace_default_route(gw.c_str());
    }
    zo_debug(0, "%s\n", join_args(args).c_str());
    run_args(args);
  }

  // The rules to delete are the ones rc itself listed there; a list someone else left is not
  // ours to act on (its removal is still right: it is not the last list of rules added).
  std::string old;
  if (read_trusted_file("/tmp/pbr_old", old) && !old.empty()) apply_pbr_rules("del", old.c_str());
  remove_file("/tmp/pbr_old");
  apply_pbr_rules("add", nvram_safe_get("pbr_rule"));

  // Route scripts our own DHCP event handlers wrote.
  run_trusted_script("/tmp/tvrouting", {}, true);
  run_trusted_script("/tmp/udhcpstaticroutes", {}, true);
}

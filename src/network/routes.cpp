// set_routes: the default route, the user's static routes and policy rules, and the route scripts
// the DHCP clients left. Runs after every LAN, bridge, VLAN, WAN-up and QoS start, so every step is
// repeatable: rules are deleted before they are added, default routes replaced.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "network/netutil.h"
#include "network/network.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"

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

// A gateway setting: a dotted quad that is not 0.0.0.0; "" and 0.0.0.0 are none, anything else is
// logged and counts as none.
const char *gateway_setting(const char *key, const char *value) {
  if (!*value || !strcmp(value, "0.0.0.0")) return nullptr;
  if (!valid_ipv4(value)) {
    zo_loginfo("routes", "%s: \"%s\" is not an IPv4 address", key, value);
    return nullptr;
  }
  return value;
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

// The value after option name in a rule's options, "" when it is not there.
std::string opt_value(const std::vector<std::string> &opts, const char *name) {
  for (size_t i = 0; i + 1 < opts.size(); i++)
    if (opts[i] == name) return opts[i + 1];
  return {};
}

// The kernel deletes the first rule that has every attribute a delete names, whatever the rest, and
// it does not compare "not". A delete that names no selector could so take one of the kernel's own
// rules ("0: from all lookup local", "32766: from all lookup main", "32767: from all lookup
// default"), and the LAN with it: such a delete is left out.
bool could_hit_kernel_rule(const std::vector<std::string> &opts, const std::string &table,
                           const std::string &type) {
  if (!type.empty() && type != "unicast") return false;
  for (size_t i = 0; i < opts.size(); i++) {
    const std::string &o = opts[i];
    if (o == "not") continue;
    if (o == "priority" || o == "table" || o == "type") {
      i++;
      continue;
    }
    // from/to of the whole address space select nothing.
    if ((o == "from" || o == "to") && i + 1 < opts.size()) {
      const std::string &v = opts[i + 1];
      i++;
      if (v == "all" || v == "default" || (v.size() > 2 && !v.compare(v.size() - 2, 2, "/0"))) continue;
    }
    return false;  // a selector: the kernel's own rules have none
  }
  struct own {
    const char *pref, *name, *id;
  };
  const std::string prio = opt_value(opts, "priority");
  for (const own &k : {own{"0", "local", "255"}, own{"32766", "main", "254"}, own{"32767", "default", "253"}}) {
    if (table != k.name && table != k.id) continue;
    unsigned long p;
    if (prio.empty() || (parse_uint(prio, 0, 0xffffffffUL, p) && p == strtoul(k.pref, nullptr, 10)))
      return true;
  }
  return false;
}

}  // namespace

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

void apply_pbr_rules(const char *action, const char *list) {
  if (!action || !list) return;
  bool add = !strcmp(action, "add");
  if (!add && strcmp(action, "del")) return;
  for (std::string_view w : rc_words(list)) {
    std::string entry(w);
    std::vector<std::string> opts = pbr_rule_args(entry);
    if (opts.empty()) continue;
    std::vector<std::string> del = {"ip", "rule", "del"};
    del.insert(del.end(), opts.begin(), opts.end());
    // A delete matches every rule whose unnamed attributes are anything: name the table the add
    // got (ip puts a unicast rule without a table into "main"), so that an entry never deletes a
    // rule it would not itself add, such as the kernel's own "from all lookup local".
    std::string table = opt_value(opts, "table"), type = opt_value(opts, "type");
    if (table.empty() && (type.empty() || type == "unicast")) {
      table = "main";
      del.insert(del.end(), {"table", "main"});
    }
    if (could_hit_kernel_rule(opts, table, type))
      zo_debug(0, "%s: left out, it would also match the kernel's own rule\n", join_args(del).c_str());
    else {
      zo_debug(0, "%s\n", join_args(del).c_str());
      run_args(del);
    }
    if (add) {
      std::vector<std::string> cmd = {"ip", "rule", "add"};
      cmd.insert(cmd.end(), opts.begin(), opts.end());
      zo_debug(0, "%s\n", join_args(cmd).c_str());
      run_args(cmd);
    }
  }
}

void start_set_routes(void) {
  if (const char *gw = gateway_setting("lan_gateway", nvram_safe_get("lan_gateway")))
    replace_default_route(gw);

  const char *proto = nvram_safe_get("wan_proto");
  const char *wkey = !strcmp(proto, "pptp") ? "pptp_get_ip" : !strcmp(proto, "l2tp") ? "l2tp_get_ip" : "wan_gateway";
  if (const char *gw = gateway_setting(wkey, nvram_safe_get(wkey)))
    if (strcmp(proto, "disabled")) replace_default_route(gw);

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

  std::string old;
  if (read_file("/tmp/pbr_old", old)) {
    if (!old.empty()) apply_pbr_rules("del", old.c_str());
    unlink("/tmp/pbr_old");
  }
  apply_pbr_rules("add", nvram_safe_get("pbr_rule"));

  // Route scripts our own DHCP event handlers wrote.
  if (f_exists("/tmp/tvrouting")) eval_va("sh", "/tmp/tvrouting");
  if (f_exists("/tmp/udhcpstaticroutes")) eval_va("sh", "/tmp/udhcpstaticroutes");
}

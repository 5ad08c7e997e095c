// The OLSR mesh daemon. Its configuration is the user's own text when olsrd_conf holds one;
// otherwise it is built from checked settings: olsrd runs as root and loads the plugins its file
// names, so no setting may add a block or a directive.
#include <string>
#include <vector>

#include "daemons/internal.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "services/services.h"

SERVICE_ROW({.name = "olsrd", .start = start_olsrd, .stop = stop_olsrd});

namespace {

// Builds olsrd's configuration text, writes it to /tmp and runs the daemon on it. The start
// routine works only in the olsr mode: it takes the user's text unchanged, or gathers the settings
// in an olsrd_settings and hands them to the builder, which reads no NVRAM itself. The builder
// appends to one string from top to bottom, so the order of its statements is the order of the
// file. A refused value costs its own line, interface block or network, and the rest is still
// written.
const char *const olsrd_conf_path = "/tmp/olsrd.conf";

// The reachability targets of the gateway plugin: public resolvers.
const char *const ping_targets[] = {"9.9.9.9", "1.1.1.1", "8.8.8.8"};

// The numbers stay text: they are checked by olsrd_number_ok and then copied as typed, so "0.50"
// is not rounded or reformatted.
struct olsrd_iface {
  std::string name, hello, hello_valid, tc, tc_valid, mid, mid_valid, hna, hna_valid, lq_mult;
};
// Row 0 is the interface name and rows 1 to 9 are the numbers. The values array in olsrd_conf must
// keep the same order, because a refusal takes its field name from this table.
constexpr list_field<olsrd_iface> olsrd_iface_fields[] = {
    {"interface", value_kind::ifname, &olsrd_iface::name, field_required},
    {"HelloInterval", value_kind::text, &olsrd_iface::hello, field_required},
    {"HelloValidityTime", value_kind::text, &olsrd_iface::hello_valid, field_required},
    {"TcInterval", value_kind::text, &olsrd_iface::tc, field_required},
    {"TcValidityTime", value_kind::text, &olsrd_iface::tc_valid, field_required},
    {"MidInterval", value_kind::text, &olsrd_iface::mid, field_required},
    {"MidValidityTime", value_kind::text, &olsrd_iface::mid_valid, field_required},
    {"HnaInterval", value_kind::text, &olsrd_iface::hna, field_required},
    {"HnaValidityTime", value_kind::text, &olsrd_iface::hna_valid, field_required},
    {"LinkQualityMult", value_kind::text, &olsrd_iface::lq_mult, field_required},
};

}  // namespace

// Takes digits with at most one dot and no sign, exponent or blank: "5", "0.5" and ".5" pass,
// while "-1", "1e3" and "1.2.3" fail. With such characters alone a value cannot end its line or
// open a block.
bool olsrd_number_ok(std::string_view v) {
  if (v.empty() || v.size() > 16) return false;
  bool dot = false, digit = false;
  for (char c : v) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '.' && !dot)
      dot = true;
    else
      return false;
  }
  // A lone "." gets this far without a digit and is refused here.
  return digit;
}

std::string olsrd_conf(const olsrd_settings &s) {
  conf_text t("olsrd");
  // The LAN network of the info plugins: a /24 around the router's address.
  std::optional<ipv4_addr> lan = parse_ipv4(s.lan_ipaddr, {"olsrd", "lan_ipaddr"});
  std::string lan_net = lan ? ipv4_addr{lan->host & 0xffffff00u}.text() : "";
  // An unset setting leaves its line to olsrd's default.
  auto number = [&](const char *name, const char *key, std::string_view v) {
    if (v.empty()) return;
    if (!olsrd_number_ok(v)) {
      value_refused({"olsrd", key}, v, "a number");
      return;
    }
    t.line(std::string(name) + "\t{}", {as_is(v, key)});
  };
  t.add("DebugLevel\t0\nIpVersion\t4\nAllowNoInt\tyes\n");
  number("Pollrate", "olsrd_pollsize", s.pollsize);
  number("TcRedundancy", "olsrd_redundancy", s.redundancy);
  number("MprCoverage", "olsrd_coverage", s.coverage);
  if (lan) t.line("MainIp {}", {as_is(lan->text(), "lan_ipaddr")});
  if (s.smartgw)
    t.add(
        "RtTable auto\nRtTableDefault auto\nRtTableTunnel auto\nRtTablePriority auto\n"
        "RtTableDefaultOlsrPriority auto\nRtTableTunnelPriority auto\nRtTableDefaultPriority auto\n"
        "SmartGateway yes\nSmartGatewayAllowNAT yes\nSmartGatewayUplink \"both\"\nSmartGatewayUplinkNAT yes\n"
        "SmartGatewaySpeed 128 1024\n");
  else
    t.add("SmartGateway no\n");
  number("LinkQualityFishEye", "olsrd_lqfisheye", s.lqfisheye);
  number("LinkQualityAging", "olsrd_lqaging", s.lqaging);
  t.add("LinkQualityAlgorithm    \"etx_ff\"\n");
  t.add(s.hysteresis == "1" ? "UseHysteresis\tyes\n" : "UseHysteresis\tno\n");
  if (s.hysteresis == "0")
    number("LinkQualityLevel", "olsrd_lqlevel", s.lqlevel);
  else
    t.add("LinkQualityLevel\t0\n");
  t.add("LoadPlugin \"olsrd_dyn_gw.so\"\n{\n");
  for (const char *p : ping_targets) t.add(std::string("\tPlParam \"ping\"\t\"") + p + "\"");
  t.add("\n}\n");
  if (!lan_net.empty()) {
    t.add("LoadPlugin \"olsrd_httpinfo.so\"\n{\n\tPlParam \"port\"\t\"8080\"\n\tPlParam \"Host\"\t\"127.0.0.1\"\n");
    t.line("\tPlParam \"Net\"\t\"{} 255.255.255.0\"", {as_is(lan_net, "lan_ipaddr")});
    t.add("}\nIpcConnect\n{\n\tMaxConnections\t1\n\tHost\t127.0.0.1\n");
    t.line("\tNet\t{} 255.255.255.0", {as_is(lan_net, "lan_ipaddr")});
    t.add("}\n");
  }
  int n = 0;
  for (std::string_view entry : split_entries(s.interfaces)) {
    olsrd_iface i;
    if (parse_entry("olsrd", "olsrd_interfaces", ++n, entry, std::span<const list_field<olsrd_iface>>(olsrd_iface_fields),
                    i) != entry_read::ok)
      continue;
    const std::string *values[] = {&i.hello, &i.hello_valid, &i.tc,  &i.tc_valid, &i.mid,
                                   &i.mid_valid, &i.hna,     &i.hna_valid, &i.lq_mult};
    bool ok = true;
    for (size_t f = 0; f < 9 && ok; f++)
      if (!olsrd_number_ok(*values[f])) {
        value_refused({"olsrd", "olsrd_interfaces", n, olsrd_iface_fields[f + 1].name}, *values[f], "a number");
        ok = false;
      }
    if (!ok) continue;
    // Each number is checked above; the block is written whole or not at all.
    auto field = [&](size_t f, const std::string &v) { return in_entry(as_is(v, olsrd_iface_fields[f].name, "\""), n); };
    if (!t.carries({field(0, i.name), field(1, i.hello), field(2, i.hello_valid), field(3, i.tc), field(4, i.tc_valid),
                    field(5, i.mid), field(6, i.mid_valid), field(7, i.hna), field(8, i.hna_valid), field(9, i.lq_mult)}))
      continue;
    t.line("Interface \"{}\"", {field(0, i.name)});
    t.add("{\n");
    for (size_t f = 1; f <= 9; f++)
      t.line(std::string("\t") + olsrd_iface_fields[f].name + (f == 9 ? "\tdefault\t{}" : "\t{}"),
             {field(f, *values[f - 1])});
    t.add("}\n");
  }
  // Announced networks: pairs of address and netmask.
  std::vector<std::string_view> words;
  for (std::string_view w : rc_words(std::string_view(s.hna), " \t\r\n")) words.push_back(w);
  conf_text hna_lines("olsrd");
  for (size_t w = 0; w < words.size(); w += 2) {
    int entry = int(w / 2) + 1;
    std::optional<ipv4_addr> net = parse_ipv4(words[w], {"olsrd", "olsrd_hna", entry, "network"});
    std::optional<ipv4_mask> mask =
        w + 1 < words.size() ? parse_netmask(words[w + 1], {"olsrd", "olsrd_hna", entry, "netmask"}) : std::nullopt;
    if (w + 1 >= words.size()) value_refused({"olsrd", "olsrd_hna", entry, "netmask"}, "", "a netmask");
    if (net && mask) hna_lines.line("\t{} {}", {as_is(net->text(), "olsrd_hna"), as_is(mask->text(), "olsrd_hna")});
  }
  if (!hna_lines.text().empty()) {
    t.add("Hna4{\n");
    t.add(hna_lines.text());
    t.add("}\n");
  }
  return t.text();
}

void start_olsrd(void) {
  // In another mode this returns before the stop below, so a running daemon is left as it is.
  if (!nvram_match("wk_mode", "olsr")) return;
  stop_service("olsrd");
  insmod("ipip");
  std::string conf;
  // Text in olsrd_conf replaces the built file completely: none of the other olsrd settings are
  // read, and no check is applied.
  if (!nvram_empty("olsrd_conf")) {
    // The user's own configuration: free text by design, written as given.
    conf = nvram_safe_get("olsrd_conf");
  } else {
    olsrd_settings s;
    s.lan_ipaddr = nvram_safe_get("lan_ipaddr");
    s.pollsize = nvram_safe_get("olsrd_pollsize");
    s.redundancy = nvram_safe_get("olsrd_redundancy");
    s.coverage = nvram_safe_get("olsrd_coverage");
    s.lqfisheye = nvram_safe_get("olsrd_lqfisheye");
    s.lqaging = nvram_safe_get("olsrd_lqaging");
    s.hysteresis = nvram_safe_get("olsrd_hysteresis");
    s.lqlevel = nvram_safe_get("olsrd_lqlevel");
    s.smartgw = nvram_match("olsrd_smartgw", "1");
    s.interfaces = nvram_safe_get("olsrd_interfaces");
    s.hna = nvram_safe_get("olsrd_hna");
    // The ipv6 service is started before olsrd, and the setting is switched on first so that the
    // service finds it enabled.
    if (s.smartgw) {
      nvram_seti("ipv6_enable", 1);
      start_service("ipv6");
    }
    conf = olsrd_conf(s);
  }
  // The old daemon was told to stop above, so a failed write leaves the mesh down instead of
  // starting olsrd on a stale or partial file.
  if (write_file(olsrd_conf_path, conf, 0644) != 0) return;
  log_eval_va("olsrd", "-f", olsrd_conf_path);
}

void stop_olsrd(void) { stop_process("olsrd", "daemon"); }

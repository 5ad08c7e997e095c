// The value checks every rule goes through, the line writer that guards the file's shape, and the
// settings and interface lists the table parts share.
#include "firewall/rule_writer.h"

#include <cctype>
#include <cstdarg>

#include "platform/conf_text.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/values.h"

namespace {

const char *kind_name(fw_kind k) {
  switch (k) {
    case K_IF: return "an interface name";
    case K_ADDR: return "an IPv4 address";
    case K_NET: return "a network";
    case K_MASK: return "a netmask";
    case K_PORT: return "a port";
    case K_PORTS: return "a port or port range";
    case K_PROTO: return "a protocol";
    case K_MAC: return "a MAC address";
    case K_TEXT: return "a text";
    case K_WORD: return "a word";
    default: return value_kind_name(k);
  }
}

}  // namespace

bool fw_valid(fw_kind kind, std::string_view v) {
  // The typed parsers decide; on top of them nothing may carry the file's own quoting.
  switch (kind) {
    case K_IF:
      // Names as interfaces are named here: letters, digits, '.', '_', '-', and iptables' '+'.
      if (!parse_ifname(v) || v[0] == '-') return false;
      for (unsigned char c : v)
        if (!isalnum(c) && c != '.' && c != '_' && c != '-' && c != '+') return false;
      return true;
    case K_ADDR:
      return parse_ipv4(v).has_value();
    case K_NET:
      return v.find('/') == v.npos ? parse_ipv4(v).has_value() : parse_network(v).has_value();
    case K_MASK:
      return parse_netmask(v).has_value() || (v.size() <= 2 && parse_int(v, 0, 32).has_value());
    case K_PORT:
      return parse_port(v).has_value();
    case K_PORTS: {
      // Written as iptables takes a range: "first:last".
      size_t colon = v.find(':');
      if (colon == v.npos) return parse_port(v).has_value();
      return v.find('-') == v.npos && parse_port_range(v).has_value();
    }
    case K_PROTO:
      return v == "tcp" || v == "udp";
    case K_MAC:
      return v.size() == 17 && v.find('-') == v.npos && parse_mac_addr(v).has_value();
    case K_TEXT:
      if (v.empty() || v.size() > 1023 || !parse_text(v)) return false;
      for (unsigned char c : v)
        if (c < ' ' || c == 0x7f || c == '"' || c == '\\') return false;
      return true;
    case K_WORD:
      if (v.empty() || v.size() > 64 || v[0] == '-') return false;
      for (unsigned char c : v)
        if (!isalnum(c) && c != '_' && c != '-' && c != '.') return false;
      return true;
    default:
      return false;
  }
}

// A rule the last guard stops is left out, refused as every writer refuses a value.
void fw_gen::refuse(std::string_view rule) {
  rules_left_out++;
  value_refused({"firewall", "rule"}, rule, "one line of text");
}

void fw_gen::line(const char *lead, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vstrprintf(fmt, ap);
  va_end(ap);
  // Values are checked before they are formatted; this is the last guard of the file's shape: the
  // line breaks are the format's own or the line is not written.
  if (!conf_keeps_shape(fmt, text)) return refuse(text);
  if (lead) {
    out += lead;
    out += ' ';
  }
  out += text;
  out += '\n';
}

void fw_gen::defer(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vstrprintf(fmt, ap);
  va_end(ap);
  // One line, ending in its new line, and nothing else.
  if (!conf_keeps_shape(fmt, text) || text.empty() || text.back() != '\n') return refuse(text);
  deferred += text;
}

bool fw_gen::ok(const char *what, std::initializer_list<std::pair<fw_kind, std::string_view>> vals) {
  for (auto &[kind, v] : vals) {
    if (fw_valid(kind, v)) continue;
    rules_left_out++;
    if (!v.empty()) value_refused({"firewall", what}, v, kind_name(kind));
    return false;
  }
  return true;
}

std::string fw_list(const char *key, bool words) {
  const char *v = nvram_safe_get(key);
  std::string out;
  int n = 0;
  for (std::string_view entry : rc_words(v, " ")) {
    n++;
    // Entries are separated by blanks only: a line break or tab is no separator the web page
    // writes. An entry of fields that holds one is refused alone (its neighbours still need all
    // their fields); in a list of plain words the pieces after a line break would read as words,
    // so the whole list is refused.
    bool control = false;
    for (unsigned char c : entry) control = control || c < ' ' || c == 0x7f;
    if (control && words) {
      zo_loginfo("firewall", "%s: holds a control character, not used", key);
      return "";
    }
    if (control) {
      zo_loginfo("firewall", "%s entry %d: holds a control character, skipped", key, n);
      continue;
    }
    strspcattach(out, entry);
  }
  return out;
}

constexpr list_field<port_block> port_block_fields[3] = {
    {"protocol", value_kind::text, &port_block::proto, field_required},
    {"first port", value_kind::port, &port_block::first, field_required},
    {"last port", value_kind::port, &port_block::last, field_required},
};

bool is_own_network(const fw_gen &g, const char *ifname) {
  if (nvram_nmatch("0", "%s_bridged", ifname)) return true;
  return g.facts.is_bridge && g.facts.is_bridge(ifname);
}

std::vector<std::string> fw_other_ifs(const fw_gen &g) {
  std::vector<std::string> out;
  const char *lan = nvram_safe_get("lan_ifname");
  for (std::string_view w : rc_words(g.facts.iflist)) {
    if (w.size() > 79) continue;
    if (!g.facts.wan_if.empty() && w == g.facts.wan_if) continue;
    if (w == lan) continue;
    if (!fw_valid(K_IF, w)) continue;
    out.emplace_back(w);
  }
  return out;
}

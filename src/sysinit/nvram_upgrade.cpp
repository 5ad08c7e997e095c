// Service `nvram`: run once per boot before any network service. It clears the keys that describe the
// previous boot's run-time state and brings a store of an older layout (nvram_ver) to the current one.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "services/services.h"
#include "sysinit/defaults.h"

SERVICE_ROW({.name = "nvram", .start = start_nvram});

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// An interface name of the old radio naming: "ath<n>", optionally with a sub-interface
// (".<k>", ".sta", ".wds1"). Words that merely start that way ("ath9k", a pass phrase) are not.
bool is_old_ifname(std::string_view w) {
  if (w.size() < 4 || w.substr(0, 3) != "ath" || !is_digit(w[3])) return false;
  size_t i = 3;
  while (i < w.size() && is_digit(w[i])) i++;
  if (i == w.size()) return true;
  if (w[i] != '.' || i + 1 == w.size()) return false;
  for (i++; i < w.size(); i++)
    if (!isalnum(static_cast<unsigned char>(w[i]))) return false;
  return true;
}

std::string new_ifname(std::string_view old) { return "wlan" + std::string(old.substr(3)); }

// A value rebuilt word by word, its blanks kept as they stand: replace gives a word's new text, or
// false to keep it.
template <class F>
std::string map_words(std::string_view value, F replace) {
  std::string out, repl;
  out.reserve(value.size() + 8);
  size_t i = 0;
  while (i < value.size()) {
    if (is_blank(value[i])) {
      out += value[i++];
      continue;
    }
    size_t j = i;
    while (j < value.size() && !is_blank(value[j])) j++;
    std::string_view w = value.substr(i, j - i);
    out += replace(w, repl) ? std::string_view(repl) : w;
    i = j;
  }
  return out;
}

void set_if_exists_as(const char *key, const char *from, const char *to) {
  if (nvram_match(key, from)) nvram_set(key, to);
}

// The store as the layout upgrade leaves it, worked out in memory first: a nearly full store must
// not lose a key half way (an old key unset, its longer new name refused), so the upgrade is put
// in place whole or not at all.
struct upgrade_plan {
  std::map<std::string, std::optional<std::string>, std::less<>> changes;
  bool exists(const std::string &key) const {
    auto it = changes.find(key);
    return it != changes.end() ? it->second.has_value() : nvram_exists(key.c_str()) != 0;
  }
  std::string get(const std::string &key) const {
    auto it = changes.find(key);
    return it != changes.end() ? it->second.value_or("") : nvram_safe_get(key.c_str());
  }
  void set(const std::string &key, std::string value) { changes[key] = std::move(value); }
  void seti(const std::string &key, int value) { changes[key] = std::to_string(value); }
  void unset(const std::string &key) {
    if (exists(key)) changes[key] = std::nullopt;
  }
};

// Step A: what the last boot left behind that must not outlive it.
void runtime_reset() {
  nvram_unset("wl0_hwaddr");
  nvram_set("wan_get_dns", "");
  nvram_set("openvpn_get_dns", "");
  nvram_seti("filter_id", 1);
  nvram_set("ddns_change", "");
  nvram_unset("action_service");
  nvram_set("wan_get_domain", "");
  nvram_unset("sshd_keyready");
  nvram_set("ping_ip", "");
  nvram_set("ping_times", "");
  nvram_set("filter_port", "");
  nvram_set("upnp_wan_proto", "");

  for (int i = 0; i < 1000; i++) nvram_safe_unset(strprintf("forward_port%d", i).c_str());
  nvram_seti("forward_cur", 0);

  if (check_hw_type() == 6) {
    nvram_seti("opo", 0);
    nvram_seti("ag0", 0);
  }

  for (int i = 1; i <= 4; i++) {
    std::string key = strprintf("svqos_port%dbw", i);
    set_if_exists_as(key.c_str(), "full", "FULL");
  }

  for (int i = 0; i < 8; i++) nvram_safe_unset(strprintf("filter_services%d", i).c_str());
  for (int i = 1; i <= 20; i++) nvram_safe_unset(strprintf("tod%d_enabled", i).c_str());

  for (const char *k : {"3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status",
                        "wan_3g_imsi"})
    nvram_safe_unset(k);

  for (const char *k : {"openvpn_lzo", "openvpncl_lzo"}) {
    set_if_exists_as(k, "0", "no");
    set_if_exists_as(k, "1", "adaptive");
  }

  nvram_safe_unset("vdsl_state");
  nvram_safe_unset("fromvdsl");
  nvram_safe_unset("do_reboot");
  nvram_seti("auth_time", 0);
  nvram_set("dist_type", "std");
  nvram_safe_unset("lasthour");

  // Only these queue disciplines are still built; everything else falls back to the classic one.
  if (nvram_exists("svqos_aqd")) {
    const char *aqd = nvram_safe_get("svqos_aqd");
    if (strcmp(aqd, "codel") && strcmp(aqd, "fq_codel") && strcmp(aqd, "pie"))
      nvram_set("svqos_aqd", "sfq");
  }

  if (!nvram_empty("svqos_macs"))
    nvram_set("svqos_macs", upgrade_qos_clients(nvram_safe_get("svqos_macs"), 6, true).c_str());
  if (!nvram_empty("svqos_ips"))
    nvram_set("svqos_ips", upgrade_qos_clients(nvram_safe_get("svqos_ips"), 5, false).c_str());
}

// To layout 5: radios were "ath<n>" and are "wlan<n>" now, in key names, in values and in the lists
// that carry interface names in a field.
void upgrade_to_v5(upgrade_plan &plan) {
  plan.seti("nvram_ver", 5);
  plan.seti("block_multicast", 1);

  size_t size = nvram_size();
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size + 2]);
  if (!buf) return;  // the version is raised already: this is not retried at every boot
  memset(buf.get(), 0, size + 2);
  nvram_getall(buf.get(), size + 2);

  struct pair {
    std::string key, value;
  };
  std::vector<pair> pairs;
  for (const char *p = buf.get(); *p; p += strlen(p) + 1) {
    const char *eq = strchr(p, '=');
    if (!eq) continue;
    pairs.push_back({std::string(p, eq), std::string(eq + 1)});
  }
  buf.reset();

  for (const pair &kv : pairs) {
    std::string key = renamed_old_key(kv.key);
    bool changed = false;
    std::string value = rename_old_ifnames(kv.value, changed);
    if (key.empty() && !changed) continue;
    plan.unset(kv.key);
    plan.set(key.empty() ? kv.key : key, value);
  }

  // Fill-ins for entries written before a field existed; null: the field has no default, and a
  // short entry is then kept as it stands.
  static const char *const bridgesif_defs[] = {nullptr, nullptr, "", "0", "1", "100"};
  static const char *const vlan_tags_defs[] = {nullptr, nullptr, "0"};
  static const char *const static_route_defs[] = {nullptr, nullptr, nullptr, nullptr, nullptr, ""};
  static const char *const mdhcpd_defs[] = {nullptr, nullptr, nullptr, nullptr, "3660"};
  static const char *const olsrd_defs[] = {nullptr};
  struct list {
    const char *key;
    int ifield, nfields;
    char sep;
    const char *const *defs;
  };
  static const list lists[] = {
      {"bridgesif", 1, 6, '>', bridgesif_defs},
      {"vlan_tags", 0, 3, '>', vlan_tags_defs},
      {"static_route", 4, 6, ':', static_route_defs},
      {"mdhcpd", 0, 5, '>', mdhcpd_defs},
      {"olsrd_interfaces", 0, 1, '>', olsrd_defs},
  };
  for (const list &l : lists) {
    plan.set(l.key, upgrade_iflist(plan.get(l.key), l.ifield, l.nfields, l.sep, l.defs));
  }
}

// To layout 6: the switch's VLAN numbers above 15 moved to their own range.
void upgrade_to_v6(upgrade_plan &plan) {
  plan.seti("nvram_ver", 6);
  plan.seti("portvlan_count", 16);
  for (int i = 0; i <= 6; i++) {
    std::string key = strprintf("port%dvlans", i);
    if (!plan.exists(key)) continue;
    plan.set(key, upgrade_portvlans(plan.get(key)));
  }
  plan.set("portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
}

// To layout 7: the radio the web interface shows first.
void upgrade_to_v7(upgrade_plan &plan) {
  plan.seti("nvram_ver", 7);
  plan.set("wifi_display", "wlan0");
}

// To layout 9: nothing to carry over.
void upgrade_to_v9(upgrade_plan &plan) { plan.seti("nvram_ver", 9); }

// To layout 10: the switch VLANs are configured afresh.
void upgrade_to_v10(upgrade_plan &plan) {
  plan.seti("nvram_ver", NVRAM_LAYOUT_VERSION);
  for (int i = 0; i <= 6; i++) plan.unset(strprintf("port%dvlans", i));
  plan.seti("vlans", 0);
}

}  // namespace

std::string renamed_old_key(std::string_view key) {
  std::string_view prefix;
  if (key.substr(0, 7) == "bat_ath") {
    prefix = "bat_";
    key.remove_prefix(4);
  }
  size_t end = key.find('_');
  if (!is_old_ifname(key.substr(0, end))) return "";
  return std::string(prefix) + "wlan" + std::string(key.substr(3));
}

std::string rename_old_ifnames(std::string_view value, bool &changed) {
  return map_words(value, [&](std::string_view w, std::string &out) {
    if (!is_old_ifname(w)) return false;
    out = new_ifname(w);
    changed = true;
    return true;
  });
}

std::string upgrade_iflist(std::string_view list, int ifield, int nfields, char sep,
                           const char *const *defs) {
  std::string out;
  for (std::string_view entry : rc_words(list)) {
    // Fields with the separators that stood between them, so an entry keeps its own spelling.
    std::vector<std::string> fields(1);
    std::vector<char> seps;
    for (char c : entry) {
      if (strchr("><:,", c)) {
        seps.push_back(c);
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    while (static_cast<int>(fields.size()) < nfields && defs[fields.size()]) {
      seps.push_back(sep);
      fields.emplace_back(defs[fields.size()]);
    }
    if (ifield < static_cast<int>(fields.size()) && is_old_ifname(fields[ifield]))
      fields[ifield] = new_ifname(fields[ifield]);
    std::string e = fields[0];
    for (size_t k = 1; k < fields.size(); k++) {
      e += seps[k - 1];
      e += fields[k];
    }
    strspcattach(out, e);
  }
  return out;
}

std::string upgrade_qos_clients(std::string_view list, int nfields, bool drop_daemons) {
  std::string out;
  std::vector<std::string_view> fields;
  auto flush = [&]() {
    if (fields.empty()) return;
    // Entries of the four-field (MAC) or three-field (IP) layout, and cut-off ones, are completed
    // with zero limits rather than lost.
    std::string e;
    for (int k = 0; k < nfields; k++) {
      strspcattach(e, k < static_cast<int>(fields.size()) ? fields[k] : std::string_view("0"));
    }
    bool daemon = drop_daemons && fields.size() > 3 && (fields[3] == "hostapd" || fields[3] == "pppd");
    fields.clear();
    if (daemon) return;
    e += " |";
    strspcattach(out, e);
  };
  for (std::string_view w : rc_words(list)) {
    if (w == "|")
      flush();
    else
      fields.push_back(w);
  }
  flush();  // a last entry that lost its closing bar
  return out;
}

std::string upgrade_portvlans(std::string_view list) {
  // Not a VLAN of the old range (or not a number at all): as it was.
  return map_words(list, [](std::string_view w, std::string &out) {
    int v = all_digits(w) && w.size() <= 3 ? atoi(std::string(w).c_str()) : -1;
    if (v < 16 || v > 31) return false;
    int m = v;
    switch (v) {
      case 18: m = 19; break;
      case 19: m = 20; break;
      case 20: m = 21; break;
      case 21: m = 18; break;
    }
    out = strprintf("%d", m * 1000);
    return true;
  });
}

void start_nvram(void) {
  runtime_reset();

  int ver = nvram_geti("nvram_ver");
  if (ver > 9) return;
  upgrade_plan plan;
  if (ver <= 4) upgrade_to_v5(plan);
  if (ver <= 5) upgrade_to_v6(plan);
  if (ver <= 6) upgrade_to_v7(plan);
  if (ver <= 8) upgrade_to_v9(plan);
  upgrade_to_v10(plan);

  std::vector<nvram_change> changes;
  changes.reserve(plan.changes.size());
  for (auto &[key, value] : plan.changes) changes.push_back({key, value});
  if (nvram_set_many(changes) != 0) {
    // Nothing changed and the version stays: the next boot tries again, perhaps with more room.
    zo_loginfo("nvram", "layout upgrade from version %d does not fit in the store, left as it is", ver);
    return;
  }
  nvram_commit();
}

// Services `restore_defaults` (boot-time fill-in, full reset on request) and `defaults` (manual
// reset). The factory values are the embedded defaults set (defaults.txt).
#include "sysinit/defaults.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/board.h"
#include "platform/build_settings.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/values.h"
#include "platform/wifi_settings.h"
#include "services/services.h"
#include "sysinit/internal.h"

SERVICE_ROW({.name = "defaults", .start = start_defaults});
SERVICE_ROW({.name = "restore_defaults", .start = start_restore_defaults});

namespace {

// The board's own port layout; it wins over the defaults set.
const nvram_tuple board_overrides[] = {
    {"lan_ifname", "br0"},   {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
    {"wan_ifname2", "ixp1"}, {"wan_ifname", "ixp1"},
    {"wan_default", "ixp1"}, {"wan_ifnames", "ixp1"},
};

bool is_override(const char *key) {
  for (const nvram_tuple &t : board_overrides)
    if (!strcmp(t.name, key)) return true;
  return false;
}

// The second and third radios' keys of the older naming are left out on boards without them. Every
// "wlan<n>_" default stays: a radio added later (a USB one) starts with its settings.
bool radio_missing(const char *key, int radios) {
  // The four-character prefixes do not match the "wlan1_" keys. With two radios wl1_ keys are
  // filled in and wl2_ keys skipped; with one or none, both groups are skipped.
  if (radios <= 1) return !strncmp(key, "wl1_", 4) || !strncmp(key, "wl2_", 4);
  if (radios == 2) return !strncmp(key, "wl2_", 4);
  return false;
}

// The board's MAC addresses live in the store but come from flash: a reset must not lose them.
struct saved_macs {
  std::string et0, et1;
  bool has0, has1;
  // The values are copied on construction, so the object must exist before nvram_clear() and
  // put_back() must follow it. The flags keep a key that was absent from coming back as an empty
  // one.
  saved_macs()
      : et0(nvram_safe_get("et0macaddr")),
        et1(nvram_safe_get("et1macaddr")),
        has0(nvram_exists("et0macaddr")),
        has1(nvram_exists("et1macaddr")) {}
  void put_back() const {
    if (has0) nvram_set("et0macaddr", et0.c_str());
    if (has1) nvram_set("et1macaddr", et1.c_str());
  }
};

}  // namespace

std::string build_date_text(const char *date) {
  static const char months[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "YYYY-MM-DD" (the year up to four digits, month and day up to two), nothing after.
  std::string_view text = date, parts[3];
  int n = 0;
  for (size_t start = 0; n < 3; n++) {
    size_t dash = n < 2 ? text.find('-', start) : text.size();
    if (dash == std::string_view::npos) return date;
    parts[n] = text.substr(start, dash - start);
    start = dash + 1;
  }
  unsigned long y, m, d;
  if (parts[0].size() > 4 || parts[1].size() > 2 || parts[2].size() > 2 || !parse_uint(parts[0], 0, 9999, y) ||
      !parse_uint(parts[1], 1, 12, m) || !parse_uint(parts[2], 1, 31, d))
    return date;
  return strprintf("%s %2lu %lu", months[m - 1], d, y);
}

std::string dhcp_start_from_octet(const char *start, const char *lan_ipaddr) {
  size_t n = strlen(start);
  if (n == 0 || n > 3) return "";
  for (size_t i = 0; i < n; i++)
    if (start[i] < '0' || start[i] > '9') return "";
  in_addr a;
  if (inet_pton(AF_INET, lan_ipaddr, &a) != 1) return "";
  // s_addr is in network byte order, so its bytes in memory are the octets from left to right on
  // any processor.
  const unsigned char *o = reinterpret_cast<const unsigned char *>(&a.s_addr);
  return strprintf("%d.%d.%d.%s", o[0], o[1], o[2], start);
}

std::string web_style_fallback(const char *dir, const char *current) {
  std::string fallback;
  for (const std::string &name : list_dir_sorted(dir)) {
    // The loop must go on after a fallback is found, since the current style may sort later: with
    // entries "a" and "b" and current "b", the result is "", not "a".
    if (name == current) return "";
    if (fallback.empty() && name != "pwc") fallback = name;
  }
  return fallback;
}

void start_restore_defaults(void) {
  saved_macs macs;
  nvram_tuple *defs = load_defaults();

  bool full = nvram_geti("sv_restore_defaults") != 0;
  if (nvram_match("product_name", "INSPECTION")) {
    nvram_unset("product_name");
    full = true;
  }
  // A missing router_name is what marks the store as blank; a key that exists with an empty value
  // does not trigger the reset.
  if (!nvram_exists("router_name")) full = true;
  if (full) {
    nvram_clear();
    macs.put_back();
  }

  int radios = board_radio_count();

  run_custom_scripts(".pf");

  // The board's values are written first, and the loop below skips their keys, so the defaults set
  // cannot replace them even in a full reset.
  for (const nvram_tuple &t : board_overrides)
    if (full || !nvram_exists(t.name)) nvram_set(t.name, t.value);

  for (nvram_tuple *t = defs; t && t->name; t++) {
    // A fill-in tests for existence, not content: a key the user left empty stays empty.
    if (!full && nvram_exists(t->name)) continue;
    if (is_override(t->name)) continue;
    if (radio_missing(t->name, radios)) continue;
    nvram_set(t->name, t->value);
  }
  free_defaults(defs);

  // This runs on a fill-in too. An empty or literal "admin" user name replaces both credentials,
  // so a password stored beside it is lost as well.
  if (nvram_empty("http_username") || nvram_match("http_username", "admin")) {
    nvram_set("http_username", RC_FACTORY_USER_HASH);
    nvram_set("http_passwd", RC_FACTORY_PASS_HASH);
  }
  // This replaces the address from the defaults set and has to come before the dhcp_start rewrite,
  // which borrows its first three octets.
  if (full) nvram_set("lan_ipaddr", "192.168.1.1");

  nvram_set("os_version", RC_BUILD_REVISION);
  nvram_set("os_date", build_date_text(RC_BUILD_DATE).c_str());

  nvram_safe_unset("shutdown");
  nvram_safe_unset("probe_working");
  nvram_safe_unset("probe_blacklist");

  if (!nvram_exists("overclocking") && nvram_exists("clkfreq")) {
    std::string f = nvram_safe_get("clkfreq");
    // Only the part before the first comma is kept, so "600,300" gives "600". Without a comma,
    // find() returns npos and substr() keeps the whole text.
    f = f.substr(0, f.find(','));
    nvram_set("overclocking", f.substr(0, 63).c_str());
  }

  nvram_safe_unset("flash_active");
  // These flags describe the running system, so values left from an earlier boot must not count as
  // current; start_init_start sets sysup to 1 again later.
  for (const char *k : {"service_running", "ntp_success", "wanup", "sysup", "ddns_once"})
    nvram_seti(k, 0);
  for (const char *k : {"rc_opt_run", "ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name",
                        "ipv6_get_sip_servers"})
    nvram_safe_unset(k);

  std::string start = dhcp_start_from_octet(nvram_safe_get("dhcp_start"), nvram_safe_get("lan_ipaddr"));
  if (!start.empty()) nvram_set("dhcp_start", start.c_str());

  if (check_now_boot()) nvram_seti("portprio_support", 0);

  std::string style = web_style_fallback("/www/style", nvram_safe_get("router_style"));
  if (!style.empty()) {
    nvram_set("router_style", style.c_str());
    // A full reset requests its commit further down, after more keys have changed, so only the
    // fill-in needs one here.
    if (!full) nvram_async_commit();
  }

  if (!full) return;

  static const char *const stale[] = {
      "ppp_username_1", "ppp_passwd_1", "ppp_idletime_1", "ppp_demand_1", "ppp_redialperiod_1",
      "ppp_service_1", "mpppoe_enable", "mpppoe_dname", "hsiab_mode", "hsiab_provider",
      "hsiab_device_id", "hsiab_device_password", "hsiab_admin_url", "hsiab_registered",
      "hsiab_configured", "hsiab_register_ops", "hsiab_session_ops", "hsiab_config_ops",
      "hsiab_manual_reg_ops", "hsiab_proxy_host", "hsiab_proxy_port", "hsiab_conf_time",
      "hsiab_stats_time", "hsiab_session_time", "hsiab_sync", "hsiab_config", "artemis_enable",
      "artemis_SVCGLOB", "artemis_HB_DB", "artemis_provisioned"};
  for (const char *k : stale) nvram_safe_unset(k);
  setWifiPass();
  nvram_async_commit();
  for (int radio = 0; radio < 2; radio++)
    for (int link = 0; link < 256; link++) del_wds_wsec(radio, link);
}

// Writes every pair without the radio filter. The board's port layout needs no separate step here
// because the defaults set carries the same values for those keys.
void start_defaults(void) {
  fputs("restore nvram to defaults\n", stderr);
  saved_macs macs;
  nvram_clear();
  macs.put_back();
  nvram_tuple *defs = load_defaults();
  for (nvram_tuple *t = defs; t && t->name; t++) nvram_set(t->name, t->value);
  free_defaults(defs);
  nvram_commit();
}

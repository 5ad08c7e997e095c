// The wifidog portal gateway: its configuration holds the authentication server's account (0600),
// and its rule lets the portal interface reach that server.
#include <string>

#include "daemons/internal.h"
#include "daemons/portal_values.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "wifidog", .start = start_wifidog, .stop = stop_wifidog});

namespace {

// Turns the wd_ settings into a configuration file, starts the gateway on it and opens the
// firewall towards the authentication server. wifidog_conf builds the text in memory, passing
// nearly every setting through wd_line, which checks the value by its kind and drops the line if
// it fails. start_wifidog then writes that text and launches the daemon, and adds the rule last,
// after checking the interface and host once more.
const char *const wifidog_conf_path = "/tmp/wifidog/wifidog.conf";

// The values of wifidog's lines, by their kinds.
using wd_kind = value_kind;

void wd_line(std::string &out, const char *name, const char *key, std::string_view v, wd_kind k) {
  // Free text is the writer's to refuse; the other kinds are checked here.
  bool free_text = k == wd_kind::word || k == wd_kind::text || k == wd_kind::secret;
  bool ok = free_text && !v.empty();
  switch (k) {
    case wd_kind::word:
    case wd_kind::text:
    case wd_kind::secret: break;
    case wd_kind::decimal: ok = valid_value(k, v, 0, 99999999); break;
    default: ok = valid_value(k, v); break;
  }
  if (!ok) {
    value_refused({"wifidog", key}, v, "a setting wifidog takes");
    return;
  }
  conf_text t("wifidog");
  t.line(std::string(name) + " {}",
         {free_text ? portal_text(v, key, k == wd_kind::word, k == wd_kind::secret) : as_is(v, key)});
  out += t.text();
}

}  // namespace

std::string wifidog_conf(void) {
  std::string out;
  const char *gwid = nvram_empty("wd_gwid") ? nvram_safe_get("router_name") : nvram_safe_get("wd_gwid");
  wd_line(out, "GatewayID", "wd_gwid", gwid, wd_kind::word);
  std::string ext = wan_disabled() ? nvram_safe_get("wd_extiface") : safe_get_wan_face();
  wd_line(out, "ExternalInterface", "wd_extiface", ext, wd_kind::ifname);
  wd_line(out, "GatewayInterface", "wd_iface", nvram_safe_get("wd_iface"), wd_kind::ifname);
  wd_line(out, "GatewayPort", "wd_gwport", nvram_safe_get("wd_gwport"), wd_kind::port);
  wd_line(out, "HTTPDMaxConn", "wd_httpdcon", nvram_safe_get("wd_httpdcon"), wd_kind::decimal);
  wd_line(out, "HTTPDName", "wd_httpdname", nvram_safe_get("wd_httpdname"), wd_kind::word);
  wd_line(out, "CheckInterval", "wd_interval", nvram_safe_get("wd_interval"), wd_kind::decimal);
  wd_line(out, "ClientTimeout", "wd_timeout", nvram_safe_get("wd_timeout"), wd_kind::decimal);
  if (!nvram_empty("wd_maclist"))
    wd_line(out, "TrustedMACList", "wd_maclist", nvram_safe_get("wd_maclist"), wd_kind::mac_list);
  if (!nvram_empty("wd_messagefile"))
    wd_line(out, "HtmlMessageFile", "wd_messagefile", nvram_safe_get("wd_messagefile"), wd_kind::word);
  out += "AuthServer {\n";
  wd_line(out, "Hostname", "wd_hostname", nvram_safe_get("wd_hostname"), wd_kind::host);
  out += nvram_match("wd_sslavailable", "1") ? "SSLAvailable yes\n" : "SSLAvailable no\n";
  wd_line(out, "SSLPort", "wd_sslport", nvram_safe_get("wd_sslport"), wd_kind::port);
  wd_line(out, "HTTPPort", "wd_httpport", nvram_safe_get("wd_httpport"), wd_kind::port);
  if (nvram_match("wd_auth", "1")) {
    if (!nvram_empty("wd_realm")) wd_line(out, "HTTPDRealm", "wd_realm", nvram_safe_get("wd_realm"), wd_kind::text);
    wd_line(out, "HTTPDUserName", "wd_username", nvram_safe_get("wd_username"), wd_kind::word);
    wd_line(out, "HTTPDPassword", "wd_password", nvram_safe_get("wd_password"), wd_kind::secret);
  }
  wd_line(out, "Path", "wd_path", nvram_safe_get("wd_path"), wd_kind::word);
  out += "}\n";
  if (!nvram_empty("wd_config")) {
    // The user's own rule sets, as given.
    std::string own = nvram_safe_get("wd_config");
    out += own;
    if (own.back() != '\n') out += '\n';
  } else {
    out +=
        "FirewallRuleSet validating-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"
        "FirewallRuleSet known-users {\nFirewallRule allow to 0.0.0.0/0\n}\n"
        "FirewallRuleSet unknown-users {\nFirewallRule allow udp port 53\nFirewallRule allow tcp port 53\n"
        "FirewallRule allow udp port 67\nFirewallRule allow tcp port 67\n}\n"
        "FirewallRuleSet locked-users {\nFirewallRule block to 0.0.0.0/0\n}\n";
  }
  return out;
}

void start_wifidog(void) {
  if (!nvram_match("wd_enable", "1")) return;
  insmod("ipt_mark ipt_mac xt_mark xt_mac");
  if (make_trusted_dir("/tmp/wifidog", 0744) != 0) return;
  if (write_file(wifidog_conf_path, wifidog_conf(), 0600) != 0) return;
  log_eval_va("wifidog", "-c", wifidog_conf_path);
  // The portal interface reaches the authentication server before anyone logged in.
  std::optional<std::string> iface = parse_ifname(nvram_safe_get("wd_iface"), {"wifidog", "wd_iface"});
  const char *host = nvram_safe_get("wd_hostname");
  if (!iface || !valid_value(value_kind::host, host)) return;
  eval_va("iptables", "-D", "FORWARD", "-i", *iface, "-d", host, "-j", "ACCEPT");
  eval_va("iptables", "-I", "FORWARD", "-i", *iface, "-d", host, "-j", "ACCEPT");
}

void stop_wifidog(void) { stop_process("wifidog", "daemon"); }

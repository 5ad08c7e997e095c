// The nodogsplash splash-page portal with its traffic limits.
#include <cstring>
#include <string>

#include "daemons/internal.h"
#include "daemons/portal_values.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "services/services.h"

SERVICE_ROW({.name = "splashd", .start = start_splashd, .stop = stop_splashd});

namespace {

// Turns the ND_ settings into nodogsplash's configuration, writes it and runs the daemon on it.
// The builder reads NVRAM itself and appends to one string in file order. Settings that fill a
// single line mostly go through nd_line, which checks the value by its kind; the excluded ports
// and the client range are checked where they are used. A refused value is left out and the rest
// of the file is still written.
const char *const splashd_conf_path = "/tmp/nodogsplash.conf";

// The values of nodogsplash's lines, by their kinds.
using nd_kind = value_kind;

void nd_line(std::string &out, const char *name, const char *key, std::string_view v, nd_kind k) {
  // Free text is the writer's to refuse; the other kinds, and what a file or a URL must be, are
  // checked here.
  bool free_text = k == nd_kind::word || k == nd_kind::text || k == nd_kind::file || k == nd_kind::url;
  bool ok = k == nd_kind::decimal                      ? valid_value(k, v, 0, 999999999)
            : k == nd_kind::word || k == nd_kind::text ? !v.empty()
                                                       : (!free_text || !v.empty()) && valid_value(k, v);
  if (!ok) {
    value_refused({"nodogsplash", key}, v, "a setting nodogsplash takes");
    return;
  }
  conf_text t("nodogsplash");
  t.line(std::string(name) + "\t{}", {free_text ? portal_text(v, key, k != nd_kind::text) : as_is(v, key)});
  out += t.text();
}

}  // namespace

std::string splashd_conf(void) {
  std::string out = "#\n";
  nd_line(out, "GatewayInterface", "ND_ifname", nvram_default_get("ND_ifname", nvram_safe_get("lan_ifname")),
          nd_kind::ifname);
  out += "FirewallRuleSet authenticated-users {\n\tFirewallRule allow all\n}\n";
  out += "FirewallRuleSet preauthenticated-users {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n";
  int n = 0;
  for (std::string_view p : split_entries(nvram_safe_get("ND_ExcludePorts"))) {
    ++n;
    if (!parse_port(p, {"nodogsplash", "ND_ExcludePorts", n, "port"})) continue;
    conf_text t("nodogsplash");
    for (const char *proto : {"tcp", "udp"})
      t.line("\tFirewallRule allow {} port {}", {as_is(proto, "protocol"), in_entry(as_is(p, "ND_ExcludePorts"), n)});
    out += t.text();
  }
  out += "}\n";
  out +=
      "FirewallRuleSet users-to-router {\n\tFirewallRule allow udp port 53\n\tFirewallRule allow tcp port 53\n"
      "\tFirewallRule allow udp port 67\n\tFirewallRule allow tcp port 22\n\tFirewallRule allow tcp port 80\n"
      "\tFirewallRule allow tcp port 443\n}\n";
  if (!nvram_empty("ND_GatewayName"))
    nd_line(out, "GatewayName", "ND_GatewayName", nvram_safe_get("ND_GatewayName"), nd_kind::text);
  const char *addr = nvram_safe_get("ND_GatewayAddr");
  if (*addr && strcmp(addr, "0.0.0.0")) nd_line(out, "GatewayAddress", "ND_GatewayAddr", addr, nd_kind::ipv4);
  const char *range = nvram_safe_get("ND_GatewayIPRange"), *mask = nvram_safe_get("ND_GatewayIPRange_mask");
  if (*range && strcmp(range, "0.0.0.0") && *mask) {
    // The mask as a prefix length or dotted.
    std::optional<ipv4_mask> dotted = parse_netmask(mask);
    std::string net = dotted ? strprintf("%s/%d", range, dotted->prefix) : strprintf("%s/%s", range, mask);
    conf_text t("nodogsplash");
    if (parse_network(net, {"nodogsplash", "ND_GatewayIPRange"})) t.line("GatewayIPRange\t{}", {as_is(net, "ND_GatewayIPRange")});
    out += t.text();
  }
  if (!nvram_empty("ND_DocumentRoot"))
    nd_line(out, "WebRoot", "ND_DocumentRoot", nvram_safe_get("ND_DocumentRoot"), nd_kind::word);
  nd_line(out, "StatusPage", "ND_StatusPage", nvram_default_get("ND_StatusPage", "status.html"), nd_kind::file);
  nd_line(out, "SplashPage", "ND_SplashPage", nvram_default_get("ND_SplashPage", "splash.html"), nd_kind::file);
  if (!nvram_empty("ND_HomePage") && nvram_match("ND_ForcedRedirect", "1"))
    nd_line(out, "RedirectURL", "ND_HomePage", nvram_safe_get("ND_HomePage"), nd_kind::url);
  nd_line(out, "GatewayPort", "ND_GatewayPort", nvram_default_get("ND_GatewayPort", "2050"), nd_kind::port);
  nd_line(out, "MaxClients", "ND_MaxClients", nvram_default_get("ND_MaxClients", "250"), nd_kind::decimal);
  nd_line(out, "PreAuthIdleTimeout", "ND_PreAuthIdleTimeout", nvram_default_get("ND_PreAuthIdleTimeout", "30"),
          nd_kind::decimal);
  nd_line(out, "AuthIdleTimeout", "ND_LoginTimeout", nvram_default_get("ND_LoginTimeout", "120"), nd_kind::decimal);
  nd_line(out, "CheckInterval", "ND_CheckInterval", nvram_default_get("ND_CheckInterval", "600"), nd_kind::decimal);
  out += "TrafficControl yes\n";
  nd_line(out, "DownloadLimit", "ND_dl", nvram_default_get("ND_dl", "0"), nd_kind::decimal);
  nd_line(out, "UploadLimit", "ND_ul", nvram_default_get("ND_ul", "0"), nd_kind::decimal);
  if (!nvram_empty("ND_MACWhiteList"))
    nd_line(out, "AllowedMACList", "ND_MACWhiteList", nvram_safe_get("ND_MACWhiteList"), nd_kind::mac_list);
  return out;
}

void start_splashd(void) {
  // With the portal off nothing is written or run, and a daemon already running is not stopped
  // here.
  if (!nvram_match("ND_enable", "1")) return;
  insmod("ifb ipt_mark ipt_mac xt_mark xt_mac");
  if (write_file(splashd_conf_path, splashd_conf(), 0644) != 0)
    zo_loginfo("nodogsplash", "%s cannot be written", splashd_conf_path);
  int r = eval_va("nodogsplash", "-c", splashd_conf_path);
  if (r == 0)
    zo_loginfo("nodogsplash", "nocatsplash daemon successfully started");
  else
    zo_loginfo("nodogsplash", "nocatsplash daemon failed to start (status %d)", r);
}

void stop_splashd(void) { stop_process("nodogsplash", "nodogsplash daemon"); }

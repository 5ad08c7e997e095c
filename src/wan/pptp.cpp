// PPTP: the dial step of the WAN start, with the underlying link by DHCP or static address and the
// route to the server over it; the lease of that link, the tunnel's routes at WAN-up and its ip-up
// and ip-down steps.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/ppp_options.h"

namespace {

// The options, and for a persistent link the redial daemon that keeps it up.
void pptp_options_write(const char *server, const std::string &user) {
  if (write_pptp_options(server, user.c_str()) == 0 && !nvram_matchi("ppp_demand", 1)) start_redial();
}

}  // namespace

void pptp_dial(int mode, const std::string &) {
  tvnicfrom_publish();
  stop_service("dhcpc");
  stop_service("pppoe");
  stop_service("vpn_modules");

  std::string user = ppp_username();
  if (mode == 0) {
    start_service("pppmodules");
    insmod("gre");
    insmod("pptp");
    pptp_options_write(nvram_safe_get("pptp_server_name"), user);
    if (write_ppp_secrets() < 0) return;
    if (writeprocsys("net/ipv4/ip_forward", "1") < 0) say_error("/proc/sys/net/ipv4/ip_forward");
  }

  std::string dev = ppp_physical_ifname();
  nvram_set("pptp_ifname", dev.c_str());
  if (nvram_matchi("pptp_use_dhcp", 1)) {
    nvram_set("wan_get_dns", "");
    nvram_unset("dhcpc_done");
    if (!dev.empty()) start_dhcpc(dev.c_str(), nullptr, nullptr);
    // The lease event script marks the underlying link's lease.
    for (int i = 0; i < 60 && !nvram_matchi("dhcpc_done", 1); i++) sleep(1);
    stop_service("dhcpc");
    if (mode == 0) pptp_options_write(nvram_safe_get("pptp_server_ip"), user);
  } else if (!dev.empty()) {
    tunnel_server_route(dev.c_str(), "pptp_wan_gateway", "pptp_server_name", "pptp_server_ip");
  }

  const char *argv[] = {"pppd", "file", "/tmp/ppp/options.pptp", nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);

  if (nvram_matchi("ppp_demand", 1)) {
    if (nvram_match("action_service", "start_pptp") || nvram_match("action_service", "start_l2tp")) {
      start_service("force_to_dial");
      nvram_unset("action_service");
    } else {
      activity_listener_start();
    }
  }
  stop_service("wland");
  stop_service("firewall");
  start_service("firewall");
  start_service("wland");
}

void pptp_lease_bound(const std::string &ifname) {
  const char *gw = nvram_safe_get("wan_gateway");
  dns_to_resolv();
  dns_host_routes(ifname, gw);
  if (nonzero_ipv4(gw)) route_add(ifname.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
  gateway_buf_keep();
  tunnel_server_resolve("pptp_server_name", "pptp_server_ip");
  const char *server = nvram_safe_get("pptp_server_ip");
  const char *mask = nvram_safe_get("wan_netmask");
  if (valid_ipv4(server)) {
    // A mask that is none (unset, or 0.0.0.0) would make the server's route a default route.
    std::optional<ipv4_mask> m = parse_netmask(mask);
    if (!nonzero_ipv4(gw) || !m || m->prefix == 0)
      route_add(ifname.c_str(), 0, server, nvram_safe_get("wan_gateway_buf"), "255.255.255.255");
    else
      route_add(ifname.c_str(), 0, server, gw, mask);
  }
}

void pptp_ppp_up(const std::string &ifname, const std::string &remote) {
  route_del(nullptr, 0, "0.0.0.0", nullptr, "0.0.0.0");
  route_add(ifname.c_str(), 0, "0.0.0.0", remote.c_str(), "0.0.0.0");
}

void pptp_ppp_down(void) {
  std::optional<std::string> saved_gw = gateway_buf_saved();
  route_del(nullptr, 0, "0.0.0.0", nullptr, "0.0.0.0");
  nvram_set("wan_gateway", nvram_safe_get("wan_gateway_buf"));
  if (saved_gw) route_add(nullptr, 0, "0.0.0.0", saved_gw->c_str(), "0.0.0.0");
  // Traffic keeps leaving through the underlying link: masquerade it there, once.
  if (std::optional<std::string> under = parse_ifname(nvram_safe_get("pptp_ifname"), {"ppp", "pptp_ifname"})) {
    if (eval_va_silence("iptables", "-t", "nat", "-C", "POSTROUTING", "-o", *under, "-j", "MASQUERADE") != 0)
      eval_va("iptables", "-t", "nat", "-A", "POSTROUTING", "-o", *under, "-j", "MASQUERADE");
  }
}

void pptp_tunnel_routes(const char *wan_iface, const char *) {
  const char *host = "255.255.255.255";
  for (const char *key : {"wan_gateway", "pptp_server_ip"})
    if (nonzero_ipv4(nvram_safe_get(key))) route_del(wan_iface, 0, nvram_safe_get(key), nullptr, host);
  const char *own = nvram_safe_get("pptp_get_ip");
  if (nonzero_ipv4(own)) route_add(wan_iface, 0, own, nullptr, host);
}

// L2TP: the dial step of the WAN start, the L2TP daemon carrying a pppd session to the server, its
// files, the route to the server, the connect command; the lease of the underlying link, the
// tunnel's routes at WAN-up and its ip-down step.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/conf_text.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/pppsys.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/ppp_options.h"

SERVICE_ROW({.name = "l2tp_boot", .start = start_l2tp_boot});
SERVICE_ROW({.name = "l2tp_redial", .start = start_l2tp_redial});

namespace {

// l2tp_connect writes its command to this pipe, and start_l2tp waits for it through
// control_pipe_ready.
const char kControl[] = "/var/run/xl2tpd/l2tp-control";

// The daemon makes its control pipe once it has read its configuration.
bool control_pipe_ready(void) {
  for (int i = 0; i < 50; i++) {
    if (is_fifo(kControl)) return true;
    usleep(100000);
  }
  return false;
}

}  // namespace

void l2tp_connect(void) {
  const char *server = nvram_safe_get("l2tp_server_name");
  if (!host_or_address(server, "xl2tpd", "l2tp_server_name")) return;
  // The daemon reads one command a line: the name is checked, and checked again as it goes in.
  conf_text command("xl2tpd");
  if (!command.line("c {}", {as_is(server, "l2tp_server_name")})) return;
  if (write_fifo(kControl, command.text()) < 0)
    zo_loginfo("xl2tpd", "cannot write the connect command to %s: %s", kControl, strerror(errno));
}

void start_l2tp(int mode) {
  std::string dev = ppp_physical_ifname();
  stop_service("pppoe");
  stop_service("pptp");
  stop_service("l2tp");
  insmod("n_hdlc");

  if (nvram_matchi("l2tp_use_dhcp", 0) && !dev.empty())
    tunnel_server_route(dev.c_str(), "l2tp_wan_gateway", "l2tp_server_name", "l2tp_server_ip");

  if (mode == 0) {
    start_service("pppmodules");
    insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
    if (make_trusted_dir("/tmp/ppp", 0755) < 0 || make_trusted_dir("/var/run/xl2tpd", 0755) < 0 ||
        make_trusted_dir("/tmp/xl2tpd", 0755) < 0)
      return;
    ppp_dir_prepare();
    make_symlink("/dev/null", "/tmp/ppp/connect-errors");
    if (write_xl2tpd_conf() < 0 || write_l2tp_options() < 0 || write_ppp_secrets() < 0) return;
    if (writeprocsys("net/ipv4/ip_forward", "1") < 0) say_error("/proc/sys/net/ipv4/ip_forward");
    if (!nvram_matchi("ppp_demand", 1)) start_redial();
  }

  const char *argv[] = {"xl2tpd", "-c", "/tmp/xl2tpd/xl2tpd.conf", nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
  sleep(1);

  if (nvram_matchi("ppp_demand", 1)) {
    if (nvram_match("action_service", "start_l2tp")) {
      start_service("force_to_dial");
      nvram_unset("action_service");
    } else {
      activity_listener_start();
    }
  } else if (control_pipe_ready()) {
    l2tp_connect();
  } else {
    zo_loginfo("xl2tpd", "no control pipe %s: the tunnel is not connected", kControl);
  }
}

void l2tp_dial(int mode, const std::string &) {
  tvnicfrom_publish();
  if (nvram_matchi("l2tp_use_dhcp", 1))
    underlying_dhcpc_start();
  else if (mode)
    start_service("l2tp_redial");
  else
    start_service("l2tp_boot");
  // Taken anew each time: the face may change while the tunnel comes up.
  for (int i = 0; i < 64; i++) {
    std::string f = safe_get_wan_face();
    if (f.empty() || route_del(f.c_str(), 0, nullptr, nullptr, nullptr) != 0) break;
  }
}

void l2tp_lease_bound(const std::string &ifname) {
  const char *gw = nvram_safe_get("wan_gateway");
  dns_to_resolv();
  dns_host_routes(ifname, gw);
  gateway_buf_keep();
  tunnel_server_resolve("l2tp_server_name", "l2tp_server_ip");
  if (valid_ipv4(gw)) route_del(ifname.c_str(), 0, gw, nullptr, "255.255.255.255");
  const char *server = nvram_safe_get("l2tp_server_ip");
  if (valid_ipv4(server))
    route_add(ifname.c_str(), 0, server, nvram_safe_get("wan_gateway_buf"), "255.255.255.255");
  start_service("firewall");
  start_service("l2tp_boot");
}

void l2tp_ppp_down(void) {
  std::optional<std::string> wan_ifname = parse_ifname(nvram_safe_get("wan_ifname"), {"ppp", "wan_ifname"});
  std::optional<std::string> saved_gw = gateway_buf_saved();
  nvram_set("wan_get_dns", "");
  dns_to_resolv();
  if (std::optional<ipv4_addr> server = parse_ipv4(nvram_safe_get("l2tp_server_ip"), {"ppp", "l2tp_server_ip"}))
    if (wan_ifname && saved_gw)
      route_del(wan_ifname->c_str(), 0, server->text().c_str(), saved_gw->c_str(), "255.255.255.255");
  nvram_set("wan_gateway", nvram_safe_get("wan_gateway_buf"));
  if (wan_ifname && saved_gw) route_add(wan_ifname->c_str(), 0, "0.0.0.0", saved_gw->c_str(), "0.0.0.0");
}

void l2tp_tunnel_routes(const char *wan_iface, const char *wan_ifname) {
  const char *host = "255.255.255.255";
  const char *gw = nvram_safe_get("wan_gateway"), *own = nvram_safe_get("l2tp_get_ip");
  if (nonzero_ipv4(gw)) route_del(wan_iface, 0, gw, nullptr, host);
  if (nonzero_ipv4(own)) route_add(wan_iface, 0, own, nullptr, host);
  if (nvram_matchi("l2tp_use_dhcp", 1) && *wan_ifname && nonzero_ipv4(nvram_safe_get("l2tp_server_ip")))
    route_add(wan_ifname, 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"), host);
}

void start_l2tp_boot(void) { start_l2tp(0); }
void start_l2tp_redial(void) { start_l2tp(1); }

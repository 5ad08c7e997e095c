// The stop side of the uplink: the whole WAN, and each kind of link. Every stop only removes what may
// exist, so running one twice, or for a link that never came up, is no error.
#include <algorithm>
#include <csignal>
#include <vector>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/pidfile.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "l2tp", .stop = stop_l2tp});
SERVICE_ROW({.name = "pppoe", .stop = stop_pppoe});
SERVICE_ROW({.name = "pppoe_dual", .stop = stop_pppoe_dual});
SERVICE_ROW({.name = "pptp", .stop = stop_pptp});
SERVICE_ROW({.name = "wan", .stop = stop_wan});

void stop_wan(void) {
  std::string face = safe_get_wan_face();
  nvram_set("wanup", "0");
  led_control(4, 1);
  remove_file("/tmp/.wanuptime");
  stop_service("openvpnserverwan");
  stop_service("openvpn_wandone");
  stop_service("dhcpfwd");
  stop_service("firewall");
  stop_ipv6_tunnel(face.c_str());
  // Every kind of link, whatever the protocol is now: the one that ran may have been another.
  std::vector<int> stopped;
  for (const wan_protocol *p = wan_protocols_begin(); p != wan_protocols_end(); p++) {
    if (!p->link_stop || std::find(stopped.begin(), stopped.end(), p->link_stop->index) != stopped.end())
      continue;
    stopped.push_back(p->link_stop->index);
    stop_service(*p->link_stop);
  }
  stop_service("ntpc");
  stop_service("redial");
  nvram_set("wan_get_dns", "");
  nvram_set("pppd_pppifname", "");
  if (!face.empty()) ifconfig(face.c_str(), 0, nullptr, nullptr);
}

void stop_pppoe(void) {
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "pppoe process");
  if (nvram_matchi("wan_vdsl", 1)) {
    const char *vlan = nvram_safe_get("wan_iface");
    if (!valid_ifname(vlan)) {
      if (*vlan) zo_loginfo("wan", "wan_iface \"%s\" is not an interface name", vlan);
      return;
    }
    ifconfig(vlan, 0, nullptr, nullptr);
    eval_va("vconfig", "rem", vlan);
  }
}

void stop_pppoe_dual(void) {
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "pppoe daemon");
}

namespace {

// The host route to a tunnel server on the physical WAN; a stored value that is not an address has
// no route to remove.
void del_server_route(const char *key) {
  const char *server = nvram_safe_get(key);
  if (!valid_ipv4(server)) return;
  route_del(nvram_safe_get("wan_ifname"), 0, server, nullptr, "255.255.255.255");
}

}  // namespace

void stop_pptp(void) {
  del_server_route("pptp_server_ip");
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "daemon");
  stop_process("pptp", "daemon");
  stop_process("listen", "activity daemon");
}

void stop_l2tp(void) {
  del_server_route("l2tp_server_ip");
  remove_file("/tmp/ppp/link");
  stop_process("pppd", "daemon");
  stop_process("xl2tpd", "daemon");
  stop_process("listen", "connectivity listener");
}

void stop_dhcpc(void) {
  // The pid file lies in a shared folder and outlives its process: only a pid that names a running
  // DHCP client is signalled.
  if (pidfile_kill("/var/run/udhcpc.pid", "udhcpc", SIGTERM) > 0)
    zo_loginfo("udhcpc", "udhcp client process successfully stopped");
}

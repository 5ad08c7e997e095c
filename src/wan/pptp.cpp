// PPTP: the dial step of the WAN start, with the underlying link by DHCP or static address and the
// route to the server over it.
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
#include "wan/ppp.h"
#include "wan/ppp_options.h"
#include "wan/wan.h"

void tvnicfrom_publish(void) {
  if (nvram_matchi("pptp_iptv", 1))
    nvram_set("tvnicfrom", nvram_safe_get("wan_iface"));
  else
    nvram_unset("tvnicfrom");
}

void tunnel_server_route(const char *dev, const char *gw_key, const char *name_key, const char *ip_key) {
  const char *service = "wan";
  std::optional<ipv4_addr> ip = parse_ipv4(nvram_safe_get("wan_ipaddr"), {service, "wan_ipaddr"});
  std::optional<ipv4_mask> mask = parse_netmask(nvram_safe_get("wan_netmask"), {service, "wan_netmask"});
  if (ip && mask) ifconfig(dev, IFUP, ip->text().c_str(), mask->text().c_str());
  dns_to_resolv();
  std::optional<ipv4_addr> gw_addr = parse_ipv4(nvram_safe_get(gw_key), {service, gw_key});
  std::string gw = gw_addr ? gw_addr->text() : "0.0.0.0";
  std::vector<std::string> dns = get_dns_list(0);
  // The name is resolved over the underlying link: its DNS servers and a default route through it,
  // for as long as the lookup takes.
  if (gw_addr) {
    for (const std::string &d : dns) route_add(dev, 0, d.c_str(), gw.c_str(), "255.255.255.255");
    route_add(dev, 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
  }
  char server[64];
  getIPFromName(nvram_safe_get(name_key), server, sizeof(server));
  if (!strcmp(server, "0.0.0.0"))
    zo_loginfo(service, "%s \"%s\" does not resolve: no route to the tunnel server", name_key,
               nvram_safe_get(name_key));
  if (gw_addr) {
    route_del(dev, 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
    for (const std::string &d : dns) route_del(dev, 0, d.c_str(), gw.c_str(), "255.255.255.255");
  }
  nvram_set(ip_key, server);
  if (gw_addr && gw != "0.0.0.0" && strcmp(server, "0.0.0.0"))
    route_add(dev, 0, server, gw.c_str(), "255.255.255.255");
}

void activity_listener_start(void) {
  std::optional<std::string> lan = parse_ifname(nvram_safe_get("lan_ifname"), {"wan", "lan_ifname"});
  if (!lan) return;
  const char *argv[] = {"listen", lan->c_str(), nullptr};
  pid_t pid = 0;
  _evalpid(argv, nullptr, 0, &pid);
}

void pptp_dial(int mode) {
  tvnicfrom_publish();
  stop_service("dhcpc");
  stop_service("pppoe");
  stop_service("vpn_modules");

  std::string user = ppp_username();
  if (mode == 0) {
    start_service("pppmodules");
    insmod("gre");
    insmod("pptp");
    write_pptp_options(nvram_safe_get("pptp_server_name"), user.c_str());
    if (write_ppp_secrets() < 0) return;
    if (writeprocsys("net/ipv4/ip_forward", "1") < 0) perror("/proc/sys/net/ipv4/ip_forward");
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
    if (mode == 0) write_pptp_options(nvram_safe_get("pptp_server_ip"), user.c_str());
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

// The UPnP and NAT-PMP port-mapping daemon on the WAN interface. It fills the firewall's upnp
// chains, so a LAN host may open ports: only for itself (secure mode), only from the LAN network
// and only above the system ports.
#include <csignal>
#include <string>

#include "daemons/internal.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/pidfile.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "upnpd", .start = start_upnpd, .stop = stop_upnpd});
void stop_upnpd(void);

namespace {
const char *const upnpd_conf_path = "/tmp/upnpd.conf";
const char *const upnpd_pid_path = "/var/run/upnpd.pid";
}  // namespace

std::string upnpd_conf(std::string_view wan_if, std::string_view lan_if, std::string_view lan_ip,
                       std::string_view lan_mask) {
  if (!parse_ifname(wan_if, {"upnpd", "wan_ifname"}) || !parse_ifname(lan_if, {"upnpd", "lan_ifname"})) return "";
  conf_text t("upnpd");
  t.line("ext_ifname={}", {as_is(wan_if, "wan_ifname")});
  t.line("listening_ip={}", {as_is(lan_if, "lan_ifname")});
  t.add(
      "enable_upnp=yes\n"
      "enable_natpmp=yes\n"
      "secure_mode=yes\n"
      "system_uptime=yes\n"
      "upnp_forward_chain=upnp\n"
      "upnp_nat_chain=upnp\n");
  std::optional<ipv4_addr> ip = parse_ipv4(lan_ip, {"upnpd", "lan_ipaddr"});
  std::optional<ipv4_mask> mask = parse_netmask(lan_mask, {"upnpd", "lan_netmask"});
  if (ip && mask) {
    ipv4_addr net{ip->host & mask->host()};
    t.line("allow 1024-65535 {}/{} 1024-65535", {as_is(net.text(), "lan_ipaddr"), as_is(std::to_string(mask->prefix), "lan_netmask")});
  }
  t.add("deny 0-65535 0.0.0.0/0 0-65535\n");
  return t.text();
}

void start_upnpd(void) {
  if (wan_disabled()) return;
  std::string wan = safe_get_wan_face();
  if (nvram_matchi("upnp_enable", 0)) {
    stop_service("upnpd");
    return;
  }
  std::string conf = upnpd_conf(wan, nvram_default_get("lan_ifname", "br0"), nvram_safe_get("lan_ipaddr"),
                                nvram_safe_get("lan_netmask"));
  // A running daemon with the same configuration learns of the new WAN address; the signal goes to
  // it alone, by its pid file. It rereads no file, so a changed configuration restarts it.
  std::string running;
  if (!conf.empty() && read_trusted_file(upnpd_conf_path, running) && running == conf &&
      pidfile_kill(upnpd_pid_path, "upnpd", SIGUSR1) > 0)
    return;
  stop_upnpd();
  if (conf.empty() || write_file(upnpd_conf_path, conf, 0644) != 0) return;
  // The daemon's own options: its configuration file and the pid file the stop removes.
  log_eval_va("upnpd", "-f", upnpd_conf_path, "-P", upnpd_pid_path);
}

void stop_upnpd(void) {
  stop_process("upnpd", "daemon");
  remove_file(upnpd_pid_path);
}

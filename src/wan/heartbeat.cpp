// The heartbeat login client of a cable ISP, run on top of the DHCP lease.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/ppp_options.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "heartbeat_boot", .start = start_heartbeat_boot, .stop = stop_heartbeat});
SERVICE_ROW({.name = "heartbeat_redial", .start = start_heartbeat_redial, .stop = stop_heartbeat});
SERVICE_ROW({.name = "heartbeat", .stop = stop_heartbeat});

namespace {

// The login server's host label and the regional domains it serves (blank-separated) are settings
// of the client: hb_server_label and hb_server_domains.
bool isp_domain(const char *domain) {
  // An empty domain or an unset label ends the test here, so the domain list is searched only when
  // there is a server name to build.
  if (!*domain || !*nvram_safe_get("hb_server_label")) return false;
  return strhas(nvram_safe_get("hb_server_domains"), domain) != 0;
}

}  // namespace

void start_heartbeat(int mode) {
  if (!wan_protocol_current().login) return;
  const char *ip = nvram_safe_get("hb_server_ip");
  const char *lease_domain = nvram_safe_get("wan_get_domain");
  zo_loginfo("heartbeat", "hb_server_ip[%s] wan_get_domain[%s]", ip, lease_domain);

  std::string server, domain;
  if (*ip && strcmp(ip, "0.0.0.0") && host_or_address(ip, "heartbeat", "hb_server_ip")) {
    server = ip;
  } else if (isp_domain(lease_domain) && parse_domain(lease_domain, {"heartbeat", "wan_get_domain"}) &&
             parse_hostname(nvram_safe_get("hb_server_label"), {"heartbeat", "hb_server_label"})) {
    server = nvram_safe_get("hb_server_label");
    domain = lease_domain;
  } else {
    zo_loginfo("heartbeat", "Can't find HB server from domain! Use gateway.");
    if (std::optional<ipv4_addr> gw = parse_ipv4(nvram_safe_get("wan_gateway"), {"heartbeat", "wan_gateway"}))
      server = gw->text();
  }
  std::string name = strprintf("%s%s%s", server.c_str(), domain.empty() ? "" : ".", domain.c_str());
  if (name.size() > 253) name.resize(253);
  nvram_set("hb_server_name", name.c_str());
  zo_loginfo("heartbeat", "Connecting to HB server [%s]", name.c_str());

  const char *conf = "/tmp/bpalogin.conf";
  if (write_file(conf, bpalogin_conf_text(server.c_str(), domain.c_str()), 0600) < 0) {
    zo_loginfo("heartbeat", "Can't write %s", conf);
    say_error(conf);
    return;
  }
  make_trusted_dir("/tmp/ppp", 0755);
  // A previous login succeeded: the client may skip its first handshake.
  bool again = f_exists("/tmp/hb_connect_success");
  const char *argv[] = {"bpalogin", "-c", conf, again ? "-t" : nullptr, nullptr};
  pid_t pid = 0;
  _log_evalpid(argv, nullptr, 0, &pid);
  if (mode == 0 && !nvram_matchi("ppp_demand", 1)) start_redial();
}

void heartbeat_lease_bound(const std::string &ifname) {
  const char *gw = nvram_safe_get("wan_gateway");
  for (int failed = 0, done = 0; failed < 11 && done < 64;)
    route_del(ifname.c_str(), 0, nullptr, nullptr, nullptr) == 0 ? done++ : failed++;
  if (nonzero_ipv4(gw)) route_add(ifname.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
  dns_to_resolv();
  start_service("firewall");
  stop_service("wland");
  start_service("wland");
  start_service("heartbeat_boot");
}

void heartbeat_force_dial(void) { start_service("heartbeat_boot"); }

void start_heartbeat_boot(void) { start_heartbeat(0); }
void start_heartbeat_redial(void) { start_heartbeat(1); }

void stop_heartbeat(void) {
  stop_process("bpalogin", "bpalogin");
  remove_file("/tmp/ppp/link");
}

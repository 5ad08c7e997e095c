// PPPoE: the dial step of the WAN start (with the VDSL VLANs and the IPTV client), the dual-access
// session over a DHCP or static underlying link (and that link's lease), and the multi-session
// client pppoecd.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/pppsys.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/ppp_options.h"

namespace {

// VLAN n of base as the VDSL line names it ("eth0.0007"); "" when that is no interface name.
std::string vdsl_vlan(const std::string &base, int n) {
  std::string name = strprintf("%s.%04d", base.c_str(), n);
  return valid_ifname(name) ? name : "";
}

// An interface that already exists is left untouched. The name type has to be set before the add:
// DEV_PLUS_VID makes vconfig pad the number to four digits, as vdsl_vlan() does, and the ifconfig
// below needs that name.
void vlan_create(const std::string &base, int n, const std::string &name) {
  if (ifexists(name.c_str())) return;
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID");
  eval_va("vconfig", "add", base, strprintf("%d", n));
  ifconfig(name.c_str(), IFUP, nullptr, nullptr);
}

void vdsl_vlans_remove(const std::string &base) {
  for (int n : {7, 8}) {
    std::string name = vdsl_vlan(base, n);
    if (!name.empty() && ifexists(name.c_str())) eval_va("vconfig", "rem", name);
  }
}

// The base of the VDSL VLANs: the switch's eth0 when the WAN is a switch VLAN.
std::string vdsl_base(const std::string &wan_ifname) {
  // "vlan2" gives "eth0", while "ixp1" stays "ixp1".
  return wan_ifname.compare(0, 4, "vlan") == 0 ? "eth0" : wan_ifname;
}

// The access interface of the PPPoE link, with the VDSL VLANs (internet on 7, IPTV on 8 with its own
// DHCP client) made as the line needs them.
std::string pppoe_access_ifname(void) {
  std::string wan_ifname = parse_ifname(nvram_safe_get("wan_ifname"), {"wan", "wan_ifname"}).value_or("");
  if (wan_ifname.empty()) return "";
  std::string base = vdsl_base(wan_ifname);
  if (!nvram_matchi("wan_vdsl", 1)) {
    vdsl_vlans_remove(base);
    return wan_ifname;
  }
  if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 0)) {
    std::string tv = vdsl_vlan(base, 8);
    if (!tv.empty()) {
      vlan_create(base, 8, tv);
      nvram_set("tvnicfrom", tv.c_str());
      start_dhcpc(tv.c_str(), "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv");
    }
  }
  std::string internet = vdsl_vlan(base, 7);
  if (internet.empty()) {
    zo_loginfo("wan", "%s cannot carry the VDSL VLANs", base.c_str());
    return "";
  }
  vlan_create(base, 7, internet);
  return internet;
}

void pppoe_dual_static_start(void) {
  std::string dev = ifname_setting("wan_iface");
  if (const char *sta = getSTA()) dev = sta;
  const char *gw = nvram_safe_get("pptp_wan_gateway_static");
  if (!dev.empty()) {
    ifconfig(dev.c_str(), IFUP, nvram_safe_get("wan_ipaddr_static"),
             nvram_safe_get("wan_netmask_static"));
    dns_to_resolv();
    dns_host_routes(dev, gw);
    if (valid_ipv4(gw)) route_del(dev.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
  }
  start_service("firewall");
  start_pppoe_dual(0);
}

// A PPPoE session replaces the DHCP and PPTP links.
void other_links_stop(void) {
  stop_service("dhcpc");
  stop_service("pptp");
}

}  // namespace

void pppoe_dial(int mode, const std::string &) {
  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return;
  std::string nic = pppoe_access_ifname();
  write_pppoe_options(nic.c_str(), mode);
  ppp_session_files_prepare();
  other_links_stop();
  stop_process("pppd", "PPP daemon");
  start_service("pppmodules");
  log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe");

  if (nvram_matchi("ppp_demand", 1)) {
    if (ppp_demand_addresses("ppp0", "wan_ipaddr", "wan_netmask", "wan_gateway")) wan_done("ppp0");
    if (nvram_match("action_service", "start_pppoe")) {
      sleep(3);
      start_service("force_to_dial");
      nvram_unset("action_service");
    }
  } else if (mode == 0) {
    start_redial();
  }
}

void pppoe_dual_dial(int, const std::string &) {
  tvnicfrom_publish();
  if (nvram_matchi("pptp_use_dhcp", 1))
    underlying_dhcpc_start();
  else
    pppoe_dual_static_start();
}

void pppoe_dual_lease_bound(const std::string &) {
  dns_to_resolv();
  start_service("firewall");
  start_pppoe_dual(0);
}

// Unlike pppoe_dial(), this ignores ppp_demand: the dual options are always persistent, so mode 0
// always starts the redial daemon.
void start_pppoe_dual(int mode) {
  std::string dev = ppp_physical_ifname();
  stop_service("pppoe");
  stop_service("pptp");
  stop_service("l2tp");
  stop_service("pppoe_dual");
  if (nvram_matchi("pptp_use_dhcp", 0) && !dev.empty()) {
    std::optional<ipv4_addr> ip = parse_ipv4(nvram_safe_get("wan_ipaddr_static"), {"wan", "wan_ipaddr_static"});
    std::optional<ipv4_mask> mask =
        parse_netmask(nvram_safe_get("wan_netmask_static"), {"wan", "wan_netmask_static"});
    // Both values must parse; with only one of them the interface keeps its present address.
    if (ip && mask) ifconfig(dev.c_str(), IFUP, ip->text().c_str(), mask->text().c_str());
  }
  std::string wan_ifname = parse_ifname(nvram_safe_get("wan_ifname"), {"wan", "wan_ifname"}).value_or("");
  // The dual session runs on wan_ifname directly, so the VDSL VLANs go.
  if (!wan_ifname.empty()) vdsl_vlans_remove(vdsl_base(wan_ifname));
  if (make_trusted_dir("/tmp/ppp", 0755) == 0) write_pppoe_dual_options(wan_ifname.c_str());
  ppp_session_files_prepare();
  other_links_stop();
  stop_process("pppd", "daemon");
  start_service("pppmodules");
  log_eval_va("pppd", "file", "/tmp/ppp/options.pppoe");
  if (mode == 0) start_redial();
  // The session's interface is known once it came up (ip-up names it); before that there is no
  // link to complete.
  const char *ppp = nvram_safe_get("pppoe_ifname");
  if (*ppp && valid_ifname(ppp)) wan_done(ppp);
}

void start_pppoecd(int session) {
  if (session != 0 && session != 1) return;
  const char *sfx = session ? "_1" : "";
  auto key = [sfx](const char *base) { return strprintf("%s%s", base, sfx); };
  std::string dev = ppp_physical_ifname();
  nvram_nset("", "pppoe_ifname%d", session);

  bool demand = nvram_matchi(key("ppp_demand").c_str(), 1);
  long idle = demand ? setting_int("ppp", key("ppp_idletime"), 0, 1000000, 0) * 60 : 0;
  long mtu = setting_int("ppp", "wan_mtu", 576, 1500, 1492);
  long period = setting_int("ppp", "ppp_redialperiod", 1, 86400, 30);
  std::string user = nvram_safe_get(key("ppp_username").c_str());
  std::string pass = nvram_safe_get(key("ppp_passwd").c_str());
  if (user.size() > 79) user.resize(79);
  if (pass.size() > 79) pass.resize(79);

  std::vector<std::string> args = {"pppoecd", dev, "-u", user, "-p", pass,
                                   "-r", strprintf("%ld", mtu), "-t", strprintf("%ld", mtu),
                                   "-i", strprintf("%ld", idle), "-I", "10", "-T", "20",
                                   "-P", strprintf("%d", session), "-N", strprintf("%ld", period / 5 - 1),
                                   "-C", "disconnected_pppoe"};
  if (session == 0) args.push_back("-R");
  const char *service = nvram_safe_get(session ? "ppp_service_1" : "ppp_service");
  if (*service) {
    args.push_back("-s");
    args.push_back(service);
  }
  const char *ac = nvram_safe_get(session ? "ppp_ac_1" : "ppp_ac");
  if (*ac) {
    args.push_back("-a");
    args.push_back(ac);
  }
  if (nvram_matchi("ppp_static", 1))
    if (std::optional<ipv4_addr> ip = parse_ipv4(nvram_safe_get("ppp_static_ip"), {"wan", "ppp_static_ip"})) {
      args.push_back("-L");
      args.push_back(ip->text());
    }
  args.push_back("-k");

  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return;
  make_symlink("/sbin/rc", "/tmp/ppp/ip-up");
  make_symlink("/sbin/rc", "/tmp/ppp/ip-down");
  make_symlink("/sbin/rc", "/tmp/ppp/set-pppoepid");
  remove_file("/tmp/ppp/log");
  remove_file("/tmp/ppp/options.pppoe");
  remove_file("/tmp/ppp/connect-errors");
  start_service("pppmodules");

  if (dev.empty()) return;
  std::vector<const char *> argv;
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid = 0;
  _log_evalpid(argv.data(), nullptr, 0, &pid);

  if (demand) {
    std::string ppp = nvram_nget("pppoe_ifname%d", session);
    if (ppp_demand_addresses(ppp.c_str(), key("wan_ipaddr").c_str(), key("wan_netmask").c_str(),
                             key("wan_gateway").c_str()))
      wan_done(ppp.c_str());
    if (nvram_match("action_service", "start_pppoe") || nvram_match("action_service", "start_pppoe_1")) {
      sleep(3);
      start_service("force_to_dial");
      nvram_unset("action_service");
    }
  }
}

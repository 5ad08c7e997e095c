// The steps the uplink protocols share: the DHCP client and its arguments, the interfaces under a
// PPP link, the session files, the tunnel server's route over the underlying link, the on-demand
// listener and the redial daemon's start. The protocol files call these; nothing here calls a
// protocol's own steps, which the protocol table reaches.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "network/network.h"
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
#include "platform/wanaddr.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/ppp_options.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "redial", .start = start_redial,
             .daemon = {.process = "redial", .label = "ppp redial daemon"}});

// An interface name from a setting, or "" (logged) when it is not one.
std::string ifname_setting(const char *key) {
  const char *v = nvram_safe_get(key);
  if (!*v) return {};
  if (!valid_ifname(v)) {
    zo_loginfo("wan", "%s \"%s\" is not an interface name", key, v);
    return {};
  }
  return v;
}

namespace {

// The underlying interface of the tunnel protocols: the station interface in station mode.
std::string underlying_ifname(void) {
  if (const char *sta = getSTA()) return sta;
  return ifname_setting("wan_ifname");
}

}  // namespace

void underlying_dhcpc_start(void) {
  nvram_set("wan_get_dns", "");
  std::string dev = underlying_ifname();
  if (!dev.empty()) start_dhcpc(dev.c_str(), nullptr, nullptr);
}

std::vector<std::string> dhcpc_args(const char *ifname, const char *pidfile, const char *script) {
  bool main_client = !pidfile;
  std::vector<std::string> a = {"udhcpc", "-i", ifname, "-p",
                                pidfile ? pidfile : "/var/run/udhcpc.pid", "-s",
                                script ? script : "/tmp/dhcpc", "-O", "routes"};
  if (!nvram_default_matchi("dhcpc_121", 0, 1))
    a.insert(a.end(), {"-O", "msstaticroutes", "-O", "staticroutes"});
  bool auth = wan_protocol_current().dhcp_auth;
  const char *vendor = nvram_safe_get("dhcpc_vendorclass");
  if (auth) {
    if (const char *v = nvram_safe_get("dhcp_authentication"); *v)
      a.insert(a.end(), {"-x", std::string("0x5a:") + v});
    if (const char *v = nvram_safe_get("dhcp_clientid"); *v)
      a.insert(a.end(), {"-x", std::string("0x3d:") + v});
    if (*vendor) a.insert(a.end(), {"-V", vendor});
    if (const char *v = nvram_safe_get("dhcp_userclass"); *v) {
      std::string hex = "0x4d:";
      for (const char *p = v; *p; p++) hex += strprintf("%02X", (unsigned char)*p);
      a.insert(a.end(), {"-x", hex});
    }
  }
  if (main_client) {
    if (*vendor && !auth) a.insert(a.end(), {"-V", vendor});
    if (const char *ip = nvram_safe_get("dhcpc_requestip"); *ip) {
      if (valid_ipv4(ip))
        a.insert(a.end(), {"-r", ip});
      else
        zo_loginfo("wan", "dhcpc_requestip \"%s\" is not an address, not requested", ip);
    }
    if (const char *host = nvram_safe_get("wan_hostname"); *host) {
      if (valid_hostname(host))
        a.insert(a.end(), {"-x", strprintf("hostname:%.118s", host)});
      else
        zo_loginfo("wan", "wan_hostname \"%s\" is not a host name, not sent", host);
    }
  }
  return a;
}

void start_dhcpc(const char *ifname, const char *pidfile, const char *script) {
  if (!ifname || !valid_ifname(ifname)) {
    zo_loginfo("wan", "DHCP client: \"%s\" is not an interface name", ifname ? ifname : "");
    return;
  }
  // The client's events reach rc only through this link: without it the WAN would never get the
  // lease, and whatever holds the name would be run in rc's place.
  const char *link = script ? script : "/tmp/dhcpc";
  if (make_symlink("/sbin/rc", link) != 0) {
    zo_loginfo("wan", "DHCP client not started: cannot link %s to rc: %s", link, strerror(errno));
    return;
  }
  for (const char *k : {"wan_get_dns", "wan_gateway", "wan_ipaddr", "wan_netmask", "wan_get_domain"})
    nvram_set(k, "");
  stop_process("udhcpc", "DHCP client");
  std::vector<std::string> args = dhcpc_args(ifname, pidfile, script);

  if (nvram_match("wan_priority", "1") && isvlan(ifname)) {
    eval_va("vconfig", "set_egress_map", ifname, "0", "6");
    eval_va("vconfig", "set_egress_map", ifname, "1", "0");
    insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle "
           "xt_DSCP xt_CLASSIFY");
    auto both = [&](const char *prog, std::vector<std::string> rule) {
      for (const char *op : {"-D", "-A"}) {
        std::vector<std::string> v = {prog, "-t", "mangle", op};
        v.insert(v.end(), rule.begin(), rule.end());
        std::vector<const char *> argv;
        for (const std::string &s : v) argv.push_back(s.c_str());
        eval_argv(argv, false, false);
      }
    };
    std::vector<std::vector<std::string>> rules = {
        {"PREROUTING", "-i", ifname, "-j", "MARK", "--set-mark", "0x100000"},
        {"POSTROUTING", "-o", ifname, "-j", "MARK", "--set-mark", "0x100000"},
        {"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class", "0:1"}};
    for (auto &r : rules) both("iptables", r);
    if (nvram_match("ipv6_enable", "1")) {
      for (auto &r : rules) both("ip6tables", r);
      both("ip6tables", {"POSTROUTING", "-o", ifname, "-p", "udp", "--dport", "547", "-j", "CLASSIFY",
                         "--set-class", "0:0"});
    }
  }

  // A DISCOVER sent before the link carries is lost, and the client tries again only after 3 s: the
  // same 3 s spent waiting for the carrier cost nothing more, and a link that has it starts at once.
  if (!wait_for_carrier(ifname, 3000))
    zo_loginfo("wan", "no carrier on %s: DHCP client started all the same", ifname);

  std::vector<const char *> argv;
  for (const std::string &s : args) argv.push_back(s.c_str());
  argv.push_back(nullptr);
  // The client outlives this run: it must not hold the caller's output (a web server's pipe).
  pid_t pid = 0;
  _log_evalpid(argv.data(), ">/dev/console", 0, &pid);
}

void dhcp_dial(int, const std::string &face) {
  if (!face.empty()) start_dhcpc(face.c_str(), nullptr, nullptr);
}

void static_dial(int, const std::string &face) {
  if (face.empty()) return;
  ifconfig(face.c_str(), IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
  wan_done(face.c_str());
  eval_va("gratarp", face);
}

std::string ppp_physical_ifname(void) {
  if (const char *sta = getSTA()) return sta;
  const char *v = nvram_safe_get("wan_ifname");
  return parse_ifname(v, {"wan", "wan_ifname"}).value_or("");
}

bool ppp_demand_addresses(const char *ifname, const char *ipkey, const char *maskkey, const char *gwkey) {
  if (!ifname || !parse_ifname(ifname, {"wan", "pppoe_ifname"})) return false;
  for (int i = 0; i < 6 && ifconfig(ifname, IFUP, nullptr, nullptr) != 0; i++) sleep(1);
  auto read = [ifname](std::string (*get)(const char *)) {
    std::string v;
    for (int i = 0; i < 4; i++) {
      v = get(ifname);
      if (!v.empty() && v != "0.0.0.0") return v;
      say_error(ifname);
      sleep(1);
    }
    return std::string();
  };
  std::string ip = read(get_ifaddr);
  // Without its address the link is not up: the completion would announce "0.0.0.0".
  if (ip.empty()) {
    zo_loginfo("wan", "%s has no address yet: the WAN-up completion waits for the link", ifname);
    return false;
  }
  nvram_set(ipkey, ip.c_str());
  nvram_set(maskkey, "255.255.255.255");
  std::string gw = read(get_ifdstaddr);
  if (!gw.empty()) nvram_set(gwkey, gw.c_str());
  return true;
}

void ppp_session_files_prepare(void) {
  ppp_dir_prepare();
  remove_file("/tmp/ppp/log");
  remove_file("/tmp/ppp/connect-log");
  remove_file("/tmp/ppp/set-pppoepid");
}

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

void start_redial(void) {
  if (pidof("redial") > 0) stop_service("redial");
  if (make_trusted_dir("/tmp/ppp", 0755) < 0) return;
  // The daemon is rc itself: called by this name, rc runs the redial loop.
  make_symlink("/sbin/rc", "/tmp/ppp/redial");
  long period = setting_int("ppp", "ppp_redialperiod", 1, 86400, 30);
  std::string p = strprintf("%ld", period);
  const char *argv[] = {"/tmp/ppp/redial", p.c_str(), nullptr};
  pid_t pid = 0;
  int ret = _evalpid(argv, ">/dev/null", 0, &pid);
  zo_logstart("ppp_redial", ret);
}

void dns_host_routes(const std::string &ifname, const char *gw) {
  if (!valid_ipv4(gw)) return;
  for (const std::string &ip : get_dns_list(0))
    if (valid_ipv4(ip.c_str())) route_add(ifname.c_str(), 0, ip.c_str(), gw, "255.255.255.255");
}

void gateway_buf_keep(void) {
  if (nvram_exists("wan_gateway"))
    nvram_set("wan_gateway_buf", nvram_safe_get("wan_gateway"));
  else
    nvram_unset("wan_gateway_buf");
}

void tunnel_server_resolve(const char *name_key, const char *ip_key) {
  char ip[64];
  getIPFromName(nvram_safe_get(name_key), ip, sizeof(ip));
  if (strcmp(ip, "0.0.0.0")) nvram_set(ip_key, ip);
}

std::optional<std::string> gateway_buf_saved(void) {
  // Empty when no lease carried the underlying link: nothing to restore, and nothing wrong.
  const char *buf = nvram_safe_get("wan_gateway_buf");
  if (!*buf) return std::nullopt;
  std::optional<ipv4_addr> gw = parse_ipv4(buf, {"ppp", "wan_gateway_buf"});
  if (!gw) return std::nullopt;
  return gw->text();
}

// The WAN start by protocol: the interface is prepared (down, MAC, MTU, queue), then it gets a static
// address, a DHCP client, or a PPP dial; a link usable at once goes straight to the WAN-up completion.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "network/network.h"
#include "platform/dns.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/pppsys.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "wan/ppp.h"
#include "wan/wan.h"

namespace {

bool is_ppp_proto(const std::string &p) {
  return p == "pppoe" || p == "pppoe_dual" || p == "pptp" || p == "l2tp";
}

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

// The underlying interface of the tunnel protocols: the station interface in station mode.
std::string underlying_ifname(void) {
  if (const char *sta = getSTA()) return sta;
  return ifname_setting("wan_ifname");
}

void publish_tv_nic(void) {
  if (nvram_matchi("pptp_iptv", 1))
    nvram_set("tvnicfrom", nvram_safe_get("wan_iface"));
  else
    nvram_unset("tvnicfrom");
}

// The DHCP case of the dual-access and L2TP protocols: the underlying link takes its lease first.
void start_underlying_dhcpc(void) {
  nvram_set("wan_get_dns", "");
  std::string dev = underlying_ifname();
  if (!dev.empty()) start_dhcpc(dev.c_str(), nullptr, nullptr);
}

void start_pppoe_dual_static(void) {
  std::string dev = ifname_setting("wan_iface");
  if (const char *sta = getSTA()) dev = sta;
  const char *gw = nvram_safe_get("pptp_wan_gateway_static");
  if (!dev.empty()) {
    ifconfig(dev.c_str(), IFUP, nvram_safe_get("wan_ipaddr_static"),
             nvram_safe_get("wan_netmask_static"));
    dns_to_resolv();
    if (valid_ipv4(gw)) {
      for (const std::string &ip : get_dns_list(0))
        if (valid_ipv4(ip.c_str())) route_add(dev.c_str(), 0, ip.c_str(), gw, "255.255.255.255");
      route_del(dev.c_str(), 0, "0.0.0.0", gw, "0.0.0.0");
    }
  }
  start_service("firewall");
  start_pppoe_dual(0);
}

}  // namespace

wan_mtu_setting wan_mtu_clamp(const char *proto, int mtu_enable, int wan_mtu) {
  std::string p = proto ? proto : "";
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  if (p == "pppoe" || p == "pppoe_dual") {
    if (mtu_enable == 0) return {1, 1492};
    return {mtu_enable, clamp(wan_mtu, 576, 1492)};
  }
  if (p == "pptp" || p == "l2tp") return {mtu_enable, clamp(wan_mtu, 1200, 1460)};
  if (mtu_enable == 0) return {0, 1500};
  return {mtu_enable, wan_mtu < 576 ? 576 : wan_mtu};
}

std::vector<std::string> dhcpc_args(const char *ifname, const char *pidfile, const char *script) {
  bool main_client = !pidfile;
  std::vector<std::string> a = {"udhcpc", "-i", ifname, "-p",
                                pidfile ? pidfile : "/var/run/udhcpc.pid", "-s",
                                script ? script : "/tmp/dhcpc", "-O", "routes"};
  if (!nvram_default_matchi("dhcpc_121", 0, 1))
    a.insert(a.end(), {"-O", "msstaticroutes", "-O", "staticroutes"});
  bool auth = nvram_match("wan_proto", "dhcp_auth");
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
  make_symlink("/sbin/rc", "/tmp/dhcpc");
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

void start_wan(int mode) {
  // One WAN start at a time: a second one would stop the client or pppd the first is waiting on.
  // A redial finds the link being brought up already and leaves it to that start.
  file_lock lock = lock_file("/tmp/.wan_lock", mode == 0);
  if (!lock && errno == EWOULDBLOCK) {
    zo_loginfo("wan", "a WAN start is running: redial left to it");
    return;
  }
  std::string face = safe_get_wan_face();
  std::string proto = nvram_safe_get("wan_proto");
  if (const char *sta = getSTA()) {
    std::string name = sta;
    for (int i = 0; i < 10 && !ifexists(name.c_str()); i++) sleep(1);
  }
  rmmod("n_hdlc");
  std::string wan_ifname = ifname_setting("wan_ifname");
  if (face != "wwan0" && !wan_ifname.empty())
    ifconfig(wan_ifname.c_str(), IFF_ALLMULTI_ | IFF_PROMISC_, nullptr, nullptr);
  start_service("firewall");
  if (nvram_matchi("wan_testmode", 1)) {
    fputs("[SERVICE WAN] testmode\n", stderr);
    mode = 0;
  }
  if (nvram_matchi("wan_vdsl", 0) || (nvram_matchi("dtag_bng", 1) && !nvram_matchi("dtag_vlan8", 1)))
    stop_service("igmprt");
  std::string phys = wan_ifname;
  if (const char *sta = getSTA()) phys = sta;
  if (!net_control_available()) return;

  std::string dev = is_ppp_proto(proto) ? phys : face;
  // Without a WAN the face is the LAN bridge: taken down it would stay down and cut the LAN off.
  bool lan_face = proto == "disabled" && dev == nvram_default_get("lan_ifname", "br0");
  if (!dev.empty() && !lan_face) ifconfig(dev.c_str(), 0, nullptr, nullptr);

  if (!getSTA() && !getWET()) {
    const char *clone = nvram_safe_get("def_hwaddr");
    char mac[18] = "";
    if (nvram_matchi("mac_clone_enable", 1) && *clone && strcmp(clone, "00:00:00:00:00:00"))
      zo_snprintf(mac, sizeof(mac), "%s", clone);
    else
      get_wan_hwaddr(mac);
    if (proto != "disabled") {
      if (!*mac || !strcmp(mac, "00:00:00:00:00:00")) {
        fputs("Write WAN mac fail : \n", stderr);
      } else if (face != "br0" && face != "wwan0" && !dev.empty()) {
        ifconfig(dev.c_str(), 0, nullptr, nullptr);
        set_hwaddr(dev.c_str(), mac);
      }
    }
  }

  wan_mtu_setting m =
      wan_mtu_clamp(proto.c_str(), nvram_geti("mtu_enable"), nvram_geti("wan_mtu"));
  if (m.mtu_enable != nvram_geti("mtu_enable")) nvram_seti("mtu_enable", m.mtu_enable);
  nvram_seti("wan_mtu", m.wan_mtu);
  if (!dev.empty()) {
    std::string lib = getMTU(dev.c_str());
    int mtu = is_ppp_proto(proto) || m.wan_mtu == 1500 ? atoi(lib.c_str()) : m.wan_mtu;
    if (mtu > 0) set_mtu(dev.c_str(), mtu);
  }
  if (!face.empty()) {
    std::string txq = getTXQ(face.c_str());
    if (!txq.empty()) set_txqueuelen(face.c_str(), atoi(txq.c_str()));
  }

  if (proto == "disabled") {
    std::string mac = get_hwaddr(dev.c_str());
    if (!mac.empty()) nvram_set("wan_hwaddr", mac.c_str());
    wan_done(face.c_str());
    return;
  }

  if (!dev.empty()) ifconfig(dev.c_str(), IFUP, "0.0.0.0", nullptr);
  if (nvram_match("wl0_mode", "infra")) {
    eval_va("wl", "infra", "0");
    eval_va("wl", "ssid", nvram_safe_get("wl0_ssid"));
  }
  set_host_domain_name();
  nvram_set("pppd_pppifname", "");

  if (proto == "pppoe") {
    pppoe_dial(mode);
  } else if (proto == "pptp") {
    pptp_dial(mode);
  } else if (proto == "pppoe_dual") {
    publish_tv_nic();
    if (nvram_matchi("pptp_use_dhcp", 1))
      start_underlying_dhcpc();
    else
      start_pppoe_dual_static();
  } else if (proto == "dhcp" || proto == "dhcp_auth" || proto == "heartbeat") {
    if (!face.empty()) start_dhcpc(face.c_str(), nullptr, nullptr);
  } else if (proto == "l2tp") {
    publish_tv_nic();
    if (nvram_matchi("l2tp_use_dhcp", 1))
      start_underlying_dhcpc();
    else if (mode)
      start_service("l2tp_redial");
    else
      start_service("l2tp_boot");
  } else if (!face.empty()) {
    ifconfig(face.c_str(), IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
    wan_done(face.c_str());
    eval_va("gratarp", face);
  }

  std::string n = face.compare(0, 3, "ppp") == 0 ? wan_ifname : face;
  std::string mac = n.empty() ? std::string() : get_hwaddr(n.c_str());
  if (!mac.empty()) nvram_set("wan_hwaddr", mac.c_str());
  if (proto == "l2tp") {
    // Taken anew each time: the face may change while the tunnel comes up.
    for (int i = 0; i < 64; i++) {
      std::string f = safe_get_wan_face();
      if (f.empty() || route_del(f.c_str(), 0, nullptr, nullptr, nullptr) != 0) break;
    }
  }
  br_set_stp_state("br0", getBridgeSTP("br0"));
}

void start_wan_boot(void) { start_wan(0); }
void start_wan_redial(void) { start_wan(1); }

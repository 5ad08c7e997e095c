// The WAN-up completion: once the uplink carries its address, the default and tunnel routes, the
// resolver file, IPv6, and every service that depends on the uplink, restarted in a fixed order.
// It runs again at every lease change and PPP reconnection, so each step can be repeated: routes are
// deleted before they are added, services stopped before they are started.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/board.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/net6.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "sysinit/sysinit.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "wan_service", .start = start_wan_service});
void start_wan_service(void);

namespace {

// Deletes the default routes of metric 0 on dev until the kernel has none left.
void del_default_routes(const char *dev) {
  if (!dev || !*dev) return;
  // The bound of 64 ends the loop even if route_del were to go on reporting success.
  for (int i = 0; i < 64 && route_del(dev, 0, nullptr, nullptr, nullptr) == 0; i++) {
  }
}

// br0 stands in for an unset lan_ifname and also for one that is not a valid interface name, so
// callers need no check of their own.
std::string lan_ifname(void) {
  const char *lan = nvram_default_get("lan_ifname", "br0");
  return valid_ifname(lan) ? lan : "br0";
}

// The IPv6 prefix length of the LAN: ipv6_pf_len, 0 or unset meaning 64.
int lan_prefix_len(void) {
  long n = setting_int("wan", "ipv6_pf_len", 0, 128, 64);
  return n ? int(n) : 64;
}

void set_accept_ra(const std::string &dev) {
  // The name becomes part of a /proc path, so nothing but a valid interface name may get through.
  if (!valid_ifname(dev)) return;
  // With 2 the kernel accepts router advertisements even while it forwards packets; with 1 a
  // forwarding router would ignore them.
  writeprocsysnet(("ipv6/conf/" + dev + "/accept_ra").c_str(), "2");
}

// Prefix ::/0 matches every destination. The route names no gateway, and its metric of 2048 lets a
// default route with a lower metric win.
void ipv6_default_route(const std::string &dev) { ipv6_route_add("::", 0, dev.c_str(), 2048); }

void start_ipv6_on_wan(const char *ifname, bool disabled) {
  // Old global addresses go first, or one from an earlier prefix would stay beside the new one.
  ipv6_addr_flush_global(nullptr);
  const char *typ = nvram_safe_get("ipv6_typ");
  std::string lan = lan_ifname();
  // Without a WAN the LAN bridge takes the uplink's place for the default route.
  std::string dev = disabled ? lan : std::string(ifname);
  if (!strcmp(typ, "ipv6native")) {
    set_accept_ra(dev);
    const char *own = nvram_safe_get("ipv6_addr");
    // A set ipv6_addr wins even when it is malformed: addr is then empty, the prefix is not tried
    // and the LAN gets no address.
    std::string addr = *own ? ipv6_normalise(own) : ipv6_prefix_host1(nvram_safe_get("ipv6_prefix"));
    if (!addr.empty())
      ipv6_addr_add(lan.c_str(), addr.c_str(), lan_prefix_len());
    else if (*own || *nvram_safe_get("ipv6_prefix"))
      zo_loginfo("wan", "ipv6_addr/ipv6_prefix is not an IPv6 address, the LAN gets none");
    ipv6_default_route(dev);
  } else if (!strcmp(typ, "ipv6pd")) {
    set_accept_ra(ifname);
    stop_service("dhcp6c");
    if (const rc_service *s = find_service("dhcp6c")) start_service_checked(s, true);
    ipv6_default_route(dev);
  } else if (!strcmp(typ, "ipv6in4")) {
    stop_ipv6_tunnel(ifname);
    start_ipv6_tunnel(ifname);
  }
  // Restarted for every ipv6_typ, and after the branches above so that the addresses they set are
  // in place.
  stop_service("dhcp6s");
  if (const rc_service *s = find_service("dhcp6s")) start_service_checked(s, true);
}

void run_custom_ipup(const char *key) {
  const char *script = nvram_safe_get(key);
  if (!*script) return;
  if (make_trusted_dir("/tmp/ppp", 0700) != 0) return;
  // The user's own script, run by design; written and run as root's own file.
  if (write_file("/tmp/ppp/sh_pptp_customipup", script, 0744) != 0) return;
  run_trusted_script("/tmp/ppp/sh_pptp_customipup");
}

// The WAN and the LAN share a subnet under either mask: the LED warns.
void subnet_overlap_warning(bool disabled) {
  std::optional<ipv4_addr> wan = parse_ipv4(get_wan_ipaddr());
  std::optional<ipv4_addr> lan = parse_ipv4(nvram_safe_get("lan_ipaddr"));
  if (!wan || wan->host == 0 || disabled || !lan) return;
  bool overlap = false;
  for (const char *key : {"wan_netmask", "lan_netmask"}) {
    std::optional<ipv4_mask> m = parse_netmask(nvram_safe_get(key));
    if (m && (wan->host & m->host()) == (lan->host & m->host())) overlap = true;
  }
  if (overlap) eval_va("ledtool", "5");
}

}  // namespace

int wan_done(const char *ifname) {
  if (nvram_matchi("wan_testmode", 1)) {
    fputs("[WAN IF] testmode: skipping wan_done\n", stderr);
    return 0;
  }
  std::string dev = ifname && valid_ifname(ifname) ? ifname : "";
  const wan_protocol &proto = wan_protocol_current();
  bool disabled = !proto.uplink;
  const char *wan_ifname = nvram_safe_get("wan_ifname");
  if (!valid_ifname(wan_ifname)) wan_ifname = "";

  if (proto.underlying_default_dropped) del_default_routes(wan_ifname);
  // The old default route goes before the new one is added, so a lease with a new router takes
  // effect; without a WAN the default route is the LAN gateway's, and stays.
  if (!disabled) del_default_routes(dev.c_str());
  if (proto.pppoe && check_wan_link(1)) {
    const char *second = nvram_safe_get("wan_ifname_1");
    if (valid_ifname(second)) del_default_routes(second);
  }

  // Why the uplink cannot carry traffic, when it cannot: said instead of "WAN is up".
  std::string unusable;
  if (!disabled) {
    const char *gw = nvram_safe_get(proto.gateway_key);
    if (nonzero_ipv4(gw) && !dev.empty()) {
      bool demand = nvram_matchi("ppp_demand", 1) && proto.demand_route_retry;
      for (int attempt = 1; route_add(dev.c_str(), 0, "0.0.0.0", gw, "0.0.0.0") != 0; attempt++) {
        if (!demand || attempt >= 6) {
          unusable = strprintf("no default route via %s on %s (%s)", gw, dev.c_str(), strerror(errno));
          break;
        }
        sleep(1);
      }
    }
    if (get_wan_ipaddr() == "0.0.0.0") unusable = "no address on " + (dev.empty() ? std::string("the WAN") : dev);
  }

  const char *wan_iface = nvram_safe_get("wan_iface");
  if (!valid_ifname(wan_iface)) wan_iface = "";
  if (proto.tunnel_routes && *wan_iface) proto.tunnel_routes(wan_iface, wan_ifname);

  dns_to_resolv();
  if (nvram_invmatchi("ipv6_enable", 0)) start_ipv6_on_wan(dev.c_str(), disabled);
  start_service("set_routes");
  stop_service("upnpd");
  stop_service("zebra");
  start_service("zebra");
  start_service("upnpd");
  stop_service("wland");
  start_service("wland");
  if (proto.custom_ipup_key) run_custom_ipup(proto.custom_ipup_key);
  std::string lan = lan_ifname();
  br_set_stp_state(lan.c_str(), getBridgeSTP(lan.c_str()));
  subnet_overlap_warning(disabled);
  run_custom_scripts(".ipup");

  led_control(4, 1);
  if (!disabled && !unusable.empty()) {
    zo_loginfo("wan", "WAN is down: %s", unusable.c_str());
  } else if (!disabled) {
    led_control(4, 0);
    zo_loginfo("wan", "WAN is up. IP: %s", get_wan_ipaddr().c_str());
    if (proto.redial_on_up) {
      stop_service("redial");
      start_service("redial");
    }
  }
  if (unusable.empty())
    write_file("/tmp/.wanuptime", strprintf("%u", (unsigned)system_uptime()), 0644);
  else
    remove_file("/tmp/.wanuptime");
  nvram_set("wan_iface", nvram_safe_get("wan_ifname"));

  // A start, not a restart: the daemon is replaced only when its configuration changed, so a LAN
  // client asking for its lease just now is not cut off by the WAN coming up.
  start_service("dnsmasq");
  stop_service("openvpn_wandone");
  start_service("openvpn");
  stop_service("openvpnserverwan");
  start_service("openvpnserverwan");
  stop_service("dhcpfwd");
  start_service("dhcpfwd");
  // A running radvd rereads its file: stopped, it would tell every LAN host the router is gone.
  start_service("radvd");
  if (nvram_matchi("wan_vdsl", 0) || (!nvram_matchi("dtag_vlan8", 1) && !nvram_matchi("dtag_bng", 1)))
    stop_service("igmprt");
  start_service("igmprt");
  start_service("duallink");
  start_service("firewall");

  if (nvram_matchi("ipv6_enable", 1) && nvram_match("ipv6_typ", "ipv6in4")) {
    const char *url = nvram_safe_get("ipv6_tun_upd_url");
    if (*url && !has_line_break(url) && url[0] != '-')
      eval_va("wget", url, "-O", "/tmp/tunnelstat");
    if (nvram_matchi("wshaper_enable", 1)) {
      stop_ipv6_tunnel(dev.c_str());
      start_ipv6_tunnel(dev.c_str());
    }
  }
  start_wan_service();
  if (!unusable.empty()) {
    nvram_set("wanup", "0");
    return -1;
  }
  nvram_set("wanup", "1");
  return 0;
}

void start_wan_service(void) {
  stop_service("process_monitor");
  stop_service("ddns");
  start_service("process_monitor");
  start_service("ddns");
}

// The tunnel to remove is chosen by the current ipv6_typ, so this must run while that setting
// still describes the existing tunnel. 6rd and 6to4 use the caller's ifname and also lose the
// LAN's global addresses; ipv6in4 uses the fixed name ip6tun.
void stop_ipv6_tunnel(const char *ifname) {
  const char *typ = nvram_safe_get("ipv6_typ");
  bool sixrd = !strcmp(typ, "ipv6rd") || !strcmp(typ, "ipv6to4");
  if (sixrd && ifname && valid_ifname(ifname)) eval_va("ip", "tunnel", "del", ifname);
  if (!strcmp(typ, "ipv6in4") && ifexists("ip6tun")) eval_va("ip", "tunnel", "del", "ip6tun");
  if (sixrd) {
    std::string lan = lan_ifname();
    ipv6_addr_flush_global(lan.c_str());
  }
}

void start_ipv6_tunnel(const char *ifname) {
  stop_ipv6_tunnel(ifname);
  int mtu = nvram_empty("ipv6_mtu") ? nvram_default_geti("wan_mtu", 1500) - 20
                                     : int(setting_int("wan", "ipv6_mtu", 1280, 65535, 1480));
  // Each value names a peer or an address of the tunnel: one that is not of its kind leaves the
  // tunnel down rather than making a tunnel to nowhere or an address without its prefix.
  std::optional<ipv4_addr> remote = parse_ipv4(nvram_safe_get("ipv6_tun_end_ipv4"),
                                               value_at{"wan", "ipv6_tun_end_ipv4"});
  std::string client = ipv6_normalise(nvram_safe_get("ipv6_tun_client_addr"));
  std::optional<long> client_len = setting_int("wan", "ipv6_tun_client_addr_pref", 0, 128);
  std::optional<ipv4_addr> local = parse_ipv4(get_wan_ipaddr());
  if (!remote || !local || local->host == 0) {
    zo_loginfo("wan", "IPv6 tunnel: no WAN address or tunnel end point, tunnel left down");
    return;
  }
  if (client.empty() || !client_len) {
    zo_loginfo("wan", "IPv6 tunnel: ipv6_tun_client_addr/ipv6_tun_client_addr_pref is not an IPv6 "
                      "address with its prefix length, tunnel left down");
    return;
  }
  if (eval_va("ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64", "local", local->text(),
              "remote", remote->text()) != 0) {
    zo_loginfo("wan", "IPv6 tunnel: the kernel refused the tunnel");
    return;
  }
  set_mtu("ip6tun", mtu);
  ifconfig("ip6tun", IFUP, nullptr, nullptr);
  ipv6_addr_add("ip6tun", client.c_str(), (int)*client_len);
  std::string prefix = ipv6_normalise(nvram_safe_get("ipv6_prefix"));
  std::optional<long> plen = setting_int("wan", "ipv6_pf_len", 0, 128);
  // 0 is 64 here as for the LAN's own prefix: a /0 would put all of IPv6 on the LAN's link.
  if (plen == 0L) plen = 64;
  std::string lan = lan_ifname();
  if (!prefix.empty() && plen)
    ipv6_addr_add(lan.c_str(), prefix.c_str(), (int)*plen);
  else
    zo_loginfo("wan", "IPv6 tunnel: ipv6_prefix/ipv6_pf_len not set, the LAN gets no tunnel prefix");
  ipv6_route_add("2000::", 3, "ip6tun", 1024);
}

// lan: the LAN bridge br0 with the board's wired and wireless ports, its address and MAC, loopback,
// the LAN-side default route, static routes and the hosts file.
#include <cstdio>
#include <cstring>

#include "network/internal.h"
#include "network/netutil.h"
#include "platform/board.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "platform/wan_protocol.h"
#include "services/services.h"

SERVICE_ROW({.name = "lan", .start = start_lan, .stop = stop_lan});

namespace {

// Builds the LAN side from settings and takes it down again. start_lan picks the WAN port, saves
// the interface names, fills br0 with the ports that exist, then gives it address and MAC before
// routes and the hosts file follow. stop_lan depends on those saved names to find the bridge and
// its ports. The WAN MAC helpers derive their result from the system MAC, and invalid values read
// from settings are mostly logged and passed over so that the rest of the LAN still comes up.
void copy_mac(char *buf, const std::string &mac) {
  // 17 characters and the NUL: anything else is not a MAC and gives "".
  if (mac.size() == 17)
    memcpy(buf, mac.c_str(), 18);
  else
    buf[0] = 0;
}

void promisc(const char *ifname) { eval_va("ifconfig", ifname, "promisc"); }

// EBUSY means the port already belongs to a bridge, which is normal on a repeated start and not
// logged.
void bridge_port(const char *br, const char *ifname) {
  if (br_add_interface(br, ifname) < 0 && errno != EBUSY)
    zo_loginfo("lan", "adding %s to %s: %s", ifname, br, strerror(errno));
}

void legacy_radio(const char *port) {
  const char *mode = nvram_safe_get("wl0_mode");
  led_control(6, 1);
  if (!strcmp(mode, "wet") || !strcmp(mode, "apstawet")) {
    ifconfig(port, IFUP_ALLMULTI, nullptr, nullptr);
    std::string br = getBridge(port);
    if (!br.empty()) bridge_port(br.c_str(), port);
    led_control(6, 0);
  } else if (!strcmp(mode, "ap")) {
    lan_attach_interface(port);
  } else if (!strcmp(mode, "apsta") || !strcmp(mode, "sta")) {
    ifconfig(port, IFUP_ALLMULTI, nullptr, nullptr);
  } else if (!strcmp(mode, "infra")) {
    eval_va("wl", "-i", port, "infra", "0");
    ifconfig(port, IFUP_ALLMULTI, nullptr, nullptr);
    int n = get_wl_instance(port);
    if (n >= 0) eval_va("wl", "-i", port, "ssid", nvram_nget("wl%d_ssid", n));
    lan_attach_interface(port);
  }
}

// An all-zero MAC counts as not set, so start_lan skips cloning without a log line.
bool mac_unset(const char *v) { return !*v || !strcmp(v, "00:00:00:00:00:00"); }

}  // namespace

// A bridged port joins its bridge and gets no address of its own; an unbridged one is configured
// from its own settings, such as eth1_ipaddr and eth1_netmask.
void lan_attach_interface(const char *ifname) {
  if (!ifname || !valid_ifname(ifname)) return;
  if (port_bridged(ifname)) {
    std::string br = getBridge(ifname);
    if (br.empty()) {
      zo_loginfo("lan", "no bridge for %s", ifname);
      return;
    }
    bridge_port(br.c_str(), ifname);
    return;
  }
  const char *ip = ipv4_setting("lan", strprintf("%s_ipaddr", ifname).c_str());
  const char *mask = ipv4_setting("lan", strprintf("%s_netmask", ifname).c_str());
  ifconfig(ifname, IFUP, ip, ip ? mask : nullptr);
  // The gratuitous ARP lets neighbours replace an old MAC they hold for this address.
  log_eval_va("gratarp", ifname);
}

void get_wan_hwaddr(char *buf) {
  std::string mac = getSystemMac();
  if (!board_wan_keeps_system_mac() && !wan_disabled()) {
    MAC_ADD(mac);
    if (nvram_matchi("port_swap", 1)) {
      const char *et1 = nvram_safe_get("et1macaddr");
      if (valid_mac(et1))
        mac = et1;
      else if (*et1)
        zo_loginfo("lan", "et1macaddr: \"%s\" is not a MAC address", et1);
      MAC_ADD(mac);
    }
  }
  copy_mac(buf, mac);
}

// Differs from get_wan_hwaddr in using et1macaddr as it stands and in ignoring wan_proto and the
// board. Without a valid et1macaddr the swapped result is the system MAC plus one. The buffer
// again needs 18 bytes.
void get_wan_hwaddr_swapped(char *buf) {
  std::string mac = getSystemMac();
  if (nvram_matchi("port_swap", 1)) {
    const char *et1 = nvram_safe_get("et1macaddr");
    if (valid_mac(et1))
      mac = et1;
    else
      MAC_ADD(mac);
  }
  copy_mac(buf, mac);
}

// A stored lan_hwaddr wins. If there is none, the interface's current MAC is stored and used, and
// et0macaddr serves when that cannot be read.
void set_lan_hwaddr(const char *ifname) {
  std::string cur = get_hwaddr(ifname);
  if (!cur.empty()) {
    if (nvram_empty("lan_hwaddr")) nvram_set("lan_hwaddr", cur.c_str());
    // Twelve characters are the six bytes in hex without the colons, where a normal MAC has 17.
    if (board_may_store_bare_mac() && strlen(nvram_safe_get("et0macaddr")) == 12) {
      // A MAC stored without separators: rebuild it from the radio's, one below.
      std::string mac = nvram_safe_get("wl0_hwaddr");
      if (MAC_SUB(mac)) {
        nvram_set("et0macaddr", mac.c_str());
        // Both were derived from the old value. Clearing lan_hwaddr makes the fallback below fill
        // it from the new et0macaddr in this same call.
        nvram_unset("lan_hwaddr");
        nvram_unset("wan_hwaddr");
        nvram_commit();
        eval_va("event", "5", "1", "15");
      } else {
        zo_loginfo("lan", "wl0_hwaddr: \"%s\" is not a MAC address", mac.c_str());
      }
    }
  }
  if (nvram_empty("lan_hwaddr")) nvram_set("lan_hwaddr", nvram_safe_get("et0macaddr"));
  const char *mac = nvram_safe_get("lan_hwaddr");
  if (*mac) set_hwaddr(ifname, mac);
}

void start_lan(void) {
  writeprocsysnet("bridge/bridge-nf-call-arptables", "0");
  writeprocsysnet("bridge/bridge-nf-call-ip6tables", "0");
  writeprocsysnet("bridge/bridge-nf-call-iptables", "0");
  writeprocsysnet("ipv4/neigh/default/gc_thresh1", "1");
  // A refused interval leaves the kernel's own.
  if (std::optional<long> gc = setting_int_unless_refused("lan", "net.ipv4.neigh.default.gc_interval", 0,
                                                          0x7fffffff, 120))
    writeprocsysnet("ipv4/neigh/default/gc_interval", std::to_string(*gc).c_str());

  if (!net_control_available()) {
    zo_loginfo("lan", "no raw socket: the LAN is left as it is");
    return;
  }

  const bool ixp1 = board_has_ixp1();
  std::string lan = "br0";
  std::string ports = ixp1 ? "ixp0 ixp1 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm"
                           : "ixp0 eth0 eth1 wlan0 wlan1 wlan2 wlan3 ofdm";
  std::string wan;
  nvram_set("wan_ifnames", "");
  if (!getSTA() && !getWET() && !wan_disabled()) {
    const char *w2 = nvram_safe_get("wan_ifname2");
    if (*w2 && !valid_ifname(w2)) zo_loginfo("lan", "wan_ifname2: \"%s\" is not an interface name", w2);
    wan = valid_ifname(w2) ? w2 : ixp1 ? "ixp1" : "ixp0";
    nvram_set("wan_ifnames", wan.c_str());
  }

  if (nvram_empty("et0macaddr")) {
    std::string mac = get_hwaddr("ixp0");
    if (!mac.empty()) nvram_set("et0macaddr", mac.c_str());
  }

  if (!nvram_match("lan_ifname", lan.c_str()) || !nvram_match("wan_ifname", wan.c_str()) ||
      !nvram_match("lan_ifnames", ports.c_str())) {
    nvram_set("lan_ifname", lan.c_str());
    nvram_set("wan_ifname", wan.c_str());
    nvram_set("lan_ifnames", ports.c_str());
    nvram_async_commit();
  }

  std::string wdev = get_wdev();
  start_service("deconfigurewifi");
  if (!wdev.empty()) ifconfig(wdev.c_str(), 0, nullptr, nullptr);
  if (getSTA()) {
    char mac[18];
    get_wan_hwaddr(mac);
    nvram_set("wan_hwaddr", mac);
  }
  if (!wdev.empty()) ifconfig(wdev.c_str(), IFUP, nullptr, nullptr);

  const char *br = lan.c_str();
  if (!strncmp(br, "br0", 3)) {
    br_add_bridge(br);
    promisc(br);
    br_set_stp_state(br, getBridgeSTP(br));
    br_set_bridge_max_age(br, getBridgeMaxAge(br));
    br_set_bridge_forward_delay(br, getBridgeForwardDelay(br));

    for (std::string_view w : rc_words(ports)) {
      std::string port(w);
      const char *p = port.c_str();
      if (!ifexists(p)) continue;
      fprintf(stderr, "check %s\n", p);
      if (port == wan) continue;
      fprintf(stderr, "name=[%s] lan_ifname=[%s]\n", p, br);
      if (ifconfig(p, IFUP, "0.0.0.0", nullptr) < 0) continue;
      bool radio = !strncmp(p, "wlan", 4);
      if (!radio) ifconfig(p, 0, nullptr, nullptr);
      if (std::optional<long> mtu = interface_mtu(p)) set_mtu(p, int(*mtu));
      if (std::optional<long> txq = interface_txq(p)) set_txqueuelen(p, int(*txq));
      const char *hw = nvram_nget("%s_hwaddr", p);
      if (*hw) set_hwaddr(p, hw);
      if (!radio) ifconfig(p, IFUP, nullptr, nullptr);
      if (port == "wl0")
        legacy_radio(p);
      else
        lan_attach_interface(p);
    }
  }

  if (!lan.empty()) {
    ifconfig(br, IFUP, nullptr, nullptr);
    promisc(br);
  }
  promisc(br);
  ifconfig("eth0:0", 0, nullptr, nullptr);

  if (nvram_matchi("mac_clone_enable", 1) && !mac_unset(nvram_safe_get("def_whwaddr"))) {
    // Checked before wifi0 goes down: a value that is not a MAC must not leave the radio down.
    const char *clone = nvram_safe_get("def_whwaddr");
    if (valid_mac(clone)) {
      ifconfig("wifi0", 0, nullptr, nullptr);
      set_hwaddr("wifi0", clone);
    } else {
      zo_loginfo("lan", "def_whwaddr: \"%s\" is not a MAC address", clone);
    }
  }

  const char *ip = ipv4_setting("lan", "lan_ipaddr");
  const char *mask = ipv4_setting("lan", "lan_netmask");
  ifconfig(br, IFUP, ip, ip ? mask : nullptr);

  start_service("configurewifi");
  const char *sta = getSTA();
  nvram_set("sta_ifname", sta ? sta : "");
  set_lan_hwaddr(br);

  ifconfig(br, IFUP, ip, ip ? mask : nullptr);
  log_eval_va("gratarp", br);

  const char *gw = nvram_safe_get("lan_gateway");
  if (strcmp(gw, "0.0.0.0") && *gw) {
    if (valid_ipv4(gw))
      eval_va("ip", "route", "add", "default", "via", gw, "dev", "br0");
    else
      zo_loginfo("lan", "lan_gateway: \"%s\" is not an IPv4 address", gw);
  }

  ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0");
  route_add("lo", 0, "127.0.0.0", "0.0.0.0", "255.0.0.0");

  start_set_routes();
  br_set_stp_state("br0", getBridgeSTP("br0"));
  write_hosts_file();
}

void stop_lan(void) {
  std::string lan = nvram_safe_get("lan_ifname");
  if (!valid_ifname(lan)) return;
  ifconfig(lan.c_str(), 0, nullptr, nullptr);
  // A LAN on a plain interface is finished once that is down; only a bridge has ports to release.
  if (lan.compare(0, 2, "br") != 0) return;
  std::string wan = nvram_safe_get("wan_ifname");
  for (std::string_view w : rc_words(nvram_safe_get("lan_ifnames"))) {
    std::string port(w);
    // The WAN port was never added, and bringing it down here would cut the WAN.
    if (port == wan || !ifexists(port.c_str())) continue;
    ifconfig(port.c_str(), 0, nullptr, nullptr);
    br_del_interface(lan.c_str(), port.c_str());
  }
  br_del_bridge(lan.c_str());
}

void write_hosts_file(void) {
  // Entries are only ever appended and existing names are kept, so an old file would hold on to a
  // former address.
  remove_file("/tmp/hosts");
  add_hosts_entry("localhost", "127.0.0.1", 0);
  const char *ip = nvram_safe_get("lan_ipaddr");
  const char *name = nvram_safe_get("wan_hostname");
  if (!*name) name = nvram_safe_get("router_name");
  if (*name) {
    // Named "router" with domain "lan", these write router and router.lan. With no domain the
    // second call finds the name present and adds nothing.
    add_hosts_entry(name, ip, 0);
    add_hosts_entry(name, ip, 1);
  }
}

void add_hosts_entry(const char *name, const char *ip, int with_domain) {
  if (!name || !ip) return;
  if (!valid_hostname(name)) {
    zo_loginfo("lan", "hosts: \"%s\" is not a host name", name);
    return;
  }
  if (!valid_ipv4(ip) && !valid_ipv6(ip)) {
    zo_loginfo("lan", "hosts: \"%s\" is not an address", ip);
    return;
  }
  std::string entry = name;
  const char *domain = nvram_safe_get("lan_domain");
  if (with_domain && *domain && strcmp(name, "localhost")) {
    if (!valid_hostname(domain)) {
      zo_loginfo("lan", "hosts: lan_domain \"%s\" is not a domain name", domain);
      return;
    }
    entry = strprintf("%s.%s", name, domain);
  }
  std::string hosts;
  if (read_trusted_file("/tmp/hosts", hosts)) {
    for (std::string_view tok : rc_words(hosts))
      if (tok == entry) return;
  }
  conf_text line("lan");
  if (line.line("{}\t{}", {as_is(ip, "address", " \t#"), as_is(entry, "host name", " \t#")}))
    append_file("/tmp/hosts", line.text(), 0644);
}

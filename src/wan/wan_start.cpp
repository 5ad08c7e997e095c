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
#include "platform/pppsys.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "platform/wanaddr.h"
#include "services/services.h"
#include "wan/internal.h"
#include "wan/ppp.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "wan_boot", .start = start_wan_boot});
SERVICE_ROW({.name = "wan_redial", .start = start_wan_redial});

wan_mtu_setting wan_mtu_clamp(const char *proto, int mtu_enable, int wan_mtu) {
  const wan_protocol &p = wan_protocol_named(proto);
  auto clamp = [&p](int v) { return v < p.mtu_lo ? p.mtu_lo : v > p.mtu_hi ? p.mtu_hi : v; };
  if (p.mtu_forced && mtu_enable == 0) return {1, p.mtu_hi};
  if (p.mtu_hi) return {mtu_enable, clamp(wan_mtu)};
  if (mtu_enable == 0) return {0, 1500};
  return {mtu_enable, wan_mtu < p.mtu_lo ? p.mtu_lo : wan_mtu};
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
  const wan_protocol &proto = wan_protocol_current();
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

  std::string dev = proto.on_port ? phys : face;
  // Without a WAN the face is the LAN bridge: taken down it would stay down and cut the LAN off.
  bool lan_face = !proto.uplink && dev == nvram_default_get("lan_ifname", "br0");
  if (!dev.empty() && !lan_face) ifconfig(dev.c_str(), 0, nullptr, nullptr);

  if (!getSTA() && !getWET()) {
    const char *clone = nvram_safe_get("def_hwaddr");
    char mac[18] = "";
    if (nvram_matchi("mac_clone_enable", 1) && *clone && strcmp(clone, "00:00:00:00:00:00"))
      zo_snprintf(mac, sizeof(mac), "%s", clone);
    else
      get_wan_hwaddr(mac);
    if (proto.uplink) {
      if (!*mac || !strcmp(mac, "00:00:00:00:00:00")) {
        fputs("Write WAN mac fail : \n", stderr);
      } else if (face != "br0" && face != "wwan0" && !dev.empty()) {
        ifconfig(dev.c_str(), 0, nullptr, nullptr);
        set_hwaddr(dev.c_str(), mac);
      }
    }
  }

  wan_mtu_setting m =
      wan_mtu_clamp(proto.name, nvram_geti("mtu_enable"), nvram_geti("wan_mtu"));
  if (m.mtu_enable != nvram_geti("mtu_enable")) nvram_seti("mtu_enable", m.mtu_enable);
  nvram_seti("wan_mtu", m.wan_mtu);
  if (!dev.empty()) {
    long mtu = proto.on_port || m.wan_mtu == 1500 ? interface_mtu(dev.c_str()).value_or(0) : m.wan_mtu;
    if (mtu > 0) set_mtu(dev.c_str(), int(mtu));
  }
  if (!face.empty()) {
    if (std::optional<long> txq = interface_txq(face.c_str())) set_txqueuelen(face.c_str(), int(*txq));
  }

  if (!proto.dial) {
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

  proto.dial(mode, face);

  std::string n = face.compare(0, 3, "ppp") == 0 ? wan_ifname : face;
  std::string mac = n.empty() ? std::string() : get_hwaddr(n.c_str());
  if (!mac.empty()) nvram_set("wan_hwaddr", mac.c_str());
  br_set_stp_state("br0", getBridgeSTP("br0"));
}

void start_wan_boot(void) { start_wan(0); }
void start_wan_redial(void) { start_wan(1); }

// bridging (the user's bridges), bridgesif (their ports), setportprio and hotplug_net.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "network/internal.h"
#include "network/netutil.h"
#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "services/services.h"

SERVICE_ROW({.name = "bridgesif", .start = start_bridgesif, .stop = stop_bridgesif});
SERVICE_ROW({.name = "bridging", .start = start_bridging, .stop = stop_bridging});
SERVICE_ROW({.name = "hotplug_net", .start = start_hotplug_net, .stop = service_empty});
SERVICE_ROW({.name = "setportprio", .main = setportprio_main});

namespace {

// Creates the bridges the user listed, joins ports to them with their per-port options, and does
// the same for interfaces that appear at run time. Bridges have to exist before their ports are
// added, so start_bridging belongs before start_bridgesif. Port options go through one helper,
// where a negative value means the option was not given and the kernel's setting is left alone.
// The hotplug handler also spreads the queues of a new interface over the processors.
void apply_port_settings(const bridgesif_entry &e, const char *br, const char *port) {
  if (e.prio >= 0) br_set_port_prio(br, port, e.prio);
  if (e.hairpin >= 0) br_set_port_hairpin(br, port, e.hairpin);
  if (e.stp >= 0) br_set_port_stp(br, port, e.stp);
  if (e.cost >= 0) br_set_path_cost(br, port, e.cost);
}

// Applies every bridgesif entry whose interface is `of` to `port` (on that entry's bridge when br is
// null, else on br).
void apply_entries_of(const char *of, const char *br, const char *port) {
  for (const bridgesif_entry &e : read_bridgesif("bridge"))
    if (e.port == of) apply_port_settings(e, br ? br : e.bridge.c_str(), port);
}

}  // namespace

void start_bridging(void) {
  for (const bridges_entry &e : read_bridges("bridge")) {
    const char *br = e.name.c_str();
    // The MTU is only stored here, as br1_mtu for br1.
    if (e.mtu >= 0) nvram_nseti(e.mtu, "%s_mtu", br);
    br_add_bridge(br);
    br_set_stp_state(br, e.stp != "Off");
    br_set_bridge_max_age(br, e.max_age);
    br_set_bridge_forward_delay(br, e.forward_delay);
    if (e.prio >= 0) br_set_bridge_prio(br, e.prio);
    const char *hw = nvram_nget("%s_hwaddr", br);
    // br0 takes lan_hwaddr even if br0_hwaddr is set; another bridge falls back to lan_hwaddr only
    // without one of its own.
    const char *mac = (e.name != "br0" && *hw) ? hw : nvram_safe_get("lan_hwaddr");
    if (*mac) set_hwaddr(br, mac);
    ifconfig(br, IFUP, nullptr, nullptr);
  }
  start_set_routes();
}

// The LAN bridge belongs to lan: a bridges entry for it never takes it away (and its address with it).
void stop_bridging(void) {
  const char *lan = nvram_default_get("lan_ifname", "br0");
  std::vector<std::string> gone;
  for (const bridges_entry &e : read_bridges(nullptr)) {
    if (e.name == "br0" || e.name == lan || !ifexists(e.name.c_str())) continue;
    ifconfig(e.name.c_str(), 0, nullptr, nullptr);
    gone.push_back(e.name);
  }
  // The bridges are all down by now and go in a single call.
  br_del_bridges(gone);
}

void start_bridgesif(void) {
  br_set_stp_state("br0", getBridgeSTPType("br0") != "Off");
  for (const bridgesif_entry &e : read_bridgesif("bridge")) {
    // EOP bridges are the tunnels' own, configured with them.
    if (!e.bridge.compare(0, 3, "EOP")) continue;
    br_add_interface(e.bridge.c_str(), e.port.c_str());
    apply_port_settings(e, e.bridge.c_str(), e.port.c_str());
  }
}

void stop_bridgesif(void) {
  // A port that has vanished has nothing to be removed from.
  for (const bridgesif_entry &e : read_bridgesif(nullptr))
    if (ifexists(e.port.c_str())) br_del_interface(e.bridge.c_str(), e.port.c_str());
}

int setportprio_main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "syntax: setportprio [bridge] [ifname]\n");
    return -1;
  }
  if (!valid_ifname(argv[1]) || !valid_ifname(argv[2])) {
    zo_loginfo("bridge", "setportprio: not an interface name");
    return -1;
  }
  // Passing the bridge makes the stored options apply on the one named in the command, even if the
  // entry names another.
  apply_entries_of(argv[2], argv[1], argv[2]);
  return 0;
}

void start_hotplug_net(void) {
  const char *iface = getenv("INTERFACE");
  const char *action = getenv("ACTION");
  if (!iface || !action) return;
  if (!valid_ifname(iface)) {
    zo_loginfo("hotplug", "INTERFACE \"%s\" is not an interface name", iface);
    return;
  }

  int cpus = getcpucount();
  if (cpus > 1 && !strcmp(action, "add")) {
    // Four processors give 0xf. A count of 32 or more is split off because shifting a 32-bit value
    // by its full width is undefined.
    unsigned long mask = cpus >= 32 ? 0xffffffffUL : (1UL << cpus) - 1;
    for (int q = 0; q < 8; q++) {
      // One processor per queue: with four, queue 2 gets mask 4 and queue 5 gets 0, which leaves
      // the steering off for it.
      unsigned long m = mask & (1UL << q);
      write_netdev_attr_hex(strprintf("queues/rx-%d/rps_cpus", q).c_str(), m, iface);
      write_netdev_attr_hex(strprintf("queues/tx-%d/xps_cpus", q).c_str(), m, iface);
    }
    // The kernel reads the flow count as a decimal number.
    for (int q = 0; q < 8; q++)
      write_netdev_attr_dec(strprintf("queues/rx-%d/rps_flow_cnt", q).c_str(), 256, iface);
    writeprocsysnet("core/rps_sock_flow_entries", "1024");
  }

  // A radio's per-station interface ("wlan0.sta1"): it joins the radio's bridge.
  const char *dot = strrchr(iface, '.');
  if (strncmp(iface, "wlan", 4) || !dot || strncmp(dot + 1, "sta", 3)) return;
  // Everything before the last dot: "wlan0.sta1" gives wlan0, whose settings decide about the
  // bridge.
  std::string radio(iface, dot - iface);
  bool bridged = nvram_nmatch("1", "%s_bridged", radio.c_str());
  std::string br = getBridge(radio.c_str());
  if (!strcmp(action, "add")) {
    ifconfig(iface, IFUP, nullptr, nullptr);
    if (bridged && !br.empty()) {
      br_add_interface(br.c_str(), iface);
      // The station port inherits the options of its radio's entry, since the list has the radio's
      // name and not the station's. They can be set only once the port is in the bridge.
      apply_entries_of(radio.c_str(), nullptr, iface);
    }
  } else if (!strcmp(action, "remove")) {
    ifconfig(iface, 0, nullptr, nullptr);
    if (bridged && !br.empty()) br_del_interface(br.c_str(), iface);
  }
}

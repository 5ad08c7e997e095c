// bridging (the user's bridges), bridgesif (their ports), setportprio and hotplug_net.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "network/netutil.h"
#include "network/network.h"
#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"

namespace {

// A name from a list entry that goes to the kernel: logged and refused when it is not one.
bool name_field(const char *list, const std::string &v) {
  if (valid_ifname(v)) return true;
  zo_loginfo("bridge", "%s: \"%s\" is not an interface name, entry left out", list, v.c_str());
  return false;
}

// An optional integer field: absent is fine (nothing set), a value not in range is logged.
bool int_field(const char *list, const char *what, const std::string &v, unsigned long lo,
               unsigned long hi, int &out) {
  unsigned long n;
  if (!parse_uint(v, lo, hi, n)) {
    zo_loginfo("bridge", "%s: %s \"%s\" is not a number in %lu..%lu", list, what, v.c_str(), lo, hi);
    return false;
  }
  out = (int)n;
  return true;
}

struct port_settings {
  int prio = -1, hairpin = -1, stp = -1, cost = -1;  // -1: field absent, the kernel's value stays
};

// The optional port fields of a bridgesif entry; false (logged) when one is not a number in range.
bool parse_port_settings(const std::string &entry, port_settings &ps) {
  struct f {
    int idx;
    const char *what;
    unsigned long lo, hi;
    int *out;
  } fields[] = {{2, "port priority", 0, 63, &ps.prio},
                {3, "hairpin", 0, 1, &ps.hairpin},
                {4, "port STP", 0, 1, &ps.stp},
                {5, "path cost", 1, 200000000, &ps.cost}};
  for (const f &x : fields) {
    std::string v = getentrybyidx(entry, x.idx);
    if (!v.empty() && !int_field("bridgesif", x.what, v, x.lo, x.hi, *x.out)) return false;
  }
  return true;
}

void apply_port_settings(const port_settings &ps, const char *br, const char *port) {
  if (ps.prio >= 0) br_set_port_prio(br, port, ps.prio);
  if (ps.hairpin >= 0) br_set_port_hairpin(br, port, ps.hairpin);
  if (ps.stp >= 0) br_set_port_stp(br, port, ps.stp);
  if (ps.cost >= 0) br_set_path_cost(br, port, ps.cost);
}

// Applies every bridgesif entry whose interface is `of` to `port` (on that entry's bridge when br is
// null, else on br).
void apply_entries_of(const char *of, const char *br, const char *port) {
  for (std::string_view w : rc_words(nvram_safe_get("bridgesif"))) {
    std::string entry(w);
    if (getentrybyidx(entry, 1) != of) continue;
    std::string ebr = br ? br : getentrybyidx(entry, 0);
    port_settings ps;
    if (!valid_ifname(ebr) || !parse_port_settings(entry, ps)) continue;
    apply_port_settings(ps, ebr.c_str(), port);
  }
}

}  // namespace

void start_bridging(void) {
  for (std::string_view w : rc_words(nvram_safe_get("bridges"))) {
    std::string entry(w);
    std::string name = getentrybyidx(entry, 0), stp = getentrybyidx(entry, 1);
    if (name.empty() || stp.empty()) break;
    if (!name_field("bridges", name)) continue;
    const char *br = name.c_str();
    std::string prio = getentrybyidx(entry, 2), mtu = getentrybyidx(entry, 3),
                fd = getentrybyidx_d(entry, 4, "><:,", "15"), age = getentrybyidx_d(entry, 5, "><:,", "20");
    int v;
    if (!mtu.empty() && int_field("bridges", "MTU", mtu, 68, 65535, v))
      nvram_nset(mtu.c_str(), "%s_mtu", br);
    br_add_bridge(br);
    br_set_stp_state(br, stp != "Off");
    if (int_field("bridges", "maximum age", age, 6, 40, v)) br_set_bridge_max_age(br, v);
    if (int_field("bridges", "forward delay", fd, 2, 30, v)) br_set_bridge_forward_delay(br, v);
    if (!prio.empty() && int_field("bridges", "priority", prio, 0, 65535, v)) br_set_bridge_prio(br, v);
    const char *hw = nvram_nget("%s_hwaddr", br);
    const char *mac = (name != "br0" && *hw) ? hw : nvram_safe_get("lan_hwaddr");
    if (*mac) set_hwaddr(br, mac);
    ifconfig(br, IFUP, nullptr, nullptr);
  }
  start_set_routes();
}

// The LAN bridge belongs to lan: a bridges entry for it never takes it away (and its address with it).
void stop_bridging(void) {
  const char *lan = nvram_default_get("lan_ifname", "br0");
  for (std::string_view w : rc_words(nvram_safe_get("bridges"))) {
    std::string name = getentrybyidx(w, 0);
    if (name.empty()) break;
    if (!valid_ifname(name) || name == "br0" || name == lan) continue;
    if (!ifexists(name.c_str())) continue;
    ifconfig(name.c_str(), 0, nullptr, nullptr);
    br_del_bridge(name.c_str());
  }
}

void start_bridgesif(void) {
  br_set_stp_state("br0", getBridgeSTPType("br0") != "Off");
  for (std::string_view w : rc_words(nvram_safe_get("bridgesif"))) {
    std::string entry(w);
    std::string br = getentrybyidx(entry, 0), port = getentrybyidx(entry, 1);
    if (!br.compare(0, 3, "EOP") || port.empty()) continue;
    port_settings ps;
    if (!name_field("bridgesif", br) || !name_field("bridgesif", port) ||
        !parse_port_settings(entry, ps))
      continue;
    br_add_interface(br.c_str(), port.c_str());
    apply_port_settings(ps, br.c_str(), port.c_str());
  }
}

void stop_bridgesif(void) {
  for (std::string_view w : rc_words(nvram_safe_get("bridgesif"))) {
    std::string br = getentrybyidx(w, 0), port = getentrybyidx(w, 1);
    if (br.empty() || port.empty()) break;
    if (!valid_ifname(br) || !valid_ifname(port)) continue;
    if (ifexists(port.c_str())) br_del_interface(br.c_str(), port.c_str());
  }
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
    unsigned long mask = cpus >= 32 ? 0xffffffffUL : (1UL << cpus) - 1;
    for (int q = 0; q < 8; q++) {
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
  std::string radio(iface, dot - iface);
  bool bridged = nvram_nmatch("1", "%s_bridged", radio.c_str());
  std::string br = getBridge(radio.c_str());
  if (!strcmp(action, "add")) {
    ifconfig(iface, IFUP, nullptr, nullptr);
    if (bridged && !br.empty()) {
      br_add_interface(br.c_str(), iface);
      apply_entries_of(radio.c_str(), nullptr, iface);
    }
  } else if (!strcmp(action, "remove")) {
    ifconfig(iface, 0, nullptr, nullptr);
    if (bridged && !br.empty()) br_del_interface(br.c_str(), iface);
  }
}

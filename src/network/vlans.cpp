// setup_vlans and config_vlan program the built-in switch through /proc/switch; vlantagging adds the
// user's 802.1Q and 802.1ad interfaces.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "network/internal.h"
#include "network/netutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "services/services.h"

// Registers three services with the code that runs them. start_setup_vlans gathers the members of
// each VLAN from the per-port settings in memory, sets each port's state and media on the way, and
// writes the switch's VLAN table last. start_config_vlan copies ready-made member lists to the
// switch and then adds VLAN interfaces to the devices it finds by MAC address. The tagging start
// and stop both read their entries through read_vlan_tags, so a stop works from the settings as
// they are then. vconfig's naming mode outlasts a call, so each path sets it before it relies on a
// name.
SERVICE_ROW({.name = "config_vlan", .start = start_config_vlan});
SERVICE_ROW({.name = "setup_vlans", .start = start_setup_vlans});
SERVICE_ROW({.name = "vlantagging", .start = start_vlantagging, .stop = stop_vlantagging});

namespace {

// A port<n>vlans list mixes VLAN indexes with these marks. Values from mark_tagged up are not
// taken as indexes.
enum : unsigned long {
  mark_tagged = 16000,
  mark_fixed = 17000,
  mark_no_gigabit = 18000,
  mark_10 = 19000,
  mark_half = 20000,
  mark_disabled = 21000,
};

// A VLAN interface on the CPU port joins the LAN side: its own address, or its bridge.
void setup_cpu_vlan_if(const std::string &ifn) {
  const char *i = ifn.c_str();
  const char *hw = nvram_nget("%s_hwaddr", i);
  if (*hw) set_hwaddr(i, hw);
  // With its own address the interface never reaches the bridge step. The mask goes along only
  // when there is an address; otherwise the interface comes up with 0.0.0.0.
  if (nvram_nmatch("0", "%s_bridged", i)) {
    const char *ip = ipv4_setting("vlan", strprintf("%s_ipaddr", i).c_str());
    const char *mask = ipv4_setting("vlan", strprintf("%s_netmask", i).c_str());
    ifconfig(i, IFUP, ip ? ip : "0.0.0.0", ip ? mask : nullptr);
    return;
  }
  ifconfig(i, IFUP, "0.0.0.0", nullptr);
  std::string br = getBridge(i);
  if (!br.empty()) br_add_interface(br.c_str(), i);
}

// A switch member list as stored: port digits with an optional "t", "*" or "u".
bool valid_member_list(const char *v) {
  // "0 1t 5*" passes. "10" is refused, because a second character can only be a suffix, so ports
  // have one digit.
  for (std::string_view w : rc_words(v)) {
    if (w.empty() || w.size() > 2 || !isdigit((unsigned char)w[0])) return false;
    if (w.size() == 2 && w[1] != 't' && w[1] != '*' && w[1] != 'u') return false;
  }
  return !has_line_break(v);
}

// A setting's value when it is set and check takes it; null when it is unset, or refused (logged as
// "<key>: "<value>" is not <what>").
template <class Check>
const char *checked_setting(const std::string &key, Check check, const char *what) {
  const char *v = nvram_safe_get(key.c_str());
  if (!*v) return nullptr;
  if (check(v)) return v;
  zo_loginfo("vlan", "%s: \"%s\" is not %s", key.c_str(), v, what);
  return nullptr;
}

// The list supplies all but ifname, which read_vlan_tags fills in. Start and stop act on the types
// "0" and "1" only.
struct vlan_tag {
  std::string parent;
  int id = 0;
  int prio = 0;
  std::string type = "0";  // "0" 802.1Q through vconfig, "1" 802.1ad
  std::string ifname;      // parent.id
};

// An entry without parent or id ends the list.
constexpr list_field<vlan_tag> vlan_tag_fields[] = {
    {"parent interface", value_kind::ifname, &vlan_tag::parent, field_required},
    {"VLAN id", value_kind::integer, &vlan_tag::id, field_required, 1, 4094},
    {"priority", value_kind::integer, &vlan_tag::prio, field_optional, 0, 7},
    {"type", value_kind::text, &vlan_tag::type},
};

// The vlan_tags entries whose interface name the kernel can carry (15 characters: a longer one is
// never cut onto another interface's name).
std::vector<vlan_tag> read_vlan_tags() {
  std::vector<vlan_tag> tags;
  for (vlan_tag &t : parse_list("vlan", "vlan_tags", nvram_safe_get("vlan_tags"), vlan_tag_fields,
                                {.ends_at_missing = true})) {
    // Parent eth0 with id 100 gives eth0.100, the name vconfig itself forms under
    // DEV_PLUS_VID_NO_PAD. The two must agree, since later calls address the interface by this
    // text.
    t.ifname = strprintf("%s.%d", t.parent.c_str(), t.id);
    if (valid_ifname(t.ifname))
      tags.push_back(std::move(t));
    else
      value_refused({"vlan", "vlan_tags"}, t.ifname, "an interface name");
  }
  return tags;
}

void setup_tagged_if(const vlan_tag &t) {
  const char *i = t.ifname.c_str();
  // A bridged interface is only brought up; its address settings are not read.
  if (port_bridged(i)) {
    ifconfig(i, IFUP, "0.0.0.0", nullptr);
    return;
  }
  const char *ip = ipv4_setting("vlan", strprintf("%s_ipaddr", i).c_str());
  const char *mask = ipv4_setting("vlan", strprintf("%s_netmask", i).c_str());
  ifconfig(i, IFUP, ip ? ip : "0.0.0.0", ip ? mask : nullptr);
}

}  // namespace

void start_setup_vlans(void) {
  if (!nvram_exists("port5vlans") || nvram_matchi("vlans", 0)) return;
  // With wan_vdsl at 1 the switch is left untouched unless fromvdsl is 1 too; only vdsl_state is
  // cleared.
  if (nvram_matchi("wan_vdsl", 1) && !nvram_matchi("fromvdsl", 1)) {
    nvram_seti("vdsl_state", 0);
    return;
  }
  std::optional<long> vlans = setting_int_unless_refused("vlan", "portvlan_count", 0, 4094, 0);
  if (!vlans) return;
  unsigned long count = static_cast<unsigned long>(*vlans);
  // Both vectors share one index, the number used in port<n>vlans. A count of 3 gives slots 0 to
  // 4, while the loops that write the switch cover 0 to 2.
  std::vector<std::string> members(count + 2);
  std::vector<std::string> ids(count + 2);
  {
    size_t i = 0;
    for (std::string_view w : rc_words(nvram_safe_get("portvlanlist"))) {
      if (i >= ids.size()) break;
      // A refused word still uses up its slot, so the ids after it keep their index: "1 x 3" gives
      // ids[0] = 1, ids[1] empty and ids[2] = 3. An empty id means that nothing is written for
      // that slot.
      if (is_uint(w, 0, 4095))
        ids[i] = std::string(w);
      else
        zo_loginfo("vlan", "portvlanlist: \"%.*s\" is not a VLAN id", (int)w.size(), w.data());
      i++;
    }
  }
  // Settings count ports by n, the switch by p = map[n]. Keys use n; the /proc paths and member
  // lists use p.
  int map[6];
  getPortMapping(map);
  std::string dev = get_switch_dev();

  const char *lanifs = nvram_safe_get("lan_ifnames");
  bool v0 = strstr(lanifs, "vlan0"), v1 = strstr(lanifs, "vlan1"), v2 = strstr(lanifs, "vlan2");
  // The LAN's own port list shows how the CPU port is written: vlan1 or vlan2 is consulted only
  // when no lower one is among the LAN interfaces, and vlan0 otherwise.
  const char *lanports = (v1 && !v0)         ? nvram_safe_get("vlan1ports")
                         : (v2 && !v1 && !v0) ? nvram_safe_get("vlan2ports")
                                              : nvram_safe_get("vlan0ports");
  bool cpu_marker = strstr(lanports, "5*") || strstr(lanports, "8*") || strstr(lanports, "7u");
  const char *wan = nvram_safe_get("wan_ifname");

  for (int n = 0; n < 6; n++) {
    std::string key = strprintf("port%dvlans", n);
    if (!nvram_exists(key.c_str())) continue;
    int p = map[n];
    std::vector<unsigned long> words;
    for (std::string_view w : rc_words(nvram_safe_get(key.c_str()))) {
      unsigned long v;
      if (parse_uint(w, 0, 99999, v))
        words.push_back(v);
      else
        zo_loginfo("vlan", "%s: \"%.*s\" is not a number", key.c_str(), (int)w.size(), w.data());
    }
    // The marks are collected in a pass of their own because one may stand after the indexes it
    // applies to: "3 16000" must tag the port in VLAN 3.
    bool tagged = false, fixed = false, nogig = false, ten = false, half = false, disabled = false;
    for (unsigned long v : words) {
      tagged |= v == mark_tagged;
      fixed |= v == mark_fixed;
      nogig |= v == mark_no_gigabit;
      ten |= v == mark_10;
      half |= v == mark_half;
      disabled |= v == mark_disabled;
    }
    for (unsigned long v : words) {
      if (v >= mark_tagged || v >= members.size()) continue;
      members[v] += strprintf(" %d%s", p, tagged ? "t" : "");
      // Only port5vlans leads to interfaces on this side of the switch; the other ports just
      // become members.
      if (n != 5) continue;
      const std::string &id = ids[v];
      if (id.empty()) continue;
      // This mode makes vconfig name the interface vlan<id> without padding, which is the name
      // built below.
      eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
      eval_va("vconfig", "add", dev, id);
      std::string ifn = "vlan" + id;
      // The WAN interface is created like the rest but gets no address or bridge here.
      if (ifn != wan) setup_cpu_vlan_if(ifn);
    }
    // The disabled mark counts only for switch ports 0 to 4. Higher ports are always enabled, and
    // their media is left alone.
    if (p <= 4 && disabled) {
      writevaproc("0", "/proc/switch/%s/port/%d/enable", dev.c_str(), p);
    } else {
      writevaproc("1", "/proc/switch/%s/port/%d/enable", dev.c_str(), p);
      if (p > 4) continue;
    }
    std::string media = strprintf("/proc/switch/%s/port/%d/media", dev.c_str(), p);
    if (!f_exists(media.c_str())) continue;
    const char *m;
    // Speed and duplex marks matter only beside the fixed mark. Fixed and no-gigabit give 100FD,
    // adding half gives 100HD, and adding ten as well gives 10HD.
    if (!fixed) {
      fprintf(stderr, "set port %d to AUTO\n", p);
      m = "AUTO";
    } else if (nogig) {
      m = ten && half ? "10HD" : ten ? "10FD" : half ? "100HD" : "100FD";
    } else {
      m = half ? "1000HD" : "1000FD";
    }
    writeproc(media.c_str(), m);
  }

  for (unsigned long i = 0; i < count; i++) {
    std::string out;
    for (std::string_view w : rc_words(members[i])) {
      char c = w.empty() ? 0 : w[0];
      // When the LAN list carries a CPU marker, ports 5, 7 and 8 are rewritten as the digit and
      // "*", which drops a "t": "8t" becomes "8*".
      if (cpu_marker && (c == '5' || c == '7' || c == '8'))
        strspcattach(out, strprintf("%d*", c - '0'));
      else
        strspcattach(out, w);
    }
    members[i] = out;
  }
  // Every VLAN is emptied before the first one is filled, so no old member list stands beside a
  // new one while the table is rewritten.
  for (unsigned long i = 0; i < count; i++)
    if (!ids[i].empty()) writevaproc(" ", "/proc/switch/%s/vlan/%s/ports", dev.c_str(), ids[i].c_str());
  for (unsigned long i = 0; i < count; i++) {
    if (ids[i].empty()) continue;
    fprintf(stderr, "configure vlan ports to %s\n", members[i].c_str());
    writevaproc(members[i].c_str(), "/proc/switch/%s/vlan/%s/ports", dev.c_str(), ids[i].c_str());
  }
}

void start_config_vlan(void) {
  std::string dev = get_switch_dev();
  writevaproc("1", "/proc/switch/%s/reset", dev.c_str());
  writevaproc("1", "/proc/switch/%s/enable_vlan", dev.c_str());
  for (int i = 0; i < 16; i++) {
    // An unset or refused list gives null, and that VLAN's ports are then not written.
    const char *ports = checked_setting(strprintf("vlan%dports", i), valid_member_list, "a port list");
    if (ports) writevaproc(ports, "/proc/switch/%s/vlan/%d/ports", dev.c_str(), i);
  }
  eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
  if (!net_control_available()) return;
  for (int i = 0; i < 16; i++) {
    const char *hw = checked_setting(strprintf("vlan%dhwname", i), is_name_word, "a device name");
    // The link from VLAN to device takes two settings: vlan1hwname = et0 leads to et0macaddr,
    // whose address is looked for among the interfaces.
    const char *mac = hw ? checked_setting(strprintf("%smacaddr", hw), valid_mac, "a MAC address") : nullptr;
    if (!mac) continue;
    // Only interface indexes 1 to 16 are searched, and gaps are skipped. The search must stop at
    // the first match, since a VLAN interface takes over its parent's MAC address and could match
    // as well.
    for (int idx = 1; idx <= 16; idx++) {
      std::string ifn = ifname_by_index(idx);
      if (ifn.empty()) continue;
      std::string cur = get_hwaddr(ifn.c_str());
      if (cur.empty() || strcasecmp(cur.c_str(), mac)) continue;
      int flags = get_ifflags(ifn.c_str());
      if (flags < 0) break;
      // The parent is brought up first if it is down; one that is already up keeps its address.
      if (!(flags & IFF_UP_)) ifconfig(ifn.c_str(), IFUP, "0.0.0.0", nullptr);
      eval_va("vconfig", "add", ifn, strprintf("%d", i));
      break;
    }
  }
}

void start_vlantagging(void) {
  std::vector<vlan_tag> tags = read_vlan_tags();
  for (const vlan_tag &t : tags) {
    if (t.type != "1") continue;
    std::vector<std::string> args = {"ip", "link", "add", "link", t.parent, t.ifname, "type", "vlan",
                                     "proto", "802.1ad", "id", std::to_string(t.id), "egress-qos-map"};
    // All eight internal priorities map to the one configured value: priority 5 gives 0:5 to 7:5,
    // so each frame leaves with 5 whatever its own priority.
    for (int q = 0; q < 8; q++) args.push_back(strprintf("%d:%d", q, t.prio));
    run_args(args);
    setup_tagged_if(t);
  }
  for (const vlan_tag &t : tags) {
    if (t.type != "0") continue;
    eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
    eval_va("vconfig", "add", t.parent, std::to_string(t.id));
    for (int q = 0; q < 8; q++)
      eval_va("vconfig", "set_egress_map", t.ifname, strprintf("%d", q), std::to_string(t.prio));
    setup_tagged_if(t);
  }
  // Routes are set last, when the interfaces they may name have been created and brought up.
  start_set_routes();
}

void stop_vlantagging(void) {
  std::vector<vlan_tag> tags = read_vlan_tags();
  eval_va("vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD");
  // Entries whose interface does not exist are passed over, so a stop after a partial start or a
  // second stop runs no needless command.
  for (const vlan_tag &t : tags)
    if (t.type == "0" && ifexists(t.ifname.c_str())) eval_va("vconfig", "rem", t.ifname);
  for (const vlan_tag &t : tags)
    if (t.type == "1" && ifexists(t.ifname.c_str())) eval_va("ip", "link", "delete", t.ifname);
}

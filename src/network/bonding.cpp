// bonding, stabridge (the client-bridge relay), duallink and vifs.
#include <cstdlib>
#include <cstring>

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

SERVICE_ROW({.name = "bonding", .start = start_bonding, .stop = stop_bonding});
SERVICE_ROW({.name = "duallink", .start = start_duallink});
SERVICE_ROW({.name = "stabridge", .start = start_stabridge,
             .daemon = {.process = "relayd", .label = "Client Bridge Relay Daemon"}});
SERVICE_ROW({.name = "vifs", .start = start_vifs, .stop = stop_vifs});

namespace {

// A module parameter from a setting, or "" (logged) when the value is not one the module takes.
std::string bond_param(const char *name, const char *key, const char *def, bool ok(const char *)) {
  // A setting of layer3+4 for xmit_hash_policy comes back as xmit_hash_policy=layer3+4, ready to
  // be one insmod argument.
  const char *v = nvram_default_get(key, def);
  if (ok(v)) return strprintf("%s=%s", name, v);
  zo_loginfo("bonding", "%s: \"%s\" is not a valid %s, left out", key, v, name);
  return {};
}

// The bonding module takes a mode by name or by number, so both spellings pass. The match is
// exact: "01" or a name in capitals is refused.
bool ok_mode(const char *v) {
  return one_of(v, {"balance-rr", "active-backup", "balance-xor", "broadcast", "802.3ad",
                    "balance-tlb", "balance-alb", "0", "1", "2", "3", "4", "5", "6"});
}
// The same range bounds the loop at the end of start_bonding, so keep the two in step.
bool ok_count(const char *v) { return is_uint(v, 0, 1000); }
bool ok_policy(const char *v) {
  return one_of(v, {"layer2", "layer2+3", "layer3+4", "encap2+3", "encap3+4", "vlan+srcmac", "0",
                    "1", "2", "3", "4", "5"});
}

// The length test refuses a bare "bond" before the digits are looked at. "bond12" passes with 12;
// "bond1000" is out of range.
bool valid_bond(const std::string &b) {
  return b.size() > 4 && !b.compare(0, 4, "bond") && is_uint(std::string_view(b).substr(4), 0, 999);
}

// One member of one bond. A bond with two members takes two entries with the same bond name.
struct bonding_entry {
  std::string bond, member;
};
// An entry without bond or member ends the list.
constexpr list_field<bonding_entry> bonding_fields[] = {
    {"bond", value_kind::ifname, &bonding_entry::bond, field_required},
    {"member", value_kind::ifname, &bonding_entry::member, field_required},
};

}  // namespace

// The first entry for the port wins, and a name in no entry gives an empty string, which callers
// must test before using it as a bridge.
std::string find_bond_bridge(const char *name) {
  for (const bridgesif_entry &e : read_bridgesif(nullptr))
    if (e.port == name) return e.bridge;
  return {};
}

void stop_bonding(void) {
  for (int i = 0; i < 10; i++) {
    std::string bond = strprintf("bond%d", i);
    if (!ifexists(bond.c_str())) continue;
    // The bridge is looked up in the current settings, not asked of the kernel.
    std::string br = find_bond_bridge(bond.c_str());
    if (!br.empty()) br_del_interface(br.c_str(), bond.c_str());
    ifconfig(bond.c_str(), 0, nullptr, nullptr);
  }
  // Unloading the module destroys its bond devices, so they leave their bridges and go down first.
  rmmod("bonding");
}

void start_bonding(void) {
  stop_bonding();
  std::string mode = bond_param("mode", "bonding_type", "balance-rr", ok_mode);
  std::string max = bond_param("max_bonds", "bonding_number", "1", ok_count);
  std::string policy = bond_param("xmit_hash_policy", "bonding_policy", "layer2+3", ok_policy);
  bool loaded = false;
  for (const bonding_entry &e : parse_list("bonding", "bondings", nvram_safe_get("bondings"),
                                           bonding_fields, {.ends_at_missing = true})) {
    const std::string &bond = e.bond, &member = e.member;
    if (!valid_bond(bond)) {
      value_refused({"bonding", "bondings", 0, "bond"}, bond, "a bond (bond0 to bond999)");
      continue;
    }
    const char *m = member.c_str();
    if (!strncmp(m, "wlan", 4) && nvram_nmatch("wdsap", "%s_mode", m)) {
      ifconfig(m, 0, nullptr, nullptr);
      eval_va("iwpriv", m, "wdssep", "0");
      ifconfig(m, IFUP, nullptr, nullptr);
    }
    if (!loaded) {
      loaded = true;
      rmmod("qca-nss-vlan");
      rmmod("bonding");
      std::vector<std::string> args = {"insmod", "bonding", "miimon=1000", "downdelay=200",
                                       "updelay=200"};
      for (const std::string &p : {mode, max, policy})
        if (!p.empty()) args.push_back(p);
      run_args(args);
      insmod("qca-nss-vlan");
    }
    ifconfig(bond.c_str(), IFUP, "0.0.0.0", nullptr);
    eval_va("ifenslave", bond, member);
  }
  long n = setting_int("bonding", "bonding_number", 0, 1000, 0);
  for (long i = 0; i < n; i++) {
    std::string bond = strprintf("bond%ld", i);
    std::string br = find_bond_bridge(bond.c_str());
    if (!br.empty()) br_add_interface(br.c_str(), bond.c_str());
  }
}

// All values are checked before the command is launched, and each failed check returns, so the
// relay never runs with part of its arguments.
void start_stabridge(void) {
  const char *wet = getWET();
  if (!wet) return;
  std::string w = wet;
  std::string br = getBridge(w.c_str());
  if (br.empty()) {
    // Without a bridge the relay has nothing to carry.
    zo_loginfo("relayd", "%s is in no bridge: relay not started", w.c_str());
    return;
  }
  const char *lan = nvram_safe_get("lan_ipaddr");
  if (!valid_ipv4(lan)) {
    zo_loginfo("relayd", "lan_ipaddr: \"%s\" is not an IPv4 address", lan);
    return;
  }
  std::vector<std::string> args = {"relayd", "-I", br, "-I", w};
  // Only "0" asks for the gateway set by hand. A bad address then ends the start instead of
  // falling back to automatic.
  if (nvram_nmatch("0", "%s_relayd_gw_auto", w.c_str())) {
    const char *gw = nvram_nget("%s_relayd_gw_ipaddr", w.c_str());
    if (!valid_ipv4(gw)) {
      zo_loginfo("relayd", "%s_relayd_gw_ipaddr: \"%s\" is not an IPv4 address", w.c_str(), gw);
      return;
    }
    args.insert(args.end(), {"-G", gw});
  }
  args.insert(args.end(), {"-L", lan, "-D", "-B"});
  bool debug = nvram_nmatch("1", "%s_relayd_debug", w.c_str());
  // Holds pointers into the strings of args, so it is filled from args only after the last
  // push_back there, and args must outlive the call below.
  std::vector<const char *> argv;
  if (debug) {
    // The relay's output goes to the system log; the values stay arguments, never shell text.
    args.push_back("-dd");
    // The shell takes the word after its script as $0, here relayd, and the rest as "$@", so the
    // quoted pair rebuilds the command word for word.
    for (const char *a : {"sh", "-c", "\"$0\" \"$@\" 2>&1 | /usr/bin/logger"}) argv.push_back(a);
  }
  for (const std::string &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid;
  _evalpid(argv.data(), nullptr, 0, &pid);
}

// The role picks the table for LAN traffic: as master, packets from br0 get mark 1, the rule sends
// mark 1 to table 200, and that table leads out through wlan1. A slave uses table 100 and wlan0.
// Any other role changes nothing.
void start_duallink(void) {
  const char *role = nvram_safe_get("duallink");
  const char *n = !strcmp(role, "master") ? "200" : !strcmp(role, "slave") ? "100" : nullptr;
  if (!n) return;
  eval_va("ip", "route", "flush", "table", "100");
  eval_va("ip", "route", "flush", "table", "200");
  eval_va("ip", "rule", "del", "fwmark", "1", "table", n);
  // This empties the whole chain, so anything else that adds rules there has to run afterwards.
  eval_va("iptables", "-t", "mangle", "-F", "PREROUTING");
  struct uplink {
    const char *dev, *table;
  };
  for (const uplink &u : {uplink{"wlan0", "100"}, uplink{"wlan1", "200"}}) {
    const char *ip = ipv4_setting("vifs", strprintf("%s_ipaddr", u.dev).c_str());
    const char *mask = ipv4_setting("vifs", strprintf("%s_netmask", u.dev).c_str());
    int plen = mask ? getmask(mask) : -1;
    if (ip && plen >= 0) {
      // The network, not the address: the kernel refuses a prefix with host bits set.
      std::string net = strprintf("%s/%d", ipv4_network(ip, mask).c_str(), plen);
      eval_va("ip", "route", "add", net, "dev", u.dev, "src", ip, "table", u.table);
    } else {
      zo_loginfo("duallink", "%s: no valid address and netmask, its network route left out", u.dev);
    }
    // Without a parent the table gets no default route, and marked packets that match nothing in
    // it go on to the later rules.
    const char *parent = ipv4_setting("vifs", strprintf("%s_duallink_parent", u.dev).c_str());
    if (parent) eval_va("ip", "route", "add", "default", "via", parent, "table", u.table);
  }
  // Packets the router itself sends do not pass PREROUTING, so they stay unmarked.
  eval_va("iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1");
  eval_va("ip", "rule", "add", "fwmark", "1", "table", n);
}

void start_vifs(void) {
  int radios = getdevicecount();
  for (int i = 0; i < radios; i++) {
    for (std::string_view w : rc_words(nvram_nget("wlan%d_vifs", i))) {
      std::string vif(w);
      if (!valid_ifname(vif)) {
        zo_loginfo("vifs", "wlan%d_vifs: \"%s\" is not an interface name", i, vif.c_str());
        continue;
      }
      const char *v = vif.c_str();
      eval_va("iwpriv", v, "maccmd", "3");
      const char *macmode = nvram_nget("%s_macmode", v);
      const char *cmd = !strcmp(macmode, "deny") ? "2" : !strcmp(macmode, "allow") ? "1" : nullptr;
      if (cmd) {
        eval_va("iwpriv", v, "maccmd", cmd);
        for (std::string_view m : rc_words(nvram_nget("%s_maclist", v))) {
          std::string mac(m);
          if (valid_mac(mac.c_str()))
            eval_va("iwpriv", v, "addmac", mac);
          else
            zo_loginfo("vifs", "%s_maclist: \"%s\" is not a MAC address", v, mac.c_str());
        }
      }
      if (!strcmp(nvram_default_nget("ap", "%s_mode", v), "sta")) continue;
      if (port_bridged(v)) {
        ifconfig(v, IFUP, "0.0.0.0", nullptr);
        std::string br = getBridge(v);
        if (br.empty())
          zo_loginfo("vifs", "%s: no bridge to join", v);
        else
          br_add_interface(br.c_str(), v);
        continue;
      }
      if (std::optional<long> mtu = interface_mtu(v)) set_mtu(v, int(*mtu));
      if (std::optional<long> txq = interface_txq(v)) set_txqueuelen(v, int(*txq));
      const char *ip = ipv4_setting("vifs", strprintf("%s_ipaddr", v).c_str());
      const char *mask = ipv4_setting("vifs", strprintf("%s_netmask", v).c_str());
      ifconfig(v, IFUP, ip ? ip : "0.0.0.0", ip ? mask : nullptr);
    }
  }
}

// Works from the list as it is now, so run it before wlanN_vifs changes, or a vif dropped from the
// list stays up.
void stop_vifs(void) {
  int radios = getdevicecount();
  for (int i = 0; i < radios; i++)
    for (std::string_view w : rc_words(nvram_nget("wlan%d_vifs", i))) {
      std::string vif(w);
      if (valid_ifname(vif)) ifconfig(vif.c_str(), 0, nullptr, nullptr);
    }
}

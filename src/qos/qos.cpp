// The QoS service: whether and where shaping runs, the download devices, and the load of the
// classifier's rules.
#include "qos/internal.h"

#include <net/if.h>

#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "platform/conf_text.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/qos.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "sysinit/sysinit.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "qos", .start = start_qos, .stop = stop_qos});

namespace {

// Our chains of the last load, one family each: the next load and the stop remove them whatever
// the settings are by then.
const char chains_v4[] = "/tmp/.qos_chains";
const char chains_v6[] = "/tmp/.qos_chains6";

// "xx" stands for no usable WAN device, which includes the bridge br0. start_qos hands it on to
// init_qos as it is, while the rules and deinit_qos get an empty name instead.
std::string wan_device(void) {
  std::string w = safe_get_wan_face();
  return w.empty() || w == "br0" ? "xx" : w;
}

// A file that cannot be read counts as no earlier load. The names go into restore lines again, so
// length and characters are tested once more and an unfit one is dropped.
std::vector<std::string> old_chains(const char *path) {
  std::vector<std::string> out;
  std::string text;
  if (!read_trusted_file(path, text)) return out;
  for (std::string_view w : rc_words(text, "\n")) {
    bool ok = !w.empty() && w.size() <= 28;
    for (char c : w) ok &= isalnum(static_cast<unsigned char>(c)) || strchr("._-+", c);
    if (ok) out.emplace_back(w);
  }
  return out;
}

// Removes the earlier run's rules of one family and, unless remove_only, loads r's.
void load_family(const qos_rules &r, bool v6, bool remove_only) {
  const char *state = v6 ? chains_v6 : chains_v4;
  std::vector<std::string> old = old_chains(state);
  if (remove_only && old.empty()) return;
  // The jumps into our chains go in the same load as the chains: a firewall load may have taken
  // them already, so they are read from the kernel, not assumed.
  std::string deletes;
  if (!old.empty()) {
    const char *argv[] = {v6 ? "ip6tables-save" : "iptables-save", "-t", "mangle", nullptr};
    std::string saved;
    if (qos_command_output(argv, saved)) {
      std::vector<std::string> ours = old;
      for (const auto &j : qos_jumps) ours.emplace_back(j[1]);
      deletes = qos_jump_deletes(saved, ours);
    }
  }
  const char *file = v6 ? "/tmp/.qos_mangle6" : "/tmp/.qos_mangle";
  if (write_file(file, qos_restore_text(r, v6, old, remove_only, deletes), 0644) != 0) return;
  int status = eval_va(v6 ? "ip6tables-restore" : "iptables-restore", "--noflush", file);
  if (status != 0) zo_loginfo("qos", "%s did not load %s (status %d)", v6 ? "ip6tables-restore" : "iptables-restore",
                              file, status);
  if (remove_only || status != 0) {
    if (status == 0) remove_file(state);
    return;
  }
  conf_text names("qos");
  for (const auto &c : r.chains) names.line("{}", {as_is(c, "chain")});
  write_file(state, names.text(), 0644);
}

// Set once a start has built something, so that a start that does not shape knows there is
// something to take away without asking the kernel.
const char built_marker[] = "/tmp/.qos_built";

// Takes away what a start built: the trees (on whatever interfaces they are now), every ingress
// redirect, both families' rules, the IFB devices and bridge netfilter.
void remove_shaping(const std::string &wan) {
  std::vector<std::string> roots;
  std::string all = getIfLists();
  for (const char *prefix : {"ixp", "eth", "imq", "ppp", "tun", "tap", "vlan", "wlan", "wl", "ra", "rb"})
    for (std::string_view w : rc_words(all)) {
      if (w.substr(0, strlen(prefix)) != prefix || !valid_ifname(w)) continue;
      // "wl" also matches the "wlan" names already listed.
      if (!strcmp(prefix, "wl") && w.substr(0, 4) == "wlan") continue;
      roots.emplace_back(w);
    }
  deinit_qos(wan == "xx" ? "" : wan.c_str(), "imq0", "imq1", roots);

  // Both families: marks and queueing must not outlive the shaper.
  qos_rules none;
  load_family(none, false, true);
  load_family(none, true, true);
  if (!qos_has_imq())
    for (const char *d : {"imq0", "imq1"})
      if (ifexists(d)) eval_va("ip", "link", "del", d);

  for (const char *k : {"bridge/bridge-nf-call-arptables", "bridge/bridge-nf-call-ip6tables",
                        "bridge/bridge-nf-call-iptables"})
    writeprocsysnet(k, "0");
  remove_file(built_marker);
}

// A start that does not shape: nothing an earlier start built stays (uploads are not capped while
// qos_done says 0).
void not_shaping(const std::string &wan) {
  nvram_seti("qos_done", 0);
  std::string ignored;
  if (read_trusted_file(built_marker, ignored)) remove_shaping(wan);
}

void prepare_imq(const char *name) {
  qos_prepare_device(name);
  // MTU and queue length are set while the device is down.
  ifconfig(name, 0, nullptr, nullptr);
  set_mtu(name, 1500);
  set_txqueuelen(name, 30);
  ifconfig(name, IFF_UP, nullptr, nullptr);
}

}  // namespace

// The interfaces the classifier took down in this run.
std::string qos_down_ifs;

// Nothing taken down means no route restart. Taking an interface down drops its routes, so
// set_routes has to run after the interfaces are up again.
void restore_qos_interfaces(void) {
  if (qos_down_ifs.empty()) return;
  for (std::string_view w : rc_words(qos_down_ifs)) {
    std::string name(w);
    if (!is_mac80211(name.c_str())) ifconfig(name.c_str(), IFF_UP, nullptr, nullptr);
  }
  start_service("set_routes");
}

void start_qos(void) {
  std::string wan = wan_device();
  if (!nvram_match("tcp_congestion_control", "bbr"))
    writeprocsysnet("core/default_qdisc", qos_leaf_discipline(nvram_safe_get("svqos_aqd")));
  if (!nvram_matchi("wshaper_enable", 1)) {
    not_shaping(wan);
    start_service("sfe");
    return;
  }
  stop_service("sfe");
  bool lan_mode = nvram_match("wshaper_dev", "LAN");
  if (!lan_mode && (wan_disabled() || has_client_bridge())) {
    not_shaping(wan);
    return;
  }
  writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
  std::optional<long> down = qos_rate("wshaper_downlink"), up = qos_rate("wshaper_uplink");
  if (!down || !up) {
    not_shaping(wan);
    return;
  }
  int mtu = get_mtu_val();
  std::string aqd = nvram_safe_get("svqos_aqd");
  for (const char *m : {"imq", "ipt_IMQ", "xt_IMQ", "sch_red", "sch_hfsc", "sch_htb", "sch_sfq", "sch_tbf", "sch_cbq"})
    insmod(m);
  if (aqd == "codel") insmod("sch_codel");
  if (aqd == "fq_codel") insmod("sch_fq_codel");
  if (aqd == "pie") insmod("sch_pie");

  prepare_imq("imq0");
  if (lan_mode)
    prepare_imq("imq1");
  else if (ifexists("imq1"))
    ifconfig("imq1", 0, nullptr, nullptr);

  const char *wan_or_none = wan == "xx" ? "" : wan.c_str();
  qos_tc_reset();
  write_file(built_marker, "", 0644);
  deinit_qos(wan_or_none, "imq0", "imq1");
  if (init_qos(nvram_matchi("qos_type", 0) ? "htb" : "hfsc", *up, *down, wan.c_str(), mtu, "imq0", aqd.c_str(),
               lan_mode ? "imq1" : nullptr) != 0) {
    zo_loginfo("qos", "nothing to shape");
    not_shaping(wan);
    return;
  }

  qos_rules r;
  r.wan = wan_or_none;
  r.lan_mode = lan_mode;
  r.ipv6 = nvram_matchi("ipv6_enable", 1);
  r.imq = qos_has_imq();
  qos_classify(r);
  qos_down_ifs = r.down_ifs;
  for (auto [path, text] : {std::pair<const char *, const std::string &>{"/tmp/aqos_macs", r.macs}, {"/tmp/aqos_ips", r.ips}})
    if (write_file(path, text, 0644) != 0) zo_loginfo("qos", "cannot write %s", path);
  if (qos_tc_commit() != 0) {
    // Half a tree shapes some classes and starves or skips others: none at all is plainer.
    zo_loginfo("qos", "shaping is off");
    restore_qos_interfaces();
    qos_down_ifs.clear();
    not_shaping(wan);
    return;
  }
  load_family(r, false, false);
  if (r.ipv6)
    load_family(r, true, false);
  else
    load_family(r, true, true);

  restore_qos_interfaces();
  qos_down_ifs.clear();
  nvram_seti("qos_done", 1);
  run_firewall_scripts();
}

void stop_qos(void) {
  nvram_seti("qos_done", 0);
  remove_shaping(wan_device());
  for (const char *m : {"xt_IMQ", "ipt_IMQ", "imq", "sch_codel", "sch_fq_codel", "sch_fq_codel_fast", "sch_cake",
                        "sch_red", "sch_hfsc", "sch_htb", "sch_sfq", "sch_tbf", "sch_cbq"})
    rmmod(m);
}

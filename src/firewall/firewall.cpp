// The firewall service: the lock, the steps around the rule set, its load and the closed fallback,
// the stop, the module list, and the schedule switches of the access restrictions.
#include "firewall/internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "firewall/ruleset.h"
#include "platform/conf_text.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/localtime.h"
#include "platform/log.h"
#include "platform/net.h"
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
#include "wan/protocols.h"

// "filter add|del <n>": switches access restriction n (1..20) on or off in the running rule set.
SERVICE_ROW({.name = "filter", .main = filter_main});
// Re-evaluates every schedule against the clock and switches what changed.
SERVICE_ROW({.name = "filtersync", .main = filtersync_main});
SERVICE_ROW({.name = "firewall", .start = start_firewall, .stop = stop_firewall});
SERVICE_ROW({.name = "loadfwmodules", .start = start_loadfwmodules});

namespace {

const char lock_path[] = "/tmp/.fw_lock";
const char rule_file[] = "/tmp/.ipt";
const char rule_file6[] = "/tmp/.ipt6";
// Comma-separated 0/1 flags, one per access restriction from number 1 up. start_firewall writes
// the generator's list, switch_locked rewrites it, and filtersync_main does nothing while it
// cannot be read.
const char rule_state_file[] = "/tmp/.rule";
const char crontab_file[] = "/tmp/crontab";

// The token this process last wrote into the lock file. fw_unlock compares it with the file and
// then empties it.
std::string &lock_token() {
  static std::string token;
  return token;
}

// These wrappers give the generator plain function pointers. Only a result of exactly 1 counts as
// yes, so a negative result reads as no.
bool facts_if_exists(const char *ifname) { return ifexists(ifname) == 1; }
bool facts_is_bridge(const char *ifname) { return is_bridge(ifname) == 1; }
bool facts_is_vlan(const char *ifname) { return isvlan(ifname) == 1; }
std::string facts_if_addr(const char *ifname) { return get_ifaddr(ifname); }

void take_clock(int &hm, int &wday) {
  time_t now = time(nullptr);
  struct tm tm = local_time(now);
  hm = tm.tm_hour * 100 + tm.tm_min;
  wday = tm.tm_wday;
}

fw_facts system_facts(void) {
  fw_facts f;
  f.iflist = getIfLists();
  f.wan_if = safe_get_wan_face();
  const wan_protocol &proto = wan_protocol_current();
  if (proto.port_until_addressed && nvram_empty(proto.address_key)) {
    const char *sta = getSTA();
    f.wan_if = sta ? sta : nvram_safe_get("wan_ifname");
  }
  f.wan_addr = get_wan_ipaddr();
  take_clock(f.now_hm, f.wday);
  f.if_exists = facts_if_exists;
  f.is_bridge = facts_is_bridge;
  f.is_vlan = facts_is_vlan;
  f.if_addr = facts_if_addr;
  f.carries = xt_carried;
  return f;
}

// Carries out the generator's side effects in list order. Results are not looked at, so a failed
// command does not hold up the later ones. Each kind relies on its argument count: insmod needs
// one, procnet and nvram_set two, and only ifconfig_up may leave out its later ones.
void run_effects(const std::vector<fw_effect> &effects) {
  for (const fw_effect &e : effects) {
    switch (e.kind) {
      case fw_effect::run:
      case fw_effect::run_silent: {
        std::vector<const char *> argv;
        // The pointers borrow from e.args, which outlives the call.
        for (const std::string &a : e.args) argv.push_back(a.c_str());
        eval_argv(argv, e.kind == fw_effect::run_silent, false);
        break;
      }
      case fw_effect::insmod:
        insmod(e.args[0].c_str());
        break;
      case fw_effect::procnet:
        writeprocsysnet(e.args[0].c_str(), e.args[1].c_str());
        break;
      case fw_effect::ifconfig_up:
        ifconfig(e.args[0].c_str(), IFUP, e.args.size() > 1 ? e.args[1].c_str() : nullptr,
                 e.args.size() > 2 ? e.args[2].c_str() : nullptr);
        break;
      case fw_effect::vpn_modules:
        start_service("vpn_modules");
        break;
      case fw_effect::nvram_set:
        // A value that is already stored is not set again.
        if (strcmp(nvram_safe_get(e.args[0].c_str()), e.args[1].c_str()) != 0)
          nvram_set(e.args[0].c_str(), e.args[1].c_str());
        break;
    }
  }
}

// What the router is left with when its rule set does not load, and between a stop and the next
// start: the LAN reaches the router (and so its DNS and DHCP), nothing comes in from anywhere else
// and nothing is forwarded or translated. Fed from memory: a full /tmp must not keep it out.
int load_closed_rules(void) {
  const char *lan = nvram_safe_get("lan_ifname");
  std::string text = closed_ruleset(fw_valid(K_IF, lan) ? lan : "");
  int status = restore_from_memory("iptables-restore", text);
  if (status != 0) zo_loginfo("firewall", "the closed rule set did not load (status %d)", status);
  return status;
}

// The IPv6 filter of the IPv4 generator's run, on the WAN interface as it is now. Loaded whole, and
// closed as the IPv4 side is when it does not load; the IPv4 rules of the tunnels go in only while
// the IPv4 rule set is the generated one.
void apply_ipv6_filter(const fw_gen &g4, bool ipv4_loaded) {
  insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle");
  fw_gen g = g4;
  g.ipv6 = true;
  g.out.clear();
  g.deferred.clear();
  g.effects.clear();
  g.rules_left_out = 0;
  std::string wan = safe_get_wan_face();
  g.facts.wan_if = fw_valid(K_IF, wan) ? wan : "";
  fw_ipv6(g);
  int status = -1;
  if (write_file(rule_file6, g.out, 0644) == 0) status = eval_va("ip6tables-restore", rule_file6);
  if (status != 0) {
    zo_loginfo("firewall", "the IPv6 rule set did not load (status %d): the router is closed but for the LAN",
               status);
    std::string closed = closed_ipv6_ruleset(g.lan_if);
    if (restore_from_memory("ip6tables-restore", closed) != 0) {
      // No loader at all: the policies and the LAN row by hand.
      zo_loginfo("firewall", "the closed IPv6 rule set did not load either: closing by single rules");
      eval_va("ip6tables", "-P", "INPUT", "DROP");
      eval_va("ip6tables", "-P", "FORWARD", "DROP");
      eval_va("ip6tables", "-F");
      eval_va("ip6tables", "-A", "INPUT", "-i", "lo", "-j", "ACCEPT");
      if (!g.lan_if.empty()) eval_va("ip6tables", "-A", "INPUT", "-i", g.lan_if, "-j", "ACCEPT");
    }
  }
  std::vector<fw_effect> effects;
  for (fw_effect &e : g.effects)
    if (ipv4_loaded || e.args.empty() || e.args[0] != "iptables") effects.push_back(std::move(e));
  run_effects(effects);
}

void remove_stale_alias_addresses(void) {
  std::string wan = safe_get_wan_face();
  if (!valid_ifname(wan)) return;
  int n = 0;
  // Numbered as the start numbered them: the entries it took.
  std::string list = fw_list("forward_ip");
  for (std::string_view w : rc_words(list)) {
    (void)w;
    std::string alias = strprintf("%s:%d", wan.c_str(), n++);
    if (alias.size() <= 15) ifconfig(alias.c_str(), IFUP, "0.0.0.0", nullptr);
  }
}

// Each row holds the setting's name, the value used when it is not set, and the path handed to
// writeprocsysnet.
const char *const knobs[][3] = {
    {"net.core.netdev_max_backlog", "2048", "core/netdev_max_backlog"},
    {"net.ipv4.tcp_fin_timeout", "40", "ipv4/tcp_fin_timeout"},
    {"net.ipv4.tcp_keepalive_intvl", "30", "ipv4/tcp_keepalive_intvl"},
    {"net.ipv4.tcp_keepalive_probes", "5", "ipv4/tcp_keepalive_probes"},
    {"net.ipv4.tcp_keepalive_time", "120", "ipv4/tcp_keepalive_time"},
    {"net.ipv4.tcp_retries2", "5", "ipv4/tcp_retries2"},
    {"net.ipv4.tcp_syn_retries", "3", "ipv4/tcp_syn_retries"},
    {"net.ipv4.tcp_synack_retries", "3", "ipv4/tcp_synack_retries"},
    {"net.ipv4.tcp_tw_recycle", "0", "ipv4/tcp_tw_recycle"},
    {"net.ipv4.tcp_tw_reuse", "1", "ipv4/tcp_tw_reuse"},
    {"net.ipv4.icmp_ignore_bogus_error_responses", "1", "ipv4/icmp_ignore_bogus_error_responses"},
    {"net.ipv4.icmp_echo_ignore_broadcasts", "1", "ipv4/icmp_echo_ignore_broadcasts"},
    {"net.ipv4.tcp_rfc1337", "1", "ipv4/tcp_rfc1337"},
    {"net.ipv4.tcp_syncookies", "1", "ipv4/tcp_syncookies"},
    {"net.netfilter.nf_conntrack_checksum", "0", "netfilter/nf_conntrack_checksum"},
    {"net.ipv4.conf.default.arp_ignore", "1", "ipv4/conf/default/arp_ignore"},
    {"net.ipv4.conf.all.arp_ignore", "1", "ipv4/conf/all/arp_ignore"},
};

}  // namespace

std::string closed_ruleset(const std::string &lan_if) {
  conf_text t("firewall");
  t.add(
      "*mangle\n:PREROUTING ACCEPT [0:0]\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
      ":POSTROUTING ACCEPT [0:0]\nCOMMIT\n"
      "*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\nCOMMIT\n"
      "*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
      "-A INPUT -i lo -j ACCEPT\n"
      "-A INPUT -m state --state RELATED,ESTABLISHED -j ACCEPT\n");
  if (!lan_if.empty()) t.line("-A INPUT -i {} -j ACCEPT", {as_is(lan_if, "lan_ifname")});
  // Closed by its last rows, under the policies the generated set has: whatever loads next (or a
  // flush by hand) finds the policies it expects.
  t.add("-A INPUT -j DROP\n-A FORWARD -j DROP\nCOMMIT\n");
  return t.text();
}

void fw_lock(void) { token_lock_take(lock_path, "firewall", lock_token()); }

void fw_unlock(void) { token_lock_release(lock_path, lock_token()); }

void start_loadfwmodules(void) {
  insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit xt_TCPMSS "
         "xt_connbytes xt_connlimit xt_CLASSIFY xt_recent xt_conntrack xt_state xt_string xt_LOG xt_iprange "
         "xt_tcpmss xt_NETMAP compat_xtables ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 "
         "ipt_TRIGGER nf_nat_masquerade_ipv4 ipt_ah");
}

void start_firewall(void) {
  fw_lock();
  if (nvram_invmatch("sfe", "0")) stop_service("sfe");
  run_custom_scripts(".prewall");
  start_loadfwmodules();
  std::string ignored;
  read_file("/proc/net/ip_conntrack_flush", ignored);
  read_file("/proc/sys/net/netfilter/nf_conntrack_flush", ignored);
  writeproc("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
  writeint("/sys/fast_classifier/skip_to_bridge_ingress", 1);
  for (auto &k : knobs) writeprocsysnet(k[2], nvram_default_get(k[0], k[1]));

  fw_gen g;
  g.facts = system_facts();
  fw_prepare(g);
  fw_build(g);
  if (g.wan_active) {
    write_file(rule_state_file, g.rule_state, 0644);
    write_file(crontab_file, g.crontab, 0644);
  }
  run_effects(g.effects);
  int status = -1;
  if (write_file(rule_file, g.out, 0644) == 0) status = eval_va("iptables-restore", rule_file);
  if (status != 0) {
    zo_loginfo("firewall", "the rule set did not load (status %d): the router is closed but for the LAN", status);
    load_closed_rules();
  }
  if (nvram_invmatchi("ipv6_enable", 0)) apply_ipv6_filter(g, status == 0);

  run_firewall_scripts();
  start_service("wanup");
  set_ip_forward('1');
  if (nvram_matchi("ipv6_enable", 1))
    writeprocsysnet("ipv6/conf/all/forwarding", nvram_default_get("net.ipv6.conf.all.forwarding", "1"));
  if (nvram_matchi("wd_enable", 1)) {
    stop_service("wifidog");
    start_service("wifidog");
  }
  if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
    stop_service("chilli");
    start_service("chilli");
  }
  if (nvram_matchi("openvpncl_enable", 1)) run_trusted_script("/tmp/openvpncl_fw.sh");
  if (nvram_matchi("openvpn_enable", 1)) run_trusted_script("/tmp/openvpnsrv_fw.sh");
  if (nvram_matchi("pppoeserver_enabled", 1)) {
    stop_service("pppoeserver");
    start_service("pppoeserver");
  }
  start_service("sfe");
  stop_service("splashd");
  start_service("splashd");
  start_service("sysctl_config");
  eval_va("zovrinbwmon", "setup", "/tmp/bw.db");
  start_service("qos");
  fw_unlock();
}

void stop_firewall(void) {
  fw_lock();
  stop_service("qos");
  eval_va("iptables", "-t", "raw", "-F");
  if (nvram_invmatch("sfe", "0")) stop_service("sfe");
  // A start follows most stops (a new lease, a WAN restart): the tables go from the rule set to the
  // closed one in one load, never through an open one.
  // When even that does not load, what was loaded stays: never an open set.
  load_closed_rules();
  for (const char *m : {"ipt_webstr", "ipt_layer7", "xt_layer7", "ipt_ipp2p", "xt_ipp2p"}) rmmod(m);
  if (nvram_invmatchi("apd_enable", 0)) {
    rmmod("ipt_mark");
    rmmod("xt_mark");
    rmmod("ipt_mac");
    rmmod("xt_mac");
  }
  remove_stale_alias_addresses();
  start_service("sfe");
  fw_unlock();
  eval_va("zovrinbwmon", "setup", "/tmp/bw.db");
}

namespace {

// One access restriction switched, the firewall lock held by the caller.
int switch_locked(int on, int n) {
  std::string state;
  if (!read_trusted_file(rule_state_file, state)) return -1;
  int entries[21] = {0};
  int count = 0;
  state.resize(std::min<size_t>(state.size(), 100));
  for (std::string_view tok : rc_words(state, ",")) {
    if (count >= 20 || tok.empty() || (tok[0] != '0' && tok[0] != '1')) break;
    entries[++count] = tok[0] - '0';
  }
  int position = 1;
  for (int i = 1; i < n && i <= count; i++) position += entries[i];
  if (n > count) count = n;
  entries[n] = on ? 1 : 0;
  std::string text;
  for (int i = 1; i <= count; i++) text += strprintf("%d,", entries[i]);
  write_file(rule_state_file, text, 0644);
  std::string chain = strprintf("grp_%d", n);
  // The IPv6 filter carries the same jumps in the same order.
  for (const char *tool : {"iptables", "ip6tables"}) {
    if (!strcmp(tool, "ip6tables") && !nvram_invmatchi("ipv6_enable", 0)) break;
    eval_va_silence(tool, "-D", "lan2wan", "-j", chain);
    if (on) eval_va(tool, "-I", "lan2wan", std::to_string(position), "-j", chain);
  }
  return 0;
}

}  // namespace

int filter_switch(int on, int n) {
  if (n < 1 || n > 20) return -1;
  fw_lock();
  int ret = switch_locked(on, n);
  fw_unlock();
  return ret;
}

int filter_main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: filter [add|del] number\n");
    return -1;
  }
  char *end = nullptr;
  errno = 0;
  long n = strtol(argv[2], &end, 10);
  // The whole argument must be a number: "3x", an empty string and 0 are ignored without a
  // message, while 21 gets as far as the log line.
  if (errno || end == argv[2] || *end || n <= 0) return 0;
  if (n > 20) {
    zo_loginfo("firewall", "filter: there is no access restriction %ld", n);
    return 0;
  }
  if (!strcmp(argv[1], "add"))
    filter_switch(1, static_cast<int>(n));
  else if (!strcmp(argv[1], "del"))
    filter_switch(0, static_cast<int>(n));
  return 0;
}

// The first pass only looks for a difference between schedule and setting; the second, under the
// lock, makes the changes.
int filtersync_main(int, char **) {
  if (access(rule_state_file, R_OK) != 0) return 0;
  int hm, wday;
  take_clock(hm, wday);
  int state[21];
  bool any = false;
  for (int n = 1; n <= 20; n++) {
    // State 0 asks for off and 2 for on; with another value the restriction stays as it is.
    state[n] = schedule_state(n, hm, wday);
    bool enabled = nvram_nmatch("1", "tod%d_enabled", n);
    if ((state[n] == 0 && enabled) || (state[n] == 2 && !enabled)) any = true;
  }
  // A run with nothing to change neither waits for the lock nor interrupts the fast path.
  if (!any) return 0;
  // The engine goes down and comes back while the rules change: a firewall start running at the
  // same time would otherwise see it vanish half way through its own rebuild.
  fw_lock();
  bool fast_path = nvram_invmatch("sfe", "0");
  if (fast_path) stop_service("sfe");
  for (int n = 1; n <= 20; n++) {
    // Read again because another run may have changed the setting while this one waited for the
    // lock.
    bool enabled = nvram_nmatch("1", "tod%d_enabled", n);
    if (state[n] == 0 && enabled) {
      nvram_nunset("tod%d_enabled", n);
      // Each call rewrites the state file, so the next position already counts the switches made
      // before it.
      switch_locked(0, n);
    } else if (state[n] == 2 && !enabled) {
      nvram_nset("1", "tod%d_enabled", n);
      switch_locked(1, n);
    }
  }
  if (fast_path) start_service("sfe");
  fw_unlock();
  return 0;
}

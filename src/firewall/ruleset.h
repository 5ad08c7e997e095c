// The IPv4 rule-set generator: one pass from the settings to the text of /tmp/.ipt plus the list of
// side effects (modules, aliases, knobs, direct commands) that go with it. Nothing here touches the
// system: the facts about the running system come in through fw_facts, the effects go out through
// fw_gen::effects, and start_firewall executes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/nvram.h"  // RC_PRINTF
#include "platform/values.h"

// What the generator needs to know about the running system.
struct fw_facts {
  std::string iflist;    // blank-separated names of every network interface
  std::string wan_if;    // current WAN interface, "" when none
  std::string wan_addr;  // current WAN address ("0.0.0.0" when none)
  int now_hm = 0;        // local time as hour * 100 + minute
  int wday = 0;          // 0 = Sunday
  bool (*if_exists)(const char *ifname) = nullptr;
  bool (*is_bridge)(const char *ifname) = nullptr;
  bool (*is_vlan)(const char *ifname) = nullptr;
  std::string (*if_addr)(const char *ifname) = nullptr;
  // Whether the kernel carries an xtables target or match of the family; none: it carries all.
  bool (*carries)(const char *name, bool ipv6) = nullptr;
};

// One effect the rule set needs, in the order the generator asked for it.
struct fw_effect {
  enum kind_t { run, run_silent, insmod, procnet, ifconfig_up, vpn_modules, nvram_set } kind;
  // run: argv; insmod: module list; procnet: path, value; ifconfig_up: name [, address, netmask];
  // vpn_modules: start that service; nvram_set: key, value.
  std::vector<std::string> args;
};

// The kinds of value a rule may carry. Every value from the settings is checked against its kind
// before it is formatted into a line; a value that fails leaves its rule out. The rule file takes
// less than the kinds themselves (see fw_valid).
using fw_kind = value_kind;
inline constexpr fw_kind K_IF = value_kind::ifname;       // iptables wildcard '+' allowed
inline constexpr fw_kind K_ADDR = value_kind::ipv4;       // dotted quad
inline constexpr fw_kind K_NET = value_kind::network;     // dotted quad, optionally "/prefix" or "/dotted mask"
inline constexpr fw_kind K_MASK = value_kind::netmask;    // dotted netmask or prefix length
inline constexpr fw_kind K_PORT = value_kind::port;       // 0..65535
inline constexpr fw_kind K_PORTS = value_kind::port_range;  // port or "first:last" with first <= last
inline constexpr fw_kind K_PROTO = value_kind::protocol;  // tcp, udp
inline constexpr fw_kind K_MAC = value_kind::mac;         // xx:xx:xx:xx:xx:xx
inline constexpr fw_kind K_TEXT = value_kind::text;       // written inside double quotes: no quote or backslash
inline constexpr fw_kind K_WORD = value_kind::word;       // letters, digits, '_', '-' and '.'
bool fw_valid(fw_kind kind, std::string_view v);

struct fw_gen {
  fw_facts facts;
  std::string out;       // the rule file
  std::string deferred;  // filter lines collected while the nat table is written
  std::vector<fw_effect> effects;
  std::string rule_state;  // /tmp/.rule
  std::string crontab;     // /tmp/crontab

  // Targets and the web interface's LAN port.
  std::string drop_target, accept_target, reject_target;
  int web_lan_port = 80;

  // Per run.
  std::string lan_if;      // lan_ifname when it is a valid name, else ""
  std::string lan_ip;      // lan_ipaddr when it is an address, else ""
  std::string lan_mask;    // lan_netmask when it is a netmask, else ""
  int lan_bits = -1;       // prefix length of lan_netmask
  std::string lan_prefix;  // "a.b.c." of lan_ipaddr, or "xxx.xxx.xxx."
  int webstr_flags = 0;
  bool dmz = false, remote_web = false, remote_ssh = false, remote_telnet = false;
  bool gateway = false, wan_active = false;
  bool ipv6 = false;  // the IPv6 filter is being written
  int rules_left_out = 0;
  // The extension an access restriction needed and the kernel lacks ("" while none).
  std::string unenforced;

  bool carried(const char *ext) const { return !facts.carries || facts.carries(ext, ipv6); }

  // Writers: lead (may be null) and one blank, then the formatted text, then a new line. A text
  // holding CR, LF or NUL is never written.
  void line(const char *lead, const char *fmt, ...) RC_PRINTF(3, 4);
  void defer(const char *fmt, ...) RC_PRINTF(2, 3);
  void refuse(std::string_view rule);
  void insmod(const char *list) { effects.push_back({fw_effect::insmod, {list}}); }
  void procnet(std::string path, std::string value) {
    effects.push_back({fw_effect::procnet, {std::move(path), std::move(value)}});
  }
  void run(std::vector<std::string> argv) { effects.push_back({fw_effect::run, std::move(argv)}); }
  void run_silent(std::vector<std::string> argv) {
    effects.push_back({fw_effect::run_silent, std::move(argv)});
  }

  // True when every value is of its kind; otherwise the rule is counted as left out and one line
  // says why (an empty value, a missing argument, is left out without a word).
  bool ok(const char *what, std::initializer_list<std::pair<fw_kind, std::string_view>> vals);
};

#define ipt_line(g, ...) (g).line(nullptr, __VA_ARGS__)
#define ipt_append(g, ...) (g).line("-A", __VA_ARGS__)
#define ipt_prerouting(g, ...) (g).line("-A PREROUTING", __VA_ARGS__)
#define ipt_postrouting(g, ...) (g).line("-A POSTROUTING", __VA_ARGS__)
#define ipt_forward(g, ...) (g).line("-A FORWARD", __VA_ARGS__)
#define ipt_input(g, ...) (g).line("-A INPUT", __VA_ARGS__)
#define ipt_upnp(g, ...) (g).line("-A upnp", __VA_ARGS__)

// A list setting's value without the entries that hold a control character (each logged); for a
// list of plain words (words true), "" (logged) when any does.
std::string fw_list(const char *key, bool words = false);

// Ports blocked by protocol: "tcp", "udp", "both" or "disable", first port, last port.
struct port_block {
  std::string proto;
  int first = 0, last = 0;
};
extern const list_field<port_block> port_block_fields[3];

// Settings and facts into the generator's per-run values (targets, LAN values, flags).
void fw_prepare(fw_gen &g);
// The whole rule file for the prepared generator.
void fw_build(fw_gen &g);

// The IPv6 filter for a prepared generator whose facts.wan_if is the WAN interface ("" for none):
// g.out becomes the ip6tables-restore text of the filter table, g.effects the commands that go
// with it, run after the load (mangle rules, the IPv4 rules of the tunnels).
void fw_ipv6(fw_gen &g);
// The IPv6 filter loaded when the generated one does not load: only the LAN (lan_if, none when
// empty) reaches the router, neighbour discovery works, nothing is forwarded.
std::string closed_ipv6_ruleset(const std::string &lan_if);

// The tables and their parts.
void fw_mangle(fw_gen &g);
void fw_nat(fw_gen &g);
void fw_filter(fw_gen &g);
// The logaccept, logdrop and logreject chains (log_accepted, log_dropped, log_rejected); TCP that
// is refused gets REJECT --reject-with reject_with.
void fw_log_chains(fw_gen &g, const char *reject_with);
void nat_prerouting(fw_gen &g);
void nat_postrouting(fw_gen &g);
void dns_redirect_rules(fw_gen &g, const std::string &wan_if);
void one_to_one_nat(fw_gen &g, bool post);
void port_trigger_rules(fw_gen &g, const char *key);
void filter_input(fw_gen &g);
void filter_output(fw_gen &g);
void filter_forward(fw_gen &g);
void bridge_rules(fw_gen &g, const char *chain, bool forward);
void schedule_rules(fw_gen &g);
void add_notrack(fw_gen &g);

// Shared helpers.
bool is_own_network(const fw_gen &g, const char *ifname);
bool has_gateway_setting(void);
// Interfaces of the list other than the WAN interface and lan_ifname, valid names only.
std::vector<std::string> fw_other_ifs(const fw_gen &g);
// Blocks of a range as "a.b.c.d/p " words; "" when the range does not parse or is reversed.
std::string range_to_cidrs(std::string_view start, std::string_view end);
// Schedules of the access restrictions.
struct fw_schedule {
  enum kind_t { none, always, all_day, window, bad } kind = none;
  int sh = 0, sm = 0, eh = 0, em = 0;
  unsigned days = 0;      // bit d for weekday d
  std::string days_text;  // the day list as written
};
fw_schedule parse_schedule(std::string_view tod);
// The window's time test alone (over midnight when the end is not after the start).
bool time_in_window(int sh, int sm, int eh, int em, int now_hm);
bool schedule_active(const fw_schedule &s, int now_hm, int wday);
// 0: no schedule or inactive now; 1: all week all day; 2: scheduled and active now.
int schedule_state(int n, int now_hm, int wday);
// The crontab lines that switch rule n, "" for none.
std::string schedule_cron(const fw_schedule &s, int n);
// The value of "$NAME:" up to the next '$' in a rule's text.
std::string find_match_pattern(std::string_view text, std::string_view pattern);

// Allowed remote-management source blocks; empty when every source is allowed.
std::vector<std::string> remote_sources(void);

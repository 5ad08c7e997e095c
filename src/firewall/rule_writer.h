// What every rule writer of the IPv4 and IPv6 rule sets shares: the facts about the running
// system, the effects that go with a rule set, the value kinds a rule may carry and their checks,
// the line writer that is the last guard of the file's shape, and the settings and interface lists
// the table parts all read.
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

// Whether ifname is one of the router's own networks: a bridge, or an interface kept out of every
// bridge (<if>_bridged "0").
bool is_own_network(const fw_gen &g, const char *ifname);
// Interfaces of the list other than the WAN interface and lan_ifname, valid names only.
std::vector<std::string> fw_other_ifs(const fw_gen &g);

// Settings values: the typed parsers for what NVRAM and outside parties (DHCP and PPP environments,
// scan results) hand us, and the field schema that reads an NVRAM list format into structs once.
//
// Every parser takes the text and where it came from, and returns the value or nothing. Nothing comes
// with one log line in one format, under the service's tag:
//   "<key> entry <n>: <field> '<value>' is not <kind>, skipped"   (a field of list entry n, from 1)
//   "<key>: '<value>' is not <kind>, skipped"                     (a single-valued key)
// An origin without a service logs nothing (a quiet check). No parser accepts CR, LF or NUL.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

// Where a value was read, for its log line.
struct value_at {
  const char *service = nullptr;  // the log tag; null: no log line
  const char *key = "";
  int entry = 0;                  // list entry from 1; 0: a single-valued key
  const char *field = nullptr;    // field name within the entry
};

// Logs "<value> is not <kind>" for at, in the one format above.
void value_refused(const value_at &at, std::string_view value, const char *kind);

struct ipv4_addr {
  uint32_t host = 0;  // host byte order
  std::string text() const;  // dotted quad
  bool operator==(const ipv4_addr &) const = default;
};
// A contiguous IPv4 netmask.
struct ipv4_mask {
  int prefix = 0;  // 0..32
  uint32_t host() const { return prefix ? ~uint32_t(0) << (32 - prefix) : 0; }
  std::string text() const;  // dotted quad
  bool operator==(const ipv4_mask &) const = default;
};
// An IPv4 network "a.b.c.d/n"; addr is as written (host bits are kept).
struct ipv4_net {
  ipv4_addr addr;
  int prefix = 32;
  std::string text() const;  // "a.b.c.d/n"
  bool operator==(const ipv4_net &) const = default;
};
struct port_range {
  uint16_t lo = 0, hi = 0;
  bool operator==(const port_range &) const = default;
};
struct mac_addr {
  std::array<uint8_t, 6> bytes{};
  std::string text() const;  // "xx:xx:xx:xx:xx:xx", lower case
  bool operator==(const mac_addr &) const = default;
};
struct day_time {
  int hour = 0, minute = 0;
  int hhmm() const { return hour * 100 + minute; }
  bool operator==(const day_time &) const = default;
};
// Days 0 (Sunday) to 6 (Saturday), bit d for day d.
struct weekday_set {
  uint8_t days = 0;
  bool has(int day) const { return day >= 0 && day < 7 && (days >> day & 1); }
  bool operator==(const weekday_set &) const = default;
};

// A decimal number in lo..hi: digits only, no sign or blank. Quiet: for values whose caller logs.
bool parse_uint(std::string_view s, unsigned long lo, unsigned long hi, unsigned long &out);
bool is_uint(std::string_view s, unsigned long lo, unsigned long hi);

// Quiet checks of the system's own names (the parsers below, without a value).
bool valid_ipv4(const char *addr);  // a dotted quad
bool nonzero_ipv4(const char *addr);  // a dotted quad other than 0.0.0.0 (null: none)
bool valid_ipv6(const char *addr);
bool valid_hostname(const char *name);  // a domain name, as parse_domain takes it
bool valid_mac(const char *mac);        // as parse_mac_addr takes it

// The parsers. Kinds in the log line are given in parentheses.
std::optional<ipv4_addr> parse_ipv4(std::string_view text, const value_at &at = {});  // "an IPv4 address"
std::optional<ipv4_mask> parse_netmask(std::string_view text, const value_at &at = {});  // "a netmask"
std::optional<ipv4_net> parse_network(std::string_view text, const value_at &at = {});  // "a network"
std::optional<uint16_t> parse_port(std::string_view text, const value_at &at = {});  // 1..65535, "a port"
// "a", "a-b" or "a:b" with a <= b ("a port range").
std::optional<port_range> parse_port_range(std::string_view text, const value_at &at = {});
// "tcp", "udp", "both" (tcp and udp), "icmp" or "all" ("a protocol").
std::optional<std::string_view> parse_protocol(std::string_view text, const value_at &at = {});
// Six hex pairs separated by ':' or '-' ("a MAC address").
std::optional<mac_addr> parse_mac_addr(std::string_view text, const value_at &at = {});
// 1 to 15 characters, no blank, control character, '/' or ':', not ".", ".." or starting with '-'
// ("an interface name").
std::optional<std::string> parse_ifname(std::string_view text, const value_at &at = {});
// One label: 1 to 63 letters, digits and '-', not starting or ending with '-' ("a host name").
std::optional<std::string> parse_hostname(std::string_view text, const value_at &at = {});
// Labels joined by '.', at most 253 characters ("a domain name").
std::optional<std::string> parse_domain(std::string_view text, const value_at &at = {});
// A decimal integer (optional sign, nothing else) in lo..hi ("a number in lo..hi").
std::optional<long> parse_int(std::string_view text, long lo, long hi, const value_at &at = {});
// A switch as the system reads it: any integer, non-zero is on ("a switch").
std::optional<bool> parse_switch(std::string_view text, const value_at &at = {});
// "H:M", hour 0..23, minute 0..59 ("a time of day").
std::optional<day_time> parse_time_of_day(std::string_view text, const value_at &at = {});
// Day numbers 0..6 and ranges a-b, separated by ',' ("a weekday set").
std::optional<weekday_set> parse_weekdays(std::string_view text, const value_at &at = {});
// An account identifier of a hosted service, as it goes into URLs, SSIDs and job lines: 1 to 63
// letters, digits, '-', '.' and '_' ("an account identifier").
std::optional<std::string> parse_account_id(std::string_view text, const value_at &at = {});
// Any text without CR, LF or NUL ("a text").
std::optional<std::string> parse_text(std::string_view text, const value_at &at = {});

// Value checks for anything that goes into a path, a file line or a command.
// The core check of a file's shape: how many line ends (CR, LF) and NULs text holds. A line whose
// values add none stays one line.
size_t conf_breaks(std::string_view text);
bool has_line_break(std::string_view v);  // CR, LF or NUL
// 1..15 chars, no '/', ':', blank or control character, not "." or "..", no leading '-'.
bool valid_ifname(std::string_view name);

// Whether v is one of the words in set.
bool one_of(std::string_view v, std::initializer_list<std::string_view> set);
// A byte below 0x20 or DEL.
bool has_control_char(std::string_view v);

// The width of a radio channel as <if>_channelbw holds it: MHz, with 20/40 MHz coexistence as
// "2040" and two 80 MHz segments as "80+80".
enum class channel_width { w2 = 2, w5 = 5, w10 = 10, w20 = 20, w40 = 40, w20_40 = 2040, w80 = 80, w160 = 160,
                           w80_80 = 8080 };
// "2", "5", "10", "20", "40", "2040", "80", "160" or "80+80" ("a channel width").
std::optional<channel_width> parse_channel_width(std::string_view text, const value_at &at = {});
// A channel of 40 MHz or more (an HT40 pairing), and one of 80 MHz or more (VHT).
bool spans_40(channel_width w);
bool spans_80(channel_width w);

// ---- Single settings in NVRAM ----
//
// A number setting in lo..hi: def when unset or empty; def with the refusal line under service when
// set to anything else.
long setting_int(const char *service, const std::string &key, long lo, long hi, long def);
// The same for a setting that is left out when unset, empty or refused.
std::optional<long> setting_int(const char *service, const std::string &key, long lo, long hi);
// A number setting whose refusal its caller tells apart from unset: def when unset or empty, nothing
// (with the refusal line) when set to anything else.
std::optional<long> setting_int_unless_refused(const char *service, const std::string &key, long lo, long hi,
                                               long def);
// A channel width setting: 20 MHz when unset or empty, 20 with the refusal line when not a width.
channel_width setting_channel_width(const char *service, const std::string &key);

// ---- Field schemas of NVRAM list formats ----
//
// A list is words separated by blanks; a word's fields are separated by any of the format's
// separators (by default "><:,"). The entry struct's member initialisers are the list's defaults.
// A field that is missing or empty takes its default silently; a field that fails its check takes
// its default with the log line, and the entry still applies. A required field that is missing,
// empty or fails drops the entry (with the log line). Fields beyond the schema are ignored.
//
//   struct route_entry { ipv4_addr dest; ipv4_mask mask; int metric = 0; };
//   constexpr list_field<route_entry> route_fields[] = {
//       {"destination", value_kind::ipv4, &route_entry::dest, field_required},
//       {"netmask", value_kind::netmask, &route_entry::mask, field_required},
//       {"metric", value_kind::integer, &route_entry::metric, field_optional, 0, 9999},
//   };
//   for (const route_entry &r : parse_list("routes", "static_route", nvram_safe_get("static_route"),
//                                          route_fields)) ...
//
// The kinds are the one vocabulary of values: the generators name theirs with them too, and a
// format that takes less (a quoted rule text, a token of a rule) checks its own restriction on top.
enum class value_kind {
  text, ifname, hostname, domain, protocol,  // std::string
  word,         // one token: no blank or control character
  secret,       // a text never shown in a log line
  file,         // a word naming a file in the daemon's own folder: no '/', not ".."
  url,          // "http://" or "https://", then no blank or control character
  host,         // an IPv4 address or a domain name
  host_list,    // hosts and networks separated by ','
  domain_list,  // domain names separated by ',', each may start with '.' (every host under it)
  mac_list,     // MAC addresses separated by ',' or blanks
  decimal,      // digits only, in lo..hi
  ipv4,                                      // ipv4_addr
  netmask,                                   // ipv4_mask
  network,                                   // ipv4_net
  port, integer,                             // int (integer: lo..hi)
  port_range,                                // port_range
  mac,                                       // mac_addr
  flag,                                      // bool, or int 1/0 (a switch)
  time_of_day,                               // day_time
  weekdays,                                  // weekday_set
};
inline constexpr bool field_required = true;
inline constexpr bool field_optional = false;

template <class E>
using field_member = std::variant<std::string E::*, int E::*, bool E::*, ipv4_addr E::*, ipv4_mask E::*,
                                  ipv4_net E::*, port_range E::*, mac_addr E::*, day_time E::*,
                                  weekday_set E::*>;

// The log line's kind text of a field kind ("an interface name", ...).
const char *value_kind_name(value_kind kind);
// Whether text is a value of kind (lo..hi for a number), quietly.
bool valid_value(value_kind kind, std::string_view text, long lo = 0, long hi = 0);

template <class M>
constexpr bool value_kind_holds(value_kind kind) {
  using K = value_kind;
  if constexpr (std::is_same_v<M, std::string>)
    return kind == K::text || kind == K::ifname || kind == K::hostname || kind == K::domain ||
           kind == K::protocol || kind == K::word || kind == K::secret || kind == K::file || kind == K::url ||
           kind == K::host || kind == K::host_list || kind == K::domain_list || kind == K::mac_list ||
           kind == K::decimal;
  else if constexpr (std::is_same_v<M, int>)  // a switch into an int reads 1 or 0
    return kind == K::port || kind == K::integer || kind == K::flag;
  else if constexpr (std::is_same_v<M, bool>)
    return kind == K::flag;
  else if constexpr (std::is_same_v<M, ipv4_addr>)
    return kind == K::ipv4;
  else if constexpr (std::is_same_v<M, ipv4_mask>)
    return kind == K::netmask;
  else if constexpr (std::is_same_v<M, ipv4_net>)
    return kind == K::network;
  else if constexpr (std::is_same_v<M, port_range>)
    return kind == K::port_range;
  else if constexpr (std::is_same_v<M, mac_addr>)
    return kind == K::mac;
  else if constexpr (std::is_same_v<M, day_time>)
    return kind == K::time_of_day;
  else if constexpr (std::is_same_v<M, weekday_set>)
    return kind == K::weekdays;
  else
    return false;
}

// One field of a list format. Built at compile time: a kind that does not fit its member's type
// does not compile.
// Never defined and not constexpr: a schema row that reaches it does not compile.
void list_schema_error(const char *why);

template <class E>
struct list_field {
  const char *name;
  value_kind kind;
  field_member<E> member;
  bool is_required;
  long lo, hi;  // range of an integer field

  template <class M>
  consteval list_field(const char *field_name, value_kind field_kind, M E::*field, bool need = field_optional,
                       long min = 0, long max = 0)
      : name(field_name), kind(field_kind), member(field), is_required(need), lo(min), hi(max) {
    if (!value_kind_holds<M>(field_kind)) list_schema_error("the field kind does not fit the member's type");
    if ((field_kind == value_kind::integer || field_kind == value_kind::decimal) && min > max)
      list_schema_error("an empty integer range");
  }
};

// One field's value, as the schema's kinds give them.
using field_value = std::variant<std::string, int, bool, ipv4_addr, ipv4_mask, ipv4_net, port_range,
                                 mac_addr, day_time, weekday_set>;
// Parses text as kind (lo..hi for an integer), logging a refusal for at.
std::optional<field_value> parse_field(value_kind kind, std::string_view text, long lo, long hi,
                                       const value_at &at);
// The fields of one entry split at any of seps; empty fields are kept.
std::vector<std::string_view> split_fields(std::string_view entry, std::string_view seps);
// The entries of a list value (blank-separated words).
std::vector<std::string_view> split_entries(std::string_view list);

// How a list's entries and fields are written.
struct list_format {
  std::string_view seps = "><:,";  // field separators
  // An entry that lacks a required field (missing or empty) ends the list, quietly: the entries
  // after it are not read. Otherwise it is left out with the log line, like a bad one.
  bool ends_at_missing = false;
};

enum class entry_read { ok, bad, missing };

template <class E>
entry_read parse_entry(const char *service, const char *key, int n, std::string_view entry,
                       std::span<const list_field<E>> fields, E &out, const list_format &format = {}) {
  std::vector<std::string_view> parts = split_fields(entry, format.seps);
  for (size_t i = 0; i < fields.size(); i++) {
    const list_field<E> &f = fields[i];
    std::string_view text = i < parts.size() ? parts[i] : std::string_view();
    value_at at{service, key, n, f.name};
    if (text.empty()) {
      if (!f.is_required) continue;
      if (format.ends_at_missing) return entry_read::missing;
      value_refused(at, text, value_kind_name(f.kind));
      return entry_read::bad;
    }
    std::optional<field_value> v = parse_field(f.kind, text, f.lo, f.hi, at);
    if (!v) {
      if (f.is_required) return entry_read::bad;
      continue;
    }
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(out.*member)>;
          std::visit(
              [&](const auto &value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, V>)
                  out.*member = value;
                else if constexpr (std::is_same_v<T, int> && std::is_same_v<V, bool>)
                  out.*member = value ? 1 : 0;
              },
              *v);
        },
        f.member);
  }
  return entry_read::ok;
}

template <class E>
std::vector<E> parse_list(const char *service, const char *key, std::string_view value,
                          std::span<const list_field<E>> fields, const list_format &format = {}) {
  std::vector<E> out;
  int n = 0;
  for (std::string_view entry : split_entries(value)) {
    E e{};
    entry_read r = parse_entry(service, key, ++n, entry, fields, e, format);
    if (r == entry_read::missing) break;
    if (r == entry_read::ok) out.push_back(std::move(e));
  }
  return out;
}
template <class E, size_t N>
std::vector<E> parse_list(const char *service, const char *key, std::string_view value,
                          const list_field<E> (&fields)[N], const list_format &format = {}) {
  return parse_list(service, key, value, std::span<const list_field<E>>(fields, N), format);
}

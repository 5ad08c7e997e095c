// The typed parsers of settings values and the list-schema helpers.
#include "platform/values.h"

#include <arpa/inet.h>
#include <cstdio>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/strings.h"

namespace {

// Checks settings text strictly and turns it into typed values. The parsers that take a value_at
// are built on the small readers below. On failure they go through refuse, which has value_refused
// write the log line and then returns an empty optional. parse_field picks the parser for a schema
// kind and wraps its result in the field_value variant, while the split helpers cut an entry or a
// list into pieces for it. No state is kept between calls, and the split results are views, so the
// text they came from must outlive them.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits only, no sign, no leading blank; false past max. Read in 64 bits, so a 32-bit long
// never wraps on the way.
bool read_unsigned(std::string_view s, unsigned long max, unsigned long &out) {
  if (s.empty()) return false;
  unsigned long long v = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    v = v * 10 + unsigned(c - '0');
    // Testing after each digit stops long input early: with max 255, "2567" goes 2, 25, 256 and
    // ends there. For a 32-bit max, v * 10 therefore cannot overflow 64 bits.
    if (v > max) return false;
  }
  // Written on success only, so a caller may pass an uninitialised variable as long as it reads it
  // only after true.
  out = (unsigned long)v;
  return true;
}

std::optional<uint32_t> read_quad(std::string_view s) {
  uint32_t v = 0;
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    unsigned long b;
    // A leading zero ("010") reads as octal to some tools and as decimal to others: refused.
    if (part.size() > 3 || (part.size() > 1 && part[0] == '0') || !read_unsigned(part, 255, b))
      return std::nullopt;
    // A fifth part would shift the first one out of the 32 bits unnoticed; the count of parts is
    // what refuses it after the loop.
    v = v << 8 | uint32_t(b);
    parts++;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return v;
}

std::string quad_text(uint32_t v) {
  return strprintf("%u.%u.%u.%u", v >> 24, v >> 16 & 255, v >> 8 & 255, v & 255);
}

int mask_prefix(uint32_t m) {
  int prefix = 0;
  while (prefix < 32 && (m & (uint32_t(1) << (31 - prefix)))) prefix++;
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
  uint32_t expect = prefix ? ~uint32_t(0) << (32 - prefix) : 0;
  return m == expect ? prefix : -1;
}

// T cannot be deduced from the arguments, so callers name it; in return they log and fail in one
// statement.
template <class T>
std::optional<T> refuse(const value_at &at, std::string_view text, const char *kind) {
  value_refused(at, text, kind);
  return std::nullopt;
}

bool label_ok(std::string_view l) {
  // The empty test must come first, since front() and back() are undefined on an empty view.
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (char c : l)
    if (!is_alnum(c) && c != '-') return false;
  return true;
}

}  // namespace

void value_refused(const value_at &at, std::string_view value, const char *kind) {
  if (!at.service) return;
  // The value is shown cut to a line's worth; zo_loginfo turns control characters into blanks.
  int len = value.size() > 64 ? 64 : int(value.size());
  // The precision in %.*s bounds the read as well as the output: value is a view and need not end
  // in NUL.
  if (at.entry > 0)
    zo_loginfo(at.service, "%s entry %d: %s '%.*s' is not %s, skipped", at.key, at.entry,
               at.field ? at.field : "value", len, value.data(), kind);
  else if (at.field)
    zo_loginfo(at.service, "%s: %s '%.*s' is not %s, skipped", at.key, at.field, len, value.data(), kind);
  else
    zo_loginfo(at.service, "%s: '%.*s' is not %s, skipped", at.key, len, value.data(), kind);
}

bool parse_uint(std::string_view s, unsigned long lo, unsigned long hi, unsigned long &out) {
  unsigned long v;
  if (!read_unsigned(s, hi, v) || v < lo) return false;
  out = v;
  return true;
}

bool is_uint(std::string_view s, unsigned long lo, unsigned long hi) {
  unsigned long v;
  return parse_uint(s, lo, hi, v);
}

std::string ipv4_addr::text() const { return quad_text(host); }
std::string ipv4_mask::text() const { return quad_text(host()); }
std::string ipv4_net::text() const { return strprintf("%s/%d", addr.text().c_str(), prefix); }
std::string mac_addr::text() const {
  return strprintf("%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                   bytes[5]);
}

std::optional<ipv4_addr> parse_ipv4(std::string_view text, const value_at &at) {
  if (std::optional<uint32_t> v = read_quad(text)) return ipv4_addr{*v};
  return refuse<ipv4_addr>(at, text, "an IPv4 address");
}

std::optional<ipv4_mask> parse_netmask(std::string_view text, const value_at &at) {
  std::optional<uint32_t> v = read_quad(text);
  int prefix = v ? mask_prefix(*v) : -1;
  if (prefix < 0) return refuse<ipv4_mask>(at, text, "a netmask");
  return ipv4_mask{prefix};
}

std::optional<ipv4_net> parse_network(std::string_view text, const value_at &at) {
  size_t slash = text.find('/');
  unsigned long prefix;
  std::optional<uint32_t> addr;
  if (slash != std::string_view::npos) addr = read_quad(text.substr(0, slash));
  // Without a slash addr stays empty and the test ends there, so slash + 1 is never used on npos.
  // The length limit refuses a padded prefix such as "/024".
  if (!addr || !read_unsigned(text.substr(slash + 1), 32, prefix) || text.size() - slash - 1 > 2)
    return refuse<ipv4_net>(at, text, "a network");
  return ipv4_net{{*addr}, int(prefix)};
}

std::optional<uint16_t> parse_port(std::string_view text, const value_at &at) {
  unsigned long v;
  // Five characters are enough for 65535; the length limit stops longer zero-padded forms such as
  // "000080".
  if (text.size() > 5 || !read_unsigned(text, 65535, v) || v == 0)
    return refuse<uint16_t>(at, text, "a port");
  return uint16_t(v);
}

std::optional<port_range> parse_port_range(std::string_view text, const value_at &at) {
  size_t sep = text.find_first_of("-:");
  std::string_view lo = text.substr(0, sep);
  std::string_view hi = sep == std::string_view::npos ? lo : text.substr(sep + 1);
  // Both ends are parsed without an origin, so a bad range gives one log line with the whole text
  // instead of one for each end. A single port "80" becomes 80..80, and "1-2-3" fails because
  // "2-3" is no port.
  std::optional<uint16_t> a = parse_port(lo), b = parse_port(hi);
  if (!a || !b || *a > *b) return refuse<port_range>(at, text, "a port range");
  return port_range{*a, *b};
}

std::optional<std::string_view> parse_protocol(std::string_view text, const value_at &at) {
  // The result is a view of one of these static names, not of the caller's text, so it stays valid
  // after that text is gone.
  static constexpr std::string_view names[] = {"tcp", "udp", "both", "icmp", "all"};
  for (std::string_view n : names)
    if (text == n) return n;
  return refuse<std::string_view>(at, text, "a protocol");
}

std::optional<mac_addr> parse_mac_addr(std::string_view text, const value_at &at) {
  mac_addr m;
  // Six pairs and five separators make 17 characters. Everything below indexes text directly and
  // depends on this length.
  bool ok = text.size() == 17;
  char sep = ok ? text[2] : 0;
  ok = ok && (sep == ':' || sep == '-');
  for (int i = 0; ok && i < 6; i++) {
    int hi = hex_digit(text[i * 3]), lo = hex_digit(text[i * 3 + 1]);
    // Each separator must equal the first one, so "00:11-22..." is refused. The last pair has
    // none: index 17 would be past the end.
    ok = hi >= 0 && lo >= 0 && (i == 5 || text[i * 3 + 2] == sep);
    if (ok) m.bytes[i] = uint8_t(hi << 4 | lo);
  }
  if (!ok) return refuse<mac_addr>(at, text, "a MAC address");
  return m;
}

std::optional<std::string> parse_ifname(std::string_view text, const value_at &at) {
  if (!valid_ifname(text)) return refuse<std::string>(at, text, "an interface name");
  return std::string(text);
}

std::optional<std::string> parse_hostname(std::string_view text, const value_at &at) {
  if (!label_ok(text)) return refuse<std::string>(at, text, "a host name");
  return std::string(text);
}

std::optional<std::string> parse_domain(std::string_view text, const value_at &at) {
  bool ok = !text.empty() && text.size() <= 253;
  size_t start = 0;
  while (ok) {
    size_t dot = text.find('.', start);
    // Empty labels fail, so "a..b" and a name with a final dot are both refused.
    ok = label_ok(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!ok) return refuse<std::string>(at, text, "a domain name");
  return std::string(text);
}

// A 32-bit signed decimal, read in 64 bits so that no step overflows where long has 32.
static std::optional<long> read_int(std::string_view text) {
  bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
  unsigned long v;
  // The limit is 2^31, the magnitude of the lowest 32-bit value, so "-2147483648" passes here. The
  // same number without the minus is refused after the sign is applied. Only one sign is taken
  // off, so "+-5" fails.
  if (!read_unsigned(sign ? text.substr(1) : text, 2147483648UL, v)) return std::nullopt;
  long long n = text[0] == '-' ? -(long long)v : (long long)v;
  if (n > 2147483647LL) return std::nullopt;
  return long(n);
}

std::optional<long> parse_int(std::string_view text, long lo, long hi, const value_at &at) {
  std::optional<long> v = read_int(text);
  if (!v || *v < lo || *v > hi) {
    // The bounds are known only at run time, so the kind text is built here; it must live until
    // refuse has logged it.
    std::string kind = strprintf("a number in %ld..%ld", lo, hi);
    return refuse<long>(at, text, kind.c_str());
  }
  return v;
}

std::optional<bool> parse_switch(std::string_view text, const value_at &at) {
  std::optional<long> v = read_int(text);
  if (!v) return refuse<bool>(at, text, "a switch");
  // Words such as "on" are not integers and are refused; "-1" counts as on and "00" as off.
  return *v != 0;
}

std::optional<day_time> parse_time_of_day(std::string_view text, const value_at &at) {
  size_t colon = text.find(':');
  unsigned long h, m;
  // One or two digits are taken on each side, so "7:5" is hour 7, minute 5. An empty side fails in
  // read_unsigned.
  if (colon == std::string_view::npos || colon > 2 || text.size() - colon - 1 > 2 ||
      !read_unsigned(text.substr(0, colon), 23, h) || !read_unsigned(text.substr(colon + 1), 59, m))
    return refuse<day_time>(at, text, "a time of day");
  return day_time{int(h), int(m)};
}

std::optional<weekday_set> parse_weekdays(std::string_view text, const value_at &at) {
  weekday_set set;
  bool ok = !text.empty();
  size_t start = 0;
  while (ok) {
    size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    size_t dash = item.find('-');
    unsigned long a, b;
    ok = read_unsigned(item.substr(0, dash), 6, a);
    b = a;
    // A range may not wrap past Saturday: "5-1" is refused and has to be written "5-6,0-1".
    if (ok && dash != std::string_view::npos) ok = read_unsigned(item.substr(dash + 1), 6, b) && a <= b;
    // Overlapping items only set the same bits again. "1-3,6" sets bits 1, 2, 3 and 6, which gives
    // 0x4E.
    for (unsigned long d = a; ok && d <= b; d++) set.days |= uint8_t(1u << d);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!ok) return refuse<weekday_set>(at, text, "a weekday set");
  return set;
}

std::optional<std::string> parse_text(std::string_view text, const value_at &at) {
  // The length 3 is given explicitly because the set contains a NUL, at which a plain literal
  // would be cut. Empty text passes.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return refuse<std::string>(at, text, "a text");
  return std::string(text);
}

const char *value_kind_name(value_kind kind) {
  switch (kind) {
    case value_kind::text: return "a text";
    case value_kind::ifname: return "an interface name";
    case value_kind::hostname: return "a host name";
    case value_kind::domain: return "a domain name";
    case value_kind::protocol: return "a protocol";
    case value_kind::ipv4: return "an IPv4 address";
    case value_kind::netmask: return "a netmask";
    case value_kind::network: return "a network";
    case value_kind::port: return "a port";
    case value_kind::integer: return "a number";
    case value_kind::port_range: return "a port range";
    case value_kind::mac: return "a MAC address";
    case value_kind::flag: return "a switch";
    case value_kind::time_of_day: return "a time of day";
    case value_kind::weekdays: return "a weekday set";
    case value_kind::word: return "a word";
    case value_kind::secret: return "a secret";
    case value_kind::file: return "a file name";
    case value_kind::url: return "a URL";
    case value_kind::host: return "a host";
    case value_kind::host_list: return "a host list";
    case value_kind::domain_list: return "a list of domains (a leading dot is taken)";
    case value_kind::mac_list: return "a list of MAC addresses";
    case value_kind::decimal: return "a decimal number";
  }
  return "a value";
}

static bool no_blank_or_control(std::string_view v) {
  for (unsigned char c : v)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

static bool host_ok(std::string_view v) { return parse_ipv4(v) || parse_domain(v); }

// The kinds that are checked text, kept as written.
static bool text_kind_ok(value_kind kind, std::string_view v, long lo, long hi) {
  if (v.empty()) return false;
  switch (kind) {
    case value_kind::word: return !has_control_char(v) && v.find(' ') == v.npos;
    case value_kind::secret: return !has_control_char(v);
    case value_kind::file: return text_kind_ok(value_kind::word, v, lo, hi) && v.find('/') == v.npos && v != "..";
    case value_kind::url: return (v.starts_with("http://") || v.starts_with("https://")) && no_blank_or_control(v);
    case value_kind::host: return host_ok(v);
    case value_kind::host_list:
      for (std::string_view item : split_fields(v, ","))
        if (!host_ok(item) && !parse_network(item)) return false;
      return true;
    case value_kind::domain_list:
      for (std::string_view item : split_fields(v, ",")) {
        if (item.starts_with(".")) item.remove_prefix(1);
        if (item.size() > 63 || !parse_domain(item)) return false;
      }
      return true;
    case value_kind::mac_list: {
      std::string s(v);
      for (char &c : s)
        if (c == ',') c = ' ';
      for (std::string_view m : split_entries(s))
        if (!parse_mac_addr(m)) return false;
      return true;
    }
    case value_kind::decimal: return is_uint(v, lo, hi);
    default: return false;
  }
}

static bool is_text_kind(value_kind kind) {
  switch (kind) {
    case value_kind::word: case value_kind::secret: case value_kind::file: case value_kind::url:
    case value_kind::host: case value_kind::host_list: case value_kind::domain_list: case value_kind::mac_list:
    case value_kind::decimal:
      return true;
    default:
      return false;
  }
}

bool valid_value(value_kind kind, std::string_view text, long lo, long hi) {
  if (is_text_kind(kind)) return text_kind_ok(kind, text, lo, hi);
  return parse_field(kind, text, lo, hi, {}).has_value();
}

template <class T>
static std::optional<field_value> as_field(std::optional<T> v) {
  if (!v) return std::nullopt;
  return field_value(*v);
}

std::optional<field_value> parse_field(value_kind kind, std::string_view text, long lo, long hi,
                                       const value_at &at) {
  switch (kind) {
    case value_kind::text: return as_field(parse_text(text, at));
    case value_kind::ifname: return as_field(parse_ifname(text, at));
    case value_kind::hostname: return as_field(parse_hostname(text, at));
    case value_kind::domain: return as_field(parse_domain(text, at));
    case value_kind::protocol:
      if (std::optional<std::string_view> p = parse_protocol(text, at)) return field_value(std::string(*p));
      return std::nullopt;
    case value_kind::ipv4: return as_field(parse_ipv4(text, at));
    case value_kind::netmask: return as_field(parse_netmask(text, at));
    case value_kind::network: return as_field(parse_network(text, at));
    case value_kind::port:
      if (std::optional<uint16_t> p = parse_port(text, at)) return field_value(int(*p));
      return std::nullopt;
    case value_kind::integer:
      if (std::optional<long> n = parse_int(text, lo, hi, at)) return field_value(int(*n));
      return std::nullopt;
    case value_kind::port_range: return as_field(parse_port_range(text, at));
    case value_kind::mac: return as_field(parse_mac_addr(text, at));
    case value_kind::flag: return as_field(parse_switch(text, at));
    case value_kind::time_of_day: return as_field(parse_time_of_day(text, at));
    case value_kind::weekdays: return as_field(parse_weekdays(text, at));
    case value_kind::word: case value_kind::secret: case value_kind::file: case value_kind::url:
    case value_kind::host: case value_kind::host_list: case value_kind::domain_list: case value_kind::mac_list:
    case value_kind::decimal:
      if (text_kind_ok(kind, text, lo, hi)) return field_value(std::string(text));
      // A secret is not shown, even refused.
      value_refused(at, kind == value_kind::secret ? "(not shown)" : text, value_kind_name(kind));
      return std::nullopt;
  }
  return std::nullopt;
}

// n separators give n + 1 fields, so positions match the schema even with gaps: "a>>b" gives "a",
// "" and "b". An empty entry gives one empty field.
std::vector<std::string_view> split_fields(std::string_view entry, std::string_view seps) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t end = entry.find_first_of(seps, start);
    out.push_back(entry.substr(start, end == std::string_view::npos ? entry.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string_view> split_entries(std::string_view list) {
  std::vector<std::string_view> out;
  for (std::string_view word : rc_words(list)) out.push_back(word);
  return out;
}

// Null is tested first because building a string_view from a null pointer is undefined.
bool valid_ipv4(const char *addr) { return addr && parse_ipv4(addr); }

bool valid_ipv6(const char *addr) {
  struct in6_addr a;
  // inet_pton returns 1 only for a well-formed address; the parsed bytes are dropped.
  return addr && inet_pton(AF_INET6, addr, &a) == 1;
}

bool nonzero_ipv4(const char *addr) {
  std::optional<ipv4_addr> a = parse_ipv4(addr ? addr : "");
  return a && a->host != 0;
}

bool valid_hostname(const char *name) { return name && parse_domain(name); }

bool valid_mac(const char *mac) { return mac && parse_mac_addr(mac); }

std::optional<std::string> parse_account_id(std::string_view text, const value_at &at) {
  bool ok = !text.empty() && text.size() <= 63;
  for (char c : text) ok = ok && (is_alnum(c) || c == '-' || c == '.' || c == '_');
  if (!ok) return refuse<std::string>(at, text, "an account identifier");
  return std::string(text);
}

size_t conf_breaks(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if (c == '\n' || c == '\r' || c == '\0') n++;
  return n;
}

bool has_line_break(std::string_view v) { return conf_breaks(v) != 0; }

bool valid_ifname(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  // A leading '-' would read as an option to the tools that take the name as an argument.
  if (name[0] == '-') return false;
  for (unsigned char c : name)
    if (c <= ' ' || c == 0x7f || c == '/' || c == ':') return false;
  return true;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> set) {
  for (std::string_view m : set)
    if (v == m) return true;
  return false;
}

bool has_control_char(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

namespace {

constexpr struct {
  std::string_view text;
  channel_width width;
} channel_widths[] = {
    {"2", channel_width::w2},       {"5", channel_width::w5},     {"10", channel_width::w10},
    {"20", channel_width::w20},     {"40", channel_width::w40},   {"2040", channel_width::w20_40},
    {"80", channel_width::w80},     {"160", channel_width::w160}, {"80+80", channel_width::w80_80},
};

}  // namespace

std::optional<channel_width> parse_channel_width(std::string_view text, const value_at &at) {
  for (const auto &w : channel_widths)
    if (text == w.text) return w.width;
  return refuse<channel_width>(at, text, "a channel width");
}

bool spans_40(channel_width w) {
  return w == channel_width::w40 || w == channel_width::w20_40 || spans_80(w);
}
bool spans_80(channel_width w) {
  return w == channel_width::w80 || w == channel_width::w160 || w == channel_width::w80_80;
}

std::optional<long> setting_int(const char *service, const std::string &key, long lo, long hi) {
  const char *v = nvram_safe_get(key.c_str());
  if (!*v) return std::nullopt;
  return parse_int(v, lo, hi, {service, key.c_str()});
}

long setting_int(const char *service, const std::string &key, long lo, long hi, long def) {
  return setting_int(service, key, lo, hi).value_or(def);
}

std::optional<long> setting_int_unless_refused(const char *service, const std::string &key, long lo, long hi,
                                               long def) {
  if (!*nvram_safe_get(key.c_str())) return def;
  return setting_int(service, key, lo, hi);
}

channel_width setting_channel_width(const char *service, const std::string &key) {
  const char *v = nvram_safe_get(key.c_str());
  if (!*v) return channel_width::w20;
  return parse_channel_width(v, {service, key.c_str()}).value_or(channel_width::w20);
}

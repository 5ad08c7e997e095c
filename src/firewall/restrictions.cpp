// Access restrictions: the grp_<n> and advgrp_<n> chains of the 20 rules, their weekly schedules,
// the jumps from lan2wan, and the range-to-CIDR decomposition.
#include "firewall/restrictions.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "platform/conf_text.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/values.h"

namespace {

// The array's size counts the closing NUL, so the separator's length is sizeof less one, eight
// characters. nbsp_items depends on that when it steps past one.
const char sep_nbsp[] = "<&nbsp;>";

bool parse_quad(std::string_view v, uint32_t &out) {
  if (!fw_valid(K_ADDR, v)) return false;
  struct in_addr a;
  std::string s(v);
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
  out = ntohl(a.s_addr);
  return true;
}

std::string quad(uint32_t a) {
  return strprintf("%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

// Takes one to three digits and nothing else, no sign or blank. The length limit keeps n at 999 or
// less, so it cannot overflow before the comparison with max. Leading zeros pass: "007" gives 7.
// On failure out is not written, so a caller must look at the result before using it.
bool small_number(std::string_view v, int max, int &out) {
  if (v.empty() || v.size() > 3) return false;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > max) return false;
  out = n;
  return true;
}

// Items of a "<&nbsp;>"-separated value: every item followed by the separator (trailing text
// without one is not an item), or with all, the last one too.
std::vector<std::string_view> nbsp_items(std::string_view v, bool all) {
  // The items are views into v, so the text behind v must outlive the result. "a<&nbsp;>b" gives
  // only "a", or "a" and "b" with all. Two separators in a row give an empty item, which the
  // callers have to deal with.
  std::vector<std::string_view> out;
  while (!v.empty()) {
    size_t at = v.find(sep_nbsp);
    if (at == v.npos) {
      if (all) out.push_back(v);
      break;
    }
    out.push_back(v.substr(0, at));
    v.remove_prefix(at + sizeof(sep_nbsp) - 1);
  }
  return out;
}

// Network blocks of the telemetry services, as address and prefix length.
struct block {
  uint8_t a, b, c, d, bits;
};
const block windows_telemetry[] = {
    {2, 22, 61, 43, 32},     {2, 22, 61, 66, 32},     {13, 64, 90, 137, 32},  {13, 68, 31, 193, 32},
    {23, 218, 212, 69, 32},  {64, 4, 54, 22, 32},     {64, 4, 54, 254, 32},   {65, 39, 117, 230, 32},
    {65, 52, 100, 7, 32},    {65, 52, 100, 9, 32},    {65, 52, 100, 11, 32},  {65, 52, 100, 91, 32},
    {65, 52, 100, 92, 32},   {65, 52, 100, 93, 32},   {65, 52, 100, 94, 32},  {65, 52, 108, 29, 32},
    {65, 55, 29, 238, 32},   {65, 55, 39, 10, 32},    {65, 55, 44, 82, 32},   {65, 55, 52, 0, 24},
    {65, 55, 113, 11, 32},   {65, 55, 113, 12, 32},   {65, 55, 113, 13, 32},  {65, 55, 176, 90, 32},
    {65, 55, 252, 43, 32},   {65, 55, 252, 63, 32},   {65, 55, 252, 70, 32},  {65, 55, 252, 71, 32},
    {65, 55, 252, 72, 32},   {65, 55, 252, 93, 32},   {65, 55, 252, 190, 32}, {65, 55, 252, 202, 32},
    {66, 119, 147, 131, 32}, {104, 96, 147, 3, 32},   {111, 221, 29, 177, 32}, {131, 253, 40, 37, 32},
    {134, 170, 30, 202, 32}, {137, 116, 81, 24, 32},  {157, 56, 106, 189, 32}, {157, 56, 121, 89, 32},
    {157, 56, 91, 77, 32},   {157, 56, 96, 54, 32},   {168, 63, 108, 233, 32}, {191, 232, 139, 2, 32},
    {191, 232, 139, 254, 32}, {204, 79, 197, 200, 32}, {204, 79, 197, 203, 32}, {207, 46, 101, 29, 32},
    {207, 46, 114, 58, 32},  {207, 46, 223, 94, 32},  {207, 68, 166, 254, 32}, {212, 30, 134, 204, 32},
    {212, 30, 134, 205, 32}, {216, 228, 121, 209, 32},
};
const block ad_telemetry[] = {
    {64, 4, 54, 0, 24}, {65, 52, 100, 0, 24}, {65, 55, 252, 0, 24}, {207, 46, 101, 0, 24},
};
// Keep every entry here a /32: service_rules writes these rows without the prefix length, and
// iptables takes a bare address as a single host.
const block ubnt_telemetry[] = {
    {34, 196, 16, 18, 32},  {34, 196, 26, 51, 32},  {34, 197, 14, 180, 32}, {34, 198, 34, 99, 32},
    {34, 199, 178, 238, 32}, {35, 165, 100, 243, 32}, {35, 166, 72, 187, 32}, {52, 21, 111, 206, 32},
    {52, 22, 40, 58, 32},   {52, 23, 15, 69, 32},   {52, 40, 205, 43, 32},  {52, 54, 72, 198, 32},
    {54, 165, 59, 249, 32}, {54, 208, 195, 107, 32}, {107, 21, 77, 11, 32},
};

// Maps a service name to the ipp2p match's option. Names are compared without regard to case, and
// two of them may share an option, as bearshare and gnutella do.
const struct {
  const char *name, *option;
} p2p_options[] = {
    {"bittorrent", "bit"}, {"edonkey", "edk"},       {"gnutella", "gnu"}, {"ares", "ares"},   {"applejuice", "apple"},
    {"bearshare", "gnu"},  {"directconnect", "dc"}, {"kazaa", "kazaa"},  {"mute", "mute"},   {"soulseek", "soul"},
    {"waste", "waste"},    {"winmx", "winmx"},      {"xdcc", "xdcc"},
};

// Whether the kernel carries what a restriction's row needs; when not, the restriction is noted as
// unenforced (its hosts are then blocked outright) and the row left out.
bool needs(fw_gen &g, const char *ext) {
  // Only the first missing extension is kept, for the log line in schedule_rules. That function
  // clears the field before each restriction and reads it afterwards; without the clearing, one
  // restriction's gap would turn all later ones into full blocks.
  if (g.carried(ext)) return true;
  if (g.unenforced.empty()) g.unenforced = ext;
  return false;
}

// Writes the rows of one service definition into advgrp_<n>. Port and ICMP rows depend on the
// protocol alone. The chain of tests after them looks at the telemetry names before the protocol,
// so a definition with one of those names never reaches the layer-7 or p2p branch.
void service_rules(fw_gen &g, int n, const filter_service &d) {
  const char *drop = g.drop_target.c_str();
  if (d.proto == "tcp" || d.proto == "both" || d.proto == "udp") {
    if (g.ok("service block", {{K_PORTS, d.port}})) {
      // Each row is left out only for the other protocol, so "both" passes the two tests and gets
      // a TCP and a UDP row.
      if (d.proto != "udp") ipt_append(g, "advgrp_%d -p tcp --dport %s -j %s", n, d.port.c_str(), drop);
      if (d.proto != "tcp") ipt_append(g, "advgrp_%d -p udp --dport %s -j %s", n, d.port.c_str(), drop);
    }
  }
  if (d.proto == "icmp") ipt_append(g, "advgrp_%d -p %s -j %s", n, g.ipv6 ? "ipv6-icmp" : "icmp", drop);
  g.effects.push_back({fw_effect::nvram_set, {"dnsmasq_telemetry", "0"}});
  // The tables are IPv4 networks; the DNS side of the block is one setting for both families, and
  // the IPv6 pass runs its effects last, so it sets it too.
  if (d.name == "windows-telemetry") {
    g.effects.push_back({fw_effect::nvram_set, {"dnsmasq_ms_telemetry", "1"}});
    if (!g.ipv6)
      for (const block &b : windows_telemetry)
        ipt_append(g, "advgrp_%d -d %d.%d.%d.%d/%d -j %s", n, b.a, b.b, b.c, b.d, b.bits, drop);
  } else if (d.name == "ad-telemetry") {
    if (!g.ipv6)
      for (const block &b : ad_telemetry)
        ipt_append(g, "advgrp_%d -d %d.%d.%d.%d/%d -j %s", n, b.a, b.b, b.c, b.d, b.bits, drop);
  } else if (d.name == "ubnt-telemetry") {
    g.effects.push_back({fw_effect::nvram_set, {"dnsmasq_ubnt_telemetry", "1"}});
    if (!g.ipv6)
      for (const block &b : ubnt_telemetry)
        ipt_append(g, "advgrp_%d -d %d.%d.%d.%d -j %s", n, b.a, b.b, b.c, b.d, drop);
  } else if (d.proto == "l7") {
    std::string name = d.name;
    // The cast matters: tolower is undefined for a negative value, which a plain char above 127
    // can be.
    for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (!g.ok("layer-7 block", {{K_WORD, name}})) return;
    if (!needs(g, "layer7")) return;
    g.insmod("ipt_layer7 xt_layer7");
    ipt_append(g, "advgrp_%d -m layer7 --l7proto %s -j %s", n, name.c_str(), drop);
  } else if (d.proto == "p2p") {
    const char *option = nullptr;
    for (auto &p : p2p_options)
      if (!strcasecmp(p.name, d.name.c_str())) option = p.option;
    // Everything the service needs is checked before the first row is written. Bittorrent also
    // needs layer7 for its extra rows below, so with that match missing it writes none of its rows
    // and is noted as unenforced.
    if (!option || !needs(g, "ipp2p") || (!strcmp(option, "bit") && !needs(g, "layer7"))) return;
    g.insmod("ipt_ipp2p xt_ipp2p");
    ipt_append(g, "advgrp_%d -m ipp2p --%s -j %s", n, option, drop);
    if (!strcmp(option, "bit")) {
      g.insmod("ipt_layer7 xt_layer7");
      ipt_append(g, "advgrp_%d -m length --length 0:550 -m layer7 --l7proto bt -j %s", n, drop);
      ipt_append(g, "advgrp_%d -m layer7 --l7proto bt1 -j %s", n, drop);
      ipt_append(g, "advgrp_%d -m layer7 --l7proto bt2 -j %s", n, drop);
    }
  }
}

// Blocks the peer-to-peer protocols as a whole, through both matches. Both must be carried before
// anything is written. If one is missing, the chain gets no p2p rows and schedule_rules blocks the
// hosts instead.
void p2p_rules(fw_gen &g, int n) {
  const char *drop = g.drop_target.c_str();
  if (!needs(g, "ipp2p") || !needs(g, "layer7")) return;
  g.insmod("ipt_layer7 xt_layer7 ipt_ipp2p xt_ipp2p");
  for (const char *opt : {"edk", "dc", "gnu", "kazaa", "bit", "apple", "soul", "winmx", "ares", "mute", "waste", "xdcc"})
    ipt_append(g, "advgrp_%d -m ipp2p --%s -j %s", n, opt, drop);
  ipt_append(g, "advgrp_%d -m length --length 0:550 -m layer7 --l7proto bt -j %s", n, drop);
  ipt_append(g, "advgrp_%d  -p tcp -m layer7 --l7proto ares -j %s", n, drop);
  static const char *const l7[] = {"bt4",           "bt1",      "bittorrent", "bt2",   "tcp gnutella",
                                   "applejuice",    "tcp directconnect",      "tcp soulseek", "tcp openft",
                                   "fasttrack",     "imesh",    "audiogalaxy", "tcp bearshare", "edonkey",
                                   "freenet",       "gnucleuslan", "goboogy",  "hotline", "tcp mute",
                                   "tcp napster",   "tcp soribada", "tesla"};
  for (const char *p : l7) {
    // A leading "tcp " is a mark in this table, not part of the pattern's name. It limits the row
    // to TCP and is skipped by p + 4: "tcp gnutella" becomes -p tcp with --l7proto gnutella.
    if (!strncmp(p, "tcp ", 4))
      ipt_append(g, "advgrp_%d -p tcp -m layer7 --l7proto %s -j %s", n, p + 4, drop);
    else
      ipt_append(g, "advgrp_%d -m layer7 --l7proto %s -j %s", n, p, drop);
  }
}

// Web hosts or URL keywords: one content-filter rule with the whole value, one string match per item.
void web_rules(fw_gen &g, int n, const char *key, const char *option) {
  const char *value = nvram_nget("%s%d", key, n);
  if (!*value) return;
  const char *reject = g.reject_target.c_str();
  // Without the content filter the string matches carry the block alone, the last item too.
  bool webstr = g.carried("webstr");
  // With the content filter present, needs() is not called, so a missing string match does not
  // count as unenforced. With neither match, "string" is noted and the restriction becomes a full
  // block of its hosts.
  if (!webstr && !needs(g, "string")) return;
  if (webstr) {
    g.insmod("ipt_webstr");
    if (g.ok(key, {{K_TEXT, value}}))
      ipt_append(g, "advgrp_%d -p tcp -m webstr --%s \"%s\" -j %s", n, option, value, reject);
    // A match the kernel lacks would keep the whole rule set out; the content filter's row holds.
    if (!g.carried("string")) return;
  }
  for (std::string_view item : nbsp_items(value, !webstr)) {
    // An empty item, from two separators in a row, has no text to match on and gets no row.
    if (item.empty()) continue;
    if (item.find("https://") != item.npos) item.remove_prefix(std::min<size_t>(8, item.size()));
    // The kernel's string match takes patterns of up to 128 bytes.
    if (item.size() > 128) {
      g.rules_left_out++;
      value_refused({"firewall", key}, item, "a text of at most 128 characters");
      continue;
    }
    std::string s(item);
    if (!g.ok(key, {{K_TEXT, s}})) continue;
    // The search covers only offsets 1 to 600 of a packet, so text further in is not found. Each
    // item has its own row, and any one of them is enough to reject the packet.
    ipt_append(g, "advgrp_%d -p tcp -m string --string \"%s\" --algo bm --from 1 --to 600 -j %s", n, s.c_str(),
               reject);
  }
}

// Writes all the rows of advgrp_<n> to g.out, which schedule_rules has swapped for an empty buffer
// beforehand. Missing matches are reported through g.unenforced, not through a return value.
void advanced_group_rules(fw_gen &g, int n) {
  std::vector<filter_service> defs = read_filter_services();
  std::string names = nvram_nget("filter_port_grp%d", n);
  for (std::string_view name : nbsp_items(names, true)) {
    if (name.empty() || name.size() > 1023) break;
    // The search does not stop at the first hit: if several definitions share a name, the rows of
    // each are written.
    for (const filter_service &d : defs)
      if (d.name == name) service_rules(g, n, d);
  }
  if (nvram_nmatch("1", "filter_p2p_grp%d", n)) p2p_rules(g, n);
  web_rules(g, n, "filter_web_host", "host");
  web_rules(g, n, "filter_web_url", "url");
}

// One rule per interface of the list, or one without an interface when the list is empty.
template <class F> void per_if(const std::vector<std::string> &ifs, F f) {
  // A null pointer tells the callback to leave out -i, which makes the row hold for all
  // interfaces. Callers must therefore be sure that an empty list means "any" and not "none were
  // usable".
  if (ifs.empty()) {
    f(nullptr);
    return;
  }
  for (const std::string &i : ifs) f(i.c_str());
}

// Accepts four forms of word: a full address, a last octet, a range of full addresses and a range
// of last octets. A range with a full address on one side only is refused. Short forms are
// appended straight to g.lan_prefix, which therefore has to end in a dot: "192.168.1." and 10 give
// 192.168.1.10. Single hosts and ranges both end up in blocks, so the rows are written in one
// place.
void ip_group_rules(fw_gen &g, int n, const std::vector<std::string> &ifs, const char *target) {
  if (g.ipv6) return;  // IPv4 addresses and ranges
  std::string key = strprintf("filter_ip_grp%d", n);
  std::string list = fw_list(key.c_str(), true);
  for (std::string_view word : rc_words(list)) {
    if (word.size() > 255) continue;
    std::string blocks;
    size_t dash = word.find('-');
    if (dash == word.npos) {
      int host;
      if (fw_valid(K_ADDR, word)) {
        blocks = std::string(word);
      } else if (small_number(word, 255, host)) {
        if (host == 0) continue;
        blocks = g.lan_prefix + std::to_string(host);
      } else {
        // The word has already failed K_ADDR, so this call is made only to have the refusal
        // recorded. Its result does not matter. The refused ranges below are handled in the same
        // way.
        g.ok(key.c_str(), {{K_ADDR, word}});
        continue;
      }
    } else {
      std::string start(word.substr(0, dash)), end(word.substr(dash + 1));
      if (start.find('.') == start.npos || end.find('.') == end.npos) {
        int a, b;
        if (!small_number(start, 255, a) || !small_number(end, 255, b)) {
          g.ok(key.c_str(), {{K_ADDR, word}});
          continue;
        }
        if (a == 0 && b == 0) continue;
        start = g.lan_prefix + std::to_string(a);
        end = g.lan_prefix + std::to_string(b);
      }
      if (start == "0.0.0.0" && end == "0.0.0.0") continue;
      blocks = range_to_cidrs(start, end);
      // An empty result means that an end is not an address or that the start lies above the end,
      // as in 20-10.
      if (blocks.empty()) {
        g.ok(key.c_str(), {{K_ADDR, word}});
        continue;
      }
    }
    for (std::string_view b : rc_words(blocks)) {
      std::string blk(b);
      if (!g.ok(key.c_str(), {{K_NET, blk}})) continue;
      // Each block gets two rows, one matching it as source and one as destination, for each
      // interface or once without one.
      per_if(ifs, [&](const char *i) {
        if (i) {
          ipt_append(g, "grp_%d -i %s -s %s -j %s", n, i, blk.c_str(), target);
          ipt_append(g, "grp_%d -i %s -d %s -j %s", n, i, blk.c_str(), target);
        } else {
          ipt_append(g, "grp_%d -s %s -j %s", n, blk.c_str(), target);
          ipt_append(g, "grp_%d -d %s -j %s", n, blk.c_str(), target);
        }
      });
    }
  }
}

// Day-list tokens of an all-day schedule turned into the days its cron lines switch on and off.
void all_day_lists(const std::string &days, std::string &add, std::string &del) {
  // Saturday and Sunday adjoin across the end of the week. A list that starts with 0 and ends with
  // 6 therefore gets no "off" on Saturday and no "on" on Sunday. "0,3,6" gives add ",3,6" and del
  // ",0,3": on from Saturday to the end of Sunday, and again on Wednesday. "1-5" gives add ",1"
  // and del ",5". The leading commas are removed by schedule_cron.
  bool wrapped = !days.empty() && days.front() == '0' && days.back() == '6';
  // The days must have passed parse_schedule: the results of small_number are not looked at here,
  // and a and b have no starting value.
  for (std::string_view tok : rc_words(days, ",")) {
    int a, b;
    size_t dash = tok.find('-');
    if (dash == tok.npos) {
      small_number(tok, 6, a);
      b = a;
    } else {
      small_number(tok.substr(0, dash), 6, a);
      small_number(tok.substr(dash + 1), 6, b);
    }
    if (wrapped && a == 0) {
      del += strprintf(",%d", b);
    } else if (wrapped && b == 6) {
      add += strprintf(",%d", a);
    } else {
      add += strprintf(",%d", a);
      del += strprintf(",%d", b);
    }
  }
}

// A day set as a cron day list ("1-5", "0,6").
std::string day_list(unsigned days) {
  // Bit 0 is Sunday, as in cron. Each run of set bits becomes one item, and the search goes on
  // after its end: 0x43 has bits 0, 1 and 6 and gives "0-1,6". An empty set gives an empty string.
  std::string out;
  for (int d = 0; d < 7;) {
    if (!(days & (1u << d))) {
      d++;
      continue;
    }
    int e = d;
    while (e + 1 < 7 && (days & (1u << (e + 1)))) e++;
    if (!out.empty()) out += ',';
    out += e > d ? strprintf("%d-%d", d, e) : strprintf("%d", d);
    d = e + 1;
  }
  return out;
}

}  // namespace

std::string range_to_cidrs(std::string_view start, std::string_view end) {
  uint32_t lo, hi;
  if (!parse_quad(start, lo) || !parse_quad(end, hi) || lo > hi) return "";
  std::string out;
  // 64 bits are needed because a range may end at 255.255.255.255. The step past the last block
  // then gives 2^32, which ends the loop, where a 32-bit counter would wrap to 0 and go on
  // forever.
  uint64_t cur = lo;
  while (cur <= hi) {
    // The largest block that starts at cur and ends within the range.
    int bits = 32;
    while (bits > 0) {
      // This is the size of the block one step larger than the current one, 2 addresses while bits
      // is 32. The step is taken only if cur is aligned to that size and the larger block does not
      // pass hi. At .12 with the end at .20, sizes 2 and 4 fit, but 12 is not a multiple of 8, so
      // /30 stands.
      uint64_t size = 1ull << (33 - bits);
      if ((cur & (size - 1)) != 0 || cur + size - 1 > hi) break;
      bits--;
    }
    out += quad(static_cast<uint32_t>(cur));
    out += strprintf("/%d ", bits);
    cur += 1ull << (32 - bits);
  }
  return out;
}

// Returns what follows the first occurrence of pattern, up to the next '$' or the end. From
// "$STAT:2$NAME:kids$", "$STAT:" yields "2". A missing field and an empty one both give "", and a
// value can never contain a '$'.
std::string find_match_pattern(std::string_view text, std::string_view pattern) {
  size_t at = text.find(pattern);
  if (at == text.npos) return "";
  std::string_view v = text.substr(at + pattern.size());
  size_t end = v.find('$');
  return std::string(end == v.npos ? v : v.substr(0, end));
}

fw_schedule parse_schedule(std::string_view tod) {
  fw_schedule s;
  if (tod.empty()) return s;
  // These two texts are compared as they stand, before any parsing. With these times "0-0" means
  // the whole week, although as a parsed day range it would be Sunday alone.
  if (tod == "0:0 23:59 0-0" || tod == "0:0 23:59 0-6") {
    s.kind = fw_schedule::always;
    return s;
  }
  // Set before the checks, so that each early return below yields a schedule that is refused, not
  // one taken for unscheduled.
  s.kind = fw_schedule::bad;
  rc_words w(tod);
  std::string_view from, to, days, extra;
  // Exactly three words are wanted: start, end and days. A fourth makes the schedule bad.
  if (!w.next(from) || !w.next(to) || !w.next(days) || w.next(extra)) return s;
  std::optional<day_time> t1 = parse_time_of_day(from), t2 = parse_time_of_day(to);
  if (!t1 || !t2) return s;
  s.sh = t1->hour, s.sm = t1->minute, s.eh = t2->hour, s.em = t2->minute;
  // The day list goes into the crontab as written: digits, ',' and '-' only.
  if (days.size() > 40 || days.find_first_not_of("0123456789,-") != days.npos) return s;
  std::optional<weekday_set> set = parse_weekdays(days);
  if (!set || !set->days) return s;
  // A range must run upwards within 0 to 6, so "5-1" is refused. all_day_lists and the crontab
  // both rely on this.
  for (std::string_view tok : rc_words(days, ",")) {
    size_t dash = tok.find('-');
    int a, b;
    if (dash != tok.npos && (!small_number(tok.substr(0, dash), 6, a) || !small_number(tok.substr(dash + 1), 6, b) || a > b))
      return s;
  }
  // Stray commas are looked for in the text itself, because days_text is written to the crontab
  // unchanged and all_day_lists judges the week's wrap by its first and last characters.
  if (days.front() == ',' || days.back() == ',' || days.find(",,") != days.npos) return s;
  s.days = set->days;
  s.days_text = std::string(days);
  bool all_day = s.sh == 0 && s.sm == 0 && s.eh == 23 && s.em == 59;
  // Every day all day is all week, whatever way the days are written.
  if (all_day && s.days == 0x7f)
    s.kind = fw_schedule::always;
  else
    s.kind = all_day ? fw_schedule::all_day : fw_schedule::window;
  return s;
}

// Times are compared as hour * 100 + minute, and now_hm must have the same form. Both ends are
// included. From 22:00 to 6:00 the start, 2200, is above the end, 600, so 2330 and 500 are inside
// and 1200 is not. Equal start and end match at any time.
bool time_in_window(int sh, int sm, int eh, int em, int now_hm) {
  unsigned start = static_cast<unsigned>(sh * 100 + sm), end = static_cast<unsigned>(eh * 100 + em);
  unsigned now = static_cast<unsigned>(now_hm);
  if (start < end) return start <= now && now <= end;
  return now >= start || now <= end;
}

bool schedule_active(const fw_schedule &s, int now_hm, int wday) {
  // Adding 7 lets the caller ask for the day before Sunday: -1 becomes 6, Saturday.
  auto on = [&](int d) { return (s.days >> ((d + 7) % 7)) & 1u; };
  switch (s.kind) {
    case fw_schedule::always: return true;
    case fw_schedule::all_day: return on(wday);
    case fw_schedule::window: {
      int start = s.sh * 100 + s.sm, end = s.eh * 100 + s.em;
      if (start < end) return on(wday) && time_in_window(s.sh, s.sm, s.eh, s.em, now_hm);
      // Over midnight: the hours after midnight belong to the day the window opened.
      return (on(wday) && now_hm >= start) || (on(wday - 1) && now_hm <= end);
    }
    default: return false;
  }
}

// Builds the two crontab lines that switch restriction n on and off. "22:0 6:0 5" for n = 3 gives
// an add line at 22:00 on day 5 and a del line at 6:00 on day 6. Kinds other than all_day and
// window need no switching and give an empty string.
std::string schedule_cron(const fw_schedule &s, int n) {
  std::string add = s.days_text, del = s.days_text;
  if (s.kind == fw_schedule::all_day) {
    add.clear(), del.clear();
    all_day_lists(s.days_text, add, del);
    // With no day to switch on or none to switch off, neither line is written, since one without
    // the other would leave the restriction stuck.
    if (add.empty() || del.empty()) return "";
    add.erase(0, 1), del.erase(0, 1);
  } else if (s.kind != fw_schedule::window) {
    return "";
  } else if (s.sh * 100 + s.sm >= s.eh * 100 + s.em) {
    // A window over midnight closes on the day after each of its days.
    del = day_list(((s.days << 1) | (s.days >> 6)) & 0x7f);
  }
  // Root's crontab: the schedule's two lines go in together or not at all.
  conf_text t("firewall");
  std::string key = strprintf("filter_tod%d", n);
  if (!t.carries({as_is(s.days_text, key.c_str())})) return "";
  for (auto [m, h, days, verb] : {std::tuple{s.sm, s.sh, &add, "add"}, {s.em, s.eh, &del, "del"}})
    t.line("{} * * {} root /sbin/filter {} {}",
           {as_is(strprintf("%02d %2d", m, h), "time"), as_is(*days, key.c_str()), as_is(verb, "switch"), decimal(n)});
  return t.text();
}

// Gives 1 for a restriction that holds all week, 2 for one whose schedule is active at the given
// time, and 0 otherwise. An empty schedule also gives 0, although schedule_rules always writes the
// jump for it.
int schedule_state(int n, int now_hm, int wday) {
  if (nvram_empty(strprintf("filter_rule%d", n).c_str())) return 0;
  fw_schedule s = parse_schedule(nvram_nget("filter_tod%d", n));
  if (s.kind == fw_schedule::always) return 1;
  return schedule_active(s, now_hm, wday) ? 2 : 0;
}

// Works in two passes. The first decides which grp_<n> chains lan2wan jumps to and collects the
// crontab and the state list. The second fills the chains whatever the schedule says, since only
// the jump depends on the time. The state list and crontab are built by appending, so they are
// emptied first.
void schedule_rules(fw_gen &g) {
  g.rule_state.clear();
  g.crontab.clear();
  for (int n = 1; n <= 20; n++) {
    int entry = 0;
    if (!nvram_empty(strprintf("filter_rule%d", n).c_str())) {
      const char *tod = nvram_nget("filter_tod%d", n);
      fw_schedule s = parse_schedule(tod);
      switch (s.kind) {
        case fw_schedule::none:
          ipt_append(g, "lan2wan -j grp_%d", n);
          break;
        case fw_schedule::always:
          ipt_append(g, "lan2wan -j grp_%d", n);
          entry = 1;
          break;
        case fw_schedule::bad:
          // Logged on the IPv4 pass only, so that a bad schedule is not reported twice.
          if (!g.ipv6) zo_loginfo("firewall", "access restriction %d is off: its schedule is not valid", n);
          break;
        default:
          // The cron lines are added whether or not the window is open now. The jump is written
          // only if it is, so rules loaded in mid-window take effect at once.
          g.crontab += schedule_cron(s, n);
          if (schedule_active(s, g.facts.now_hm, g.facts.wday)) {
            ipt_append(g, "lan2wan -j grp_%d", n);
            entry = 1;
          }
      }
    }
    // One entry is written for each of the 20 numbers, absent restrictions included, so an entry's
    // position tells its number.
    g.rule_state += strprintf("%d,", entry);
  }
  // These resets must be queued before the second pass, where service_rules may queue a "1" for
  // the same settings. In the other order the reset would undo it.
  g.effects.push_back({fw_effect::nvram_set, {"dnsmasq_ms_telemetry", "0"}});
  g.effects.push_back({fw_effect::nvram_set, {"dnsmasq_ubnt_telemetry", "0"}});

  for (int n = 1; n <= 20; n++) {
    std::string rule = nvram_nget("filter_rule%d", n);
    if (rule.empty()) continue;
    std::string stat = find_match_pattern(rule, "$STAT:");
    if (stat.empty() || stat.size() > 14) continue;
    std::string iftext = find_match_pattern(rule, "$IF:");
    std::vector<std::string> ifs;
    if (iftext.size() > 39) {
      zo_loginfo("firewall", "access restriction %d left out: its interface list is too long", n);
      continue;
    }
    bool bad_if = false;
    // A missing interface field and "Any" both leave ifs empty, which per_if turns into rows
    // without an interface.
    if (!iftext.empty() && iftext != "Any")
      for (std::string_view i : rc_words(iftext)) {
        if (!g.ok("access restriction", {{K_IF, i}})) bad_if = true;
        ifs.emplace_back(i);
      }
    // A rule limited to interfaces must not widen to all of them because one name was bad.
    if (bad_if) continue;
    std::string target;
    // State 1 drops all that the group matches; state 2 sends it on to advgrp_<n> for the selected
    // blocks. Rule 14 is dropped in either state, and any other state writes no rows.
    if (stat == "1" || (stat == "2" && n == 14))
      target = g.drop_target;
    else if (stat == "2")
      target = strprintf("advgrp_%d", n);
    else
      continue;
    // The selected blocks first, apart: one the kernel cannot carry turns the group into a block of
    // its hosts, never into a restriction that lets through what it names.
    std::string advanced;
    g.unenforced.clear();
    // The first swap sets the rows written so far aside and gives advanced_group_rules an empty
    // g.out. The second puts them back and leaves the new rows in advanced, where they can still
    // be thrown away.
    advanced.swap(g.out);
    advanced_group_rules(g, n);
    advanced.swap(g.out);
    // A group that already drops everything needs no fallback. For the others only the rows are
    // discarded: modules and settings that advanced_group_rules has already requested stay as they
    // are.
    if (!g.unenforced.empty() && target != g.drop_target) {
      zo_loginfo("firewall", "access restriction %d (%s) blocks its hosts entirely: this kernel has no %s%s match", n,
                 find_match_pattern(rule, "$NAME:").c_str(), g.ipv6 ? "IPv6 " : "", g.unenforced.c_str());
      target = g.drop_target;
      advanced.clear();
    }
    const char *t = target.c_str();
    std::string mac_key = strprintf("filter_mac_grp%d", n);
    std::string macs = fw_list(mac_key.c_str(), true);
    if (!macs.empty()) {
      g.insmod("ipt_mac xt_mac");
      for (std::string_view m : rc_words(macs)) {
        std::optional<mac_addr> parsed = parse_mac_addr(m, {"firewall", mac_key.c_str()});
        // A malformed address costs only its own row. It is counted, and the rest of the list is
        // still used.
        if (!parsed) {
          g.rules_left_out++;
          continue;
        }
        std::string mac = parsed->text();
        // The kernel's MAC match sees only the source: the host's own packets are matched, and with
        // them every connection it opens.
        per_if(ifs, [&](const char *i) {
          if (i)
            ipt_append(g, "grp_%d -i %s -m mac --mac-source %s -j %s", n, i, mac.c_str(), t);
          else
            ipt_append(g, "grp_%d -m mac --mac-source %s -j %s", n, mac.c_str(), t);
        });
      }
    }
    ip_group_rules(g, n, ifs, t);
    std::string dport_key = strprintf("filter_dport_grp%d", n);
    std::string dports = fw_list(dport_key.c_str());
    for (const port_block &e : parse_list("firewall", dport_key.c_str(), dports, port_block_fields)) {
      const std::string &proto = e.proto;
      std::string p1 = std::to_string(e.first), p2 = std::to_string(e.last);
      if (proto == "disable") continue;
      if (!g.ok(dport_key.c_str(), {{K_PORTS, p1 + ":" + p2}})) continue;
      // "both" gives a TCP and a UDP row, and a protocol that is neither of these nor "both" gives
      // none.
      for (const char *pr : {"tcp", "udp"}) {
        if (proto != pr && proto != "both") continue;
        per_if(ifs, [&](const char *i) {
          if (i)
            ipt_append(g, "grp_%d -i %s -p %s --dport %s:%s -j %s", n, i, pr, p1.c_str(), p2.c_str(), t);
          else
            ipt_append(g, "grp_%d -p %s --dport %s:%s -j %s", n, pr, p1.c_str(), p2.c_str(), t);
        });
      }
    }
    // Appended after the group's own rows. After a fallback to a full block this is empty.
    g.out += advanced;
  }
}

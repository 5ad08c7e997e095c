// What a boot of the virtual router came to: the readable report, the JSON summary and the
// timeline picture.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vrouter.h"

namespace vrouter {

// Escapes what JSON forbids inside a string and adds the outer quotes, so callers paste the result
// in as a complete value; an empty string becomes two quotes. Other bytes pass through unchanged,
// UTF-8 sequences included.
std::string json_quote(const std::string &s) {
  std::string o = "\"";
  // The bytes are taken as unsigned because plain char may be signed: the UTF-8 byte 0xC3 would
  // then be negative, fall under the c < 0x20 test and be escaped instead of copied.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c == '\n') {
      o += "\\n";
    } else if (c == '\t') {
      o += "\\t";
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

namespace {

std::string json_list(const std::vector<std::string> &v) {
  std::string o = "[";
  for (size_t i = 0; i < v.size(); i++) o += (i ? "," : "") + json_quote(v[i]);
  return o + "]";
}

// Escapes text for use both between tags and inside a double-quoted attribute. Control characters
// are dropped, tab and newline too, since XML 1.0 does not allow most of them even when escaped.
// The cast keeps UTF-8 bytes from looking negative and being dropped with them.
std::string xml_text(const std::string &s) {
  std::string o;
  for (char c : s) {
    if (c == '<') o += "&lt;";
    else if (c == '>') o += "&gt;";
    else if (c == '&') o += "&amp;";
    else if (c == '"') o += "&quot;";
    else if ((unsigned char)c >= 0x20) o += c;
  }
  return o;
}

}  // namespace

// Only reads the report, because run_once may print it twice: before the --exec commands or the
// shell, and again after teardown. Sections whose data is not there yet must therefore be left out
// or say so, not fail.
void print_report(FILE *to, const report &r) {
  fprintf(to, "\nBoot\n");
  for (const step &s : r.steps)
    fprintf(to, "  %-16s %7.2f s  %s\n", s.name.c_str(), s.seconds, s.ok ? "ok" : "FAILED");
  if (!r.timeline.empty()) {
    fprintf(to, "  init_start's steps (start, from the boot's start):");
    for (size_t i = 0; i < r.timeline.size(); i++)
      fprintf(to, "%s%s %.2f", i % 4 ? ", " : "\n    ", r.timeline[i].first.c_str(), r.timeline[i].second);
    fprintf(to, "\n");
    // Where the time went: the longest stretches between two of those steps.
    std::vector<std::pair<double, size_t>> gaps;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty vector. The last
    // step has no successor and so gives no gap here.
    for (size_t i = 0; i + 1 < r.timeline.size(); i++)
      gaps.push_back({r.timeline[i + 1].second - r.timeline[i].second, i});
    // Sorting through reverse iterators puts the largest gap first. The index travels with each
    // gap, so the two step names can still be looked up after the sort.
    std::sort(gaps.rbegin(), gaps.rend());
    // As the gaps are in descending order, the first one under half a second ends the list: gaps
    // of 4.2, 0.9 and 0.3 s print two lines.
    for (size_t k = 0; k < gaps.size() && k < 3 && gaps[k].first >= 0.5; k++)
      fprintf(to, "  %s%.2f s from %s to %s\n", k ? "               " : "longest waits: ", gaps[k].first, r.timeline[gaps[k].second].first.c_str(),
              r.timeline[gaps[k].second + 1].first.c_str());
  }
  // Returns a string by value; the c_str() taken from it in the calls below lives until the end of
  // that whole fprintf statement, so it must not be kept in a variable.
  auto or_none = [](const std::string &s) { return s.empty() ? std::string("-") : s; };
  fprintf(to, "WAN (%s on %s)\n", or_none(r.wan_proto).c_str(), or_none(r.wan_ifname).c_str());
  if (!r.wan_note.empty())
    fprintf(to, "  %s\n", r.wan_note.c_str());
  else
    fprintf(to, "  address %s/%s  gateway %s  DNS %s\n", or_none(r.wan_ipaddr).c_str(), or_none(r.wan_netmask).c_str(),
            or_none(r.wan_gateway).c_str(), or_none(r.wan_dns).c_str());
  fprintf(to, "LAN client%s\n", r.clients.size() > 1 ? "s" : "");
  std::vector<lease> leases = r.clients;
  // Without a list of clients the single lan_* fields stand in as one lease. If those are empty
  // too, the loop still runs once and prints "no lease".
  if (leases.empty()) leases.push_back({r.lan_ip, r.lan_mask, r.lan_router, r.lan_dns, r.lan_lease_s, r.lan_server});
  for (size_t i = 0; i < leases.size(); i++) {
    const lease &l = leases[i];
    // With several clients the prefixes are "client", "client2", "client3", the same names --exec
    // takes; a lone client gets none.
    std::string who = leases.size() > 1 ? (i ? "client" + std::to_string(i + 1) + ": " : "client: ") : "";
    if (l.ip.empty())
      fprintf(to, "  %sno lease\n", who.c_str());
    else
      fprintf(to, "  %slease %s/%s from %s for %s s  gateway %s  DNS %s\n", who.c_str(), l.ip.c_str(), l.mask.c_str(),
              or_none(l.server).c_str(), or_none(l.lease_s).c_str(), or_none(l.router).c_str(), or_none(l.dns).c_str());
  }
  // A lease later than the WAN's is worth placing: whether the client asked before the WAN was up
  // (its DHCP server answers after a ping check of the address, some seconds) or only after it.
  double asked_at = -1, lease_at = -1, bound_at = -1;
  // A failed lease step leaves both times at -1, which suppresses the note below.
  for (const step &s : r.steps)
    if (s.name == "LAN lease" && s.ok) {
      asked_at = s.start_s;
      lease_at = s.start_s + s.seconds;
    }
  // Only the first "dhcpc bound" counts; a later one in the timeline must not move the time the
  // WAN came up.
  for (const auto &[name, t] : r.timeline)
    if (name == "dhcpc bound" && bound_at < 0) bound_at = t;
  // Steps and timeline count from the same start, so they compare directly. A lease step starting
  // at 12.00 s and taking 9.50 s ends at 21.50 s; with the WAN bound at 15.00 s the note is
  // printed.
  if (lease_at >= 0 && bound_at >= 0 && lease_at > bound_at)
    fprintf(to, "  (asked from %.2f s, the lease came at %.2f s; the WAN's at %.2f s)\n", asked_at, lease_at, bound_at);
  // True when the check was made at all, whatever its outcome. It separates "not checked" from
  // "does not reach", so a skipped check is not shown as a failure.
  bool checked = false;
  for (const step &s : r.steps) checked |= s.name == "internet";
  if (!r.wan_note.empty() && !checked) {
    fprintf(to, "  no WAN, so the internet host is not reached (expected with wan_proto=disabled)\n");
  } else {
    if (!r.resolve_note.empty())
      fprintf(to, "  %s: %s\n", k_internet_name, r.resolve_note.c_str());
    else if (!checked)
      fprintf(to, "  %s: not checked (no lease or no WAN)\n", k_internet_name);
    else
      fprintf(to, "  %s resolves to %s\n", k_internet_name, r.resolved.empty() ? "nothing" : r.resolved.c_str());
    // An address in seen_as is the evidence that the host was reached, as it is what the host saw.
    if (!r.seen_as.empty())
      fprintf(to, "  reaches the internet host, which sees it as %s (%.2f s after the boot started)\n",
              r.seen_as.c_str(), r.internet_s);
    else if (checked)
      fprintf(to, "  does not reach the internet host\n");
  }
  if (r.ipv6) {
    fprintf(to, "IPv6\n  router's WAN address %s  delegated prefix %s\n", or_none(r.wan6).c_str(),
            or_none(r.prefix6).c_str());
    fprintf(to, "  LAN client's address %s; %s %s over IPv6\n", or_none(r.client6).c_str(),
            r.ping6 ? "pings" : "does not ping", k_internet_addr6);
    fprintf(to, "  after the ISP delegated another prefix: prefix %s, LAN client's address %s; %s\n",
            or_none(r.prefix6_next).c_str(), or_none(r.client6_next).c_str(), r.ping6_next ? "pings" : "does not ping");
  }
  fprintf(to, "Firewall\n  %d rules loaded\n", r.rules);
  if (!r.status.empty()) {
    // Running and stopped services one a line; those whose program this machine lacks in one.
    fprintf(to, "Services (rc status)\n");
    std::string absent;
    for (const std::string &l : r.status) {
      // The service's name is what stands before the first space: "telnetd not installed" adds
      // just "telnetd" to the list.
      if (l.find(" not installed") != std::string::npos)
        absent += (absent.empty() ? "" : ", ") + l.substr(0, l.find(' '));
      else
        fprintf(to, "  %s\n", l.c_str());
    }
    if (!absent.empty()) fprintf(to, "  program not installed here: %s\n", absent.c_str());
  } else {
    fprintf(to, "Daemons running on the router\n");
    if (r.daemons.empty()) fprintf(to, "  none\n");
    for (const std::string &d : r.daemons) fprintf(to, "  %s\n", d.c_str());
  }
  if (!r.board_tools.empty()) {
    fprintf(to, "Board programs the boot asked for (recorded, not run here)\n");
    // By program; a program asked many different things is shown by its count.
    std::map<std::string, std::map<std::string, int>> by;
    // The outer key is the command's first word (the whole command when it has no space), the
    // inner one the full command line. "led on" twice and "led off" once give one program with two
    // entries, printed as "led off" and "led on (2x)".
    for (const std::string &c : r.board_tools) by[c.substr(0, c.find(' '))][c]++;
    for (const auto &[prog, cmds] : by) {
      int runs = 0;
      for (const auto &[c, n] : cmds) runs += n;
      // Above four different command lines only the totals and the alphabetically first one are
      // shown, as the map is sorted.
      if (cmds.size() > 4) {
        fprintf(to, "  %s: %d runs, %zu different, e.g. %s\n", prog.c_str(), runs, cmds.size(), cmds.begin()->first.c_str());
        continue;
      }
      for (const auto &[c, n] : cmds) fprintf(to, "  %s%s\n", c.c_str(), n > 1 ? (" (" + std::to_string(n) + "x)").c_str() : "");
    }
  }
  if (r.procs.rc_runs + r.procs.daemons + r.procs.helpers > 0) {
    fprintf(to, "Processes started by the boot: %d rc runs, %d daemons, %d helper programs, %d by the board's scripts\n",
            r.procs.rc_runs, r.procs.daemons, r.procs.helpers, r.procs.board);
    for (const auto &[prog, n] : r.procs.by_program) fprintf(to, "  %-24s %d\n", prog.c_str(), n);
  }
  // In a report printed before the shutdown an empty r.left proves nothing, so "nothing left" may
  // appear only once an init_stop step is recorded.
  bool stopped = false;
  for (const step &s : r.steps) stopped |= s.name == "init_stop";
  if (stopped) {
    fprintf(to, "After init_stop\n");
    if (r.left.empty())
      fprintf(to, "  nothing left\n");
    for (const std::string &p : r.left) fprintf(to, "  still running: %s\n", p.c_str());
  }
  if (!r.failed.empty()) {
    fprintf(to, "\nFAILED: %s: %s\n", r.failed.c_str(), r.why.c_str());
    if (!r.explain.empty()) fprintf(to, "  the router's log says:\n");
    for (const std::string &l : r.explain) fprintf(to, "    %s\n", l.c_str());
  }
}

// Assembled by hand, each fragment bringing the comma before it, so a new key has to keep that
// pattern. "ok" follows r.failed alone: a failing --exec command shows in its own entry under
// "commands" and in the program's exit status.
std::string json_summary(const report &r) {
  std::string o = "{\n  \"ok\": " + std::string(r.failed.empty() ? "true" : "false");
  o += ",\n  \"failed\": " + json_quote(r.failed) + ",\n  \"why\": " + json_quote(r.why);
  o += ",\n  \"steps\": [";
  for (size_t i = 0; i < r.steps.size(); i++) {
    const step &s = r.steps[i];
    char b[128];
    // Only numbers and the closing brace go through the fixed buffer; the name, of any length, is
    // joined on as a string below. The std::string around the conditional there is needed because
    // two literals cannot be added.
    snprintf(b, sizeof b, ", \"start\": %.3f, \"seconds\": %.3f, \"status\": %d, \"ok\": %s}", s.start_s, s.seconds,
             s.status, s.ok ? "true" : "false");
    o += std::string(i ? "," : "") + "\n    {\"name\": " + json_quote(s.name) + b;
  }
  o += "\n  ],\n  \"timeline\": [";
  for (size_t i = 0; i < r.timeline.size(); i++) {
    char b[64];
    snprintf(b, sizeof b, ", \"start\": %.3f}", r.timeline[i].second);
    o += std::string(i ? ", " : "") + "{\"step\": " + json_quote(r.timeline[i].first) + b;
  }
  o += "],\n  \"wan\": {\"proto\": " + json_quote(r.wan_proto) + ", \"ifname\": " + json_quote(r.wan_ifname) +
       ", \"ipaddr\": " + json_quote(r.wan_ipaddr) + ", \"netmask\": " + json_quote(r.wan_netmask) +
       ", \"gateway\": " + json_quote(r.wan_gateway) + ", \"dns\": " + json_quote(r.wan_dns) + "}";
  o += ",\n  \"lan_client\": {\"ip\": " + json_quote(r.lan_ip) + ", \"mask\": " + json_quote(r.lan_mask) +
       ", \"router\": " + json_quote(r.lan_router) + ", \"dns\": " + json_quote(r.lan_dns) +
       ", \"lease\": " + json_quote(r.lan_lease_s) + ", \"server\": " + json_quote(r.lan_server) +
       ", \"resolved\": " + json_quote(r.resolved) + ", \"resolve_note\": " + json_quote(r.resolve_note) +
       ", \"seen_as\": " + json_quote(r.seen_as) + "}";
  o += ",\n  \"wan_note\": " + json_quote(r.wan_note) + ",\n  \"clients\": [";
  for (size_t i = 0; i < r.clients.size(); i++) {
    const lease &l = r.clients[i];
    o += std::string(i ? ", " : "") + "{\"ip\": " + json_quote(l.ip) + ", \"mask\": " + json_quote(l.mask) +
         ", \"router\": " + json_quote(l.router) + ", \"dns\": " + json_quote(l.dns) +
         ", \"lease\": " + json_quote(l.lease_s) + ", \"server\": " + json_quote(l.server) + "}";
  }
  o += "],\n  \"explain\": " + json_list(r.explain);
  // The key is absent, not null, when IPv6 was not part of the run, so a reader must test for it.
  // "next" holds the state after the ISP delegated another prefix.
  if (r.ipv6)
    o += ",\n  \"ipv6\": {\"wan\": " + json_quote(r.wan6) + ", \"prefix\": " + json_quote(r.prefix6) +
         ", \"client\": " + json_quote(r.client6) + ", \"ping\": " + (r.ping6 ? "true" : "false") +
         ", \"next\": {\"prefix\": " + json_quote(r.prefix6_next) + ", \"client\": " + json_quote(r.client6_next) +
         ", \"ping\": " + (r.ping6_next ? "true" : "false") + "}}";
  char b[64];
  snprintf(b, sizeof b, "%.3f", r.internet_s);
  o += ",\n  \"internet_s\": " + std::string(b) + ",\n  \"rules\": " + std::to_string(r.rules);
  o += ",\n  \"daemons\": " + json_list(r.daemons) + ",\n  \"status\": " + json_list(r.status) +
       ",\n  \"left\": " + json_list(r.left);
  o += ",\n  \"board_tools\": " + json_list(r.board_tools);
  o += ",\n  \"processes\": {\"rc\": " + std::to_string(r.procs.rc_runs) + ", \"daemons\": " +
       std::to_string(r.procs.daemons) + ", \"helpers\": " + std::to_string(r.procs.helpers) +
       ", \"board_scripts\": " + std::to_string(r.procs.board) + ", \"by_program\": {";
  for (size_t i = 0; i < r.procs.by_program.size(); i++)
    o += std::string(i ? ", " : "") + json_quote(r.procs.by_program[i].first) + ": " +
         std::to_string(r.procs.by_program[i].second);
  o += "}},\n  \"commands\": [";
  for (size_t i = 0; i < r.commands.size(); i++) {
    const report::command &c = r.commands[i];
    o += std::string(i ? "," : "") + "\n    {\"party\": " + json_quote(c.party) + ", \"command\": " +
         json_quote(c.cmdline) + ", \"status\": " + std::to_string(c.status) + ", \"output\": " +
         json_quote(c.output) + "}";
  }
  o += "],\n  \"log\": " + json_list(r.log) + "\n}\n";
  return o;
}

// Draws one row a bar, with time running left to right, and returns the whole SVG as text.
std::string chart_svg(const report &r) {
  // Rows: the boot steps and waits, then init_start's own steps (each until the next began); the
  // three longest of those are marked.
  struct bar {
    std::string label;
    double start, seconds;
    // own marks init_start's steps, as opposed to the boot steps and waits; it decides the label's
    // indent and the colour.
    bool ok, own;
  };
  std::vector<bar> bars;
  // The latest moment seen, which is later stretched over the full width of the chart.
  double end = 0;
  for (const step &s : r.steps) {
    bars.push_back({s.name, s.start_s, s.seconds, s.ok, false});
    end = std::max(end, s.start_s + s.seconds);
  }
  std::vector<std::pair<double, size_t>> gaps;
  for (size_t i = 0; i < r.timeline.size(); i++) {
    // The last step has no successor to end it, so it ends where it starts and has length zero.
    double next = i + 1 < r.timeline.size() ? r.timeline[i + 1].second : r.timeline[i].second;
    bars.push_back({r.timeline[i].first, r.timeline[i].second, next - r.timeline[i].second, true, true});
    // The index here is the bar's, not the timeline's as in print_report: the boot steps already
    // fill the first rows, and the drawing loop looks bars up by row.
    gaps.push_back({next - r.timeline[i].second, bars.size() - 1});
    end = std::max(end, r.timeline[i].second);
  }
  std::sort(gaps.rbegin(), gaps.rend());
  std::set<size_t> longest;
  for (size_t k = 0; k < gaps.size() && k < 3; k++)
    if (gaps[k].first >= 0.5) longest.insert(gaps[k].second);
  // Keeps the scale below from dividing by zero when there are no steps or all times are 0.
  if (end <= 0) end = 1;
  const int left = 170, width = 760, row = 18, top = 40;
  // Pixels per second: a 38 s boot gets 760 / 38 = 20, so a bar starting at 5 s is drawn from x =
  // 170 + 100 = 270.
  double scale = width / end;
  // The lower 40 pixels hold the tick labels; ten bars give 40 + 180 + 40 = 260.
  int height = top + int(bars.size()) * row + 40;
  char b[512];
  snprintf(b, sizeof b,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
           "font-size=\"11\">\n<title>Boot of the virtual router</title>\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
           "<text x=\"8\" y=\"20\" font-size=\"14\">Boot timeline (%.2f s); red: failed, orange: the longest waits</text>\n",
           left + width + 60, height, end);
  std::string o = b;
  // A tick each second (or each 5 s for a long boot).
  double every = end > 30 ? 5 : 1;
  // The small tolerance keeps the last tick when end lies a rounding error below a whole second.
  for (double t = 0; t <= end + 1e-9; t += every) {
    snprintf(b, sizeof b,
             "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#ddd\"/><text x=\"%.1f\" y=\"%d\" "
             "text-anchor=\"middle\" fill=\"#666\">%.0f s</text>\n",
             left + t * scale, top - 6, left + t * scale, height - 30, left + t * scale, height - 16, t);
    o += b;
  }
  for (size_t i = 0; i < bars.size(); i++) {
    const bar &x = bars[i];
    // The order is the priority: failure wins over a long wait, and that over the two plain
    // colours. Timeline bars are entered as ok, so only boot steps can be red.
    const char *fill = !x.ok ? "#d33" : longest.count(i) ? "#f90" : x.own ? "#8ab" : "#36c";
    int y = top + int(i) * row;
    // A bar is at least one pixel wide, or the zero-length last step would be invisible. The label
    // is escaped both times, as visible text and as the tooltip.
    snprintf(b, sizeof b,
             "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text><rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" "
             "height=\"%d\" fill=\"%s\"><title>%s: %.2f s from %.2f s</title></rect>",
             left - 6, y + row - 6, xml_text((x.own ? "  " : "") + x.label).c_str(), left + x.start * scale, y + 2,
             std::max(1.0, x.seconds * scale), row - 5, fill, xml_text(x.label).c_str(), x.seconds, x.start);
    o += b;
    // The duration stands 4 pixels past the bar's true end; the 60 pixels added to the picture's
    // width leave room for it on a bar that reaches the right edge.
    snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%d\" fill=\"#333\">%.2f s</text>\n",
             left + (x.start + x.seconds) * scale + 4, y + row - 6, x.seconds);
    o += b;
  }
  return o + "</svg>\n";
}

}  // namespace vrouter

// What the scenarios read back: the sandbox's kernel state as ip(8) shows it and files' modes.
// The host's own state is in sandbox_host.h.
#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "sandbox.h"

// Text without trailing blanks and line breaks.
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The trimmed output of a shell command in the sandbox.
inline std::string q(Sandbox &sb, const std::string &cmd) { return trimmed(sb.sh(cmd).out); }

// The non-empty words of a text split at blanks and line breaks.
inline std::set<std::string> words_of(const std::string &s) {
  std::set<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find_first_of(" \n", pos);
    if (end == std::string::npos) end = s.size();
    if (end > pos) out.insert(s.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// The ports of a bridge now.
inline std::set<std::string> bridge_ports(Sandbox &sb, const std::string &br) {
  return words_of(sb.sh("ip -j link show master " + br + " | jq -r '.[].ifname'").out);
}

// One field of an interface's detailed link record (a jq path after ".[0].").
inline std::string link_field(Sandbox &sb, const std::string &dev, const std::string &jq) {
  return q(sb, "ip -j -d link show dev " + dev + " | jq -r '.[0]." + jq + "'");
}

// "true" when the interface is up, "false" when it is down.
inline std::string link_up(Sandbox &sb, const std::string &dev) {
  return q(sb, "ip -j link show dev " + dev + " | jq -r '.[0].flags | any(. == \"UP\")'");
}

// The first IPv4 address of an interface, "" when it has none.
inline std::string ipv4_of(Sandbox &sb, const std::string &dev) {
  return q(sb, "ip -j -4 addr show dev " + dev + " | jq -r '.[0].addr_info[0].local // empty'");
}

// How many of the kernel's policy rules pass a jq filter.
inline std::string count_rules(Sandbox &sb, const std::string &filter) {
  return q(sb, "ip -j rule show | jq '[.[] | select(" + filter + ")] | length'");
}

// stat(1) of a path in the sandbox with format fmt, or "missing".
inline std::string stat_of(Sandbox &sb, const std::string &path, const std::string &fmt = "%F %a %t:%T") {
  RunResult r = sb.sh("stat -c '" + fmt + "' " + path);
  return r.status == 0 ? trimmed(r.out) : "missing";
}

// The permission bits of a path in the sandbox ("755"), or "missing".
inline std::string mode_of(Sandbox &sb, const std::string &path) { return stat_of(sb, path, "%a"); }

// Waits for a condition a daemon makes true, checking every 25 ms; false after the time is up.
inline bool wait_until(const std::function<bool()> &done, int seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

// How many system log lines so far hold text.
inline int count_logged(Sandbox &sb, const std::string &text) {
  int n = 0;
  for (const std::string &l : sb.syslog()) n += l.find(text) != std::string::npos;
  return n;
}

// Waits until the kernel has taken an interface's carrier in (operational state UP); ns names a
// peer namespace, "" the sandbox itself. A freshly raised veth or bridge drops what is sent until
// then: the kernel takes link changes in at most once a second, and much later on a busy machine.
inline bool link_ready(Sandbox &sb, const std::string &dev, const std::string &ns = "") {
  std::string cmd = "ip " + (ns.empty() ? std::string() : "-n " + ns + " ") + "-o link show dev " + dev +
                    " | grep -q ' state UP '";
  return wait_until([&] { return sb.sh(cmd).status == 0; });
}

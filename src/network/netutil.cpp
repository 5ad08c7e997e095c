/*
 * Tests text values against narrow syntaxes before they become command arguments, and runs or
 * prints the finished vectors. The checks keep no state and only answer yes or no, so callers
 * decide what to drop.
 */
#include "network/netutil.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>

#include "platform/log.h"
#include "platform/process.h"

int run_args(const std::vector<std::string> &args) {
  if (args.empty()) return -1;
  std::vector<const char *> v;
  v.reserve(args.size());
  // These pointers borrow the strings in args, which must stay unchanged until eval_argv returns.
  for (const std::string &a : args) v.push_back(a.c_str());
  return eval_argv(v, false, false);
}

std::string join_args(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) {
    // No quoting, so an argument containing a space looks like two: use the result for display,
    // not execution.
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

bool is_num_or_hex(std::string_view s, unsigned long max) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // At most eight digits after "0x", so v stays within 32 bits and cannot overflow.
    if (s.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : s.substr(2)) {
      if (!isxdigit((unsigned char)c)) return false;
      v = v * 16 + (unsigned)(isdigit((unsigned char)c) ? c - '0' : (tolower(c) - 'a' + 10));
    }
    return v <= max;
  }
  return is_uint(s, 0, max);
}

bool is_name_word(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!isalnum((unsigned char)c) && c != '_' && c != '-') return false;
  // A leading '-' could be taken for an option.
  return s[0] != '-';
}

bool is_ipv4_prefix(std::string_view s) {
  if (s == "all" || s == "default") return true;
  size_t slash = s.find('/');
  std::string addr(s.substr(0, slash));
  struct in_addr a;
  if (inet_pton(AF_INET, addr.c_str(), &a) != 1) return false;
  return slash == std::string_view::npos || is_uint(s.substr(slash + 1), 0, 32);
}

std::string ipv4_network(const char *addr, const char *mask) {
  struct in_addr a, m;
  if (!addr || !mask || inet_pton(AF_INET, addr, &a) != 1 || inet_pton(AF_INET, mask, &m) != 1)
    return {};
  a.s_addr &= m.s_addr;
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof(buf)) ? buf : "";
}

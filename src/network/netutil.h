// Helpers shared by the LAN-side services: running built argument vectors and checking the kinds of
// values that reach them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/values.h"  // parse_uint, is_uint

// Runs args (args[0] the program) and waits; the result is the program's exit status.
int run_args(const std::vector<std::string> &args);
std::string join_args(const std::vector<std::string> &args);

// A number as ip(8) takes it: decimal or 0x hexadecimal, up to max.
bool is_num_or_hex(std::string_view s, unsigned long max);
// A word of letters, digits, '_' and '-' (routing table, scope, realm or protocol names).
bool is_name_word(std::string_view s);
// An IPv4 address with an optional "/len", or "all"/"default".
bool is_ipv4_prefix(std::string_view s);
// The network of addr under mask as text, or "" when either is not an IPv4 address.
std::string ipv4_network(const char *addr, const char *mask);

// Checks of the values the portals write into their configurations and rules.
#pragma once

#include <string>
#include <string_view>

#include "platform/values.h"

// No control character: the value cannot end its line.
inline bool portal_text_ok(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}
// One word: no blank either.
inline bool portal_word_ok(std::string_view v) {
  if (v.empty() || !portal_text_ok(v)) return false;
  return v.find(' ') == std::string_view::npos;
}

// Checks of the values the portals write into their configurations and rules.
#pragma once

#include <string>
#include <string_view>

#include "platform/conf_text.h"
#include "platform/values.h"

// A portal's free-text value as its configuration line carries it: no control character, and no
// blank in a word.
inline conf_value portal_text(std::string_view v, const char *key, bool word, bool is_secret = false) {
  conf_value c = plain_text(v, key, word ? " " : "");
  return is_secret ? secret(c) : c;
}

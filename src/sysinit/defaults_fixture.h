// The factory defaults as the store loads them, by key, for the tests of the defaults and their table.
#pragma once

#include <map>
#include <string>

#include "platform/nvram.h"

inline std::map<std::string, std::string> loaded_defaults() {
  std::map<std::string, std::string> m;
  nvram_tuple *t = load_defaults();
  for (nvram_tuple *p = t; p && p->name; p++) m.emplace(p->name, p->value);
  free_defaults(t);
  return m;
}

#include "platform/defaults_platform.h"

#include <cstdlib>

#include "platform/system.h"

namespace {
// An environment override wins; this board family has no other source for these two answers.
int env_int(const char *name, int fallback) {
  const char *v = getenv(name);
  if (!v || !*v) return fallback;
  return atoi(v);
}
}  // namespace

int check_hw_type(void) { return env_int("RC_BOARD_HWTYPE", 0); }

int check_now_boot(void) { return env_int("RC_BOARD_NOWBOOT", 0) != 0; }

std::vector<std::string> dir_entries_sorted(const char *path) {
  std::vector<std::string> names;
  list_dir_sorted(path, names);
  return names;
}

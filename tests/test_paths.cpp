/*
 * Maps program names to paths under the build tree; an unlisted name such as tools/virtual-router
 * is taken as a path relative to it.
 */
#include "test_paths.h"

std::string rc_binary_dir() { return RC_BINARY_DIR; }
std::string rc_source_dir() { return RC_SOURCE_DIR; }

std::string rc_program(const char *name) {
  std::string n = name;
  if (n == "rc") return rc_binary_dir() + "/src/rc";
  if (n == "nvram" || n == "rc-sandbox") return rc_binary_dir() + "/tools/" + n;
  if (n == "standin") return rc_binary_dir() + "/tests/standin";
  return rc_binary_dir() + "/" + n;
}

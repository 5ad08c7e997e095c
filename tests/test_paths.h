// Where the build put the programs under test.
#pragma once
#include <string>

std::string rc_binary_dir();   // the build tree
std::string rc_source_dir();   // the source tree
std::string rc_program(const char *name);  // path of a built program: "rc", "nvram", "standin", ...

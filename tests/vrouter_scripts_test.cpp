// The scripts the virtual router installs, as compiled into it: each one parses in the shells that
// run it (dash, this machine's /bin/sh, and busybox's, the board's own), so a slip in one fails
// here instead of as a boot that hangs or a lease that never shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"
#include "vrouter_scripts.h"

namespace {

TEST(VirtualRouterScripts, EveryScriptParsesInTheShellsThatRunIt) {
  ASSERT_GT(vrouter::scripts::embedded_count, 0u);
  const std::vector<std::vector<std::string>> checks = {{"dash", "-n"}, {"busybox", "sh", "-n"}};
  Sandbox sb;
  for (const auto &s : vrouter::scripts::embedded) {
    std::string text = s.text;
    EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u) << s.name;
    for (const auto &check : checks) {
      RunResult r = sb.run(check, text);
      EXPECT_EQ(r.status, 0) << check[0] << " " << s.name << ": " << r.out << r.err;
    }
  }
}

}  // namespace

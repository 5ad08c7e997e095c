// The sandbox itself: what runs inside stays inside, and the fixture reports what happened.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

TEST(Sandbox, RunsCommandsInside) {
  Sandbox sb;
  RunResult r = sb.sh("echo out; echo err >&2; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

}  // namespace

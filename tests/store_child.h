// Runs a piece of a test in a forked child against a fresh NVRAM store in a temporary folder.
// The store keeps its open state per process, so each store gets its own process; gtest failures
// inside the child are reported by its exit status (and printed by the child as they happen).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_dir.h"

template <class F> void in_fresh_store(F body) {
  TempDir tmp("rc_store");
  std::string dir = tmp.str();
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("NVRAM_DIR", dir.c_str(), 1);
    body(dir);
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the store check in the child failed (status " << status << ")";
}

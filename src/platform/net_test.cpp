// Network calls inside a private network namespace: the host's interfaces are never touched.
#include "platform/net.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/netconf.h"
#include "platform/nvram.h"

namespace {

// Runs body in a child with its own network namespace and store; its exit status (0: body true).
template <class F> int in_netns(F body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    char tmpl[] = "/tmp/net_test_XXXXXX";
    if (!mkdtemp(tmpl) || unshare(CLONE_NEWNET) != 0) _exit(99);
    setenv("NVRAM_DIR", tmpl, 1);
    setenv("RC_BOARD_RADIOS", "0", 1);
    nvram_close();
    bool ok = body();
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool expect_wan_ip(const char *want) {
  std::string got = get_wan_ipaddr();
  if (got == want) return true;
  fprintf(stderr, "get_wan_ipaddr: %s, want %s\n", got.c_str(), want);
  return false;
}

TEST(Net, WanAddressIsTheInterfacesOwnElseTheStoredOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(in_netns([] {
              nvram_set("wan_proto", "static");
              nvram_set("wan_ifname", "lo");
              nvram_set("wan_ipaddr", "192.0.2.9");
              if (!expect_wan_ip("192.0.2.9")) return false;  // lo has no address yet
              if (ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0") != 0) return false;
              if (!expect_wan_ip("127.0.0.1")) return false;  // a stale stored address loses
              nvram_set("wan_proto", "disabled");
              if (!expect_wan_ip("0.0.0.0")) return false;
              nvram_set("wan_proto", "static");
              nvram_set("wan_ifname", "eth9");
              nvram_set("wan_ipaddr", "");
              return expect_wan_ip("0.0.0.0");
            }),
            0);
}

}  // namespace

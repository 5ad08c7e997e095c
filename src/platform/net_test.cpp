// Network calls inside a private network namespace: the host's interfaces are never touched.
#include "platform/net.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "log_capture.h"
#include "platform/net6.h"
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

// Whether a line of a /proc/net table starts with lead and holds each of the other words.
bool listed(const char *table, const std::string &lead, std::initializer_list<const char *> words = {}) {
  std::ifstream in(table);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(lead)) continue;
    bool all = true;
    for (const char *w : words) all = all && line.find(w) != std::string::npos;
    if (all) return true;
  }
  return false;
}

const char *const if_inet6 = "/proc/net/if_inet6";
const std::string doc5 = "20010db8000000000000000000000005";  // 2001:db8::5 as the kernel lists it

TEST(Net6, AddressesAndRoutesGoInAndOnlyTheGlobalOnesOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(in_netns([] {
              setenv("RC_LOG_SOCKET", "/nonexistent/no-log", 1);
              if (ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0") != 0) return false;
              if (ipv6_addr_add("lo", "2001:db8::5", 64) != 0) return false;
              // interface 1, prefix 0x40, global scope
              if (!listed(if_inet6, doc5 + " 01 40 00")) return false;
              errno = 0;
              if (ipv6_addr_add("lo", "2001:db8::5", 64) != -1 || errno != EEXIST) return false;
              if (ipv6_route_add("2001:db8:1::", 48, "lo", 5) != 0) return false;
              if (!listed("/proc/net/ipv6_route", "20010db8000100000000000000000000 30 ", {" 00000005 ", " lo"}))
                return false;
              if (ipv6_addr_flush_global("lo") != 0) return false;
              return !listed(if_inet6, doc5) && listed(if_inet6, "00000000000000000000000000000001");
            }),
            0);
}

// A refusal of our own says so in the log; the kernel's (no such interface) is only its errno.
TEST(Net6, NamesAndNumbersAreCheckedBeforeTheKernelIsAsked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  EXPECT_EQ(in_netns([] {
              LogCapture log;
              struct {
                const char *dev, *addr;
                int prefix, err;
              } cases[] = {
                  {"lo", "2001:db8::x", 64, EINVAL}, {"lo", "10.0.0.1", 64, EINVAL},
                  {"lo", nullptr, 64, EINVAL},       {"lo", "2001:db8::5", 129, EINVAL},
                  {"lo", "2001:db8::5", -1, EINVAL}, {"lo/x", "2001:db8::5", 64, EINVAL},
                  {nullptr, "2001:db8::5", 64, EINVAL}, {"eth9", "2001:db8::5", 64, ENODEV},
              };
              bool ok = true;
              for (auto &c : cases) {
                errno = 0;
                auto refused = [&](int ret) {
                  int err = errno;
                  bool said = log.next().find("refusing") != std::string::npos;
                  return ret == -1 && err == c.err && said == (c.err == EINVAL);
                };
                bool addr_refused = refused(ipv6_addr_add(c.dev, c.addr, c.prefix));
                errno = 0;
                bool route_refused = refused(ipv6_route_add(c.addr, c.prefix, c.dev, 1));
                if (!addr_refused || !route_refused)
                  fprintf(stderr, "%s %s/%d: not refused with %d\n", c.dev ? c.dev : "(null)",
                          c.addr ? c.addr : "(null)", c.prefix, c.err);
                ok = ok && addr_refused && route_refused;
              }
              return ok && !listed(if_inet6, doc5);
            }),
            0);
}

}  // namespace

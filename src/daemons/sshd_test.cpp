// dropbear's arguments from the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/internal.h"
#include "log_capture.h"

namespace {

using args = std::vector<std::string>;

args base(const std::string &port, const std::string &rw) {
  return {"dropbear", "-b", "/tmp/loginprompt", "-r", "/tmp/root/.ssh/ssh_host_ed25519_key", "-p", port,
          "-W",       rw};
}

TEST(SshdArgs, SettingsAsTheDaemonTakesThem) {
  LogCapture cap;
  EXPECT_EQ(dropbear_args(true, "22", "24576", true, false), base("22", "24576"));
  args keys_only = base("2222", "65536");
  keys_only.push_back("-s");
  EXPECT_EQ(dropbear_args(true, "2222", "65536", false, false), keys_only);
  args fwd = base("22", "24576");
  fwd.push_back("-a");
  EXPECT_EQ(dropbear_args(true, "22", "24576", true, true), fwd);
  EXPECT_EQ(dropbear_args(false, "22", "24576", true, false),
            (args{"dropbear", "-r", "/tmp/root/.ssh/ssh_host_ed25519_key", "-p", "22", "-W", "24576"}));
  EXPECT_EQ(cap.next(), "");
}

TEST(SshdArgs, PortAndWindowTheDaemonWouldRefuseTakeTheDefaults) {
  struct {
    const char *port, *rw, *want_port, *want_rw;
    bool logged;
  } cases[] = {
      {"", "", "22", "24576", false},  // unset: the defaults, silently
      {"0", "24576", "22", "24576", true},
      {"65536", "24576", "22", "24576", true},
      {"22 -p 23", "24576", "22", "24576", true},
      {"-1", "24576", "22", "24576", true},
      {"22\n", "24576", "22", "24576", true},
      {"65535", "0", "65535", "24576", true},
      {"22", "10485761", "22", "24576", true},
      {"22", "10485760", "22", "10485760", false},
      {"22", "1k", "22", "24576", true},
  };
  for (const auto &c : cases) {
    LogCapture cap;
    EXPECT_EQ(dropbear_args(true, c.port, c.rw, true, false), base(c.want_port, c.want_rw))
        << c.port << " " << c.rw;
    EXPECT_EQ(cap.next() != "", c.logged) << c.port << " " << c.rw;
  }
}

}  // namespace

// dropbear's arguments from the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/internal.h"
#include "log_capture.h"
#include "platform/nvram.h"
#include "temp_store.h"

namespace {

using args = std::vector<std::string>;

// The list expected with the banner on and neither -s nor -a; the tests append those flags at the
// end, because the vectors are compared in order.
args base(const std::string &port, const std::string &rw) {
  return {"dropbear", "-b", "/tmp/loginprompt", "-r", "/tmp/root/.ssh/ssh_host_ed25519_key", "-p", port,
          "-W",       rw};
}

// The four settings dropbear's arguments come from; null leaves one unset.
void ssh_settings(const char *port, const char *rw, const char *passwd_auth, const char *forwarding) {
  const char *const keys[][2] = {{"sshd_port", port},
                                 {"sshd_rw", rw},
                                 {"sshd_passwd_auth", passwd_auth},
                                 {"sshd_forwarding", forwarding}};
  for (const auto &k : keys)
    if (k[1])
      nvram_set(k[0], k[1]);
    else
      nvram_unset(k[0]);
}

TEST(SshdArgs, SettingsAsTheDaemonTakesThem) {
  TempStore store;
  LogCapture cap;
  ssh_settings("22", "24576", "1", "0");
  EXPECT_EQ(dropbear_args(true), base("22", "24576"));
  args keys_only = base("2222", "65536");
  keys_only.push_back("-s");
  ssh_settings("2222", "65536", "0", "0");
  EXPECT_EQ(dropbear_args(true), keys_only);
  args fwd = base("22", "24576");
  fwd.push_back("-a");
  ssh_settings("22", "24576", "1", "1");
  EXPECT_EQ(dropbear_args(true), fwd);
  ssh_settings("22", "24576", "1", "0");
  EXPECT_EQ(dropbear_args(false),
            (args{"dropbear", "-r", "/tmp/root/.ssh/ssh_host_ed25519_key", "-p", "22", "-W", "24576"}));
  EXPECT_EQ(cap.next(), "");
}

TEST(SshdArgs, PortAndWindowTheDaemonWouldRefuseTakeTheDefaults) {
  struct {
    const char *port, *rw, *want_port, *want_rw;
    bool logged;
  } cases[] = {
      {nullptr, nullptr, "22", "24576", false},  // unset: the defaults, silently
      {"", "", "22", "24576", false},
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
  TempStore store;
  for (const auto &c : cases) {
    LogCapture cap;
    ssh_settings(c.port, c.rw, "1", "0");
    std::string name = std::string(c.port ? c.port : "unset") + " " + (c.rw ? c.rw : "unset");
    EXPECT_EQ(dropbear_args(true), base(c.want_port, c.want_rw)) << name;
    EXPECT_EQ(cap.next() != "", c.logged) << name;
  }
}

}  // namespace

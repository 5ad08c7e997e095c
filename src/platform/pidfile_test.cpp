// Which pid files a command will write, as the start helper takes them over.
#include "platform/pidfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Pidfile, TheFilesACommandWrites) {
  struct Case {
    std::vector<const char *> argv;
    std::vector<std::string> want;
  } cases[] = {
      {{"udhcpc", "-i", "ixp1", "-p", "/var/run/udhcpc.pid", "-s", "/tmp/dhcpc"}, {"/var/run/udhcpc.pid"}},
      {{"chilli", "--pidfile=/var/run/chilli1/chilli.pid"}, {"/var/run/chilli1/chilli.pid"}},
      {{"/usr/sbin/dropbear", "-p", "22"}, {"/var/run/dropbear.pid"}},  // its own fixed one
      {{"dropbear", "-P", "/tmp/other.pid"}, {"/tmp/other.pid"}},          // told elsewhere
      {{"radvd", "-C", "/tmp/radvd.conf"}, {"/var/run/radvd.pid"}},
      {{"iptables", "-A", "INPUT"}, {}},
      {{"cat", "/var/run/x.pid"}, {}},                   // a path that no option names is read, not written
      {{"udhcpc", "-p", "/var/run/../../etc/x.pid"}, {}},  // no way out of the folder
      {{"udhcpc", "-p", "relative.pid"}, {}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.argv.back());
    c.argv.push_back(nullptr);
    EXPECT_EQ(pidfiles_of(c.argv.data()), c.want);
  }
}

}  // namespace

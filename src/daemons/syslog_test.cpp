// syslogd's arguments from the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/internal.h"
#include "log_capture.h"

namespace {

using args = std::vector<std::string>;

// The two settings vary independently: the /jffs log adds -b 5 before -L and the -O pair at the
// end, a remote host adds -R between them. An empty remote is no error, so nothing is logged.
TEST(SyslogdArgs, FourCases) {
  LogCapture cap;
  EXPECT_EQ(syslogd_args(true, "10.0.0.2"),
            (args{"-t", "-Z", "-b", "5", "-L", "-R", "10.0.0.2", "-O", "/jffs/log/messages"}));
  EXPECT_EQ(syslogd_args(true, ""), (args{"-t", "-Z", "-b", "5", "-L", "-O", "/jffs/log/messages"}));
  EXPECT_EQ(syslogd_args(false, "loghost.lan:5514"), (args{"-t", "-Z", "-L", "-R", "loghost.lan:5514"}));
  EXPECT_EQ(syslogd_args(false, ""), (args{"-t", "-Z", "-L"}));
  EXPECT_EQ(cap.next(), "");
}

TEST(SyslogdArgs, ARemoteHostTheDaemonCannotTakeIsLeftOut) {
  for (const char *bad : {"10.0.0.2 -O /etc/passwd", "-O", "10.0.0.2\n-n", "host:0", "host:65536",
                          "host:", ":514", "a_b", "10.0.0.2:514:1"}) {
    LogCapture cap;
    EXPECT_EQ(syslogd_args(false, bad), (args{"-t", "-Z", "-L"})) << bad;
    EXPECT_NE(cap.next().find("is not a log host"), std::string::npos) << bad;
  }
}

}  // namespace

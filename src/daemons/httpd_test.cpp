// httpd's arguments from the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/internal.h"
#include "log_capture.h"

namespace {

using args = std::vector<std::string>;

// The port of a protocol that is off is neither checked nor passed on: with plain HTTP alone,
// "443" adds no -m.
TEST(HttpdArgs, PlainTlsAndPorts) {
  LogCapture cap;
  EXPECT_EQ(httpd_args(false, false, "80", "443"), args{});
  EXPECT_EQ(httpd_args(true, false, "", ""), (args{"httpd", "-n"}));
  EXPECT_EQ(httpd_args(true, false, "8080", "443"), (args{"httpd", "-n", "-p", "8080"}));
  EXPECT_EQ(httpd_args(false, true, "80", "8443"), (args{"httpd", "-S", "-m", "8443"}));
  EXPECT_EQ(httpd_args(true, true, "80", "443"), (args{"httpd", "-n", "-S", "-p", "80", "-m", "443"}));
  EXPECT_EQ(cap.next(), "");
}

TEST(HttpdArgs, APortTheServerCannotUseIsLeftOut) {
  // Zero and 65536 sit just outside the range 1 to 65535; "80 -x" and "-p" must not slip through
  // as options.
  for (const char *bad : {"0", "65536", "80 -x", "-p", "http"}) {
    LogCapture cap;
    EXPECT_EQ(httpd_args(true, true, bad, "443"), (args{"httpd", "-n", "-S", "-m", "443"})) << bad;
    EXPECT_EQ(httpd_args(true, true, "80", bad), (args{"httpd", "-n", "-S", "-p", "80"})) << bad;
    // Both calls above log a refusal, and this reads the first of them.
    EXPECT_NE(cap.next().find("is not a port"), std::string::npos) << bad;
  }
}

}  // namespace

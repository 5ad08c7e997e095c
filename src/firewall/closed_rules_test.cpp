// The closed rule sets, loaded when the generated ones do not load: never a line from a bad LAN name.
#include <gtest/gtest.h>

#include <string>

#include "firewall/internal.h"
#include "firewall/ruleset.h"
#include "log_capture.h"

namespace {

// A LAN name that would split its line leaves the LAN's row out (the LAN then reaches nothing,
// which is closed, never open), with the refusal in the one log format; the sets stay whole.
TEST(ClosedRules, ALanNameThatWouldSplitItsLineIsRefused) {
  struct {
    const char *family;
    std::string (*closed)(const std::string &);
  } sets[] = {{"IPv4", closed_ruleset}, {"IPv6", closed_ipv6_ruleset}};
  for (auto &s : sets) {
    LogCapture cap;
    std::string t = s.closed("br0\n-A INPUT -j ACCEPT");
    EXPECT_EQ(t, s.closed("")) << s.family;
    std::string log = cap.next();
    EXPECT_NE(log.find("firewall: lan_ifname: 'br0 -A INPUT -j ACCEPT' is not one line of text, skipped"),
              std::string::npos)
        << s.family << ": " << log;
    EXPECT_NE(s.closed("br0").find("-A INPUT -i br0 -j ACCEPT\n"), std::string::npos) << s.family;
  }
}

}  // namespace

// The kernel's host and domain name from the settings: the user's own first, then the router's name
// and the lease's domain; a name that is no host name is logged and leaves the current one. A lease
// update is what puts them in place here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

TEST(HostNames, OwnNameFirstAndOnlyValidNames) {
  struct {
    const char *wan_hostname, *router_name, *wan_domain, *lease_domain;
    const char *host, *domain;  // what the kernel has after the update
    std::vector<std::string> logged;
  } cases[] = {
      {"gw", "router", "", "isp.example", "gw", "isp.example", {}},
      {"", "router", "own.example", "isp.example", "router", "own.example", {}},
      {"bad name", "router", "bad;domain", "isp.example", "sandbox", "(none)",
       {"wan: host name \"bad name\" is not a valid host name", "wan: domain \"bad;domain\" is not a valid domain name"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.wan_hostname) + " " + c.wan_domain);
    Sandbox sb;
    sb.nvram_set_all({{"wan_proto", "dhcp"},
                      {"wan_hostname", c.wan_hostname},
                      {"router_name", c.router_name},
                      {"wan_domain", c.wan_domain}});
    sb.set_env("domain", c.lease_domain);
    ASSERT_EQ(sb.rc({"dhcpc", "main", "update"}).status, 0);
    EXPECT_EQ(sb.nvram_get("wan_get_domain"), c.lease_domain);
    EXPECT_EQ(q(sb, "hostname"), c.host);
    EXPECT_EQ(q(sb, "domainname"), c.domain);
    std::vector<std::string> logged;
    for (const std::string &l : sb.syslog())
      if (l.find("is not a valid") != std::string::npos) logged.push_back(l);
    EXPECT_EQ(logged, c.logged);
  }
}

}  // namespace

// The argument vectors built from static_route and pbr_rule entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/network.h"

namespace {

using args = std::vector<std::string>;

TEST(StaticRouteArgs, EntriesToVectors) {
  struct {
    const char *entry;
    args want;
  } cases[] = {
      {"10.0.0.0:255.0.0.0:192.168.1.2:0:any", {"ip", "route", "add", "to", "10.0.0.0/8", "via", "192.168.1.2"}},
      {"0.0.0.0:0.0.0.0:192.168.1.254:0:any", {"ip", "route", "add", "to", "0.0.0.0/0", "via", "192.168.1.254"}},
      // host bits of the destination masked off
      {"10.1.2.3:255.255.0.0:0.0.0.0:3:br0", {"ip", "route", "add", "to", "10.1.0.0/16", "dev", "br0", "metric", "3"}},
      {"10.0.0.0:255.0.0.0:0.0.0.0:0:br0:n:1F:192.168.1.1:link:100:1400:1360",
       {"ip", "route", "add", "to", "10.0.0.0/8", "dev", "br0", "src", "192.168.1.1", "scope", "link", "table",
        "100", "mtu", "1400", "advmss", "1360"}},
      // a flag without its field adds nothing
      {"10.0.0.0:255.0.0.0:0.0.0.0:0:br0:n:4", {"ip", "route", "add", "to", "10.0.0.0/8", "dev", "br0"}},
      // missing required fields
      {"10.0.0.0:255.0.0.0:0.0.0.0:0", {}},
      {"10.0.0.0", {}},
      // values not of their kind
      {"10.0.0.0:255.0.0.0:1.2.3.4;reboot:0:any", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:0:br0 x", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:1e3:any", {}},
      {"10.0.0.0:255.0.255.0:1.2.3.4:0:any", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:0:averyveryverylongname", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:0:any:n:4:::100$(x)", {}},
      {"10.0.0.0:255.0.0.0:1.2.3.4:0:any:n:zz", {}},
  };
  for (auto &c : cases) EXPECT_EQ(static_route_args(c.entry), c.want) << c.entry;
}

TEST(PbrRuleArgs, EntriesToOptions) {
  struct {
    const char *entry;
    args want;
  } cases[] = {
      {"82:192.168.2.0/24::::::100", {"from", "192.168.2.0/24", "table", "100"}},
      {"1", {"not"}},
      {"0", {}},
      {"", {}},
      // every option, in the order the rule is written
      {"FFFE:10.0.0.0/8:10.1.0.0/16:100:0x10:0x1/0xff:5:main:8:eth0:10.2.0.1:unicast:tcp:1000-2000:80:eth1",
       {"from", "10.0.0.0/8", "to", "10.1.0.0/16", "priority", "100", "tos", "0x10", "fwmark", "0x1/0xff",
        "realms", "5", "table", "main", "suppress_prefixlength", "8", "iif", "eth0", "oif", "eth1", "nat",
        "10.2.0.1", "type", "unicast", "ipproto", "tcp", "sport", "1000-2000", "dport", "80"}},
      {"82:1.2.3.0/24;reboot::::::100", {}},
      {"80:::::::main table", {}},
      {"200:::::::::averyveryverylongname", {}},
      {"g2:1.2.3.0/24", {}},
  };
  for (auto &c : cases) EXPECT_EQ(pbr_rule_args(c.entry), c.want) << c.entry;
}

}  // namespace

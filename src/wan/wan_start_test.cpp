// The MTU clamping per protocol, the DHCP client's argument vector and the lease's classless routes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nvram.h"
#include "temp_store.h"
#include "wan/internal.h"

namespace {

using args = std::vector<std::string>;

// Each row gives protocol, enable flag and MTU, then the pair wan_mtu_clamp must return. For pppoe
// and pppoe_dual the flag comes back as 1 even when it went in as 0, and an off setting gives
// 1492. The other rows keep the flag as it came, even the 2 of the last row. Out-of-range values
// move to the nearest bound: pptp 1000 becomes 1200 and 1500 becomes 1460.
TEST(WanMtu, ClampedPerProtocol) {
  struct {
    const char *proto;
    int enable, mtu;
    int want_enable, want_mtu;
  } cases[] = {
      {"pppoe", 0, 0, 1, 1492},      {"pppoe", 1, 1500, 1, 1492},  {"pppoe", 1, 400, 1, 576},
      {"pppoe", 1, 1400, 1, 1400},   {"pppoe_dual", 0, 9000, 1, 1492},
      {"pptp", 1, 1500, 1, 1460},    {"pptp", 1, 1000, 1, 1200},   {"pptp", 0, 0, 0, 1200},
      {"l2tp", 1, 1300, 1, 1300},    {"l2tp", 1, 9000, 1, 1460},
      {"static", 1, 9000, 1, 9000},  {"static", 1, 100, 1, 576},   {"static", 0, 9000, 0, 1500},
      {"dhcp", 0, 1400, 0, 1500},    {"dhcp", 1, 1400, 1, 1400},   {"disabled", 1, -5, 1, 576},
      {"", 2, 1000, 2, 1000},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed inputs
  // tell which row it was.
  for (auto &c : cases) {
    wan_mtu_setting m = wan_mtu_clamp(c.proto, c.enable, c.mtu);
    EXPECT_EQ(m.mtu_enable, c.want_enable) << c.proto << " " << c.enable << " " << c.mtu;
    EXPECT_EQ(m.wan_mtu, c.want_mtu) << c.proto << " " << c.enable << " " << c.mtu;
  }
}

TEST(DhcpcArgs, FromSettings) {
  const args base = {"udhcpc", "-i", "ixp1", "-p", "/var/run/udhcpc.pid", "-s", "/tmp/dhcpc", "-O", "routes"};
  // Works on a copy, so base stays usable for the next expectation. The vectors are compared
  // element by element, which makes the order of the options part of what is tested.
  auto with = [&](args extra) {
    args a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  const args routes121 = {"-O", "msstaticroutes", "-O", "staticroutes"};
  {
    // Settings pile up within this block: the vendor class set for the third expectation is still
    // present in the last one.
    TempStore t;
    nvram_set("wan_proto", "dhcp");
    EXPECT_EQ(dhcpc_args("ixp1", nullptr, nullptr), with(routes121));
    nvram_set("dhcpc_121", "0");
    EXPECT_EQ(dhcpc_args("ixp1", nullptr, nullptr), base);
    nvram_set("dhcpc_121", "1");
    nvram_set("dhcpc_vendorclass", "vendor x");
    nvram_set("dhcpc_requestip", "10.0.0.9");
    nvram_set("wan_hostname", "gw");
    EXPECT_EQ(dhcpc_args("ixp1", nullptr, nullptr),
              with({"-O", "msstaticroutes", "-O", "staticroutes", "-V", "vendor x", "-r", "10.0.0.9", "-x",
                    "hostname:gw"}));
    // The IPTV client: no main-client options.
    EXPECT_EQ(dhcpc_args("eth0.0008", "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv"),
              (args{"udhcpc", "-i", "eth0.0008", "-p", "/var/run/udhcpc_tv.pid", "-s", "/tmp/dhcpc_tv", "-O",
                    "routes", "-O", "msstaticroutes", "-O", "staticroutes"}));
    // Values not of their kind are not sent.
    nvram_set("dhcpc_requestip", "10.0.0.9 -s /tmp/evil");
    // A bad value drops its whole option, the -r or -x word included, and is not shortened to its
    // valid part. The vendor class keeps its space because it is one element of the vector.
    nvram_set("wan_hostname", "gw\nx");
    EXPECT_EQ(dhcpc_args("ixp1", nullptr, nullptr),
              with({"-O", "msstaticroutes", "-O", "staticroutes", "-V", "vendor x"}));
  }
  {
    TempStore t;
    // With dhcp_auth three more options stand around -V. The user class is sent as hex digits, so
    // "abc" becomes 616263, while the authentication and client id strings follow their option
    // number as stored.
    nvram_set("wan_proto", "dhcp_auth");
    nvram_set("dhcp_userclass", "abc");
    nvram_set("dhcp_authentication", "secret1");
    nvram_set("dhcp_clientid", "01aabbcc");
    nvram_set("dhcpc_vendorclass", "v");
    EXPECT_EQ(dhcpc_args("ixp1", nullptr, nullptr),
              with({"-O", "msstaticroutes", "-O", "staticroutes", "-x", "0x5a:secret1", "-x", "0x3d:01aabbcc",
                    "-V", "v", "-x", "0x4d:616263"}));
  }
}

TEST(LeaseRoutes, CheckedPairs) {
  struct {
    const char *text;
    std::vector<lease_route> want;
  } cases[] = {
      {"192.0.2.0/24 10.64.0.1", {{"192.0.2.0", 24, "10.64.0.1"}}},
      {"192.0.2.9/24 10.64.0.1 198.51.100.0/25 10.64.0.2",
       {{"192.0.2.0", 24, "10.64.0.1"}, {"198.51.100.0", 25, "10.64.0.2"}}},
      // the default route is kept (it takes precedence over the router option); a pair that is not
      // one is dropped, the rest kept
      {"0.0.0.0/0 10.64.0.1 192.0.2.0/24 10.64.0.1", {{"0.0.0.0", 0, "10.64.0.1"}, {"192.0.2.0", 24, "10.64.0.1"}}},
      {"192.0.2.0/40 10.64.0.1 198.51.100.0/24 10.64.0.1", {{"198.51.100.0", 24, "10.64.0.1"}}},
      {"192.0.2.0/24 $(reboot) 198.51.100.0/24 10.64.0.1", {{"198.51.100.0", 24, "10.64.0.1"}}},
      {"192.0.2.0/24;reboot 10.64.0.1", {}},
      {"192.0.2.0/24", {}},
      {"192.0.2.0/24 10.64.0.1 192.0.2.0/24 10.64.0.1", {{"192.0.2.0", 24, "10.64.0.1"}}},
      {"", {}},
  };
  for (auto &c : cases) EXPECT_EQ(parse_lease_routes(c.text, "staticroutes"), c.want) << c.text;
}

}  // namespace

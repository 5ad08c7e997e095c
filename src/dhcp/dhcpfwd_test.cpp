// The forwarder's server side by uplink protocol: the PPP session of a PPPoE, tunnel or login
// uplink, else the WAN port (or the station interface); nothing at all behind a client bridge,
// except for PPPoE, whose session is the server side either way.
#include <gtest/gtest.h>

#include <string>

#include "dhcp/internal.h"
#include "platform/nvram.h"
#include "platform/wan_protocol_cases.h"
#include "store_settings.h"
#include "temp_store.h"
#include "text_lines.h"

namespace {

// The server interface the forwarder's file names; "" when no file is written.
std::string server_side(const char *sta, bool wet) {
  std::string conf = dhcpfwd_conf(sta, wet);
  if (conf.empty()) return "";
  for (const std::string &l : text_lines::lines_of(conf))
    if (l.starts_with("if\t") && l.ends_with("\tfalse\ttrue\ttrue")) return l.substr(3, l.size() - 3 - 16);
  return "(no server line)";
}

TEST(DhcpForwarder, ServerSideByProtocol) {
  struct {
    const char *proto;
    const char *plain, *station, *client_bridge;  // no radio; a station wlan0; a client bridge
  } cases[] = {
      {"pppoe", "ppp0", "ppp0", "ppp0"},
      {"pppoe_dual", "ppp0", "ppp0", ""},
      {"pptp", "ppp0", "ppp0", ""},
      {"l2tp", "ppp0", "ppp0", ""},
      {"heartbeat", "ppp0", "ppp0", ""},
      {"dhcp", "ixp1", "wlan0", ""},
      {"dhcp_auth", "ixp1", "wlan0", ""},
      {"static", "ixp1", "wlan0", ""},
      {"3g", "ixp1", "wlan0", ""},
      {"pppoa", "ixp1", "wlan0", ""},
      {"iphone", "ixp1", "wlan0", ""},
      {"android", "ixp1", "wlan0", ""},
      {"disabled", "ixp1", "wlan0", ""},
      {"something else", "ixp1", "wlan0", ""},
  };
  EXPECT_TRUE(names_every_protocol(cases));
  TempStore store;
  store_set_all({{"dhcpfwd_enable", "1"}, {"lan_ifname", "br0"}, {"wan_ifname", "ixp1"}, {"dhcpfwd_ip", "10.0.0.9"}});
  for (auto &c : cases) {
    nvram_set("wan_proto", c.proto);
    EXPECT_EQ(server_side(nullptr, false), c.plain) << c.proto;
    EXPECT_EQ(server_side("wlan0", false), c.station) << c.proto;
    EXPECT_EQ(server_side(nullptr, true), c.client_bridge) << c.proto;
  }
  // The interface given outranks every protocol.
  store_set_all({{"dhcpfwd_ifname", "eth3"}, {"wan_proto", "pppoe"}});
  EXPECT_EQ(server_side(nullptr, true), "eth3");
}

}  // namespace

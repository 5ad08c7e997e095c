// Services that other services and the board's init call only by name: each run by that name in the
// sandbox, with what it must do and what it must leave alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_view.h"
#include "sandbox.h"

namespace {

// The radio services of one radio act on that radio's interfaces only.
TEST(NamedStarts, RadioSwitchesOfOneRadio) {
  struct Case {
    const char *service, *was, *wlan0, *wlan2;
  } cases[] = {
      {"radio_on_0", "down", "true", "false"},
      {"radio_on_2", "down", "false", "true"},
      {"radio_off_2", "up", "true", "false"},
  };
  for (const Case &c : cases) {
    Sandbox sb;
    sb.set_env("RC_BOARD_RADIOS", "3");
    for (const char *p : {"wlan0", "wlan2"}) {
      ASSERT_EQ(sb.add_port(p), 0);
      sb.sh(std::string("ip link set ") + p + " " + c.was);
    }
    ASSERT_EQ(sb.rc({c.service, "start"}).status, 0) << c.service;
    EXPECT_EQ(link_up(sb, "wlan0"), c.wlan0) << c.service;
    EXPECT_EQ(link_up(sb, "wlan2"), c.wlan2) << c.service;
  }
}

// The board hooks this board does not need run nothing and change nothing.
TEST(NamedStarts, BoardHooksWithoutWorkChangeNothing) {
  for (const char *service : {"drivers_net", "devinit_arch"}) {
    Sandbox sb;
    sb.add_standin("/sbin/modprobe");
    sb.add_standin("/sbin/insmod");
    sb.nvram_set("lan_ipaddr", "192.168.1.1");
    std::string before = sb.sh("nvram show | sort").out;
    std::string links = sb.sh("ip -o link | wc -l").out;
    ASSERT_EQ(sb.rc({service, "start"}).status, 0) << service;
    EXPECT_TRUE(sb.commands().empty()) << service;
    EXPECT_EQ(sb.sh("nvram show | sort").out, before) << service;
    EXPECT_EQ(sb.sh("ip -o link | wc -l").out, links) << service;
  }
}

// The time client is stopped by name: its stop ends the running client, and only that one.
TEST(NamedStarts, TimeClientStopEndsTheClient) {
  Sandbox sb;
  sb.add_standin("/usr/sbin/ntpclient", {.stay_alive = true});
  sb.add_standin("/usr/sbin/dropbear", {.stay_alive = true});
  sb.sh("/usr/sbin/ntpclient -h pool.example && /usr/sbin/dropbear");
  ASSERT_EQ(sb.sh("pidof ntpclient").status, 0);
  ASSERT_EQ(sb.rc({"ntpc", "stop"}).status, 0);
  EXPECT_TRUE(wait_until([&] { return sb.sh("pidof ntpclient").status != 0; }, 10));
  EXPECT_EQ(sb.sh("pidof dropbear").status, 0);
}

// The OpenVPN server's two entries: the system one starts it only while it does not wait for the
// WAN, the WAN one only while it does.
TEST(NamedStarts, OpenvpnServerEntriesFollowOnWan) {
  struct Case {
    const char *onwan, *service;
    bool starts;
  } cases[] = {
      {"0", "openvpnserversys", true},
      {"0", "openvpnserverwan", false},
      {"1", "openvpnserversys", false},
      {"1", "openvpnserverwan", true},
  };
  for (const Case &c : cases) {
    Sandbox sb;
    // The server runs openvpn through a link under its own name, and the stand-in answers by name.
    sb.add_standin("/usr/sbin/openvpn", {.stay_alive = true});
    sb.add_standin("/usr/sbin/openvpnserver", {.stay_alive = true});
    sb.add_standin("/sbin/modprobe");
    sb.nvram_set_all({{"openvpn_enable", "1"}, {"openvpn_onwan", c.onwan}});
    sb.rc({c.service, "start"});
    std::string what = std::string(c.service) + " onwan=" + c.onwan;
    EXPECT_EQ(sb.sh("pidof openvpnserver").status == 0, c.starts) << what;
    EXPECT_EQ(sb.file_exists("/tmp/openvpn/openvpn.conf"), c.starts) << what;
    if (!c.starts) continue;
    std::string stop = c.service;
    ASSERT_EQ(sb.rc({stop, "stop"}).status, 0) << what;
    EXPECT_TRUE(wait_until([&] { return sb.sh("pidof openvpnserver").status != 0; }, 10)) << what;
  }
}

}  // namespace

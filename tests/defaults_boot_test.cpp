// The settings part of a first boot, run by the real rc in the sandbox: the upgrade of the store,
// then the fill-in, with a user's ".pf" script in between.
#include <gtest/gtest.h>

#include "platform/build_settings.h"
#include "sandbox.h"

namespace {

TEST(DefaultsBoot, BlankStoreBootsIntoFactorySettings) {
  Sandbox sb;
  sb.set_env("RC_BOARD_RADIOS", "1");
  sb.nvram_set("et0macaddr", "00:11:22:33:44:55");
  // A ".pf" script runs after the reset cleared the store, so what it sets is kept.
  sb.write_file("/jffs/etc/config/mark.pf", "#!/bin/sh\nnvram set pf_ran=1\n", 0755);

  EXPECT_EQ(sb.rc({"nvram", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("nvram_ver"), "10");
  EXPECT_EQ(sb.rc({"restore_defaults", "start"}).status, 0);

  EXPECT_TRUE(sb.nvram_holds({{"lan_ipaddr", "192.168.1.1"}, {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
                              {"wan_ifname", "ixp1"}, {"router_name", "router"}, {"et0macaddr", "00:11:22:33:44:55"},
                              {"http_username", RC_FACTORY_USER_HASH}, {"http_passwd", RC_FACTORY_PASS_HASH},
                              {"pf_ran", "1"}}));
  EXPECT_TRUE(sb.nvram_exists("wlan0_ssid"));
  // A one-radio board: the older naming's second-radio keys are left out; the wlan1 ones stay for a
  // radio added later.
  EXPECT_FALSE(sb.nvram_exists("wl1_br1_enable"));
  EXPECT_TRUE(sb.nvram_exists("wlan1_ssid"));
  EXPECT_TRUE(sb.nvram_exists("wlan3_ssid"));

  // The next boot keeps what the user changed.
  sb.nvram_set_all({{"lan_ipaddr", "10.0.0.1"}, {"dhcp_start", "100"}});
  EXPECT_EQ(sb.rc({"nvram", "start"}).status, 0);
  EXPECT_EQ(sb.rc({"restore_defaults", "start"}).status, 0);
  EXPECT_EQ(sb.nvram_get("lan_ipaddr"), "10.0.0.1");
  EXPECT_EQ(sb.nvram_get("dhcp_start"), "10.0.0.100");

  // A manual reset brings everything back, MAC included.
  RunResult r = sb.rc({"defaults", "start"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("restore nvram to defaults\n"), std::string::npos);
  EXPECT_EQ(sb.nvram_get("lan_ipaddr"), "192.168.1.1");
  EXPECT_EQ(sb.nvram_get("et0macaddr"), "00:11:22:33:44:55");
  EXPECT_FALSE(sb.nvram_exists("pf_ran"));
}

}  // namespace

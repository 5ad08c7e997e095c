/*
 * Checks both wireless functions by their effect on nvram. Each test runs inside in_fresh_store,
 * so no key of one case reaches the next, and the environment is prepared before the call because
 * setWifiPass reads it on entry. The passphrase table covers both accepted forms and three
 * refusals: too short, 64 characters with one that is no hex digit, and a control character.
 */
#include "platform/wifi_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/nvram.h"
#include "store_child.h"

namespace {

TEST(WifiSettings, FactoryPassphraseForEveryRadio) {
  struct {
    const char *pass;
    bool used;
  } cases[] = {
      {"correct horse", true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {"short", false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeg", false},
      {"line\nbreak pass", false},
  };
  for (auto &c : cases) {
    in_fresh_store([&](const std::string &) {
      setenv("RC_BOARD_RADIOS", "2", 1);
      setenv("RC_BOARD_WIFI_PASS", c.pass, 1);
      // A value already there shows that a refused passphrase leaves the radio's own key alone.
      nvram_set("wlan0_wpa_psk", "before");
      setWifiPass();
      EXPECT_EQ(std::string(nvram_safe_get("wlan0_wpa_psk")), c.used ? c.pass : "before");
      EXPECT_EQ(nvram_exists("wlan1_wpa_psk") != 0, c.used);
      // Two radios are numbered 0 and 1, so index 2 must stay unwritten.
      EXPECT_FALSE(nvram_exists("wlan2_wpa_psk"));
    });
  }
}

TEST(WifiSettings, NoBoardPassphraseLeavesRadios) {
  in_fresh_store([](const std::string &) {
    unsetenv("RC_BOARD_WIFI_PASS");
    setenv("RC_BOARD_RADIOS", "2", 1);
    setWifiPass();
    EXPECT_FALSE(nvram_exists("wlan0_wpa_psk"));
  });
}

TEST(WifiSettings, WdsSecurityForgottenPerLink) {
  in_fresh_store([](const std::string &) {
    nvram_set("wlan1_wds3_wsec", "psk2 aes secret");
    nvram_set("wl1_wds3", "psk2 aes secret");
    nvram_set("wlan1_wds4_wsec", "keep");
    nvram_set("wlan1_wds3_hwaddr", "00:11:22:33:44:55");
    del_wds_wsec(1, 3);
    EXPECT_FALSE(nvram_exists("wlan1_wds3_wsec"));
    EXPECT_FALSE(nvram_exists("wl1_wds3"));
    EXPECT_TRUE(nvram_exists("wlan1_wds4_wsec"));
    EXPECT_TRUE(nvram_exists("wlan1_wds3_hwaddr"));
    del_wds_wsec(0, 200);  // nothing there: no harm
  });
}

}  // namespace

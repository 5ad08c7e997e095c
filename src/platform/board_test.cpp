// Board answers and their overrides; LEDs in a temporary LED folder; the time zone from NVRAM.
#include "platform/board.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/nvram.h"

namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts back what was there.
struct EnvGuard {
  // One entry for each set call, in call order; nullopt records that the variable was unset.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  void set(const char *k, const char *v) {
    const char *old = getenv(k);
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer getenv returned.
    saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
    if (v)
      setenv(k, v, 1);
    else
      unsetenv(k);
  }
  // Each in order; a null value unsets its variable.
  void set_all(std::initializer_list<std::pair<const char *, const char *>> vars) {
    for (auto &[k, v] : vars) set(k, v);
  }
  ~EnvGuard() {
    // Going backwards matters when a test sets a variable twice: the first entry saved holds the
    // value from before the test, so it has to be restored last.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }
};

TEST(Board, EnvironmentOverridesTheSystem) {
  EnvGuard env;
  env.set_all({{"RC_BOARD_BRAND", "10511"}, {"RC_BOARD_RADIOS", "3"}, {"RC_BOARD_CPUS", "2"},
               {"RC_BOARD_NAME", "Test Board"}});
  EXPECT_EQ(getRouterBrand(), 10511);
  EXPECT_EQ(getdevicecount(), 3);
  EXPECT_EQ(getcpucount(), 2);
  EXPECT_STREQ(getRouterName(), "Test Board");
  // not a number: the override does not count
  env.set_all({{"RC_BOARD_BRAND", "12x"}, {"RC_BOARD_CPUS", "0"}, {"RC_BOARD_RADIOS", "-2"}});
  // The three overrides fail in different ways. "12x" is not a whole number, so the brand falls
  // back to 0. "0" is a number, but getcpucount wants more than zero and asks the system. "-2" is
  // accepted and raised to 0.
  EXPECT_EQ(getRouterBrand(), 0);
  EXPECT_GE(getcpucount(), 1);
  EXPECT_EQ(getdevicecount(), 0);
  env.set_all({{"RC_BOARD_BRAND", nullptr}, {"RC_BOARD_CPUS", nullptr}});
  EXPECT_EQ(getRouterBrand(), 0);  // a generic board
  EXPECT_EQ(getcpucount(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// Each capability holds on its boards and on no other.
TEST(Board, CapabilitiesFollowTheIdentifier) {
  EnvGuard env;
  // One reported radio makes the exceptions visible: a count of 2 can then come only from
  // board_radio_count's own answer for two identifiers.
  env.set("RC_BOARD_RADIOS", "1");
  struct Case {
    const char *brand;
    bool ixp1, spi, bare_mac, vlan2, sysmac;
    int radios;
  } cases[] = {
      {"0", true, false, false, false, false, 1},     {"10511", false, false, false, false, false, 1},
      {"11023", true, true, false, false, false, 1},  {"15895", true, false, true, false, false, 1},
      {"18199", true, false, false, true, false, 1},  {"23318", true, false, false, true, false, 1},
      {"43797", true, false, false, false, false, 2}, {"46106", true, false, false, false, false, 2},
      {"48409", true, false, false, false, true, 1},
  };
  // The brand is printed with each failure, since all rows go through the same expectations.
  for (const Case &c : cases) {
    env.set("RC_BOARD_BRAND", c.brand);
    EXPECT_EQ(board_has_ixp1(), c.ixp1) << c.brand;
    EXPECT_EQ(board_has_spi_switch(), c.spi) << c.brand;
    EXPECT_EQ(board_may_store_bare_mac(), c.bare_mac) << c.brand;
    EXPECT_EQ(board_has_vlan2_on_et0(), c.vlan2) << c.brand;
    EXPECT_EQ(board_wan_keeps_system_mac(), c.sysmac) << c.brand;
    EXPECT_EQ(board_radio_count(), c.radios) << c.brand;
  }
}

TEST(Board, Mac80211ByNameUnlessTheBoardSaysOtherwise) {
  EnvGuard env;
  // Listing wlan1 also rules out wlan1.2, whose part before the dot is compared too. wlan12 stays
  // a radio because words are compared whole.
  env.set("RC_BOARD_NOMAC80211", "wlan1 ath0");
  struct {
    const char *ifname;
    int want;
  } cases[] = {
      {"wlan0", 1},   {"wlan0.1", 1}, {"wlan12", 1}, {"wlan1", 0}, {"wlan1.2", 0},
      {"wlan", 0},    {"wlanx", 0},   {"eth0", 0},   {"ath0", 0},  {"", 0},
      {nullptr, 0},   {"../wlan0", 0}, {"wlan0/x", 0},
  };
  for (auto &c : cases) EXPECT_EQ(is_mac80211(c.ifname), c.want) << (c.ifname ? c.ifname : "(null)");
}

TEST(Board, LedsAreDirectWritesToTheLedClass) {
  TempDir t("rc-board");
  EnvGuard env;
  env.set_all({{"RC_BOARD_LEDDIR", t.path.c_str()}, {"RC_LOG_SOCKET", (t.path / "no-log").c_str()}});
  fs::create_directories(t.path / "led4");
  fs::create_directories(t.path / "led6");
  std::string b4 = (t.path / "led4/brightness").string(), b6 = (t.path / "led6/brightness").string();
  // led4 has no max_brightness, so switching it on writes "1". led6 gets one ending in a line
  // break, which must be trimmed to "255" before it is written.
  ASSERT_EQ(write_file(b4.c_str(), "0"), 0);
  ASSERT_EQ(write_file(b6.c_str(), "0"), 0);
  ASSERT_EQ(write_file((t.path / "led6/max_brightness").c_str(), "255\n"), 0);
  // What the LED's brightness file holds once it is switched.
  auto switched = [](int led, int on, const std::string &brightness) {
    led_control(led, on);
    std::string s;
    read_file(brightness.c_str(), s);
    return s;
  };
  EXPECT_EQ(switched(4, 1, b4), "1");
  EXPECT_EQ(switched(6, 1, b6), "255");
  EXPECT_EQ(switched(6, 0, b6), "0");
  led_control(9, 1);  // the board has no LED 9: nothing happens, nothing is created
  EXPECT_FALSE(f_exists((t.path / "led9").c_str()));
  // A negative number returns before any path is built; the test only needs the call to come back.
  led_control(-1, 1);
}

TEST(Board, TimeZoneAndNameFromNvram) {
  TempDir t("rc-board");
  EnvGuard env;
  // TZ is cleared so that the checks below cannot pass on a value inherited from the caller.
  env.set_all({{"NVRAM_DIR", t.path.c_str()}, {"RC_LOG_SOCKET", (t.path / "no-log").c_str()}, {"TZ", nullptr}});
  // Closes whatever store an earlier test left open, so that the calls below use the one in the
  // temporary folder.
  nvram_close();
  ASSERT_EQ(nvram_set("time_zone", "XST-3"), 0);
  update_timezone();
  ASSERT_NE(getenv("TZ"), nullptr);
  EXPECT_STREQ(getenv("TZ"), "XST-3");
  time_t when = 0;
  struct tm tm;
  localtime_r(&when, &tm);
  // POSIX zone texts count west as positive, so XST-3 is three hours ahead of UTC and time 0 falls
  // at 03:00.
  EXPECT_EQ(tm.tm_hour, 3);
  // The part before the break is a valid zone by itself, so this shows that the whole value is
  // dropped, not cut.
  ASSERT_EQ(nvram_set("time_zone", "UTC0\nevil"), 0);
  update_timezone();
  EXPECT_STREQ(getenv("TZ"), "XST-3");  // a line break is refused, the zone stays
  ASSERT_EQ(nvram_set("time_zone", ""), 0);
  update_timezone();
  EXPECT_EQ(getenv("TZ"), nullptr);
  // Without the override getRouterName turns to ZO_BOARD, which comes before the device tree's
  // model.
  env.set("RC_BOARD_NAME", nullptr);
  ASSERT_EQ(nvram_set("ZO_BOARD", "Board X"), 0);
  EXPECT_STREQ(getRouterName(), "Board X");
  // The store is closed while its folder still exists; the locals are destroyed in reverse order,
  // env before t.
  nvram_close();
  // TZ is unset here, so the C library drops the test's zone before env puts the old variable
  // back.
  tzset();
}

}  // namespace

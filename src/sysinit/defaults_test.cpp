#include <gtest/gtest.h>

#include "temp_dir.h"
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "platform/build_settings.h"
#include "platform/nvram.h"
#include "store_child.h"
#include "store_settings.h"
#include "sysinit/defaults.h"
#include "sysinit/defaults_fixture.h"

namespace {

// Returning std::string makes EXPECT_EQ compare text; with two plain char pointers it would
// compare addresses.
std::string get(const char *k) { return nvram_safe_get(k); }

// Interface names expected in place of the table's own values when the store starts blank. A store
// that already has one of these keys keeps its value, as ExistingStoreOnlyGainsMissingKeys shows
// with br9.
const std::map<std::string, std::string> overrides = {
    {"lan_ifname", "br0"},   {"lan_ifnames", "ixp0 wlan0 wlan1 wlan2 wlan3"},
    {"wan_ifname2", "ixp1"}, {"wan_ifname", "ixp1"},
    {"wan_default", "ixp1"}, {"wan_ifnames", "ixp1"},
};

// Keys the fill-in itself sets after the defaults: they are checked on their own.
const std::set<std::string> written_after = {
    "http_username", "http_passwd", "lan_ipaddr", "os_version", "os_date", "dhcp_start",
    "service_running", "ntp_success", "wanup", "sysup", "ddns_once", "router_style",
};

// Radio of a key in either naming, -1 for other keys.
int radio_of(const std::string &k) {
  // "wlan" has to be tried before "wl", which it also starts with: "wlan0_x" would otherwise be
  // examined at its 'a' and count as no radio key.
  size_t p = k.rfind("wlan", 0) == 0 ? 4 : k.rfind("wl", 0) == 0 ? 2 : std::string::npos;
  if (p == std::string::npos || p + 1 >= k.size()) return -1;
  // One digit and then a separator: "wlan1_x" and "wl1_x" give 1, "wlan0.1_x" gives 0, while
  // "wl_x" and "wlan10_x" give -1. The length check above keeps k[p + 1] inside the name.
  if (k[p] < '0' || k[p] > '9' || (k[p + 1] != '_' && k[p + 1] != '.')) return -1;
  return k[p] - '0';
}

// Only the older naming's keys of a second and third radio are left out where the board lacks them.
bool pruned(const std::string &k, int radios) {
  // The underscore belongs to the prefix, so "wl10_x" does not match, and neither does "wlan1_x".
  bool wl1 = k.rfind("wl1_", 0) == 0, wl2 = k.rfind("wl2_", 0) == 0;
  // With 0 or 1 radios both prefixes are left out, with 2 just wl2_, with 3 or more neither.
  return radios <= 1 ? wl1 || wl2 : radios == 2 ? wl2 : false;
}

void expect_every_default(int radios) {
  for (auto &[k, v] : loaded_defaults()) {
    if (written_after.count(k)) continue;
    auto o = overrides.find(k);
    if (pruned(k, radios))
      EXPECT_FALSE(nvram_exists(k.c_str())) << k << " of a radio the board lacks";
    else
      EXPECT_EQ(get(k.c_str()), o != overrides.end() ? o->second : v) << k;
  }
}

// The day is padded with a blank to two columns, as in the compiler's __DATE__, so "2025-01-03"
// has two blanks after Jan. Text that is no valid date, such as month 13, comes back unchanged.
TEST(RestoreDefaults, BuildDateText) {
  struct {
    const char *in, *out;
  } cases[] = {{"2025-01-03", "Jan  3 2025"}, {"2024-12-25", "Dec 25 2024"},
               {"1999-07-10", "Jul 10 1999"}, {"2025-13-01", "2025-13-01"},
               {"soon", "soon"},              {"", ""}};
  for (auto &c : cases) EXPECT_EQ(build_date_text(c.in), c.out) << c.in;
}

TEST(RestoreDefaults, DhcpStartFromLastOctet) {
  struct {
    const char *start, *lan, *out;
  } cases[] = {
      {"100", "10.0.0.1", "10.0.0.100"},
      {"5", "192.168.1.1", "192.168.1.5"},
      {"", "10.0.0.1", ""},  // no "10.0.0." with a trailing dot
      {"100", "", ""},
      {"100", "10.0.0", ""},  // a LAN address that does not parse leaves it alone
      {"100", "bogus", ""},
      {"10.0.0.100", "10.0.0.1", ""},
      {"1;x", "10.0.0.1", ""},
  };
  for (auto &c : cases) EXPECT_EQ(dhcp_start_from_octet(c.start, c.lan), c.out) << c.start << " " << c.lan;
}

TEST(RestoreDefaults, WebStyleFallbackIsSorted) {
  TempDir t("rc_styles");
  std::string dir = t.file("a");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  // Created out of alphabetical order, so that "blue" as the answer shows sorting and not the
  // order of creation.
  for (const char *s : {"zeta", "pwc", "elegant", "blue"})
    ASSERT_EQ(mkdir((dir + "/" + s).c_str(), 0755), 0);
  // An installed style needs no fallback, which the empty result says.
  EXPECT_EQ(web_style_fallback(dir.c_str(), "elegant"), "");
  EXPECT_EQ(web_style_fallback(dir.c_str(), "gone"), "blue");
  EXPECT_EQ(web_style_fallback(dir.c_str(), ""), "blue");
  // "." does exist as a directory entry but must not pass for an installed style.
  EXPECT_EQ(web_style_fallback(dir.c_str(), "."), "blue");
  EXPECT_EQ(web_style_fallback("/nonexistent/style", "gone"), "");
  std::string other = t.file("b");
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  // pwc is the one directory here and the result is still empty, so it is not offered as a
  // fallback.
  ASSERT_EQ(mkdir((other + "/pwc").c_str(), 0755), 0);
  EXPECT_EQ(web_style_fallback(other.c_str(), "gone"), "");  // nothing to fall back to
}

TEST(RestoreDefaults, BlankStoreGetsEverything) {
  in_fresh_store([](const std::string &) {
    setenv("RC_BOARD_RADIOS", "4", 1);
    setenv("RC_BOARD_BRAND", "0", 1);
    start_restore_defaults();
    EXPECT_TRUE(store_holds(setting_list(overrides.begin(), overrides.end())));
    expect_every_default(4);
    EXPECT_TRUE(store_holds({{"lan_ipaddr", "192.168.1.1"},
                             {"http_username", RC_FACTORY_USER_HASH},
                             {"http_passwd", RC_FACTORY_PASS_HASH},
                             {"os_version", RC_BUILD_REVISION},
                             {"os_date", build_date_text(RC_BUILD_DATE)},
                             {"nvram_ver", std::to_string(NVRAM_LAYOUT_VERSION)},
                             {"wanup", "0"},
                             // the request does not repeat at the next boot
                             {"sv_restore_defaults", "0"}}));
    EXPECT_TRUE(nvram_exists("router_name"));
  });
}

TEST(RestoreDefaults, ExistingStoreOnlyGainsMissingKeys) {
  in_fresh_store([](const std::string &) {
    setenv("RC_BOARD_RADIOS", "4", 1);
    auto defs = loaded_defaults();
    // a key of the defaults set with a value of the user's own, and one that is missing
    std::string mine, missing;
    for (auto &[k, v] : defs) {
      if (overrides.count(k) || written_after.count(k) || k == "router_name") continue;
      if (mine.empty())
        mine = k;
      else if (missing.empty())
        missing = k;
    }
    ASSERT_FALSE(missing.empty());
    const setting_list users = {{"router_name", "myrouter"},       {"lan_ipaddr", "10.0.0.1"},
                                {"lan_ifname", "br9"},              {"wan_ifname", ""},
                                {mine, "user value"},               {"http_username", "$1$own$hash"},
                                {"http_passwd", "$1$own$pass"},     {"my_key", "x"}};
    store_set_all(users);
    nvram_set("dhcp_start", "100");
    start_restore_defaults();
    EXPECT_TRUE(store_holds(users));
    EXPECT_TRUE(nvram_exists("wan_ifname"));  // existing, even empty: kept
    EXPECT_TRUE(store_holds({{"wan_default", "ixp1"}, {missing, defs[missing]}, {"dhcp_start", "10.0.0.100"}}));
  });
}

TEST(RestoreDefaults, FullResetOnRequestKeepsBoardMacs) {
  const char *requests[][2] = {{"sv_restore_defaults", "1"}, {"product_name", "INSPECTION"}};
  for (auto &rq : requests) {
    in_fresh_store([&](const std::string &) {
      setenv("RC_BOARD_RADIOS", "1", 1);
      const setting_list macs = {{"et0macaddr", "00:11:22:33:44:55"}, {"et1macaddr", "00:11:22:33:44:56"}};
      store_set_all({{"router_name", "myrouter"}, {"lan_ipaddr", "10.0.0.1"}, {"my_key", "x"},
                     {"ppp_username_1", "old"}});
      store_set_all(macs);
      nvram_set(rq[0], rq[1]);
      start_restore_defaults();
      EXPECT_TRUE(store_lacks({"my_key", "ppp_username_1", "product_name"})) << rq[0];
      EXPECT_TRUE(store_holds({{"router_name", loaded_defaults()["router_name"]},
                               {"lan_ipaddr", "192.168.1.1"},
                               {"sv_restore_defaults", "0"}}))
          << rq[0];
      EXPECT_TRUE(store_holds(macs)) << rq[0];
    });
  }
}

TEST(RestoreDefaults, FactoryCredentialsReplaceBlankOrPlainAdmin) {
  // The null entry stands for a user name key that is not set at all, as opposed to one set to an
  // empty value.
  const char *before[] = {"", "admin", nullptr};
  for (const char *b : before) {
    in_fresh_store([&](const std::string &) {
      nvram_set("router_name", "r");
      if (b) nvram_set("http_username", b);
      nvram_set("http_passwd", "admin");
      start_restore_defaults();
      EXPECT_EQ(get("http_username"), RC_FACTORY_USER_HASH);
      EXPECT_EQ(get("http_passwd"), RC_FACTORY_PASS_HASH);
    });
  }
}

TEST(RestoreDefaults, RadioKeysFollowTheBoard) {
  struct {
    const char *radios, *brand;
    int expect;
  } cases[] = {{"1", "0", 1}, {"0", "0", 0}, {"2", "0", 2}, {"3", "0", 3},
               {"4", "0", 4}, {"1", "43797", 2}, {"1", "46106", 2}};
  auto defs = loaded_defaults();
  int per_radio[4] = {};
  for (auto &[k, v] : defs)
    if (int r = radio_of(k); r >= 0 && r < 4) per_radio[r]++;
  ASSERT_GT(per_radio[1], 0);
  ASSERT_GT(per_radio[3], 0);
  for (auto &c : cases) {
    in_fresh_store([&](const std::string &) {
      setenv("RC_BOARD_RADIOS", c.radios, 1);
      setenv("RC_BOARD_BRAND", c.brand, 1);
      start_restore_defaults();
      SCOPED_TRACE(std::string("radios ") + c.radios + " brand " + c.brand);
      expect_every_default(c.expect);
    });
  }
}

TEST(RestoreDefaults, RuntimeKeysCleared) {
  in_fresh_store([](const std::string &) {
    nvram_set("router_name", "r");
    // Two kinds of run-time keys: these have to disappear, while the three in the next loop have
    // to exist with the value "0".
    for (const char *k : {"shutdown", "probe_working", "flash_active", "rc_opt_run", "ipv6_get_dns"})
      nvram_set(k, "1");
    for (const char *k : {"wanup", "sysup", "ntp_success"}) nvram_set(k, "1");
    nvram_set("clkfreq", "266,133");
    // An unset overclocking is filled from clkfreq, from the part before the comma: "266,133"
    // gives "266".
    nvram_unset("overclocking");
    start_restore_defaults();
    for (const char *k : {"shutdown", "probe_working", "flash_active", "rc_opt_run", "ipv6_get_dns"})
      EXPECT_FALSE(nvram_exists(k)) << k;
    for (const char *k : {"wanup", "sysup", "ntp_success"}) EXPECT_EQ(get(k), "0") << k;
    EXPECT_EQ(get("overclocking"), "266");
  });
}

TEST(RestoreDefaults, NowBootClearsPortPriorities) {
  in_fresh_store([](const std::string &) {
    setenv("RC_BOARD_NOWBOOT", "1", 1);
    nvram_set("router_name", "r");
    nvram_set("portprio_support", "1");
    start_restore_defaults();
    EXPECT_EQ(get("portprio_support"), "0");
  });
}

TEST(RestoreDefaults, ManualResetKeepsBoardMacs) {
  in_fresh_store([](const std::string &) {
    nvram_set("my_key", "x");
    nvram_set("et0macaddr", "00:11:22:33:44:55");
    start_defaults();
    EXPECT_FALSE(nvram_exists("my_key"));
    EXPECT_EQ(get("et0macaddr"), "00:11:22:33:44:55");
    EXPECT_FALSE(nvram_exists("et1macaddr"));
    for (auto &[k, v] : loaded_defaults()) EXPECT_EQ(get(k.c_str()), v) << k;
  });
}

}  // namespace

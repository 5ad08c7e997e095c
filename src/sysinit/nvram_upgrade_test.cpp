#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
#include <string>

#include "platform/nvram.h"
#include "platform/nvram_store.h"
#include "log_capture.h"
#include "store_child.h"
#include "store_settings.h"
#include "sysinit/defaults.h"

namespace {

// Returning a std::string makes EXPECT_EQ compare text instead of pointers, and keeps the value
// usable after later writes to the store. An empty result does not prove that a key is there, so
// tests that care about presence ask nvram_exists as well.
std::string get(const char *k) { return nvram_safe_get(k); }

// A word counts as an interface only when all of it fits: ath, digits, then optionally a dot and a
// suffix of letters or digits. So "ath0.sta" becomes "wlan0.sta", while "ath0." has an empty
// suffix, "ath0.x-y" has a dash in it, and "ath" has no number; those stay as they are.
TEST(NvramUpgrade, RenamesOnlyWholeOldInterfaceNames) {
  struct {
    const char *in, *out;
    bool changed;
  } cases[] = {
      {"ath0 ath1", "wlan0 wlan1", true},
      {"ath0.1 ath12.3 ath0.sta", "wlan0.1 wlan12.3 wlan0.sta", true},
      {"  ath0\tixp0  ath1 ", "  wlan0\tixp0  wlan1 ", true},  // blanks kept as they stood
      {"ath9k", "ath9k", false},                                // a driver name, not an interface
      {"ath1secret", "ath1secret", false},                      // a pass phrase
      {"athena ath xath0 ath0. ath0.x-y", "athena ath xath0 ath0. ath0.x-y", false},
      {"br1>ath0>63", "br1>ath0>63", false},  // list fields are the lists' own business
      {"", "", false},
  };
  for (auto &c : cases) {
    // Starts at false for each case because it is passed by reference; a true left from the case
    // before could hide a call that reports nothing.
    bool changed = false;
    EXPECT_EQ(rename_old_ifnames(c.in, changed), c.out) << c.in;
    EXPECT_EQ(changed, c.changed) << c.in;
  }
}

// An empty result means that the key keeps its name. The interface may open the key or follow
// "bat_", and must end at an underscore or at the end of the key: "ath0.2_mode" is renamed, but in
// "ath9k_debug" a letter follows the number, and "bat_athx" has no number.
TEST(NvramUpgrade, RenamesKeysOfOldInterfaces) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"ath1_ssid", "wlan1_ssid"}, {"ath0.2_mode", "wlan0.2_mode"}, {"bat_ath0_enable", "bat_wlan0_enable"},
      {"ath0", "wlan0"},           {"ath9k_debug", ""},             {"athena_x", ""},
      {"wan_proto", ""},           {"bat_athx", ""},                {"xath0_ssid", ""},
  };
  for (auto &c : cases) EXPECT_EQ(renamed_old_key(c.in), c.out) << c.in;
}

// Two things happen to an entry: its interface field is renamed, and missing trailing fields are
// filled in from the defaults. Fields beyond those the defaults describe must survive, and so must
// entries too short to be completed.
TEST(NvramUpgrade, InterfaceListsKeepEveryEntry) {
  // Indexed by field number, where nullptr means there is no default. "br1>ath0>63" ends at field
  // 2, so fields 3 to 5 add 0, 1 and 100. An entry whose first missing field has no default is not
  // filled: "br2" stays as it is.
  static const char *const bridgesif_defs[] = {nullptr, nullptr, "", "0", "1", "100"};
  static const char *const vlan_defs[] = {nullptr, nullptr, "0"};
  static const char *const route_defs[] = {nullptr, nullptr, nullptr, nullptr, nullptr, ""};
  static const char *const mdhcpd_defs[] = {nullptr, nullptr, nullptr, nullptr, "3660"};
  struct {
    std::string in;
    // ifield counts from zero. nfields is the length a short entry is completed to, not a limit:
    // the route with twelve fields keeps them all although nfields is 6.
    int ifield, nfields;
    char sep;
    const char *const *defs;
    // A null pointer marks the one case whose expected text has to be built at run time.
    const char *out;
  } cases[] = {
      {"br1>ath0>63", 1, 6, '>', bridgesif_defs, "br1>wlan0>63>0>1>100"},
      // a short entry first must not take the later ones with it
      {"br2 br1>ath1>10>1>0>50", 1, 6, '>', bridgesif_defs, "br2 br1>wlan1>10>1>0>50"},
      {"br1>ath1", 1, 6, '>', bridgesif_defs, "br1>wlan1>>0>1>100"},
      {"br1>ath9k>1", 1, 6, '>', bridgesif_defs, "br1>ath9k>1>0>1>100"},
      {"ath0>10>3", 0, 3, '>', vlan_defs, "wlan0>10>3"},
      {"ath0>10", 0, 3, '>', vlan_defs, "wlan0>10>0"},
      {"ath0", 0, 3, '>', vlan_defs, "wlan0"},
      {"ath0>On>100>50", 0, 5, '>', mdhcpd_defs, "wlan0>On>100>50>3660"},
      // routes of the current layout carry twelve fields: nothing past the interface is lost
      {"10.0.0.0:255.0.0.0:0.0.0.0:0:ath0:name:4:0:0:100:0:0", 4, 6, ':', route_defs,
       "10.0.0.0:255.0.0.0:0.0.0.0:0:wlan0:name:4:0:0:100:0:0"},
      {"10.0.0.0:255.0.0.0:0.0.0.0:0:ath1", 4, 6, ':', route_defs, "10.0.0.0:255.0.0.0:0.0.0.0:0:wlan1:"},
      // a long name is not cut, and nothing of it spills into the next field
      {"ath0>On>" + std::string(100, 'x'), 0, 5, '>', mdhcpd_defs, nullptr},
      {"", 1, 6, '>', bridgesif_defs, ""},
  };
  for (auto &c : cases) {
    std::string out = upgrade_iflist(c.in, c.ifield, c.nfields, c.sep, c.defs);
    if (c.out)
      EXPECT_EQ(out, c.out) << c.in;
    else
      EXPECT_EQ(out, "wlan0>On>" + std::string(100, 'x'));
  }
}

// Entries are words separated by blanks and closed by "|". A short one is padded with "0" up to
// nfields, so "aa:bb 10 |" gains four zeros at six fields, and a list that lacks its last "|" is
// given one.
TEST(NvramUpgrade, QosClientListsAreCompletedNotCut) {
  // Forty characters, to show that a long word comes through whole.
  std::string longname(40, 'n');
  struct {
    std::string in;
    int nfields;
    // When true, entries whose fourth word is hostapd or pppd are left out, and a list holding
    // nothing else becomes empty. When false such an entry stays, as the last case shows.
    bool drop;
    std::string out;
  } cases[] = {
      {"aa:bb 10 20 name 1 2 |", 6, true, "aa:bb 10 20 name 1 2 |"},
      {"aa:bb 10 20 name |", 6, true, "aa:bb 10 20 name 0 0 |"},
      {"aa:bb 10 20 name 5 |", 6, true, "aa:bb 10 20 name 5 0 |"},
      {"aa:bb 10 20 hostapd 1 2 | cc:dd 1 2 x 3 4 | ee:ff 1 2 pppd 0 0 |", 6, true,
       "cc:dd 1 2 x 3 4 |"},
      {"aa:bb 10 20 hostapd 1 2 |", 6, true, ""},
      // a short entry is kept and the ones after it too
      {"aa:bb 10 | cc:dd 1 2 x 3 4 |", 6, true, "aa:bb 10 0 0 0 0 | cc:dd 1 2 x 3 4 |"},
      {"aa:bb " + longname + " 20 name 1 2 |", 6, true, "aa:bb " + longname + " 20 name 1 2 |"},
      {"aa:bb 1 2 x 3 4", 6, true, "aa:bb 1 2 x 3 4 |"},
      {"10.0.0.1 1 2 3 4 |", 5, false, "10.0.0.1 1 2 3 4 |"},
      {"10.0.0.1 1 2 | 10.0.0.0/24 1 2 3 |", 5, false, "10.0.0.1 1 2 0 0 | 10.0.0.0/24 1 2 3 0 |"},
      {"10.0.0.1 1 2 hostapd 4 |", 5, false, "10.0.0.1 1 2 hostapd 4 |"},
  };
  for (auto &c : cases) EXPECT_EQ(upgrade_qos_clients(c.in, c.nfields, c.drop), c.out) << c.in;
}

// Among the numbers tried, 16 and 31 just gain three zeros, 18, 19 and 20 move up by one first (18
// becomes 19000), and 21 takes the free place at 18000. 15 and 32 lie outside the renumbered range
// and stay.
TEST(NvramUpgrade, PortVlanRenumbering) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"1 2 16 18", "1 2 16000 19000"},
      {"19 20 21 31 32 15", "20000 21000 18000 31000 32 15"},
      {"tagged 17t 16", "tagged 17t 16000"},  // words that are not numbers stay as they were
      {"", ""},
  };
  for (auto &c : cases) EXPECT_EQ(upgrade_portvlans(c.in), c.out) << c.in;
}

TEST(NvramUpgrade, RuntimeKeysClearedAtEveryBoot) {
  in_fresh_store([](const std::string &) {
    store_set_all({{"nvram_ver", "10"},
                   {"wl0_hwaddr", "00:11:22:33:44:55"},
                   {"wan_get_dns", "1.1.1.1"},
                   {"forward_port0", "x"},
                   {"forward_port999", "y"},
                   {"forward_cur", "7"},
                   {"filter_services3", "z"},
                   {"tod20_enabled", "1"},
                   {"wan_3g_signal", "5"},
                   {"svqos_port2bw", "full"},
                   {"svqos_port3bw", "1000"},
                   {"openvpn_lzo", "0"},
                   {"openvpncl_lzo", "1"},
                   {"do_reboot", "1"},
                   {"svqos_aqd", "cake"},
                   {"ath0_ssid", "left alone at version 10"},
                   {"my_key", "mine"}});
    start_nvram();
    EXPECT_TRUE(store_lacks({"wl0_hwaddr", "forward_port0", "forward_port999", "filter_services3", "tod20_enabled",
                             "wan_3g_signal", "do_reboot", "opo"}));
    EXPECT_TRUE(nvram_exists("wan_get_dns"));
    EXPECT_TRUE(store_holds({{"wan_get_dns", ""},
                             {"forward_cur", "0"},
                             {"filter_id", "1"},
                             {"svqos_port2bw", "FULL"},
                             {"svqos_port3bw", "1000"},
                             {"openvpn_lzo", "no"},
                             {"openvpncl_lzo", "adaptive"},
                             {"auth_time", "0"},
                             {"dist_type", "std"},
                             {"svqos_aqd", "sfq"},
                             {"my_key", "mine"}}));
    // a store of the current layout is not migrated
    EXPECT_TRUE(store_holds({{"nvram_ver", "10"}, {"ath0_ssid", "left alone at version 10"}}));
    EXPECT_TRUE(store_lacks({"wlan0_ssid", "block_multicast", "vlans"}));
  });
}

// Names are compared whole: "fq_codel" is kept, but "fq_codel_fast", which merely begins with it,
// falls back to sfq. One store serves all the cases, since each pass sets the key anew and version
// 10 lets start_nvram run again without migrating.
TEST(NvramUpgrade, QueueDisciplineFallback) {
  struct {
    const char *in, *out;
  } cases[] = {{"codel", "codel"}, {"fq_codel", "fq_codel"}, {"pie", "pie"},
               {"cake", "sfq"},    {"fq_codel_fast", "sfq"}, {"htb", "sfq"}};
  in_fresh_store([&](const std::string &) {
    nvram_set("nvram_ver", "10");
    for (auto &c : cases) {
      nvram_set("svqos_aqd", c.in);
      start_nvram();
      EXPECT_EQ(get("svqos_aqd"), c.out) << c.in;
    }
  });
}

TEST(NvramUpgrade, HardwareTypeSixClearsItsSwitches) {
  in_fresh_store([](const std::string &) {
    setenv("RC_BOARD_HWTYPE", "6", 1);
    store_set_all({{"nvram_ver", "10"}, {"opo", "1"}, {"ag0", "1"}});
    start_nvram();
    EXPECT_TRUE(store_holds({{"opo", "0"}, {"ag0", "0"}}));
  });
}

TEST(NvramUpgrade, QosListsRewrittenInStore) {
  in_fresh_store([](const std::string &) {
    store_set_all({{"nvram_ver", "10"},
                   {"svqos_macs", "aa:bb 1 2 hostapd 0 0 | cc:dd 1 2 x |"},
                   {"svqos_ips", "10.0.0.1 1 2 |"}});
    start_nvram();
    EXPECT_TRUE(store_holds({{"svqos_macs", "cc:dd 1 2 x 0 0 |"}, {"svqos_ips", "10.0.0.1 1 2 0 0 |"}}));
    nvram_set("svqos_macs", "aa:bb 1 2 pppd 0 0 |");
    start_nvram();
    EXPECT_TRUE(nvram_exists("svqos_macs"));
    EXPECT_EQ(get("svqos_macs"), "");
  });
}

TEST(NvramUpgrade, FromVersionFourRenamesRadios) {
  in_fresh_store([](const std::string &) {
    store_set_all({{"nvram_ver", "4"},
                   {"ath1_ssid", "x"},
                   {"ath0_wpa_psk", "ath1secret ath9k"},
                   {"lan_ifnames", "ixp0  ath0 ath1"},
                   {"bat_ath0_enable", "1"},
                   {"bridgesif", "br1>ath0>63 br2"},
                   {"vlan_tags", "ath0>10>3"},
                   {"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:0:ath1"},
                   {"mdhcpd", "ath0>On>100>50>3600"},
                   {"olsrd_interfaces", "ath0>1>2>3>4>5>6>7>8>9"},
                   {"port3vlans", "1 2 16 18"}});
    start_nvram();
    EXPECT_TRUE(store_lacks({"ath1_ssid", "ath0_wpa_psk", "port3vlans"}));
    EXPECT_TRUE(store_holds({{"wlan1_ssid", "x"},
                             {"wlan0_wpa_psk", "ath1secret ath9k"},
                             {"lan_ifnames", "ixp0  wlan0 wlan1"},
                             {"bat_wlan0_enable", "1"},
                             {"bridgesif", "br1>wlan0>63>0>1>100 br2"},
                             {"vlan_tags", "wlan0>10>3"},
                             {"static_route", "10.0.0.0:255.0.0.0:0.0.0.0:0:wlan1:"},
                             {"mdhcpd", "wlan0>On>100>50>3600"},
                             {"olsrd_interfaces", "wlan0>1>2>3>4>5>6>7>8>9"},
                             {"block_multicast", "1"},
                             {"portvlan_count", "16"},
                             {"portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
                             {"wifi_display", "wlan0"},
                             {"vlans", "0"},
                             {"nvram_ver", "10"}}));
  });
}

// Renaming makes every ath key longer: on a store with less room than that, nothing is lost, nothing
// is committed, and the version stays so that a later boot tries again.
TEST(NvramUpgrade, NearlyFullStoreKeepsEveryKey) {
  LogCapture log;
  in_fresh_store([&](const std::string &dir) {
    nvram_set("nvram_ver", "4");
    // What the run-time reset sets, so that its room is taken already.
    for (const char *k : {"wan_get_dns", "openvpn_get_dns", "ddns_change", "wan_get_domain", "ping_ip",
                          "ping_times", "filter_port", "upnp_wan_proto"})
      nvram_set(k, "");
    store_set_all({{"filter_id", "1"}, {"forward_cur", "0"}, {"auth_time", "0"}, {"dist_type", "std"}});
    nvram_set("ath0_wpa_psk", "secret phrase");
    for (int i = 0; i < 200; i++) nvram_set(("ath0_k" + std::to_string(i)).c_str(), "v");
    // 100 bytes left; the renaming needs 201 more
    size_t filler = nvram_space - nvram_size() - 100 - strlen("filler=") - 1;
    ASSERT_EQ(nvram_set("filler", std::string(filler, 'x').c_str()), 0);
    ASSERT_EQ(nvram_space - nvram_size(), 100u);
    std::vector<char> before(nvram_size());
    nvram_getall(before.data(), before.size());

    start_nvram();
    std::vector<char> after(nvram_size());
    nvram_getall(after.data(), after.size());
    EXPECT_EQ(after, before);
    EXPECT_EQ(get("ath0_wpa_psk"), "secret phrase");
    EXPECT_EQ(get("nvram_ver"), "4");
    EXPECT_FALSE(std::filesystem::exists(nvram_image_path())) << "nothing committed in " << dir;

    // With the room there, the next boot does it.
    nvram_unset("filler");
    start_nvram();
    EXPECT_TRUE(store_holds({{"wlan0_wpa_psk", "secret phrase"}, {"wlan0_k199", "v"}, {"nvram_ver", "10"}}));
    EXPECT_FALSE(nvram_exists("ath0_k0"));
  });
  bool said = false;
  for (std::string l = log.next(); !l.empty(); l = log.next())
    said |= l.find("layout upgrade from version 4 does not fit in the store, left as it is") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST(NvramUpgrade, EachStepRunsOnceFromItsVersion) {
  struct {
    const char *ver;
    bool renamed, vlan_step, display_step;
  } cases[] = {
      {"3", true, true, true}, {"5", false, true, true}, {"6", false, false, true},
      {"7", false, false, false}, {"9", false, false, false},
  };
  for (auto &c : cases) {
    in_fresh_store([&](const std::string &) {
      store_set_all({{"nvram_ver", c.ver}, {"ath0_ssid", "s"}, {"wifi_display", "wlan1"}});
      start_nvram();
      EXPECT_EQ(nvram_exists("wlan0_ssid") != 0, c.renamed) << c.ver;
      EXPECT_EQ(nvram_exists("portvlan_count") != 0, c.vlan_step) << c.ver;
      EXPECT_TRUE(store_holds(
          {{"wifi_display", c.display_step ? "wlan0" : "wlan1"}, {"nvram_ver", "10"}, {"vlans", "0"}}))
          << c.ver;
      // a second boot leaves the migrated store as it is
      const setting_list again = {{"ath0_ssid", "again"}, {"wifi_display", "wlan1"}};
      store_set_all(again);
      start_nvram();
      EXPECT_TRUE(store_holds(again)) << c.ver;
    });
  }
}

}  // namespace

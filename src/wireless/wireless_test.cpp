// Channel arithmetic, the HT mode words and the checks of values that reach the authenticator files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "platform/nvram.h"
#include "temp_store.h"
#include "wireless/conf_lines.h"
#include "wireless/internal.h"

namespace {

// Checks the wireless helpers against fixed expected values: channel arithmetic, the HT mode word,
// network names and keys as text, and cipher lists. Most inputs are passed straight in as
// arguments. The mode and cipher tests instead write wlan0_ keys to nvram, with a TempStore opened
// first, and then call the function with the interface name. The string checks pin exact output,
// since a changed byte would change the name or key that the authenticator reads.
TEST(ChannelOffset, CentreSideAndDistanceByWidthAndPosition) {
  struct {
    int freq, width;
    // The word and the sign answer different questions. The word names the side of the 40 MHz
    // partner, the sign the direction of the block's centre: 5220 at 80 MHz is HT40+ (partner
    // 5240) but has sign -1, because 5210 lies below it. At 5 GHz the place in the block decides,
    // so 5200 is HT40- even with "upper"; at 2437 sb decides.
    const char *sb, *word;
    int sign, index, centre;
  } cases[] = {
      {5180, 80, "luu", "HT40+", 1, 6, 5210},   {5200, 80, "luu", "HT40-", 1, 2, 5210},
      {5220, 80, "luu", "HT40+", -1, 2, 5210},  {5240, 80, "luu", "HT40-", -1, 6, 5210},
      {5745, 80, "luu", "HT40+", 1, 6, 5775},   {5580, 8080, "luu", "HT40+", 1, 6, 5610},
      {5180, 160, "luu", "HT40+", 1, 14, 5250}, {5320, 160, "luu", "HT40-", -1, 14, 5250},
      {5260, 160, "luu", "HT40+", -1, 2, 5250}, {5180, 40, "luu", "HT40+", 1, 2, 5190},
      {5200, 40, "upper", "HT40-", -1, 2, 5190}, {2437, 40, "upper", "HT40+", 1, 2, 2447},
      {2437, 40, "ull", "HT40+", 1, 2, 2447},   {2437, 40, "luu", "HT40-", -1, 2, 2427},
      {2437, 20, "luu", "HT20", 0, 0, 2437},
  };
  for (const auto &c : cases) {
    // Starting at 9 shows up an output that was never written; the HT20 row needs both to become
    // 0.
    int s = 9, i = 9;
    EXPECT_EQ(channel_offset(c.freq, c.width, c.sb, &s, &i), c.word) << c.freq << "/" << c.width;
    EXPECT_EQ(s, c.sign) << c.freq << "/" << c.width;
    EXPECT_EQ(i, c.index) << c.freq << "/" << c.width;
    // The index counts steps of 5 MHz, so 5180 with index 6 and sign 1 gives 5180 + 30 = 5210.
    EXPECT_EQ(c.freq + 5 * i * s, c.centre) << c.freq << "/" << c.width;
  }
}

TEST(ChannelOffset, PositionsOnlyWhereTheWholeBlockIsUsable) {
  std::vector<int> all = {2412, 2437, 2457, 5180, 5200, 5220, 5240, 5260, 5280, 5300, 5320};
  EXPECT_EQ(channel_position_flags(5180, 80, all), 0x04u);
  EXPECT_EQ(channel_position_flags(5240, 80, all), 0x20u);
  EXPECT_EQ(channel_position_flags(5300, 160, all), 0x40u);
  EXPECT_EQ(channel_position_flags(5200, 40, all), 0x10u);
  // The partner at 2457 is in the list and 2417 is not, so only one side is offered.
  EXPECT_EQ(channel_position_flags(2437, 40, all), 0x08u);
  std::vector<int> gap = {5180, 5200, 5240};
  // The 80 MHz block of 5180 needs 5180, 5200, 5220 and 5240; without 5220 no position is left.
  EXPECT_EQ(channel_position_flags(5180, 80, gap), 0u);
  EXPECT_EQ(channel_position_flags(5745, 80, all), 0u);  // not usable at all
}

TEST(ChannelNumbers, FrequenciesAndRegulatoryNames) {
  EXPECT_EQ(ieee80211_mhz2ieee(2412), 1);
  // Channel 14 lies off the 5 MHz grid that gives 2412 the number 1, so it needs its own case.
  EXPECT_EQ(ieee80211_mhz2ieee(2484), 14);
  EXPECT_EQ(ieee80211_mhz2ieee(5180), 36);
  EXPECT_EQ(ieee80211_mhz2ieee(5825), 165);
  EXPECT_EQ(ieee80211_mhz2ieee(5955), 1);
  EXPECT_EQ(ieee80211_mhz2ieee(0), 0);
  EXPECT_STREQ(getIsoName("UNITED_STATES"), "US");
  EXPECT_STREQ(getIsoName("GERMANY"), "DE");
  EXPECT_STREQ(getIsoName("JAPAN"), "JP");
  // An unknown country gives an empty string, not a null pointer.
  EXPECT_STREQ(getIsoName("ATLANTIS"), "");
}

TEST(HtMode, ByWidthNetModeAndSecurity) {
  TempStore store;
  struct {
    const char *bw, *net, *akm, *sb, *want;
  } cases[] = {
      {"80", "mixed", "psk2", "", "80MHz"},      {"80", "mixed", "wep", "", "NOHT"},
      {"40", "mixed", "", "", "HT40-"},          {"40", "ng-only", "", "upper", "HT40+"},
      {"2040", "n2-only", "", "ull", "HT40+"},   {"160", "ac-only", "", "", "160MHz"},
      {"80+80", "ax-only", "", "", "80+80MHz"},  {"20", "mixed", "", "", "HT20"},
      {"10", "mixed", "", "", "HT20"},           {"80", "bg-mixed", "", "", "NOHT"},
      {"", "", "", "", "NOHT"},
  };
  for (const auto &c : cases) {
    // All four keys are written for each row, so nothing carries over from the row before.
    nvram_set("wlan0_channelbw", c.bw);
    nvram_set("wlan0_net_mode", c.net);
    nvram_set("wlan0_akm", c.akm);
    nvram_set("wlan0_nctrlsb", c.sb);
    EXPECT_EQ(gethtmode("wlan0"), c.want) << c.bw << " " << c.net << " " << c.akm;
  }
}

TEST(SecurityValues, NamesAndKeysAsTheFilesCarryThem) {
  struct {
    std::string (*value)(std::string_view);
    std::string in, want;
  } texts[] = {
      {hostapd_ssid_line, "home", "ssid=home"},
      {hostapd_ssid_line, "my net 5G", "ssid=my net 5G"},
      {hostapd_ssid_line, "x\nwpa=0", "ssid2=780a7770613d30"},
      {hostapd_ssid_line, " lead", "ssid2=206c656164"},
      {hostapd_ssid_line, "caf\xc3\xa9", "ssid2=636166c3a9"},
      {hostapd_ssid_line, std::string(32, 'a'), "ssid=" + std::string(32, 'a')},
      {hostapd_ssid_line, std::string(33, 'a'), ""},
      {hostapd_ssid_line, "", ""},
      {supplicant_ssid_value, "home", "\"home\""},
      {supplicant_ssid_value, "a\"b", "612262"},
      {supplicant_string, "x\r\ny", "780d0a79"},
      {wep_key_value, "0123456789", "0123456789"},
      {wep_key_value, "abcde", "6162636465"},
      {wep_key_value, "ab\"de", "6162226465"},
      {wep_key_value, "012345678", ""},
      {wep_key_value, "ab\nde", ""},
      {wep_key_value, "0123456789abcdef0123456789", "0123456789abcdef0123456789"},
  };
  for (auto &c : texts) EXPECT_EQ(c.value(c.in), c.want) << c.in;

  struct {
    bool (*check)(std::string_view);
    std::string in;
    bool want;
  } checks[] = {
      {valid_passphrase, "12345678", true},
      {valid_passphrase, std::string(63, 'p'), true},
      {valid_passphrase, std::string(64, 'a'), true},
      {valid_passphrase, std::string(64, 'p'), false},
      {valid_passphrase, "1234567", false},
      {valid_passphrase, "password\nwpa=0", false},
      {valid_passphrase, std::string(65, 'a'), false},
      {is_hex_key, std::string(64, 'F'), true},
      {line_safe, "secret\nauth_server_addr=6.6.6.6", false},
      {line_safe, "s3cr3t with blanks", true},
  };
  for (auto &c : checks) EXPECT_EQ(c.check(c.in), c.want) << c.in;
}

// The last guard of a radio file's shape: a value that would split its line leaves the line out.
TEST(ConfLines, AValueThatWouldSplitItsLineLeavesItOut) {
  LogCapture cap;
  std::string out;
  conf_lines::line(out, "ssid=%s", "home");
  conf_lines::line(out, "ssid=%s", "home\nwpa=0");
  conf_lines::line(out, "%s\n%s", "a", "b");  // the format's own line break
  EXPECT_EQ(out, "ssid=home\na\nb\n");
  // Refused in the one format of the generated files, under the option the line sets.
  std::string log = cap.next();
  EXPECT_NE(log.find("wireless: ssid: 'home wpa=0' is not one line of text, skipped"), std::string::npos) << log;
}

TEST(CipherSuites, PairwiseAndGroupWords) {
  TempStore store;
  nvram_set("wlan0_ccmp", "1");
  nvram_set("wlan0_tkip", "1");
  std::string group;
  EXPECT_EQ(getCipherSuites("wlan0", &group, false), "CCMP TKIP");
  EXPECT_EQ(group, "CCMP TKIP");
  nvram_unset("wlan0_tkip");
  nvram_set("wlan0_akm", "wpa3-192");
  // Cleared so that the second check does not depend on what the first call left in the string.
  group.clear();
  EXPECT_EQ(getCipherSuites("wlan0", &group, true), "CCMP GCMP-256");
  EXPECT_EQ(group, "CCMP GCMP-256 GCMP");
}

// The derived key as wpa_passphrase gives it.
TEST(WpaPsk, DerivedKeyOfPassphraseAndNetworkName) {
  EXPECT_EQ(wpa_psk_hex("password", "IEEE"), "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");
  EXPECT_EQ(wpa_psk_hex("ThisIsAPassword", "ThisIsASSID"),
            "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af");
  EXPECT_EQ(wpa_psk_hex(std::string(63, 'Z'), "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"),
            "1c44451357d4a314ede51f4b3b6ca79b25e18898748f0d1ee26a894a0131363b");
}

}  // namespace

// Survey replies as the channel choice reads them: a short or broken attribute is never read past
// its end.
#include <gtest/gtest.h>

#include <linux/nl80211.h>
#include <vector>

#include "platform/nl80211.h"
#include "platform/nlattr_test.h"

namespace {

using nlattr_test::bytes;
using nlattr_test::num;
using nlattr_test::put_attr;

// Each case builds one survey reply and varies the payload sizes. The value 1 << 40 fails if only
// the low four bytes of a time are read, and the short payloads must leave the defaults -95 and 0.
TEST(Nl80211Survey, AttributesAreReadAtTheirSize) {
  struct tcase {
    const char *what;
    bytes noise, active, busy;
    int want_noise;
    uint64_t want_active, want_busy;
  } cases[] = {
      {"all given", {uint8_t(-70)}, num<uint64_t>(1ull << 40), num<uint64_t>(7), -70, 1ull << 40, 7},
      {"a 4-byte time is absent", {uint8_t(-70)}, num<uint32_t>(1000), num<uint64_t>(9), -70, 0, 9},
      {"an empty noise is absent", {}, num<uint64_t>(5), num<uint32_t>(3), -95, 5, 0},
  };
  for (const tcase &c : cases) {
    SCOPED_TRACE(c.what);
    bytes info, msg;
    // The frequency is well formed in each case, so an entry must come out whatever the other
    // attributes hold.
    put_attr(info, 1, num<uint32_t>(5180));
    put_attr(info, 2, c.noise);
    put_attr(info, 4, c.active);
    put_attr(info, 5, c.busy);
    put_attr(msg, 84, info);
    std::vector<channel_survey> out;
    nl80211_survey_reply(msg.data(), msg.size(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].freq, 5180);
    EXPECT_EQ(out[0].noise, c.want_noise);
    EXPECT_EQ(out[0].active, c.want_active);
    EXPECT_EQ(out[0].busy, c.want_busy);
  }
}

TEST(Nl80211Survey, NoFrequencyOrABrokenNestGivesNothing) {
  std::vector<channel_survey> out;
  bytes short_freq, msg;
  // Two bytes are less than the four a frequency needs, so it counts as absent.
  put_attr(short_freq, 1, num<uint16_t>(2412));
  put_attr(msg, 84, short_freq);
  nl80211_survey_reply(msg.data(), msg.size(), out);

  bytes broken, msg2;
  put_attr(broken, 1, num<uint32_t>(2412));
  uint16_t claim = 200;  // a nested attribute longer than its nest
  bytes overlong = num<uint16_t>(claim);
  bytes type = num<uint16_t>(4);
  // The bad header claims 200 bytes where 4 are left, so the good frequency before it is dropped
  // as well.
  broken.insert(broken.end(), overlong.begin(), overlong.end());
  broken.insert(broken.end(), type.begin(), type.end());
  put_attr(msg2, 84, broken);
  nl80211_survey_reply(msg2.data(), msg2.size(), out);

  bytes truncated = msg;
  // The outer header claims 12 bytes and 6 remain.
  truncated.resize(6);  // the outer attribute cut short
  nl80211_survey_reply(truncated.data(), truncated.size(), out);
  // out is shared by the three calls, so an entry from any of them fails here.
  EXPECT_TRUE(out.empty());
}

// A wiphy dump message as the kernel sends one: the radio's antennas, features and bands, each band
// with its capabilities and channels (a disabled one left out); and every prefix of it read safely.
TEST(Nl80211Wiphy, CapabilitiesFromTheAttributes) {
  auto freq = [](uint32_t mhz, bool disabled) {
    bytes f;
    put_attr(f, NL80211_FREQUENCY_ATTR_FREQ, num(mhz));
    if (disabled) put_attr(f, NL80211_FREQUENCY_ATTR_DISABLED, {});
    return f;
  };
  bytes freqs, band2, band5, bands, ext(8, 0), msg;
  put_attr(freqs, 0, freq(2412, false));
  put_attr(freqs, 1, freq(2417, true));
  put_attr(freqs, 2, freq(2422, false));
  put_attr(band2, NL80211_BAND_ATTR_HT_CAPA, num(uint16_t(0x19ef)));
  put_attr(band2, NL80211_BAND_ATTR_FREQS, freqs);
  put_attr(band5, NL80211_BAND_ATTR_VHT_CAPA, num(uint32_t(0x339071b2)));
  put_attr(bands, NL80211_BAND_2GHZ, band2);
  put_attr(bands, NL80211_BAND_5GHZ, band5);
  ext[NL80211_EXT_FEATURE_AIRTIME_FAIRNESS / 8] |= uint8_t(1 << (NL80211_EXT_FEATURE_AIRTIME_FAIRNESS % 8));
  put_attr(msg, NL80211_ATTR_WIPHY_ANTENNA_AVAIL_TX, num(uint32_t(3)));
  put_attr(msg, NL80211_ATTR_WIPHY_ANTENNA_AVAIL_RX, num(uint16_t(1)));  // too short: not read
  put_attr(msg, NL80211_ATTR_FEATURE_FLAGS, num(uint32_t(NL80211_FEATURE_STATIC_SMPS)));
  put_attr(msg, NL80211_ATTR_EXT_FEATURES, ext);
  put_attr(msg, NL80211_ATTR_WIPHY_BANDS, bands);

  radio_caps caps;
  nl80211_wiphy_reply(msg.data(), msg.size(), caps);
  EXPECT_TRUE(caps.known);
  EXPECT_EQ(caps.avail_tx, 3u);
  EXPECT_EQ(caps.avail_rx, 0u);
  EXPECT_TRUE(caps.static_smps);
  EXPECT_FALSE(caps.dynamic_smps);
  EXPECT_TRUE(caps.airtime_fairness);
  EXPECT_FALSE(caps.uapsd);
  EXPECT_TRUE(caps.band_2ghz && caps.band_5ghz && caps.ht && caps.vht);
  EXPECT_FALSE(caps.qam256);
  EXPECT_EQ(caps.ht_capa, 0x19ef);
  EXPECT_EQ(caps.vht_capa, 0x339071b2u);
  EXPECT_EQ(caps.freqs, (std::vector<int>{2412, 2422}));

  for (size_t n = 0; n < msg.size(); n++) {
    bytes prefix(msg.begin(), msg.begin() + long(n));  // its own allocation: the sanitizer sees a read past it
    radio_caps part;
    nl80211_wiphy_reply(prefix.data(), prefix.size(), part);
  }
}

}  // namespace

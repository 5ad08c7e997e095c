// Survey replies as the channel choice reads them: a short or broken attribute is never read past
// its end.
#include <gtest/gtest.h>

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

}  // namespace

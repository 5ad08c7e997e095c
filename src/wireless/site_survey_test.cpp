// One survey run from a crafted nl80211 dump (the survey replies, then the scan replies) to the
// table's exact bytes. In-process, so the big-endian target runs it too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/nlattr_test.h"
#include "wireless/internal.h"

namespace {

using nlattr_test::bytes;

using nlattr_test::num;
using nlattr_test::put_attr;

// Drives the survey code with hand-built nl80211 messages and checks the records, the table and
// the text dump that come out. survey_reply and scan_reply build the two kinds of message, and the
// tests feed them in the order of a real run, channel surveys before networks. One test follows
// three networks down to single bytes of the table, the other checks where recording stops.
bytes survey_reply(uint32_t freq, int8_t noise, uint64_t active, uint64_t busy) {
  bytes info, msg;
  put_attr(info, 1, num(freq));
  put_attr(info, 2, {uint8_t(noise)});
  put_attr(info, 4, num(active));
  put_attr(info, 5, num(busy));
  put_attr(msg, 3, num<uint32_t>(4));
  put_attr(msg, 84 | 0x8000, info);
  return msg;
}

// The last byte of the address is the caller's, so networks in one run can be told apart by BSSID.
bytes scan_reply(uint8_t last, uint32_t freq, const std::string &ssid, const bytes &more_ies = {}) {
  // An SSID element is its id 0, a length byte and the name; an empty name gives length 0, which
  // the dump shows as hidden.
  bytes ies{0, uint8_t(ssid.size())};
  ies.insert(ies.end(), ssid.begin(), ssid.end());
  ies.insert(ies.end(), more_ies.begin(), more_ies.end());
  bytes bss, msg;
  put_attr(bss, 1, {0x02, 0x00, 0x00, 0x00, 0x00, last});
  put_attr(bss, 2, num(freq));
  put_attr(bss, 4, num<uint16_t>(100));
  put_attr(bss, 5, num<uint16_t>(0x0011));
  // The signal is in hundredths of a dBm: -4200 must come out as -42.
  put_attr(bss, 7, num<int32_t>(-4200));
  put_attr(bss, 6, ies);
  put_attr(msg, 3, num<uint32_t>(4));
  put_attr(msg, 47 | 0x8000, bss);
  return msg;
}

bytes cat_ok(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SiteSurveyRun, DumpToTable) {
  survey_scan st;
  // No network below is at 7200 MHz, so the numbers of that reply must not turn up in a record.
  for (const bytes &m : {survey_reply(2437, -91, 1000, 250), survey_reply(7115, -80, 9, 9),
                         survey_reply(7200, -70, 5, 5)})
    survey_scan_add_channel(st, m.data(), m.size());
  // HT operation present, DS element absent: the channel number comes from the frequency.
  bytes htop{61, 22, 6, 0};
  // Two header bytes and the announced 22 of content make 24.
  htop.resize(24, 0);
  // An RSN element with CCMP as group cipher and as the one pairwise cipher, and PSK as the one
  // key management: the source of "CCMP PSK2" below.
  bytes rsn{48, 20, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 2, 0, 0};
  std::vector<bytes> scans{scan_reply(1, 2437, "", cat_ok(htop, rsn)), scan_reply(2, 7115, "six"),
                           scan_reply(3, 5180, "no survey")};
  bytes nobss;
  // This message has an interface index but no BSS attribute.
  put_attr(nobss, 3, num<uint32_t>(4));
  EXPECT_EQ(survey_scan_add_bss(st, nobss.data(), nobss.size()), bss_missing);
  for (const bytes &m : scans) EXPECT_EQ(survey_scan_add_bss(st, m.data(), m.size()), bss_ok);
  std::vector<survey_record> recs = survey_scan_records(st);
  ASSERT_EQ(recs.size(), 3u);
  std::string table = survey_table(recs);
  // 256 records of 248 bytes: the table has its full size even with three networks in it.
  ASSERT_EQ(table.size(), 63488u);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(table.data());

  survey_record r = survey_decode_record(p);
  EXPECT_EQ(r.ssid, "");
  EXPECT_STREQ(reinterpret_cast<const char *>(p + 33), "02:00:00:00:00:01");
  EXPECT_EQ(r.channel, 0x1006);
  EXPECT_EQ(r.frequency, 2437);
  EXPECT_EQ(r.signal, -42);
  EXPECT_EQ(r.noise, -91);
  EXPECT_EQ(r.active, 1000u);
  EXPECT_EQ(r.busy, 250u);
  EXPECT_EQ(r.words, "CCMP PSK2");
  EXPECT_EQ(r.flags, 0x02);
  EXPECT_EQ(r.stations, -1);
  uint16_t word;
  memcpy(&word, p + 52, 2);
  EXPECT_EQ(word, 0x1006);  // host byte order

  r = survey_decode_record(p + 248);
  EXPECT_EQ(r.ssid, "six");
  // In the 6 GHz band the number is (7115 - 5950) / 5 = 233.
  EXPECT_EQ(r.channel, 233);
  EXPECT_EQ(r.noise, -80);
  EXPECT_EQ(r.active, 9u);

  r = survey_decode_record(p + 2 * 248);
  EXPECT_EQ(r.channel, 36);
  // No survey reply was given for 5180 MHz, so the noise is the -95 default and the load is zero.
  EXPECT_EQ(r.noise, -95);
  EXPECT_EQ(r.active, 0u);
  // Everything behind the third record must be zero bytes.
  EXPECT_EQ(table.find_first_not_of('\0', 3 * 248), std::string::npos);

  std::string dump = survey_dump_text(table);
  EXPECT_NE(dump.find("[ 0] SSID[              hidden] BSSID[02:00:00:00:00:01] channel[ 6/4102] frequency[2437] "
                      "numsta[-1] rssi[-42] noise[-91] active[1000] busy[250] quality[75] beacon[100] cap[11] "
                      "dtim[0] rate[0] enc[CCMP PSK2]\n"),
            std::string::npos)
      << dump;
}

TEST(SiteSurveyRun, The257thNetworkIsNotRecorded) {
  survey_scan st;
  for (int i = 0; i < 257; i++) {
    // The cast wraps at 256, so the last network repeats the first one's address; its name n256 is
    // what tells them apart.
    bytes m = scan_reply(uint8_t(i), 2412, "n" + std::to_string(i));
    survey_scan_add_bss(st, m.data(), m.size());
  }
  std::vector<survey_record> recs = survey_scan_records(st);
  ASSERT_EQ(recs.size(), 256u);
  // The earliest 256 stay, n0 to n255; a later network does not push one out.
  EXPECT_EQ(recs.back().ssid, "n255");
}

}  // namespace

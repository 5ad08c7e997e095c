// The element decoder and the survey table, on crafted and truncated buffers. Runs in-process (also
// under qemu for the big-endian target).
#include "wireless/survey_ie.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/nlattr_test.h"

namespace {

using nlattr_test::bytes;

// Builds one element as the decoder reads it: id, one length byte, then the data. The length comes
// from data.size() and is therefore truthful as long as data stays under 256 bytes; lists that
// claim too much are written out by hand, such as {3, 5, 6}, which announces five bytes and
// carries one.
bytes el(uint8_t id, bytes data) {
  bytes out{id, uint8_t(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }
// The RSN cipher and AKM lists share this four-byte form, so the meaning of type depends on the
// list it is put in: 2 gives TKIP among the ciphers and PSK2 among the AKMs.
bytes rsn_suite(uint8_t type) { return {0x00, 0x0f, 0xac, type}; }
// Also serves as the start of a vendor element, because OUI and type have the same four bytes
// there: wpa_suite(1) opens the WPA element, and wpa_suite(2) is what the legacy walk reports as
// WME.
bytes wpa_suite(uint8_t type) { return {0x00, 0x50, 0xf2, type}; }
bytes zeros(size_t n) { return bytes(n, 0); }

// RSN body: version, group, pairwise list, AKM list, then extra bytes as given.
bytes rsn(uint8_t group, std::vector<uint8_t> pairwise, std::vector<uint8_t> akms, bytes tail = {}) {
  // The version and both list counts are 16-bit little-endian on the air whatever the host is, so
  // they are spelled as bytes with the high one zero.
  bytes out{1, 0};
  out = cat({out, rsn_suite(group), {uint8_t(pairwise.size()), 0}});
  for (uint8_t p : pairwise) out = cat({out, rsn_suite(p)});
  out = cat({out, {uint8_t(akms.size()), 0}});
  for (uint8_t a : akms) out = cat({out, rsn_suite(a)});
  // In the cases below the tail is two capability bytes, a two-byte PMKID count, the PMKIDs of 16
  // bytes each and the management group cipher. A count of 9 needs 144 bytes; with only 20 present
  // the walk must stop there and add no cipher word.
  return cat({out, tail});
}

// The MCS set starts at offset 3, after two info bytes and one parameter byte. Padding to 26 gives
// the exact length the decoder asks of this element; the case with 25 bytes expects nothing from
// it.
bytes ht_caps(uint8_t info, bytes mcs16) {
  bytes d = cat({{info, 0, 0}, mcs16});
  d.resize(26, 0);
  return d;
}

// Each call starts from a fresh record, so whatever the list does not set keeps its default and
// nothing carries over between cases.
survey_record decode(const bytes &ies) {
  survey_record r;
  survey_decode_ies(ies.data(), ies.size(), r);
  return r;
}

// Expected results default to those of an untouched record, and the test compares all of them. A
// row that names only words therefore also proves that channel, flags, rate, stations, name and
// dtim were left alone.
struct ie_case {
  const char *what;
  bytes ies;
  std::string ssid, words;
  uint16_t channel = 0, flags = 0;
  uint32_t rate = 0;
  int stations = -1;
  std::string name;
  uint8_t dtim = 0;
};

TEST(SurveyElements, DecodesCraftedAndTruncatedLists) {
  // The station count 7 sits at index 6. The cut-short case keeps only indexes 0 to 5, so neither
  // the count nor the vendor flag may be reported.
  bytes mtik = {0x00, 0x0c, 0x42, 2, 0, 0, 7, 0, 0x80};
  // The name length is at index 19 and the name follows from 20. Dropping the last byte leaves
  // length 4 with three bytes behind it; writing 16 at index 19 exceeds the 15-byte limit. Both
  // must keep flag 32 and leave the name empty.
  bytes aironet = cat({{0x00, 0x10, 0x18, 0, 0, 0, 0, 0, 0, 0, 0x04}, zeros(8), {4}, text("apnm")});
  // The 15-byte name fills indexes 12 to 26 and the station count is at 28 and 29, high byte
  // first: 0x01, 0x02 gives 258 on either kind of host. Without the last two bytes the name
  // survives and stations stays -1.
  bytes e133 = cat({zeros(12), text("ceiling-ap-0001"), {0, 0x01, 0x02}});
  // Rows pair a well-formed element with its shortened or lying variants. For HT, info 0x42 sets
  // the 40 MHz and 40 MHz short-guard bits, and MCS bytes ff ff mean two streams, giving HT40SGI
  // and 300. The set ff 00 ff has a gap, so it rates 0 and the 8 counted from the rates element
  // stays.
  const ie_case cases[] = {
      {"ssid", el(0, text("home")), "home", ""},
      {"ssid longer than 32 is passed over", cat({el(0, text(std::string(33, 'x'))), el(3, {6})}), "", "", 6},
      {"an element claiming more than remains ends the walk",
       cat({el(0, text("a")), {3, 5, 6}}), "a", ""},
      {"a lone id byte ends the walk", cat({el(3, {11}), {48}}), "", "", 11},
      {"mesh id wins over a later ssid", cat({el(114, text("mesh")), el(0, text("plain"))}), "mesh", "", 0, 0x01},
      {"ds and tim", cat({el(3, {36}), el(5, {0, 3, 0, 0})}), "", "", 36, 0, 0, -1, "", 3},
      {"tim shorter than 4 is passed over", el(5, {0, 3, 0}), "", ""},
      {"rates add their counts", cat({el(1, zeros(8)), el(50, zeros(4))}), "", "", 0, 0, 12},
      {"rsn psk2 and sae", el(48, rsn(4, {4}, {2, 8})), "", "CCMP PSK2 SAE/PSK3"},
      {"rsn shorter than 6 gives the default", el(48, {1, 0, 0, 0x0f}), "", "CCMP"},
      {"rsn group then one stray byte", el(48, cat({{1, 0}, rsn_suite(2), {0}})), "", "TKIP"},
      {"rsn without akm list is 802.1X", el(48, cat({{1, 0}, rsn_suite(4), {1, 0}, rsn_suite(4)})), "",
       "CCMP IEEE 802.1X"},
      {"rsn pairwise count beyond the element", el(48, cat({{1, 0}, rsn_suite(4), {50, 0}, rsn_suite(2)})), "",
       "CCMP TKIP"},
      {"rsn akm count beyond the element",
       el(48, cat({{1, 0}, rsn_suite(4), {1, 0}, rsn_suite(4), {9, 0}, rsn_suite(2)})), "", "CCMP PSK2"},
      {"rsn with an empty akm list", el(48, rsn(4, {4}, {})), "", "CCMP"},
      {"rsn pmkid count beyond the element", el(48, rsn(4, {4}, {2}, cat({{0, 0, 9, 0}, zeros(16), rsn_suite(6)}))),
       "", "CCMP PSK2"},
      {"rsn management group cipher", el(48, rsn(4, {4}, {8}, cat({{0, 0, 0, 0}, rsn_suite(6)}))), "",
       "CCMP SAE/PSK3 AES-128-CMAC"},
      {"ccmp-256 is not ccmp", el(48, rsn(10, {10, 4}, {2})), "", "CCMP-256 CCMP PSK2"},
      {"unknown oui and type 3 add nothing", el(48, cat({{1, 0}, {1, 2, 3, 4}, {1, 0}, rsn_suite(3), {1, 0},
                                                         rsn_suite(2)})),
       "", "PSK2"},
      {"wpa vendor element", el(221, cat({wpa_suite(1), {1, 0}, wpa_suite(2), {1, 0}, wpa_suite(2), {1, 0},
                                          wpa_suite(2)})),
       "", "TKIP PSK"},
      {"wpa vendor element too short for suites", el(221, cat({wpa_suite(1), {1, 0}})), "", "TKIP"},
      {"owe", el(221, {0x50, 0x6f, 0x9a, 28, 0}), "", "OWE"},
      {"ht40 sgi with mcs 0-15", el(45, ht_caps(0x42, {0xff, 0xff})), "", "HT40SGI", 0x2000, 0x02, 300},
      {"ht20 mcs 0-7 and 32 apart", el(45, ht_caps(0x20, {0xff, 0, 0, 0, 0x01})), "", "HT20SGI", 0, 0x02, 150},
      {"ht mcs with a gap keeps the rates' count", cat({el(1, zeros(8)), el(45, ht_caps(0, {0xff, 0, 0xff}))}), "",
       "HT20", 0, 0x02, 8},
      {"ht caps of the wrong length", el(45, zeros(25)), "", ""},
      {"ht operation with secondary channel", el(61, cat({{6, 1}, zeros(20)})), "", "", 0x1000, 0x0a},
      {"vht caps 160 sgi", el(191, cat({{0x44}, zeros(11)})), "", "VHT160SGI", 0x1100, 0x04},
      {"vht caps 80+80", el(191, cat({{0x08}, zeros(11)})), "", "VHT160 VHT80+80", 0x1200, 0x04},
      {"vht caps 80", el(191, cat({{0x00}, zeros(11)})), "", "VHT80", 0, 0x04},
      {"vht caps shorter than 12", el(191, zeros(11)), "", ""},
      {"vht operation 80 MHz has no 160 flag", el(192, {1, 42, 0, 0, 0}), "", "", 0x1000, 0x04},
      {"vht operation 160 MHz", el(192, {2, 50, 0, 0, 0}), "", "", 0x1100, 0x04},
      {"vht operation 80+80 MHz", el(192, {3, 42, 106, 0, 0}), "", "", 0x1200, 0x04},
      {"he capabilities", el(255, cat({{35}, zeros(20)})), "", "", 0, 0x40},
      {"he capabilities too short", el(255, cat({{35}, zeros(19)})), "", ""},
      {"mikrotik stations and flag", el(221, mtik), "", "", 0, 16, 0, 7},
      {"mikrotik element cut short", el(221, bytes(mtik.begin(), mtik.begin() + 6)), "", ""},
      {"ap name element", el(221, aironet), "", "", 0, 32, 0, -1, "apnm"},
      {"ap name length beyond the element",
       el(221, bytes(aironet.begin(), aironet.end() - 1)), "", "", 0, 32},
      {"ap name longer than 15", [&] { bytes a = aironet; a[19] = 16; return el(221, a); }(), "", "", 0, 32},
      {"element 133", el(133, e133), "", "", 0, 0, 0, 0x0102, "ceiling-ap-0001"},
      {"element 133 cut before the count", el(133, bytes(e133.begin(), e133.end() - 2)), "", "", 0, 0, 0, -1,
       "ceiling-ap-0001"},
      {"element 133 cut before the name", el(133, zeros(20)), "", ""},
      {"vendor element shorter than its oui", el(221, {0x00, 0x50, 0xf2}), "", ""},
  };
  for (const ie_case &c : cases) {
    // The expectations below are shared by all rows, so a failure can only be told apart by this
    // label.
    SCOPED_TRACE(c.what);
    survey_record r = decode(c.ies);
    EXPECT_EQ(r.ssid, c.ssid);
    EXPECT_EQ(r.words, c.words);
    EXPECT_EQ(r.channel, c.channel);
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.rate, c.rate);
    EXPECT_EQ(r.stations, c.stations);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.dtim, c.dtim);
  }
}

TEST(SurveyElements, WordsStayWholeWithinTheField) {
  std::vector<uint8_t> akms;
  // AKM types 1 to 18 together with the ciphers name far more than fits: the words listed in full,
  // joined by single blanks, take 206 bytes against a limit of 127. Cipher 9 is given both as
  // group and pairwise, so it also offers a duplicate.
  for (uint8_t a = 1; a <= 18; a++) akms.push_back(a);
  survey_record r = decode(el(48, rsn(9, {8, 9, 10, 4, 2, 1}, akms)));
  EXPECT_LE(r.words.size(), survey_words_max);
  // Every word that made it in is whole.
  std::string full = " GCMP-256 GCMP-128 CCMP-256 CCMP TKIP WEP-40 EAP/WPA2 PSK2 FT/EAP FT/PSK EAP/SHA-256 "
                     "PSK/SHA-256 TDLS/TPK SAE/PSK3 FT/SAE EAP/SUITE-B EAP/SUITE-B-192 FILS/SHA256 FILS/SHA384 "
                     "FT-FILS/SHA256 FT-FILS/SHA384 OWE ";
  // Without a lower bound, an empty or nearly empty text would pass the whole-word loop below
  // without testing anything.
  ASSERT_GT(r.words.size(), 100u);
  size_t words = 0;
  for (size_t at = 0; at < r.words.size();) {
    size_t end = r.words.find(' ', at);
    if (end == std::string::npos) end = r.words.size();
    // The blanks on both sides make this a whole-word match. A text cut to "GCMP-1" would be found
    // inside "GCMP-128" without them, and the truncation would go unnoticed.
    EXPECT_NE(full.find(" " + r.words.substr(at, end - at) + " "), std::string::npos) << r.words;
    words++;
    // After the last word end equals the size, so this steps one past it and the loop ends.
    at = end + 1;
  }
  EXPECT_GT(words, 10u);
  // A short word still fits after a long one was refused.
  survey_record s;
  // 120 bytes plus a blank and the 13-byte word make 134, over the limit of 127; with OWE the text
  // is 124 and fits. A refusal must not close the field to later words.
  s.words = std::string(120, 'x');
  survey_add_word(s, "TOO-LONG-WORD");
  survey_add_word(s, "OWE");
  EXPECT_EQ(s.words, std::string(120, 'x') + " OWE");
}

// Numbers in the record are in the host's byte order.
void expect_u16(const uint8_t *rec, size_t off, uint16_t v) {
  uint8_t want[2];
  memcpy(want, &v, 2);
  // Ties the expected bytes to an explicit order on a big-endian host, high byte first, instead of
  // relying on memcpy alone.
  if constexpr (std::endian::native == std::endian::big) EXPECT_EQ(want[0], uint8_t(v >> 8));
  EXPECT_EQ(rec[off], want[0]) << "offset " << off;
  EXPECT_EQ(rec[off + 1], want[1]) << "offset " << off;
}

TEST(SurveyTable, ExactLayout) {
  survey_record r;
  r.ssid = "cafe";
  // The count is explicit because the address begins with a zero byte, which a string copy would
  // take for the end.
  memcpy(r.bssid, "\x00\x1a\x2b\xcc\xdd\xee", 6);
  // Low byte 0x24 is channel 36, which matches 5180 MHz; 0x1000 is a width flag. The table must
  // carry both in the one field.
  r.channel = 0x1024;
  r.frequency = 5180;
  r.signal = -61;
  r.noise = -95;
  r.beacon_period = 100;
  r.capability = 0x0411;
  r.flags = 0x06;
  r.words = "VHT80 CCMP PSK2";
  r.rate = 600;
  r.dtim = 3;
  r.active = 0x0102030405060708ull;
  r.busy = 77;
  r.stations = -1;
  r.name = "hall";
  std::string table = survey_table({r});
  ASSERT_EQ(table.size(), 63488u);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(table.data());
  EXPECT_STREQ(reinterpret_cast<const char *>(p), "cafe");
  EXPECT_STREQ(reinterpret_cast<const char *>(p + 33), "00:1a:2b:cc:dd:ee");
  // The address text is 17 characters from offset 33 with its NUL at 50. Byte 51 is padding that
  // puts the 16-bit numbers on an even offset, and it must be zero.
  EXPECT_EQ(p[51], 0);
  expect_u16(p, 52, 0x1024);
  expect_u16(p, 54, 5180);
  expect_u16(p, 56, uint16_t(-61));
  expect_u16(p, 58, uint16_t(-95));
  expect_u16(p, 60, 100);
  expect_u16(p, 62, 0x0411);
  expect_u16(p, 64, 0x06);
  EXPECT_STREQ(reinterpret_cast<const char *>(p + 66), "VHT80 CCMP PSK2");
  // Copied out rather than read through a cast pointer, since the bytes of a string are not
  // objects of this type and need not be aligned for it. The words field ends at 194, so two
  // padding bytes come before the rate at 196.
  uint32_t rate;
  memcpy(&rate, p + 196, 4);
  EXPECT_EQ(rate, 600u);
  EXPECT_EQ(p[200], 3);
  uint64_t active;
  memcpy(&active, p + 208, 8);
  EXPECT_EQ(active, 0x0102030405060708ull);
  if constexpr (std::endian::native == std::endian::big) EXPECT_EQ(p[208], 0x01);
  else EXPECT_EQ(p[208], 0x08);
  // An unknown station count of -1 is stored as 0xffff and must come back as -1, which the signed
  // read in survey_decode_record is checked for below.
  expect_u16(p, 224, 0xffff);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 226), 4), "hall");
  // Starts right after the four letters of the name, so it covers the name's NUL, the unused part
  // of its field and the record's tail.
  for (size_t i = 230; i < 248; i++) EXPECT_EQ(p[i], 0) << i;
  // The rest is zero, so the second record's zero frequency ends the list.
  EXPECT_EQ(table.find_first_not_of('\0', 248), std::string::npos);
  survey_record back = survey_decode_record(p);
  EXPECT_EQ(back.ssid, "cafe");
  EXPECT_EQ(back.signal, -61);
  EXPECT_EQ(back.stations, -1);
  EXPECT_EQ(memcmp(back.bssid, r.bssid, 6), 0);
}

TEST(SurveyTable, EmptyIsZeroAndTheTableHolds256) {
  EXPECT_EQ(survey_table({}), std::string(63488, '\0'));
  // One record more than the table holds: n255 lands in the last slot, at byte 63240, and n256
  // must be dropped. A full table has no zero frequency to end it, so the dump also has to stop at
  // the table's size.
  std::vector<survey_record> many(257);
  for (size_t i = 0; i < many.size(); i++) {
    many[i].frequency = 2412;
    many[i].ssid = "n" + std::to_string(i);
  }
  std::string table = survey_table(many);
  ASSERT_EQ(table.size(), 63488u);
  EXPECT_EQ(survey_decode_record(reinterpret_cast<const uint8_t *>(table.data()) + 255 * 248).ssid, "n255");
  std::string dump = survey_dump_text(table);
  // The dump right-aligns the SSID in 20 columns, hence 16 blanks before the four characters.
  EXPECT_NE(dump.find("[255] SSID[" + std::string(16, ' ') + "n255]"), std::string::npos);
  EXPECT_EQ(dump.find("n256"), std::string::npos);
}

TEST(SurveyTable, DumpShowsHiddenAndLoad) {
  survey_record r;
  r.frequency = 2437;
  r.channel = 6;
  // Quality is the idle share of the active time: (200 - 50) * 100 / 200 gives 75.
  r.active = 200;
  r.busy = 50;
  r.words = "WPA2";
  survey_record bad = r;
  // A terminal escape sequence as an SSID. The dump must print the escape byte as a question mark,
  // so that a station in range cannot control the terminal it is shown on.
  bad.ssid = "\x1b[2Jx";
  bad.busy = 900;  // more than active: no wrapped-around quality
  std::string dump = survey_dump_text(survey_table({r, bad}));
  EXPECT_NE(dump.find("[ 0] SSID[              hidden] BSSID[00:00:00:00:00:00] channel[ 6/   6] frequency[2437] "
                      "numsta[-1] rssi[0] noise[0] active[200] busy[50] quality[75] beacon[0] cap[0] dtim[0] "
                      "rate[0] enc[WPA2]\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("SSID[" + std::string(15, ' ') + "?[2Jx]"), std::string::npos) << dump;
  EXPECT_EQ(dump.find('\x1b'), std::string::npos);
  EXPECT_NE(dump.find("busy[900] quality[0]"), std::string::npos) << dump;
}

// ---- netlink replies ----

using nlattr_test::num;
using nlattr_test::put_attr;

TEST(SurveyNetlink, ScanReplies) {
  bytes ies = cat({el(0, text("net")), el(48, rsn(4, {4}, {2}))});
  bytes bss;
  put_attr(bss, 1, {2, 4, 6, 8, 10, 12});
  put_attr(bss, 2, num<uint32_t>(5745));
  put_attr(bss, 4, num<uint16_t>(100));
  put_attr(bss, 5, num<uint16_t>(0x0431));
  // The signal is in hundredths of a dBm. -6750 becomes -67 because integer division drops the
  // fraction toward zero; rounding down would give -68.
  put_attr(bss, 7, num<int32_t>(-6750));
  // The beacon's elements are put before the probe response's on purpose: the choice must follow
  // the attribute type, not which one comes first.
  put_attr(bss, 11, el(0, text("beacon")));
  put_attr(bss, 6, ies);
  bytes msg;
  put_attr(msg, 3, num<uint32_t>(7));
  // 0x8000 is netlink's nested flag, which must be masked off before the type is compared. The
  // second message sends the same attribute without it, and both forms have to be accepted.
  put_attr(msg, 47 | 0x8000, bss);
  survey_record r;
  ASSERT_EQ(survey_parse_bss(msg.data(), msg.size(), r), bss_ok);
  EXPECT_EQ(r.ssid, "net");
  EXPECT_EQ(r.frequency, 5745);
  EXPECT_EQ(r.beacon_period, 100);
  EXPECT_EQ(r.capability, 0x0431);
  EXPECT_EQ(r.signal, -67);
  EXPECT_EQ(r.words, "CCMP PSK2");
  EXPECT_EQ(r.stations, -1);

  // Without probe-response elements the beacon's are read.
  bytes bss2;
  put_attr(bss2, 1, {1, 1, 1, 1, 1, 1});
  put_attr(bss2, 11, el(0, text("beacon")));
  bytes msg2;
  put_attr(msg2, 47, bss2);
  survey_record b;
  ASSERT_EQ(survey_parse_bss(msg2.data(), msg2.size(), b), bss_ok);
  EXPECT_EQ(b.ssid, "beacon");

  // A message with other attributes but no BSS gives bss_missing, kept apart from a BSS that is
  // there but malformed because callers report the two differently.
  bytes none;
  put_attr(none, 3, num<uint32_t>(7));
  survey_record x;
  EXPECT_EQ(survey_parse_bss(none.data(), none.size(), x), bss_missing);

  bytes short_bssid, msg3;
  // Four bytes are too few for an address, so the attribute counts as absent and the result is
  // bss_no_bssid, not a partly filled address.
  put_attr(short_bssid, 1, {1, 2, 3, 4});
  put_attr(short_bssid, 2, num<uint16_t>(2412));  // too short for a frequency: absent
  put_attr(msg3, 47, short_bssid);
  EXPECT_EQ(survey_parse_bss(msg3.data(), msg3.size(), x), bss_no_bssid);

  bytes broken{200, 0, 1, 0, 1, 2, 3, 4}, msg4;  // nested attribute claims 200 bytes
  // Attribute headers are in host byte order, so the claimed length of 200 needs its bytes swapped
  // here; otherwise a big-endian host would read another length.
  if constexpr (std::endian::native == std::endian::big) broken = {0, 200, 0, 1, 1, 2, 3, 4};
  put_attr(msg4, 47, broken);
  EXPECT_EQ(survey_parse_bss(msg4.data(), msg4.size(), x), bss_bad_nest);
}

TEST(SurveyNetlink, SurveyReplies) {
  struct tcase {
    const char *what;
    bytes active, busy;
    bool with_noise;
    uint64_t want_active, want_busy;
    int want_noise;
  } cases[] = {
      {"64-bit times", num<uint64_t>(1ull << 40), num<uint64_t>(5), true, 1ull << 40, 5, -88},
      {"32-bit times", num<uint32_t>(1000), num<uint32_t>(250), true, 1000, 250, -88},
      {"2-byte time is absent", num<uint16_t>(1000), num<uint64_t>(250), false, 0, 0, -95},
      {"only active time", num<uint64_t>(1000), {}, true, 0, 0, -88},
  };
  for (const tcase &c : cases) {
    SCOPED_TRACE(c.what);
    bytes info, msg;
    put_attr(info, 1, num<uint32_t>(2412));
    // Noise travels as a single byte, and -88 is sent as 168. The parser has to read it as signed.
    if (c.with_noise) put_attr(info, 2, {uint8_t(-88)});
    put_attr(info, 4, c.active);
    if (!c.busy.empty()) put_attr(info, 5, c.busy);
    put_attr(msg, 84, info);
    survey_channel ch;
    ASSERT_TRUE(survey_parse_channel(msg.data(), msg.size(), ch));
    EXPECT_EQ(ch.freq, 2412u);
    EXPECT_EQ(ch.active, c.want_active);
    EXPECT_EQ(ch.busy, c.want_busy);
    EXPECT_EQ(ch.noise, c.want_noise);
  }
  // Survey information without a frequency cannot be assigned to a channel, so the reply is
  // refused even though it has a noise value.
  bytes nofreq, msg;
  put_attr(nofreq, 2, {1});
  put_attr(msg, 84, nofreq);
  survey_channel ch;
  EXPECT_FALSE(survey_parse_channel(msg.data(), msg.size(), ch));
}

// ---- the legacy driver's results ----

bytes legacy_entry(const std::string &ssid, const bytes &ies, uint16_t freq, int8_t noise, uint8_t rssi,
                   size_t ssid_len_field = SIZE_MAX, size_t len_field = SIZE_MAX) {
  bytes e(legacy_entry_header, 0);
  // Rounds the entry up to a multiple of four: a one-letter SSID without elements gives 64 + 1 + 3
  // = 68, and the mask leaves 68.
  size_t len = (legacy_entry_header + ssid.size() + ies.size() + 3) & ~size_t(3);
  // SIZE_MAX stands for the true length. Any other value is written into the header only, while
  // the buffer keeps its real size, which is how the tests make an entry lie about itself.
  uint16_t l = uint16_t(len_field == SIZE_MAX ? len : len_field);
  memcpy(&e[0], &l, 2);
  memcpy(&e[2], &freq, 2);
  e[6] = uint8_t(noise);
  e[7] = rssi;
  e[8] = 100;
  uint16_t cap = 0x11;
  memcpy(&e[10], &cap, 2);
  memcpy(&e[13], "\xaa\xbb\xcc\x01\x02\x03", 6);
  e[35] = uint8_t(ssid_len_field == SIZE_MAX ? ssid.size() : ssid_len_field);
  uint16_t il = uint16_t(ies.size());
  memcpy(&e[36], &il, 2);
  uint16_t rate = 54;
  memcpy(&e[38], &rate, 2);
  uint64_t active = 1000, busy = 300;
  memcpy(&e[40], &active, 8);
  memcpy(&e[48], &busy, 8);
  e = cat({e, text(ssid), ies});
  e.resize(len, 0);
  return e;
}

TEST(SurveyLegacy, WalksEntriesWithEveryLengthChecked) {
  // Through survey_decode_ies the RSN element would give CCMP PSK2. The legacy walk names only the
  // kind of each element, so the words expected here are WPA2 WPA MTIK WME, in list order.
  bytes ies = cat({el(48, rsn(4, {4}, {2})), el(221, wpa_suite(1)), el(221, {0x00, 0x0c, 0x42, 0}),
                   el(221, wpa_suite(2))});
  bytes buf = cat({legacy_entry("office", ies, 2437, 0, 40), legacy_entry("", {}, 5180, -90, 20)});
  std::vector<survey_record> r = survey_legacy_walk(buf.data(), buf.size());
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].ssid, "office");
  // A noise of 0 is taken as not given and becomes -95. The signal is the noise plus the ratio:
  // -95 + 40 = -55 here, and -90 + 20 = -70 for the second entry.
  EXPECT_EQ(r[0].noise, -95);
  EXPECT_EQ(r[0].signal, -55);
  EXPECT_EQ(r[0].frequency, 2437);
  EXPECT_EQ(r[0].rate, 54u);
  EXPECT_EQ(r[0].active, 1000u);
  EXPECT_EQ(r[0].busy, 300u);
  EXPECT_EQ(r[0].words, "WPA2 WPA MTIK WME");
  EXPECT_EQ(r[0].stations, -1);
  EXPECT_EQ(r[1].noise, -90);
  EXPECT_EQ(r[1].signal, -70);

  // The entry of length 0 is followed by a good one and still expects 0 records: a bad length ends
  // the walk, as there is no telling where the next entry starts. Entries read before the bad spot
  // are kept, as the row with 63 stray bytes shows.
  struct bad_case {
    const char *what;
    bytes buf;
    size_t want;
  } bad[] = {
      {"an entry of length 0 ends the walk", cat({legacy_entry("a", {}, 2412, 0, 1, SIZE_MAX, 0),
                                                  legacy_entry("b", {}, 2412, 0, 1)}),
       0},
      {"an entry longer than what remains", legacy_entry("a", {}, 2412, 0, 1, SIZE_MAX, 4000), 0},
      {"ssid length beyond the entry", legacy_entry("a", {}, 2412, 0, 1, 200), 0},
      {"fewer than 64 bytes left", cat({legacy_entry("a", {}, 2412, 0, 1), zeros(63)}), 1},
  };
  for (const bad_case &c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(survey_legacy_walk(c.buf.data(), c.buf.size()).size(), c.want);
  }

  // An overlong SSID in a legacy header is cut to 32 bytes and the entry kept, unlike an SSID
  // element of 33 bytes, which the element decoder passes over.
  bytes longname = legacy_entry(std::string(40, 's'), {}, 2412, 0, 1);
  r = survey_legacy_walk(longname.data(), longname.size());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ssid, std::string(32, 's'));

  bytes many;
  for (int i = 0; i < 300; i++) many = cat({many, legacy_entry("n", {}, 2412, 0, 1)});
  EXPECT_EQ(survey_legacy_walk(many.data(), many.size()).size(), 256u);
}

}  // namespace

// Word lists and fields against hostile and short inputs; bounds of the C-string helpers.
#include "platform/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The macro form for the usual 64-byte word, the buffer form for any other size.
std::vector<std::string> words_of(const char *list, const char *seps, size_t bufsize) {
  // Collects the words by either route so that one case table covers both the macro and the buffer
  // overload of next.
  std::vector<std::string> out;
  if (bufsize == 64) {
    foreach_first(list, word, seps, 64) { out.push_back(word); }
    foreach_last();
    return out;
  }
  rc_words w(list, seps);
  // The vector has at least one byte so that data() is a real pointer, while next is still told
  // the size is 0.
  std::vector<char> buf(bufsize ? bufsize : 1);
  while (w.next(buf.data(), bufsize)) out.push_back(buf.data());
  return out;
}

using V = std::vector<std::string>;

// A null seps selects the default blanks; want holds the words in list order.
struct WordsCase {
  const char *list;
  const char *seps;
  size_t bufsize;
  V want;
};

// Runs of separators give no empty words, and given separators replace the blanks: with "," the
// text "a b" is one word. Sizes 1 and 0 have no room for even one character, so every word is
// skipped.
TEST(Strings, WordsSplitSkipEmptyAndSkipWordsTooLongForTheBuffer) {
  const WordsCase cases[] = {
      {nullptr, nullptr, 64, {}},
      {"", nullptr, 64, {}},
      {"   \t ", nullptr, 64, {}},
      {"a", nullptr, 64, {"a"}},
      {"  a  bb\tccc ", nullptr, 64, {"a", "bb", "ccc"}},
      {"one\ntwo\r\nthree", nullptr, 64, {"one", "two", "three"}},
      {"a,b,,c", ",", 64, {"a", "b", "c"}},
      {"a b,c", ",", 64, {"a b", "c"}},
      // buffer of 4 holds words up to 3 characters: longer ones are skipped, never cut
      {"abc abcd ab abcdefgh x", nullptr, 4, {"abc", "ab", "x"}},
      {"abcd", nullptr, 4, {}},
      {"a bc", nullptr, 1, {}},
      {"a bc", nullptr, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list ? c.list : "(null)");
    EXPECT_EQ(words_of(c.list, c.seps, c.bufsize), c.want);
  }
}

TEST(Strings, WordViewsStopAtNulInsideAView) {
  // The explicit length of 8 keeps the NUL and what follows it; built from the literal alone, the
  // view would end after "ab".
  std::string_view list("ab\0cd ef", 8);
  rc_words w(list);
  V got;
  // begin() already fetches the first word, and the iterator advances w itself, so the list can be
  // walked only once.
  for (std::string_view s : w) got.emplace_back(s);
  EXPECT_EQ(got, (V{"ab", "cd", "ef"}));
}

TEST(Strings, WordsCopyOnlyTheWordAndItsNul) {
  char buf[8];
  // The filler makes a write beyond the given size visible.
  memset(buf, 'X', sizeof(buf));
  rc_words w("abc");
  ASSERT_TRUE(w.next(buf, 4));
  EXPECT_STREQ(buf, "abc");
  // The first byte past the 4 that next was allowed to use.
  EXPECT_EQ(buf[4], 'X');
}

// The expected text for field n, counted from 0.
struct FieldCase {
  const char *entry;
  int n;
  const char *want;
};

// The long entry has fields 0 to 5, so 6 is missing. A lone ":" has two empty fields; index 2 is
// missing, yet gives the same "". The huge index checks that the walk stops at the end of the
// entry.
TEST(Strings, GetEntryByIdxGivesFieldOrEmpty) {
  const FieldCase cases[] = {
      {"name:on:tcp:21>192.168.1.2:2121", 0, "name"},
      {"name:on:tcp:21>192.168.1.2:2121", 3, "21"},
      {"name:on:tcp:21>192.168.1.2:2121", 4, "192.168.1.2"},
      {"name:on:tcp:21>192.168.1.2:2121", 5, "2121"},
      {"name:on:tcp:21>192.168.1.2:2121", 6, ""},
      {"a<b,c", 2, "c"},
      {"a::c", 1, ""},
      {"a::c", 2, "c"},
      {":", 0, ""},
      {":", 1, ""},
      {":", 2, ""},
      {"", 0, ""},
      {"", 5, ""},
      {"abc", -1, ""},
      {"abc", 1, ""},
      {"abc:", 1, ""},
      {"x>y", 1000000, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " #" + std::to_string(c.n));
    EXPECT_EQ(getentrybyidx(c.entry, c.n), c.want);
  }
}

TEST(Strings, GetEntryByIdxDefaultsForMissingAndEmptyFields) {
  EXPECT_EQ(getentrybyidx_d("a:b", 1, ":", "d"), "b");
  EXPECT_EQ(getentrybyidx_d("a:b", 2, ":", "d"), "d");
  EXPECT_EQ(getentrybyidx_d("a::b", 1, ":", "d"), "d");
  EXPECT_EQ(getentrybyidx_d("a>b", 1, ":", "d"), "d");  // only the given separators split
  EXPECT_EQ(getentrybyidx_d("a>b", 1, nullptr, "d"), "b");
  // With a null default the result is an empty string, since a std::string must not be built from
  // null.
  EXPECT_EQ(getentrybyidx_d("a", 3, ":", nullptr), "");
  // a field never runs past a NUL in the view
  EXPECT_EQ(getentrybyidx_d(std::string_view("a\0b:c", 5), 1, ":", "d"), "b");
}

// Words are compared whole, so a prefix does not match in either direction. "a b" cannot match
// because the list is split at the blank, and an empty word is refused up front.
TEST(Strings, StrhasMatchesWholeWordsOnly) {
  struct {
    const char *list, *word;
    int want;
  } cases[] = {
      {"wlan0 wlan1", "wlan1", 1}, {"wlan0 wlan1", "wlan", 0},  {"wlan0 wlan10", "wlan1", 0},
      {"  wlan0\t", "wlan0", 1},   {"", "x", 0},                {nullptr, "x", 0},
      {"x", nullptr, 0},           {"x y", "", 0},              {"a b", "a b", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(strhas(c.list, c.word), c.want) << (c.word ? c.word : "");
}

TEST(Strings, StrspcattachPutsOneBlankBetween) {
  std::string s;
  strspcattach(s, "a");
  // An empty word must not add its blank, or the result would be "a  b".
  strspcattach(s, "");
  strspcattach(s, "b");
  EXPECT_EQ(s, "a b");
}

TEST(Strings, SnprintfReportsOnlyWhatItWrote) {
  char buf[8];
  EXPECT_EQ(zo_snprintf(buf, sizeof(buf), "%s", "abc"), 3);
  EXPECT_EQ(zo_snprintf(buf, sizeof(buf), "%s", "0123456789"), 7);
  EXPECT_STREQ(buf, "0123456");
  // A size of 1 holds only the NUL, so nothing counts as written.
  EXPECT_EQ(zo_snprintf(buf, 1, "%s", "x"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(zo_snprintf(buf, 0, "%s", "x"), 0);
  // chained appends stay inside the buffer
  size_t n = 0;
  // After seven digits n is 7 and one byte is left: the last three calls write just the NUL and
  // return 0.
  for (int i = 0; i < 10; i++) n += zo_snprintf(buf + n, sizeof(buf) - n, "%d", i);
  EXPECT_EQ(n, 7u);
  EXPECT_STREQ(buf, "0123456");
}

TEST(Strings, StrncatNeverWritesPastTheBuffer) {
  // Exactly 6 bytes on the heap, so a memory checker can notice a write past the end.
  auto buf = std::make_unique<char[]>(6);
  memset(buf.get(), 'X', 6);
  buf[0] = '\0';
  zo_strncat(buf.get(), "abc", 6);
  EXPECT_STREQ(buf.get(), "abc");
  // "abc" leaves room for two characters beside the NUL, so only "de" is added.
  zo_strncat(buf.get(), "defgh", 6);
  EXPECT_STREQ(buf.get(), "abcde");
  zo_strncat(buf.get(), "z", 6);
  EXPECT_STREQ(buf.get(), "abcde");
  zo_strncat(buf.get(), nullptr, 6);
  EXPECT_STREQ(buf.get(), "abcde");
  // an unterminated buffer is terminated, not overrun
  memset(buf.get(), 'Y', 6);
  // No NUL is found within 6 bytes, so the last one becomes the NUL: five Y remain and "q" is not
  // appended.
  zo_strncat(buf.get(), "q", 6);
  EXPECT_EQ(std::string(buf.get()), "YYYYY");
  EXPECT_EQ(zo_strncat(buf.get(), "q", 0), buf.get());
}

TEST(Strings, StrprintfFormatsShortAndLongTexts) {
  EXPECT_EQ(strprintf("%s_%d", "wlan0", 3), "wlan0_3");
  // Longer than the 256-byte stack buffer in vstrprintf, which forces the second formatting pass.
  std::string big(5000, 'x');
  EXPECT_EQ(strprintf("<%s>", big.c_str()), "<" + big + ">");
  EXPECT_EQ(strprintf("%s", ""), "");
}

TEST(Strings, MallocIsZeroed) {
  auto *p = static_cast<unsigned char *>(zo_malloc(100));
  for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
  free(p);
  // A request for zero bytes still returns a pointer that can be freed.
  free(zo_malloc(0));
}

}  // namespace

// Which folder entries are scripts of an event.
#include <gtest/gtest.h>

#include "sysinit/internal.h"

namespace {

// For K** and S** the first three characters must come from the letter and the digits, and the
// fourth must not. The letter itself is in that set, which is why "KK1a" matches. Other patterns
// are plain suffixes, so the name may be the suffix alone.
TEST(Scripts, NameSelectsScriptsOfTheEvent) {
  struct Case {
    const char *name, *pattern;
    bool runs;
  } cases[] = {
      {"K10net", "K**", true},       {"K99", "K**", false},  // only 3 characters
      {"K5x", "K**", false},         {"K5xy", "K**", false},  // third character not in the set
      {"KK1a", "K**", true},         {"K123", "K**", false},  // fourth character in the set
      {"S10net", "K**", false},      {"k10net", "K**", false},
      {"S99done", "S**", true},      {"S99done", "K**", false}, {"SS9x", "S**", true},
      {"a.startup", ".startup", true}, {".startup", ".startup", true},
      {"a.startup.bak", ".startup", false}, {"startup", ".startup", false},
      {"c.wanup", ".startup", false}, {"c.wanup", ".wanup", true},
      {"K10net.wanup", ".wanup", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(script_name_matches(c.name, c.pattern), c.runs) << c.name << " " << c.pattern;
}

TEST(Scripts, FoldersInSearchOrder) {
  const char *want[] = {"/etc/config",     "/jffs/etc/config",      "/mmc/etc/config",
                        "/tmp/etc/config", "/usr/local/etc/config", "/sd/etc/config",
                        "/opt/etc/init.d"};
  int n = 0;
  for (const char *const *d = script_dirs; *d; d++, n++) {
    // Stops the test before want[7] is read, should the list ever hold more folders.
    ASSERT_LT(n, 7);
    EXPECT_STREQ(*d, want[n]);
  }
  // Catches a list that ends early, which the loop alone would accept.
  EXPECT_EQ(n, 7);
}

}  // namespace

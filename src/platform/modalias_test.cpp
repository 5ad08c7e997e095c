// The alias patterns of modules.alias match as the C library's fnmatch(3) with no flags matches them.
#include "platform/modalias.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModaliasMatch, AgreesWithTheCLibrarysWildcards) {
  const char *patterns[] = {
      "pci:v000014E4d00004311sv*sd*bc*sc*i*", "usb:v0BDAp8179d*dc*dsc*dp*ic*isc*ip*in*", "sdio:c*v02D0d4324*",
      "", "*", "**", "?", "a?c", "a*c", "*c", "a*", "*a*b*", "a\\*c", "a\\", "\\?", "[abc]", "[!abc]", "[^abc]",
      "[a-c]x", "[c-a]", "[]a]", "[!]a]", "[a-]", "[-a]", "[\\]]", "[\\-a]", "[[:digit:]]*", "[[:alpha:][:digit:]]",
      "[[:nope:]]", "[[:digit:]", "[abc", "a[", "[", "[]", "[!]", "*[0-9A-F]", "x*y*z", "*?*?", "d0000*sv*",
  };
  const char *texts[] = {
      "pci:v000014E4d00004311sv000014E4sd00000013bc02sc80i00",
      "pci:v000014E4d00004312sv0sd0bc02sc80i00",
      "usb:v0BDAp8179d0000dc00dsc00dp00icFFiscFFipFFin00",
      "sdio:c07v02D0d4324",
      "", "a", "b", "c", "d", "]", "-", "[", "\\", "*", "?", "abc", "ac", "abbc", "a*c", "axc", "ax", "5", "5z",
      "aab", "xyz", "xaybzc", "a[", "F", "9", "d0000sv",
  };
  for (const char *p : patterns)
    for (const char *t : texts)
      EXPECT_EQ(modalias_matches(p, t), fnmatch(p, t, 0) == 0) << "pattern \"" << p << "\" text \"" << t << "\"";
}

}  // namespace

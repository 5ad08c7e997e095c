// The DDNS client's configuration pieces: quoting, the head lines and the log level.
#include <gtest/gtest.h>

#include <string>

#include "daemons/internal.h"
#include "platform/conf_text.h"
#include "log_capture.h"
#include "platform/nvram.h"
#include "temp_store.h"

namespace {

// Checks the pieces start_ddns builds the client's configuration and command line from: quoted
// strings, the head lines, the provider index and the log level. The index and the forced interval
// are read from NVRAM, so those tests set the keys first; the others pass their values directly.
// Captured log lines tell a refused setting from one that is just empty.
TEST(DdnsConf, StringsAreQuotedAsTheClientReadsThem) {
  EXPECT_EQ(inadyn_string("plain"), "\"plain\"");
  // The client's parser takes backslash escapes and expands ${NAME} from its environment.
  EXPECT_EQ(inadyn_string("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(inadyn_string("c:\\x"), "\"c:\\\\x\"");
  EXPECT_EQ(inadyn_string("${HOME}"), "\"\\${HOME}\"");
  EXPECT_FALSE(ddns_value_ok("pass\nword"));
  EXPECT_FALSE(ddns_value_ok("pass\rword"));
  // The explicit length keeps the zero byte inside the value; as a plain C string it would end at
  // "pa" and pass.
  EXPECT_FALSE(ddns_value_ok(std::string("pa\0ss", 5)));
  EXPECT_FALSE(ddns_value_ok("tab\there"));
  // Quotes and dollar signs are accepted because quoting escapes what the client would act on.
  EXPECT_TRUE(ddns_value_ok("p@ss w\"ord$"));
}

TEST(DdnsConf, ForcedUpdateInSecondsWithoutOverflow) {
  TempStore store;
  LogCapture cap;
  // One day is 86400 seconds: 24855 days give 2147472000, below the 32-bit limit of 2147483647,
  // and 24856 give 2147558400, above it. An empty or unset key writes 0, while a refused one
  // leaves the forced-update line out.
  struct {
    int index;
    const char *days, *want;
    bool logged;
  } cases[] = {
      {1, "10", "period = 600\nforced-update = 864000\n", false},
      {7, "", "period = 900\nforced-update = 0\n", false},
      {7, nullptr, "period = 900\nforced-update = 0\n", false},
      // The largest interval the client's 32-bit long holds.
      {1, "24855", "period = 600\nforced-update = 2147472000\n", false},
      // An int would wrap here and the client would update every few seconds or never.
      {1, "24856", "period = 600\n", true},
      {1, "99999999999", "period = 600\n", true},
      {1, "-1", "period = 600\n", true},
      {1, "10\nforced-update = 1", "period = 600\n", true},
  };
  for (const auto &c : cases) {
    if (c.days)
      nvram_set("ddns_force", c.days);
    else
      nvram_unset("ddns_force");
    EXPECT_EQ(inadyn_conf_head(c.index), c.want) << (c.days ? c.days : "unset");
    std::string line = cap.next();
    EXPECT_EQ(line.find("ddns_force") != std::string::npos, c.logged) << (c.days ? c.days : "unset") << ": " << line;
  }
}

TEST(DdnsConf, ProviderIndexFromTheSetting) {
  TempStore store;
  LogCapture cap;
  ddns_provider p;
  // The provider table has 66 entries, so 65 is the last valid index and 66 would read past its
  // end.
  struct {
    const char *enable;
    int want;  // the provider's index, -1: none
    bool logged;
  } cases[] = {{"", -1, false}, {"0", -1, false}, {"5", 5, false}, {"65", 65, false},
               {"66", -1, true}, {"-1", -1, true}, {"5x", -1, true}};
  for (const auto &c : cases) {
    nvram_set("ddns_enable", c.enable);
    int r = ddns_provider_of(p);
    // p is shared by the rows and is left untouched when no provider is chosen, so its index
    // counts only after a return of 0.
    EXPECT_EQ(r == 0 ? p.index : r, c.want) << c.enable;
    EXPECT_EQ(cap.next().find("ddns_enable") != std::string::npos, c.logged) << c.enable;
  }
}

TEST(DdnsConf, OnlyTheClientsOwnLogLevels) {
  LogCapture cap;
  EXPECT_EQ(ddns_loglevel(""), "notice");
  EXPECT_EQ(ddns_loglevel("info"), "info");
  EXPECT_EQ(cap.next(), "");
  EXPECT_EQ(ddns_loglevel("debug"), "debug");
  EXPECT_NE(cap.next().find("shows the account's credentials"), std::string::npos);
  // The whole word must match, case included: a known level with more text behind it is refused,
  // since the result becomes an argument of the client.
  for (const char *bad : {"7", "--force", "debug --exec=/bin/sh", "DEBUG"}) {
    EXPECT_EQ(ddns_loglevel(bad), "notice") << bad;
    EXPECT_NE(cap.next().find("ddns_loglevel"), std::string::npos) << bad;
  }
}

}  // namespace

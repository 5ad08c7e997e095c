// The account file text for stored password hashes, hostile ones included.
#include <gtest/gtest.h>

#include "platform/build_settings.h"
#include "platform/system.h"
#include "sysinit/internal.h"

namespace {

// The remote shells recognise the factory password by it: it must be the one the factory hash is of.
TEST(Accounts, FactoryPasswordIsTheOneTheFactoryHashHashes) {
  EXPECT_TRUE(crypt_matches(RC_FACTORY_PASSWORD, RC_FACTORY_PASS_HASH));
}

TEST(Accounts, PasswdTextLocksRootForUnusableHashes) {
  const std::string tail = ":0:0:Root User,,,:/tmp/root:/bin/sh\n";
  struct Case {
    std::string hash, field;
  } cases[] = {
      {"$1$abcdefgh$0123456789abcdefghijkl", "$1$abcdefgh$0123456789abcdefghijkl"},
      {"", "!"},                                 // no password is not "any password"
      {"$1$x$y:0:0::/:/bin/sh", "!"},            // a field separator would shift the fields
      {"$1$x$y\nevil::0:0::/:/bin/sh", "!"},     // a new line would add an account
      {"$1$x$y\r", "!"},
      {std::string("$1$x\0y", 6), "!"},
  };
  for (const Case &c : cases) {
    std::string text = passwd_text(c.hash);
    EXPECT_EQ(text, "root:" + c.field + tail + "reboot:" + c.field +
                        ":0:0:Root User,,,:/tmp/root:/sbin/reboot\n"
                        "nobody:x:99:99:Nobody:/:/bin/false\n")
        << c.hash;
  }
}

}  // namespace

// The change check of a start (rc NAME start) sees every way a setting can change: a run that
// finds nothing changed reads the store without mapping it, and must still see a value written in
// place, a working copy put in place of the old one, or one rebuilt from the image at a new boot.
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"

namespace {

// ttraff's start depends on "ttraff_enable ttraff_iface wan_proto" and runs the daemon each time
// it finds one of them changed.
TEST(ChangeCheck, ChangesByEveryWriterAreSeen) {
  // A value of 20000 bytes: a dozen sets of it fill the log, and the next set compacts the store
  // into a new file.
  const std::string fill =
      "big=$(head -c 20000 /dev/zero | tr '\\0' x); i=0; while [ $i -lt 14 ]; do "
      "nvram set filler=$big$i || exit 1; i=$((i+1)); done; ";
  struct Case {
    const char *what;
    std::string change;  // shell commands run between a no-op start and the one that must see it
    size_t more_starts;
  } cases[] = {
      {"the same value set again", "nvram set ttraff_iface=eth0", 0},
      {"an unrelated key set", "nvram set lan_ipaddr=10.1.1.1", 0},
      {"set in place", "nvram set ttraff_iface=eth1", 1},
      {"unset", "nvram unset wan_proto", 1},
      {"imported (a new working copy)",
       "printf 'ttraff_iface=eth1\\n' > /tmp/settings && nvram import /tmp/settings", 1},
      {"set after the store was compacted", fill + "nvram set ttraff_iface=eth1", 1},
      {"committed, and the working copy rebuilt from the image at a new boot",
       "nvram set ttraff_iface=eth1 && nvram commit && rm /tmp/.nvram/nvram.work && "
       "nvram get lan_ipaddr >/dev/null",
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    sb.add_standin("/usr/sbin/ttraff", {.stay_alive = true});
    sb.nvram_set("ttraff_enable", "1");
    sb.nvram_set("ttraff_iface", "eth0");
    sb.nvram_set("wan_proto", "dhcp");
    auto starts = [&] { return sb.commands_of("ttraff").size(); };
    ASSERT_EQ(sb.rc({"ttraff", "start"}).status, 0);  // nothing remembered yet
    ASSERT_EQ(starts(), 1u);
    ASSERT_EQ(sb.rc({"ttraff", "start"}).status, 0);  // nothing changed
    ASSERT_EQ(starts(), 1u);
    RunResult r = sb.sh(c.change);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.rc({"ttraff", "start"}).status, 0);
    EXPECT_EQ(starts(), 1u + c.more_starts);
    EXPECT_EQ(sb.rc({"ttraff", "start"}).status, 0);  // remembered: nothing changed again
    EXPECT_EQ(starts(), 1u + c.more_starts);
  }
}

}  // namespace

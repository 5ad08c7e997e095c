// The cron lines of the access restrictions' schedules.
#include <gtest/gtest.h>

#include "firewall/ruleset.h"
#include "log_capture.h"

namespace {

// A day list that would add a line to root's crontab leaves the schedule's lines out, with the
// refusal in the one log format; the same schedule with a plain day list gets both lines.
TEST(ScheduleCron, ADayListThatWouldSplitItsLineIsRefused) {
  fw_schedule s;
  s.kind = fw_schedule::window;
  s.sh = 8, s.sm = 0, s.eh = 17, s.em = 30;
  s.days = 0x3e;
  s.days_text = "1-5";
  EXPECT_EQ(schedule_cron(s, 3), "00  8 * * 1-5 root /sbin/filter add 3\n30 17 * * 1-5 root /sbin/filter del 3\n");
  for (int kind : {fw_schedule::window, fw_schedule::all_day}) {
    LogCapture cap;
    s.kind = static_cast<fw_schedule::kind_t>(kind);
    s.days_text = "1-5\n* * * * * root /bin/reboot";
    EXPECT_EQ(schedule_cron(s, 3), "") << kind;
    std::string log = cap.next();
    EXPECT_NE(log.find("firewall: filter_tod3: '1-5 * * * * * root /bin/reboot' is not one line of text, skipped"),
              std::string::npos)
        << kind << ": " << log;
    EXPECT_EQ(cap.next(), "") << kind;
  }
}

}  // namespace

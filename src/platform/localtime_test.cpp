// Local time from POSIX TZ strings, against the C library's own reading of the same strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/localtime.h"

namespace {

TEST(LocalTime, AgreesWithTheCLibraryOnPosixZones) {
  const char *zones[] = {
      "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT", "EST5EDT,M3.2.0,M11.1.0", "<+0330>-3:30",
      "AEST-10AEDT,M10.1.0,M4.1.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3", "IST-5:30", "GMT0BST,M3.5.0/1,M10.5.0",
      "EET-2EEST,J60/0,J300/24", "XST3XDT,59/1,300/-1", "HST10", "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
  };
  const char *old = getenv("TZ");
  std::string saved = old ? old : "";
  for (const char *zone : zones) {
    setenv("TZ", zone, 1);
    tzset();
    tz_info tz;
    ASSERT_TRUE(parse_tz(zone, tz)) << zone;
    // Every 7 hours and 13 seconds from 2023 to 2029 (a leap year among them), and a second on
    // each side of every hour mark, so each change of offset is met on both sides.
    for (time_t t = 1672531200; t < 1861920000; t += 7 * 3600 + 13) {
      for (time_t at : {t, t - t % 3600 - 1, t - t % 3600}) {
        struct tm want, got;
        localtime_r(&at, &want);
        local_time_in(at, tz, got);
        ASSERT_EQ(got.tm_year, want.tm_year) << zone << " at " << at;
        ASSERT_EQ(got.tm_yday, want.tm_yday) << zone << " at " << at;
        ASSERT_EQ(got.tm_mon, want.tm_mon) << zone << " at " << at;
        ASSERT_EQ(got.tm_mday, want.tm_mday) << zone << " at " << at;
        ASSERT_EQ(got.tm_wday, want.tm_wday) << zone << " at " << at;
        ASSERT_EQ(got.tm_hour * 3600 + got.tm_min * 60 + got.tm_sec,
                  want.tm_hour * 3600 + want.tm_min * 60 + want.tm_sec)
            << zone << " at " << at;
        ASSERT_EQ(got.tm_isdst, want.tm_isdst) << zone << " at " << at;
        ASSERT_EQ(got.tm_gmtoff, want.tm_gmtoff) << zone << " at " << at;
        ASSERT_STREQ(got.tm_zone, want.tm_zone) << zone << " at " << at;
      }
    }
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(LocalTime, WhatIsNoZoneIsUtc) {
  tz_info tz;
  for (const char *bad : {"C", "CET", "CET-1CEST,M3.5.0", "CET-1CEST,M13.5.0,M10.5.0", "CET-1x", "<+03", "CET-1CEST,M3.5.0,M10.5.0/3x"})
    EXPECT_FALSE(parse_tz(bad, tz)) << bad;
  setenv("TZ", "no zone at all", 1);
  struct tm tm = local_time(86400 * 365 + 3661);
  EXPECT_EQ(syslog_stamp(tm), "Jan  1 01:01:01");
  EXPECT_EQ(tm.tm_gmtoff, 0);
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  EXPECT_EQ(syslog_stamp(local_time(1719835200)), "Jul  1 14:00:00");  // 12:00 UTC in summer
  unsetenv("TZ");
}

}  // namespace

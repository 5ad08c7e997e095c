// Local time from the TZ variable, for the log's time stamps and the schedules. The firmware keeps
// its zone as a POSIX TZ string (the time_zone setting: "CET-1CEST,M3.5.0,M10.5.0/3"), so that is
// all this reads; the C library's own local time also brings its zone file reader and scanf.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// A POSIX TZ string read: standard time's offset and, when it has one, summer time's and the
// rules of its start and end.
struct tz_rule {
  enum kind_t { julian_no_leap, day_of_year, month_week_day } kind = month_week_day;
  int day = 0, week = 0, month = 0;  // Jn / n in day; Mm.w.d in month, week, day
  long at = 7200;                    // seconds after local midnight (may be negative or past 24 h)
};
struct tz_info {
  std::string std_name = "UTC", dst_name;
  long std_offset = 0, dst_offset = 0;  // seconds to add to UTC (east positive)
  bool has_dst = false;
  tz_rule start, end;
};
// false when text is not of that form (then the time is UTC). An empty text is UTC.
bool parse_tz(std::string_view text, tz_info &out);

// t as local time under tz (tm_isdst, tm_gmtoff and tm_zone filled in); tm_zone points into tz.
void local_time_in(time_t t, const tz_info &tz, struct tm &out);
// t as local time under the TZ variable (unset or unreadable: UTC).
struct tm local_time(time_t t);
// "Mmm dd hh:mm:ss" (the day's number blank-padded), as the system log writes its stamps.
std::string syslog_stamp(const struct tm &tm);

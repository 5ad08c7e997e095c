// POSIX TZ strings and the civil calendar, without the C library's zone machinery.
#include "platform/localtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A number of at most digits decimal places, within [lo, hi].
bool take_number(std::string_view &s, long lo, long hi, long &out) {
  size_t n = 0;
  long v = 0;
  while (n < s.size() && n < 4 && is_digit(s[n])) v = v * 10 + (s[n++] - '0');
  if (n == 0 || v < lo || v > hi) return false;
  s.remove_prefix(n);
  out = v;
  return true;
}

// "[+-]hh[:mm[:ss]]" in seconds; hours up to max_hours.
bool take_hms(std::string_view &s, long max_hours, long &out) {
  int sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  long h = 0, m = 0, sec = 0;
  if (!take_number(s, 0, max_hours, h)) return false;
  if (!s.empty() && s[0] == ':') {
    s.remove_prefix(1);
    if (!take_number(s, 0, 59, m)) return false;
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
      if (!take_number(s, 0, 59, sec)) return false;
    }
  }
  out = sign * (h * 3600 + m * 60 + sec);
  return true;
}

// A zone name: three or more letters, or anything but '>' within "<...>".
bool take_name(std::string_view &s, std::string &out) {
  size_t n = 0;
  if (!s.empty() && s[0] == '<') {
    size_t close = s.find('>');
    if (close == std::string_view::npos || close < 4) return false;
    out.assign(s.substr(1, close - 1));
    s.remove_prefix(close + 1);
    return true;
  }
  while (n < s.size() && is_alpha(s[n])) n++;
  if (n < 3) return false;
  out.assign(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

bool take_rule(std::string_view &s, tz_rule &r) {
  long a = 0, b = 0, c = 0;
  if (!s.empty() && s[0] == 'M') {
    s.remove_prefix(1);
    if (!take_number(s, 1, 12, a) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!take_number(s, 1, 5, b) || s.empty() || s[0] != '.') return false;
    s.remove_prefix(1);
    if (!take_number(s, 0, 6, c)) return false;
    r = {tz_rule::month_week_day, int(c), int(b), int(a), 7200};
  } else if (!s.empty() && s[0] == 'J') {
    s.remove_prefix(1);
    if (!take_number(s, 1, 365, a)) return false;
    r = {tz_rule::julian_no_leap, int(a), 0, 0, 7200};
  } else {
    if (!take_number(s, 0, 365, a)) return false;
    r = {tz_rule::day_of_year, int(a), 0, 0, 7200};
  }
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    if (!take_hms(s, 167, r.at)) return false;
  }
  return true;
}

bool leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to y-m-d (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = unsigned(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + long(doe) - 719468;
}

void civil_from_days(long z, long &y, unsigned &m, unsigned &d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = unsigned(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = long(yoe) + era * 400 + (m <= 2);
}

long long floor_div_ll(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Seconds from 1970 (as if UTC) to the local wall-clock instant of rule r in year y.
long long rule_instant(const tz_rule &r, long y) {
  long day;
  switch (r.kind) {
    case tz_rule::julian_no_leap:
      day = days_from_civil(y, 1, 1) + r.day - 1 + (leap(y) && r.day >= 60 ? 1 : 0);
      break;
    case tz_rule::day_of_year:
      day = days_from_civil(y, 1, 1) + r.day;
      break;
    default: {
      long first = days_from_civil(y, unsigned(r.month), 1);
      long wday_first = (first % 7 + 11) % 7;  // 1970-01-01 was a Thursday (4)
      long d = first + (r.day - wday_first + 7) % 7 + 7L * (r.week - 1);
      unsigned next_m = unsigned(r.month) % 12 + 1;
      long next_first = days_from_civil(next_m == 1 ? y + 1 : y, next_m, 1);
      while (d >= next_first) d -= 7;  // week 5: the last such day of the month
      day = d;
    }
  }
  return (long long)day * 86400 + r.at;
}

}  // namespace

bool parse_tz(std::string_view s, tz_info &out) {
  out = tz_info();
  if (s.empty()) return true;
  tz_info tz;
  if (!take_name(s, tz.std_name)) return false;
  long off;
  if (!take_hms(s, 24, off)) return false;
  tz.std_offset = -off;  // POSIX counts west of Greenwich as positive
  if (!s.empty()) {
    if (!take_name(s, tz.dst_name)) return false;
    tz.has_dst = true;
    tz.dst_offset = tz.std_offset + 3600;
    if (!s.empty() && s[0] != ',') {
      if (!take_hms(s, 24, off)) return false;
      tz.dst_offset = -off;
    }
    if (s.empty()) {
      // No rules: the ones the C library assumes (the United States' since 2007).
      tz.start = {tz_rule::month_week_day, 0, 2, 3, 7200};
      tz.end = {tz_rule::month_week_day, 0, 1, 11, 7200};
    } else {
      s.remove_prefix(1);
      if (!take_rule(s, tz.start) || s.empty() || s[0] != ',') return false;
      s.remove_prefix(1);
      if (!take_rule(s, tz.end)) return false;
    }
  }
  if (!s.empty()) return false;
  out = tz;
  return true;
}

void local_time_in(time_t t, const tz_info &tz, struct tm &out) {
  long long offset = tz.std_offset;
  bool dst = false;
  if (tz.has_dst) {
    // The rules of the year that standard time's calendar is in.
    long y;
    unsigned m, d;
    civil_from_days(long(floor_div_ll((long long)t + tz.std_offset, 86400)), y, m, d);
    // The change to summer time happens at standard time's wall clock, the change back at summer time's.
    long long start = rule_instant(tz.start, y) - tz.std_offset;
    long long end = rule_instant(tz.end, y) - tz.dst_offset;
    dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    if (dst) offset = tz.dst_offset;
  }
  long long local = (long long)t + offset;
  long long days = floor_div_ll(local, 86400), secs = local - days * 86400;
  long y;
  unsigned m, d;
  civil_from_days(long(days), y, m, d);
  memset(&out, 0, sizeof(out));
  out.tm_year = int(y - 1900);
  out.tm_mon = int(m - 1);
  out.tm_mday = int(d);
  out.tm_hour = int(secs / 3600);
  out.tm_min = int(secs / 60 % 60);
  out.tm_sec = int(secs % 60);
  out.tm_wday = int(((days % 7) + 11) % 7);
  out.tm_yday = int(days - days_from_civil(y, 1, 1));
  out.tm_isdst = dst ? 1 : 0;
  out.tm_gmtoff = long(offset);
  out.tm_zone = dst ? tz.dst_name.c_str() : tz.std_name.c_str();
}

struct tm local_time(time_t t) {
  static tz_info tz;
  static std::string read;
  const char *env = getenv("TZ");
  std::string_view text = env ? env : "";
  if (!text.empty() && text[0] == ':') text = "";  // a zone file: not carried here, UTC
  // The zone may change within a run (update_timezone): read it again when the text differs.
  static bool have = false;
  if (!have || read != text) {
    read.assign(text);
    if (!parse_tz(text, tz)) tz = tz_info();
    have = true;
  }
  struct tm out;
  local_time_in(t, tz, out);
  return out;
}

std::string syslog_stamp(const struct tm &tm) {
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  snprintf(buf, sizeof(buf), "%s %2d %02d:%02d:%02d", months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
           tm.tm_sec);
  return buf;
}

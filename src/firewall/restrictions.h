// Access restrictions: the rules' chains and their weekly schedules, and the range-to-CIDR
// decomposition.
#pragma once

#include <string>
#include <string_view>

#include "firewall/rule_writer.h"

void schedule_rules(fw_gen &g);
// Blocks of a range as "a.b.c.d/p " words; "" when the range does not parse or is reversed.
std::string range_to_cidrs(std::string_view start, std::string_view end);
// Schedules of the access restrictions.
struct fw_schedule {
  enum kind_t { none, always, all_day, window, bad } kind = none;
  int sh = 0, sm = 0, eh = 0, em = 0;
  unsigned days = 0;      // bit d for weekday d
  std::string days_text;  // the day list as written
};
fw_schedule parse_schedule(std::string_view tod);
// The window's time test alone (over midnight when the end is not after the start).
bool time_in_window(int sh, int sm, int eh, int em, int now_hm);
bool schedule_active(const fw_schedule &s, int now_hm, int wday);
// 0: no schedule or inactive now; 1: all week all day; 2: scheduled and active now.
int schedule_state(int n, int now_hm, int wday);
// The crontab lines that switch rule n, "" for none.
std::string schedule_cron(const fw_schedule &s, int n);
// The value of "$NAME:" up to the next '$' in a rule's text.
std::string find_match_pattern(std::string_view text, std::string_view pattern);

/*
 * Builds setting keys from an interface name and a suffix, reads and range-checks the values
 * stored under them, and appends formatted lines to a configuration text. num goes through get and
 * key_of, so the value it reads and the key it logs are the same setting.
 */
#include "wireless/conf_lines.h"

#include <cstdarg>
#include <cstring>

#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"

namespace conf_lines {

std::string key_of(const char *name, const char *suffix) { return strprintf("%s_%s", name, suffix); }
const char *get(const char *name, const char *suffix) { return nvram_nget("%s_%s", name, suffix); }

long num(const char *tag, const char *name, const char *suffix, long def, long lo, long hi) {
  const char *v = get(name, suffix);
  if (!*v) return def;
  std::string key = key_of(name, suffix);
  return parse_int(v, lo, hi, {tag, key.c_str()}).value_or(def);
}

bool one_of(const char *v, std::initializer_list<const char *> set) {
  for (const char *m : set)
    if (!strcmp(v, m)) return true;
  return false;
}

void line(std::string &out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  out += vstrprintf(fmt, ap);
  va_end(ap);
  out += '\n';
}

void led_off_for(const char *ifname) {
  // Comparing five characters makes virtual interfaces such as wlan0.1 switch their radio's LED
  // too.
  if (!strncmp(ifname, "wlan0", 5)) led_control(17, 0);
  if (!strncmp(ifname, "wlan1", 5)) led_control(18, 0);
}

}  // namespace conf_lines

#include "wireless/conf_lines.h"

#include <cstdarg>
#include <cstring>

#include "platform/board.h"
#include "platform/conf_text.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"

namespace conf_lines {

std::string key_of(const char *name, const char *suffix) { return strprintf("%s_%s", name, suffix); }
const char *get(const char *name, const char *suffix) { return nvram_nget("%s_%s", name, suffix); }

void line(std::string &out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = vstrprintf(fmt, ap);
  va_end(ap);
  // Values are checked before they are formatted; this is the last guard of the file's shape.
  if (conf_keeps_shape(fmt, text)) {
    out += text;
    out += '\n';
    return;
  }
  // Refused as the one writer refuses a value: under the option the line sets ("name=..."), or under
  // its format where the name itself is what would split it.
  std::string_view t = text;
  size_t eq = t.find('=');
  std::string name(t.substr(0, eq));
  bool named = eq != t.npos && !conf_breaks(name);
  conf_text("wireless").carries({as_is(named ? t.substr(eq + 1) : t, named ? name.c_str() : fmt)});
}

void led_off_for(const char *ifname) {
  // Comparing five characters makes virtual interfaces such as wlan0.1 switch their radio's LED
  // too.
  if (!strncmp(ifname, "wlan0", 5)) led_control(17, 0);
  if (!strncmp(ifname, "wlan1", 5)) led_control(18, 0);
}

}  // namespace conf_lines

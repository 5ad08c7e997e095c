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
  if (!conf_keeps_shape(fmt, text)) {
    zo_loginfo("wireless", "a line \"%s\" left out: a value would split it", fmt);
    return;
  }
  out += text;
  out += '\n';
}

void led_off_for(const char *ifname) {
  if (!strncmp(ifname, "wlan0", 5)) led_control(17, 0);
  if (!strncmp(ifname, "wlan1", 5)) led_control(18, 0);
}

}  // namespace conf_lines

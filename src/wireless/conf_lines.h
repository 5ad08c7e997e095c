// What the hostapd and wpa_supplicant writers share: per-interface settings and the file's lines.
#pragma once

#include <string>

#include "platform/attributes.h"

namespace conf_lines {

std::string key_of(const char *name, const char *suffix);  // "<name>_<suffix>"
const char *get(const char *name, const char *suffix);
// Appends the formatted text and a line end; a line whose values would split it is left out, logged as
// platform/conf_text logs a refused value ("<option>: '<value>' is not one line of text, skipped").
void line(std::string &out, const char *fmt, ...) RC_PRINTF(2, 3);
// The radio's LED goes dark while its authenticator starts.
void led_off_for(const char *ifname);

}  // namespace conf_lines

// What the hostapd and wpa_supplicant writers share: per-interface settings and the file's lines.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/attributes.h"

namespace conf_lines {

std::string key_of(const char *name, const char *suffix);  // "<name>_<suffix>"
const char *get(const char *name, const char *suffix);
// An integer setting: def when unset or empty, def (logged under tag) when not a number in lo..hi.
long num(const char *tag, const char *name, const char *suffix, long def, long lo, long hi);
bool one_of(const char *v, std::initializer_list<const char *> set);
// Appends the formatted text and a line end.
void line(std::string &out, const char *fmt, ...) RC_PRINTF(2, 3);
// The radio's LED goes dark while its authenticator starts.
void led_off_for(const char *ifname);

}  // namespace conf_lines

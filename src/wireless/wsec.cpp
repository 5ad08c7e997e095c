// Values people choose (network names, pass phrases, keys, secrets) as the authenticators' files
// must carry them: exactly, and never as a line of their own.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/conf_text.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "wireless/internal.h"

namespace {

bool printable(char c) { return c >= 0x20 && c <= 0x7e; }

std::string hex_of(std::string_view v) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Text that reads back the same after "key=": printable, and no blank at either end (a reader may
// trim it).
bool plain_text(std::string_view v) {
  if (v.empty() || v.front() == ' ' || v.back() == ' ') return false;
  for (char c : v)
    if (!printable(c)) return false;
  return true;
}

}  // namespace

bool line_safe(std::string_view v) {
  for (char c : v)
    if (!printable(c) && c != '\t') return false;
  return true;
}

std::string hostapd_ssid_line(std::string_view ssid) {
  if (ssid.empty() || ssid.size() > 32) return {};
  if (plain_text(ssid)) return "ssid=" + std::string(ssid);
  return "ssid2=" + hex_of(ssid);
}

std::string supplicant_ssid_value(std::string_view ssid) {
  if (ssid.empty() || ssid.size() > 32) return {};
  return supplicant_string(ssid);
}

std::string supplicant_string(std::string_view text) {
  // wpa_supplicant ends a quoted string at its last quote: one inside is kept, but the hex form
  // says the same without doubt.
  if (plain_text(text) && text.find('"') == text.npos) return "\"" + std::string(text) + "\"";
  return hex_of(text);
}

bool is_hex_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

bool valid_passphrase(std::string_view key) {
  if (is_hex_key(key)) return true;
  if (key.size() < 8 || key.size() > 63) return false;
  for (char c : key)
    if (!printable(c)) return false;
  return true;
}

std::string wep_key_value(std::string_view key) {
  size_t n = key.size();
  if (n == 10 || n == 26 || n == 32) {
    bool hex = true;
    for (char c : key)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) hex = false;
    if (hex) return std::string(key);
  }
  if (n == 5 || n == 13 || n == 16) {
    for (char c : key)
      if (!printable(c)) return {};
    // The same key as hex digits: nothing in it can end a quoted form early.
    return hex_of(key);
  }
  return {};
}

unsigned wep_key_lines(std::string &out, const char *ifname, const char *tag, const char *lead) {
  unsigned slots = 0;
  for (int i = 1; i <= 4; i++) {
    std::string k = strprintf("%s_key%d", ifname, i);
    const char *v = nvram_safe_get(k.c_str());
    if (!*v) continue;
    std::string key = wep_key_value(v);
    if (key.empty()) {
      zo_loginfo(tag, "%s: a WEP key is 10, 26 or 32 hex digits or 5, 13 or 16 characters, skipped", k.c_str());
      continue;
    }
    conf_text t(tag);
    if (!t.line(strprintf("%swep_key%d={}", lead, i - 1), {secret(as_is(key, k.c_str()))})) continue;
    out += t.text();
    slots |= 1u << (i - 1);
  }
  if (!slots) zo_loginfo(tag, "%s: no usable WEP key: not started", ifname);
  return slots;
}

int wep_transmit_key(const char *ifname, const char *tag, unsigned slots) {
  std::string kk = strprintf("%s_key", ifname);
  int idx = int(setting_int(tag, kk, 1, 4, 1)) - 1;
  if (slots & (1u << idx)) return idx;
  // Without its key a slot sends nothing: the first key that was written sends instead.
  int first = 0;
  while (!(slots & (1u << first))) first++;
  zo_loginfo(tag, "%s: WEP key %d is not usable, key %d transmits", ifname, idx + 1, first + 1);
  return first;
}

bool hostapd_wep_lines(std::string &out, const char *bss, const char *tag) {
  const char *am = nvram_safe_get(strprintf("%s_authmode", bss).c_str());
  out += strprintf("auth_algs=%d\n", !strcmp(am, "shared") ? 2 : !strcmp(am, "auto") ? 3 : 1);
  unsigned slots = wep_key_lines(out, bss, tag, "");
  if (!slots) return false;
  out += strprintf("wep_default_key=%d\n", wep_transmit_key(bss, tag, slots));
  return true;
}

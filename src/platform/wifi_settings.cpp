#include "platform/wifi_settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/board.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/strings.h"

namespace {
// What a WPA authenticator accepts as a pre-shared key.
bool valid_wpa_psk(const char *p) {
  size_t n = strlen(p);
  if (n == 64) {
    for (size_t i = 0; i < n; i++)
      if (!isxdigit(static_cast<unsigned char>(p[i]))) return false;
    return true;
  }
  if (n < 8 || n > 63) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}
}  // namespace

void setWifiPass(void) {
  const char *pass = getenv("RC_BOARD_WIFI_PASS");
  if (!pass || !*pass) return;
  if (!valid_wpa_psk(pass)) {
    zo_loginfo("wireless", "factory passphrase of the board is not usable, radios keep theirs");
    return;
  }
  int radios = getdevicecount();
  for (int i = 0; i < radios; i++) nvram_nset(pass, "wlan%d_wpa_psk", i);
}

void del_wds_wsec(int radio, int link) {
  // The record of this layout, and the one older layouts kept under the short radio prefix.
  nvram_safe_unset(strprintf("wlan%d_wds%d_wsec", radio, link).c_str());
  nvram_safe_unset(strprintf("wl%d_wds%d", radio, link).c_str());
}

// Board identity and radio capabilities, overridable through the environment.
#include "platform/board.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"

namespace {

// A set, numeric override; false (and n untouched) when the variable is unset or not a number.
bool env_int(const char *var, int &n) {
  const char *v = getenv(var);
  if (!v || !*v) return false;
  char *end = nullptr;
  long x = strtol(v, &end, 10);
  // strtol stops at the first character it can't use, so "12x" is refused whole instead of read as
  // 12.
  if (*end) return false;
  n = static_cast<int>(x);
  return true;
}

bool is_wlan_radio_name(std::string_view base) {
  // Five characters is the shortest match, "wlan" and one digit.
  if (base.size() < 5 || base.substr(0, 4) != "wlan") return false;
  for (char c : base.substr(4))
    if (c < '0' || c > '9') return false;
  return true;
}

std::string trimmed(std::string s) {
  // The explicit length 3 keeps the leading NUL in the search set; device-tree strings end with
  // one.
  size_t end = s.find_first_of(std::string_view("\0\r\n", 3));
  if (end != s.npos) s.resize(end);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Holds the last getRouterName result, cut to 63 characters. The returned pointer stays valid, but
// the next call overwrites the text.
char router_name[64];

}  // namespace

int getRouterBrand(void) {
  int n = 0;
  if (env_int("RC_BOARD_BRAND", n)) return n;
  return 0;
}

const char *getRouterName(void) {
  const char *v = getenv("RC_BOARD_NAME");
  std::string name;
  if (v && *v) {
    name = v;
  } else if (const char *nv = nvram_get("ZO_BOARD"); nv && *nv) {
    name = nv;
  } else {
    std::string model;
    if (read_file("/proc/device-tree/model", model)) name = trimmed(model);
  }
  if (name.empty()) name = "generic";
  size_t n = name.size() < sizeof(router_name) - 1 ? name.size() : sizeof(router_name) - 1;
  memcpy(router_name, name.data(), n);
  router_name[n] = '\0';
  return router_name;
}

int getdevicecount(void) {
  int n = 0;
  // Zero is a valid override here, and a negative one counts as zero.
  if (env_int("RC_BOARD_RADIOS", n)) return n < 0 ? 0 : n;
  DIR *d = opendir("/sys/class/ieee80211");
  if (!d) return 0;
  n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

int getcpucount(void) {
  int n = 0;
  // Unlike the radio count, an override of 0 or less is ignored, so the result is at least 1.
  if (env_int("RC_BOARD_CPUS", n) && n > 0) return n;
  long c = sysconf(_SC_NPROCESSORS_ONLN);
  return c > 0 ? static_cast<int>(c) : 1;
}

int is_mac80211(const char *ifname) {
  // The name becomes part of a /sys path below, so one like "../wlan0" must be refused first.
  if (!ifname || !valid_ifname(ifname)) return 0;
  std::string_view name(ifname);
  // "wlan0.1" gives "wlan0"; without a dot, find returns npos and the whole name is kept.
  std::string_view base = name.substr(0, name.find('.'));
  if (const char *no = getenv("RC_BOARD_NOMAC80211")) {
    rc_words words(no);
    std::string_view w;
    while (words.next(w))
      if (w == name || w == base) return 0;
  }
  std::string phy = strprintf("/sys/class/net/%s/phy80211", ifname);
  struct stat st;
  if (stat(phy.c_str(), &st) == 0) return 1;
  // A radio's interfaces may not exist yet when this is asked: wlan<n> and wlan<n>.<k> are nl80211
  // radios on this board unless the board says otherwise.
  return is_wlan_radio_name(base);
}

void led_control(int led, int state) {
  if (led < 0) return;
  const char *dir = getenv("RC_BOARD_LEDDIR");
  if (!dir || !*dir) dir = "/sys/class/leds";
  std::string base = strprintf("%s/led%d/", dir, led);
  std::string value = "0";
  if (state) {
    // The kernel caps brightness at max_brightness; asking for it gives a PWM LED full light.
    std::string max;
    // A missing or blank max_brightness falls back to "1".
    value = read_file((base + "max_brightness").c_str(), max) && !trimmed(max).empty()
                ? trimmed(max)
                : "1";
  }
  writeproc((base + "brightness").c_str(), value.c_str());
}

void update_timezone(void) {
  const char *tz = nvram_safe_get("time_zone");
  if (!*tz) {
    unsetenv("TZ");
  } else if (has_line_break(tz)) {
    return;
  } else {
    setenv("TZ", tz, 1);
  }
  // local_time() reads TZ again whenever it changed.
}

// True for every identifier but one, including the generic 0.
bool board_has_ixp1(void) { return getRouterBrand() != board_single_port; }
bool board_has_spi_switch(void) { return getRouterBrand() == board_spi_switch; }
bool board_may_store_bare_mac(void) { return getRouterBrand() == board_mac_repair; }
bool board_has_vlan2_on_et0(void) {
  int b = getRouterBrand();
  return b == board_vlan2_et0_a || b == board_vlan2_et0_b;
}
bool board_wan_keeps_system_mac(void) { return getRouterBrand() == board_wan_system_mac; }
int board_radio_count(void) {
  int b = getRouterBrand();
  // The two listed boards answer 2 whatever RC_BOARD_RADIOS says.
  return b == board_two_radios_a || b == board_two_radios_b ? 2 : getdevicecount();
}

// This board family has no source for these two answers but the override.
int check_hw_type(void) {
  int n = 0;
  return env_int("RC_BOARD_HWTYPE", n) ? n : 0;
}

int check_now_boot(void) {
  int n = 0;
  // Any number but 0 counts as yes; text that is not a number counts as no.
  return env_int("RC_BOARD_NOWBOOT", n) && n != 0;
}

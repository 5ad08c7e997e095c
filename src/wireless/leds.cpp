// Signal LEDs: the security LEDs of the access points, and the endless helpers that turn a station's
// signal-to-noise ratio into a beeper rhythm (beep) or a blinking LED (ledtracking) on a GPIO pin.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/gpio.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "services/services.h"
#include "wireless/internal.h"
#include "wireless/survey_ie.h"

SERVICE_ROW({.name = "beep", .main = beep_main});
SERVICE_ROW({.name = "ledtracking", .main = ledtracking_main});
SERVICE_ROW({.name = "ses_led_control", .start = start_ses_led_control});

namespace {

// Splits the time into whole seconds and a rest in nanoseconds, because nanosleep rejects a
// nanosecond field of a full second or more: 1500000 us becomes 1 s and 500000000 ns.
void wait_us(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000};
  // nanosleep stores the unslept remainder back into t, so a wait cut short by a signal goes on
  // with what is left instead of starting over.
  while (nanosleep(&t, &t) < 0 && errno == EINTR) {
  }
}

struct station {
  uint8_t mac[6];
  int signal;
  bool has_signal;
};

// Callback of the station dump; arg is the caller's vector. The count is tested first, so once 170
// stations (1024 / 6) are held the rest are passed over unparsed.
void on_station(const uint8_t *attrs, size_t len, void *arg) {
  auto &out = *static_cast<std::vector<station> *>(arg);
  station s{};
  // As many as a 1024-byte list of addresses holds.
  if (out.size() < 1024 / 6 && survey_parse_station(attrs, len, s.mac, &s.signal, &s.has_signal)) out.push_back(s);
}

// Writes through arg just for a channel marked in use, so the caller's starting value survives
// when the survey has none.
void on_noise(const uint8_t *attrs, size_t len, void *arg) {
  survey_channel ch;
  if (survey_parse_channel(attrs, len, ch) && ch.in_use) *static_cast<int *>(arg) = ch.noise;
}

std::vector<station> stations_of(const char *ifname) {
  std::vector<station> out;
  nl80211_dump(ifname, 17, on_station, &out);  // get station
  return out;
}

// Signal of the first associated station minus the noise of the channel; false when none.
bool measured_snr(const char *ifname, int *snr) {
  // This list supplies the address alone; getWifiInfo dumps the stations again for the signal and
  // reads the survey for the noise. A signal of -60 over a noise of -95 gives 35.
  std::vector<station> st = stations_of(ifname);
  if (st.empty()) return false;
  *snr = getWifiInfo(ifname, st[0].mac, 1) - getWifiInfo(ifname, st[0].mac, 2);
  return true;
}

// A null argument is parsed as empty text. The int bounds given to parse_int make the cast
// lossless, and out keeps its old value on failure.
bool arg_int(const char *text, int &out) {
  std::optional<long> v = parse_int(text ? text : "", INT_MIN, INT_MAX);
  if (!v) return false;
  out = int(*v);
  return true;
}

const char *const secure_akms[] = {"psk",  "psk2",     "psk3",     "owe",         "psk2-sha256", "wpa",
                                   "wpa2", "wpa3",     "wpa3-128", "wpa3-192",    "wpa2-sha256", "wpa2-sha384"};

bool secured(const char *ifname) {
  std::string key = strprintf("%s_akm", ifname);
  for (const char *a : secure_akms)
    if (nvhas(key.c_str(), a)) return true;
  return nvram_match(key.c_str(), "wep");
}

// Compares five characters, so a virtual interface such as wlan0.1 acts on the LED of its radio.
// Names outside wlan0 and wlan1 change nothing.
void security_led_off(const char *ifname) {
  if (!strncmp(ifname, "wlan0", 5)) led_control(17, 0);
  else if (!strncmp(ifname, "wlan1", 5)) led_control(18, 0);
}

}  // namespace

int getassoclist(const char *ifname, std::vector<std::array<uint8_t, 6>> &macs) {
  macs.clear();
  for (const station &s : stations_of(ifname)) {
    std::array<uint8_t, 6> m;
    memcpy(m.data(), s.mac, 6);
    macs.push_back(m);
  }
  return int(macs.size());
}

// Field 2 asks for the noise and ignores mac; any other value asks for the signal. A result of 0
// means either that the station is not in the list or that it came without a signal.
int getWifiInfo(const char *ifname, const uint8_t *mac, int field) {
  if (field == 2) {
    // Stays as the answer when on_noise meets no channel in use.
    int noise = -95;
    nl80211_dump(ifname, 50, on_noise, &noise);
    return noise;
  }
  for (const station &s : stations_of(ifname))
    if (!memcmp(s.mac, mac, 6)) return s.has_signal ? s.signal : 0;
  return 0;
}

void start_ses_led_control(void) {
  // Both LEDs start at 1; the loop then sets a radio's LED to 0 as soon as its own interface or
  // one of its virtual ones is secured. A disabled radio is skipped together with its virtual
  // interfaces.
  led_control(17, 1);
  led_control(18, 1);
  int count = getdevicecount();
  for (int i = 0; i < count; i++) {
    std::string dev = strprintf("wlan%d", i);
    if (nvram_nmatch("disabled", "%s_net_mode", dev.c_str())) continue;
    const char *mode = nvram_nget("%s_mode", dev.c_str());
    if ((!strcmp(mode, "ap") || !strcmp(mode, "wdsap") || !strcmp(mode, "apup")) && secured(dev.c_str()))
      security_led_off(dev.c_str());
    for (std::string_view w : rc_words(nvram_nget("%s_vifs", dev.c_str()))) {
      if (w.size() > 79) continue;
      std::string vif(w);
      if (secured(vif.c_str())) security_led_off(dev.c_str());
    }
  }
}

int beep_main(int argc, char **argv) {
  int gpio, polarity;
  if (argc != 4 || !valid_ifname(argv[1] ? argv[1] : "") || !arg_int(argv[2], gpio) || !arg_int(argv[3], polarity)) {
    fprintf(stderr, "%s <interface> <gpio> <polarity>\n", argv[0]);
    return 1;
  }
  const char *ifname = argv[1];
  for (;;) {
    int snr;
    if (!measured_snr(ifname, &snr)) {
      fprintf(stderr, "not associated, wait 5 seconds\n");
      wait_us(5000000);
      continue;
    }
    if (snr < 0) {
      fprintf(stderr, "snr is %d, invalid\n", snr);
      // A driver that keeps reporting nonsense must not make this a busy loop.
      wait_us(500000);
    } else if (snr <= 30) {
      // Milliseconds for each half of the beep, shorter as the signal improves: snr 10 gives 21 *
      // 66 = 1386, snr 30 gives 66. Starting from 31 keeps it above zero.
      int interval = (31 - snr) * 66;
      fprintf(stderr, "snr is %d, beep interval %d\n", snr, interval);
      // The beeper sounds at 1 - polarity and rests at polarity: with polarity 0 the pin goes to 1
      // and back to 0.
      set_gpio(gpio, 1 - polarity);
      wait_us(long(interval) * 1000);
      set_gpio(gpio, polarity);
      wait_us(long(interval) * 1000);
    } else {
      fprintf(stderr, "snr perfect, full beep (%d)\n", snr);
      set_gpio(gpio, 1 - polarity);
      // A perfect signal holds the beeper; the next measurement comes after one full beep period.
      wait_us(66000);
    }
  }
}

int ledtracking_main(int argc, char **argv) {
  int gpio, polarity, snr_max, testsnr = 0;
  // A fifth argument replaces the measurement with a constant ratio, so the loop then runs without
  // asking the driver.
  bool fixed = argc == 6;
  if (argc <= 4 || !valid_ifname(argv[1] ? argv[1] : "") || !arg_int(argv[2], gpio) ||
      !arg_int(argv[3], polarity) || !arg_int(argv[4], snr_max) || (fixed && !arg_int(argv[5], testsnr))) {
    fprintf(stderr, "%s <interfacex> <gpio> <polarity> <snr-max>\n", argv[0]);
    return 1;
  }
  const char *ifname = argv[1];
  if (fixed) fprintf(stderr, "use testsnr %d\n", testsnr);
  // The lowest sixth of the scale counts as zero signal: snr-max 60 gives 10, leaving a range of
  // 50.
  int snr_min = snr_max / 6;
  int state = 0;
  for (;;) {
    int snr = testsnr;
    if (!fixed)
      while (!measured_snr(ifname, &snr)) {
        fprintf(stderr, "not associated, wait 5 seconds\n");
        wait_us(5000000);
      }
    if (snr < 0) {
      fprintf(stderr, "snr is %d, invalid\n", snr);
      wait_us(500000);
      continue;
    }
    int s = snr - snr_min > 0 ? snr - snr_min : 0;
    int range = snr_max - snr_min;
    long delay;
    // Since s is at least 0, this test also ensures a positive divisor, even for a zero or
    // negative snr-max. With snr-max 60 and snr 35, s is 25 and delay is 1000 - 437 = 563.
    if (range > s) {
      fprintf(stderr, "else\n");
      state = !state;
      delay = long(1000 - (long long)s * 875 / range);
    } else {
      fprintf(stderr, "snr >= snr_max - snr_min\n");
      state = polarity;
      delay = 100;
    }
    // delay is the full blink period in milliseconds; the state flips once per pass, so each pass
    // waits half of it, 281.5 ms for 563.
    wait_us(delay * 500);
    set_gpio(gpio, state);
    fprintf(stderr, "%d,%d\n", gpio, state);
  }
}

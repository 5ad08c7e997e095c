// GPIO pins through sysfs.
#include "platform/gpio.h"

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/strings.h"

namespace {

std::string gpio_dir(void) {
  const char *dir = getenv("RC_BOARD_GPIODIR");
  return dir && *dir ? dir : "/sys/class/gpio";
}

// The pin's folder, exported first when it is missing.
std::string pin_dir(int pin) {
  std::string base = gpio_dir();
  std::string dir = strprintf("%s/gpio%d", base.c_str(), pin);
  // The export's result is not checked: if the folder is still missing, the caller's read or write
  // fails and gives -1.
  if (!f_exists(dir.c_str())) writeproc((base + "/export").c_str(), strprintf("%d", pin).c_str());
  return dir;
}

}  // namespace

int get_gpio(int pin) {
  if (pin < 0) return -1;
  std::string text;
  if (!read_file((pin_dir(pin) + "/value").c_str(), text) || text.empty()) return -1;
  // Only the first character counts, so "0\n" gives 0.
  return text[0] == '0' ? 0 : 1;
}

int set_gpio(int pin, int value) {
  if (pin < 0) return -1;
  std::string dir = pin_dir(pin);
  // Direction comes first because sysfs refuses a value for an input pin. Only the value write
  // decides the result.
  writeproc((dir + "/direction").c_str(), "out");
  return writeproc((dir + "/value").c_str(), value ? "1" : "0");
}

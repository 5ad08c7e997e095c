// Private requests of wireless-extension drivers.
#include "platform/values.h"
#include "platform/wext.h"

#include <cstring>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/strings.h"

#include <cstdlib>
#include <string_view>

int do80211priv(const char *ifname, int op, void *data, size_t len) {
  // The request's length field has 16 bits, so a longer buffer could not be described to the
  // driver.
  if (!ifname || !valid_ifname(ifname) || len > 0xffff) return -1;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  iwreq iwr;
  memset(&iwr, 0, sizeof(iwr));
  strncpy(iwr.ifr_name, ifname, IFNAMSIZ - 1);
  // Small requests travel inside the request itself, as these drivers expect.
  if (len < IFNAMSIZ) {
    memcpy(iwr.u.name, data, len);
  } else {
    iwr.u.data.pointer = data;
    iwr.u.data.length = static_cast<__u16>(len);
  }
  int r = ioctl(s, op, &iwr);
  close(s);
  if (r < 0) return -1;
  if (len < IFNAMSIZ) {
    memcpy(data, iwr.u.name, len);
    return int(len);
  }
  // The length the driver reports is capped at the buffer's. Small requests report none, so they
  // return len itself.
  return iwr.u.data.length <= len ? int(iwr.u.data.length) : int(len);
}

bool iscpe(void) {
  const char *v = getenv("RC_BOARD_CPE");
  return v && !strcmp(v, "1");
}

bool isEMP(const char *ifname) {
  const char *list = getenv("RC_BOARD_EMP");
  if (!list || !ifname) return false;
  std::string_view name(ifname);
  // Compares the radio part only: "wlan0.1" is looked up as "wlan0", and a name without a dot is
  // taken whole.
  name = name.substr(0, name.find('.'));
  for (std::string_view w : rc_words(list))
    if (w == name) return true;
  return false;
}

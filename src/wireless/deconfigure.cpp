// deconfigurewifi: stops the authenticators and removes every wireless interface, so that a
// configuration starts clean.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nl80211.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/values.h"
#include "services/services.h"
#include "wireless/internal.h"

// Takes the wireless setup down in dependency order: the daemons first, then each radio's
// interfaces, then the files that describe them. An nl80211 radio is cleared by listing its phy's
// interfaces in sysfs, a legacy one by trying the fixed names for its WDS links and vifs.
// start_configurewifi runs this before it adds interfaces, and drivers.cpp calls
// delete_ath9k_devices on its own after a driver load. The channel cache is dropped last, once the
// interfaces it could refer to are gone.
SERVICE_ROW({.name = "deconfigurewifi", .start = start_deconfigurewifi});

namespace {

void radio_leds_on(const char *dev) {
  if (!strcmp(dev, "wlan0")) {
    led_control(17, 1);
    led_control(11, 1);
  } else if (!strcmp(dev, "wlan1")) {
    led_control(18, 1);
    led_control(12, 1);
  }
}

// Asks which bridge holds the port at this moment, so it also works when the configured bridge has
// changed since. A port on no bridge is left alone.
void detach(const char *ifname) {
  std::string br = br_of_port(ifname);
  if (!br.empty()) br_del_interface(br.c_str(), ifname);
}

}  // namespace

// A null phy means all phys found in sysfs, as start_wifi_drivers uses it. An unreadable directory
// yields an empty list and nothing is deleted.
void delete_ath9k_devices(const char *phy) {
  zo_debug(3, "mac80211: start %s\n", "delete_ath9k_devices");
  std::vector<std::string> phys;
  if (phy) {
    phys.push_back(phy);
  } else {
    list_dir_sorted(hw_path("/sys/class/ieee80211").c_str(), phys);
  }
  for (const std::string &p : phys) {
    if (!valid_ifname(p)) continue;
    std::vector<std::string> names;
    list_dir_sorted(hw_path(strprintf("/sys/class/ieee80211/%s/device/net", p.c_str()).c_str()).c_str(), names);
    for (const std::string &name : names) {
      // The names end up in command arguments, so any that is not a valid interface name is passed
      // over.
      if (!valid_ifname(name)) continue;
      detach(name.c_str());
      eval_va("ifconfig", name, "down");
      eval_va("iw", name, "del");
    }
  }
  zo_debug(3, "mac80211: leave %s\n", "delete_ath9k_devices");
}

void start_deconfigurewifi(void) {
  stop_process("zovrin-radauth", "Radius daemon");
  stop_process("hostapd", "hostapd daemon");
  stop_process("wpa_supplicant", "wpa_supplicant daemon");

  std::vector<std::string> run;
  if (list_dir_sorted("/var/run", run))
    for (const std::string &f : run)
      if (!f.compare(0, 3, "ath")) remove_file(("/var/run/" + f).c_str());

  int count = getdevicecount();
  for (int i = 0; i < count; i++) {
    std::string dev = strprintf("wlan%d", i);
    radio_leds_on(dev.c_str());
    if (is_mac80211(dev.c_str())) {
      int phy = get_ath9k_phy_idx(i);
      zo_debug(3, "mac80211: start %s\n", "deconfigure_single_ath9k");
      fprintf(stderr, "ath9k deconfigure_single: phy%d wlan%d\n", phy, i);
      remove_file(strprintf("/tmp/wlan%d_hostap.conf", i).c_str());
      remove_file(strprintf("/tmp/wlan%d_wpa_supplicant.conf", i).c_str());
      delete_ath9k_devices(strprintf("phy%d", phy).c_str());
      zo_debug(3, "mac80211: leave %s\n", "deconfigure_single_ath9k");
    } else {
      for (int j = 0; j < 10; j++) {
        std::string wds = strprintf("%s.wds%d", dev.c_str(), j);
        if (!ifexists(wds.c_str())) continue;
        br_del_interface("br0", wds.c_str());
        eval_va("ifconfig", wds, "down");
      }
      // Remembered because the device is destroyed only after its vifs are down, several steps
      // later.
      bool has_dev = ifexists(dev.c_str());
      if (has_dev) {
        br_del_interface("br0", dev.c_str());
        eval_va("ifconfig", dev, "down");
      }
      for (int k = 1; k <= 9; k++) {
        std::string vif = strprintf("%s.%d", dev.c_str(), k);
        if (ifexists(vif.c_str())) eval_va("ifconfig", vif, "down");
      }
      if (has_dev) eval_va("wlanconfig", dev, "destroy");
      for (int k = 1; k <= 9; k++) {
        std::string vif = strprintf("%s.%d", dev.c_str(), k);
        // Existence is tested again, since a vif may have disappeared together with its parent
        // device.
        if (ifexists(vif.c_str())) eval_va("wlanconfig", vif, "destroy");
      }
    }
    remove_file(strprintf("/tmp/wlan%d_configured", i).c_str());
  }
  invalidate_channelcache();
}

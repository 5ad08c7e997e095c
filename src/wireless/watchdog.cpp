// checkhostapd, restarthostapd, restarthostapd_ifneeded: the authenticator watchdog. A dead
// hostapd is started again on its file; a dead station's supplicant takes the whole wireless
// configuration again, since its interfaces go with it.
#include <csignal>
#include <cstring>

#include <string>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/pidfile.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"
#include "wireless/internal.h"

SERVICE_ROW({.name = "checkhostapd", .start = start_checkhostapd});
SERVICE_ROW({.name = "restarthostapd", .start = start_restarthostapd});
SERVICE_ROW({.name = "restarthostapd_ifneeded", .start = start_restarthostapd_ifneeded});

namespace {

// Station-class interfaces are served by wpa_supplicant; client bridges ("wet") are stations too.
bool watched_as_station(const char *ifname) {
  const char *mode = nvram_nget("%s_mode", ifname);
  return !strcmp(mode, "mesh") || !strcmp(mode, "sta") || !strcmp(mode, "wdssta") ||
         !strcmp(mode, "wdssta_mtik") || !strcmp(mode, "infra") || !strcmp(mode, "wet");
}

}  // namespace

void check_daemon(const char *ifname, int mode) {
  if (!valid_ifname(ifname)) return;
  bool station = watched_as_station(ifname);
  const char *daemon = station ? "wpa_supplicant" : "hostapd";
  std::string pidfile = strprintf("/var/run/%s_%s.pid", ifname, daemon);
  std::string text;
  // A pid file that is missing or not rc's own (trusted.h) gives nothing to watch.
  if (!read_trusted_file(pidfile.c_str(), text)) {
    if (mode == 0) return;
    // (if needed: a daemon that left no pid file is started as a forced restart would)
    mode = 1;
    text.clear();
  }
  pid_t pid = parse_pid(text);
  if (pid > 0) {
    if (mode == 1) pidfile_kill(pidfile.c_str(), daemon, SIGKILL);
    else if (pidfile_pid(pidfile.c_str(), daemon) == pid) return;
  } else if (mode != 1) {
    return;
  }

  if (mode == 1)
    zo_loginfo(daemon, "daemon on %s with pid %d is forced to be restarted....", ifname, (int)pid);
  else
    zo_loginfo(daemon, "daemon on %s with pid %d died, restarting....", ifname, (int)pid);

  if (station) {
    start_deconfigurewifi();
    start_configurewifi();
    start_service("wan_boot");
    return;
  }
  do_hostapd(strprintf("/tmp/%s_hostap.conf", ifname).c_str(), ifname);
  if (!nvram_nmatch("sta", "%s_mode", ifname)) {
    if (!port_bridged(ifname)) address_interface(ifname);
    for (std::string_view w : rc_words(nvram_nget("%s_vifs", ifname))) {
      std::string vif(w);
      if (vif.size() < 80 && !port_bridged(vif.c_str())) address_interface(vif.c_str());
    }
  }
}

void check_all_daemons(int mode) {
  int count = getdevicecount();
  for (int i = 0; i < count; i++) {
    std::string dev = strprintf("wlan%d", i);
    if (nvram_nmatch("disabled", "%s_net_mode", dev.c_str())) continue;
    // A radio still being configured has its daemons coming: not the watchdog's to restart.
    if (!f_exists(strprintf("/tmp/%s_configured", dev.c_str()).c_str())) continue;
    check_daemon(dev.c_str(), mode);
    if (!is_mac80211(dev.c_str()))
      for (std::string_view w : rc_words(nvram_nget("%s_vifs", dev.c_str()))) {
        std::string vif(w);
        check_daemon(vif.c_str(), mode);
      }
  }
}

void start_checkhostapd(void) { check_all_daemons(0); }
void start_restarthostapd(void) { check_all_daemons(1); }
void start_restarthostapd_ifneeded(void) { check_all_daemons(2); }

// The last steps of a radio interface's configuration, shared by both radio families and the
// authenticator watchdog: hostapd (re)started on the file written for the radio, and the address of
// an interface that is no bridge port.
#include <csignal>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/pidfile.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "wireless/internal.h"

void address_interface(const char *ifname) {
  std::string mtu = getMTU(ifname), txq = getTXQ(ifname);
  if (!mtu.empty()) eval_va("ifconfig", ifname, "mtu", mtu);
  if (!txq.empty()) eval_va("ifconfig", ifname, "txqueuelen", txq);
  const char *ip = ipv4_setting("wireless", strprintf("%s_ipaddr", ifname).c_str());
  const char *mask = ipv4_setting("wireless", strprintf("%s_netmask", ifname).c_str());
  if (ip && mask) eval_va("ifconfig", ifname, ip, "netmask", mask, "up");
}

bool do_hostapd(const char *conffile, const char *ifname) {
  std::string pidfile = strprintf("/var/run/%s_hostapd.pid", ifname);
  // Only a hostapd is signalled, and the new one starts once the old one has let go of the radio.
  pid_t old = pidfile_kill(pidfile.c_str(), "hostapd", SIGTERM);
  if (old > 0) {
    timespec step{0, 20 * 1000 * 1000};
    for (int i = 0; i < 150 && process_name(old) == "hostapd"; i++) nanosleep(&step, nullptr);
    if (process_name(old) == "hostapd") {
      zo_loginfo("hostapd", "hostapd %d on %s did not end, killed", (int)old, ifname);
      kill_named_pid(std::to_string(old), "hostapd", SIGKILL);
    }
  }
  // hostapd takes the control folder its file names as it finds it: one another user made first
  // would hand its sockets, and with them the radio's control, to that user.
  if (make_trusted_dir("/var/run/hostapd", 0770) != 0) {
    zo_loginfo("hostapd", "/var/run/hostapd cannot be made: hostapd not started on %s", ifname);
    return false;
  }
  int fd = open_trusted_file(conffile);
  if (fd < 0) {
    zo_loginfo("hostapd", "%s was not written: hostapd not started on %s", conffile, ifname);
    return false;
  }
  close(fd);
  const char *d = nvram_nget("%s_wpa_debug", ifname);
  std::string debug = strprintf("/tmp/%s_debug", ifname);
  std::vector<const char *> argv{"hostapd", "-B", "-P", pidfile.c_str()};
  // hostapd appends to the log as root and, at the higher levels, writes key material into it: the
  // file is made root's alone first, replacing whatever link or file another user placed at the name.
  bool debug_log = !strcmp(d, "1") || !strcmp(d, "2") || !strcmp(d, "3");
  if (debug_log && append_file(debug.c_str(), "", 0600) != 0 &&
      (remove_file(debug.c_str()) != 0 || append_file(debug.c_str(), "", 0600) != 0)) {
    zo_loginfo("hostapd", "%s cannot be made: hostapd on %s starts without its debug log", debug.c_str(), ifname);
    debug_log = false;
  }
  if (debug_log) {
    argv.push_back(!strcmp(d, "1") ? "-d" : !strcmp(d, "2") ? "-dd" : "-ddd");
    argv.push_back("-f");
    argv.push_back(debug.c_str());
  }
  argv.push_back(conffile);
  argv.push_back(nullptr);
  pid_t child;
  return _log_evalpid(argv.data(), nullptr, 0, &child) == 0;
}

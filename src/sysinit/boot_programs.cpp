// The firmware's start and stop commands that the boot and the services run by name (startservice,
// stopservice, startservice_f, startservices, stopservices) and its LED tool: links to rc that
// act on the name they were run under. The board's own versions may do more.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "services/services.h"
#include "sysinit/internal.h"

namespace {

// What a home router runs beside the list init_start starts itself: DHCP and DNS for the LAN before
// the WAN is up, the firewall (closed until the WAN is up), and the services a user turns on, each
// looking at its own settings. One process starts them all, as the board's own program does.
const char *const k_boot_services[] = {"dnsmasq", "firewall", "sshd",  "telnetd",          "snmp",
                                       "cron",    "upnpd",    "pptpd", "openvpnserversys", "openvpn"};
// Stopped by stopservices, last first: what startservices and the WAN-up started, and what
// init_start started that init_stop leaves to it.
const char *const k_stop_services[] = {"openvpn",  "openvpnserversys", "pptpd", "upnpd",   "cron",
                                       "snmp",     "telnetd",          "sshd",  "ddns",    "firewall",
                                       "dnsmasq",  "httpd",            "wifidog", "chilli", "syslog"};

const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// startservice NAME [-f], stopservice NAME [-f], startservice_f NAME: as rc NAME start|stop [-f].
int run_entry(const char *name, const char *method, bool force) {
  char rc[] = "rc";
  char *args[] = {rc, const_cast<char *>(name), const_cast<char *>(method), force ? const_cast<char *>("-f") : nullptr,
                  nullptr};
  return rc_dispatch(force ? 4 : 3, args);
}

int usage(const char *prog, const char *args) {
  fprintf(stderr, "usage: %s %s\n", prog, args);
  return 2;
}

}  // namespace

bool boot_program_main(int argc, char **argv, int &result) {
  if (argc < 1 || !argv[0]) return false;
  const char *prog = base_name(argv[0]);
  bool forced = argc > 2 && !strcmp(argv[2], "-f");
  if (!strcmp(prog, "startservice") || !strcmp(prog, "stopservice")) {
    result = argc < 2 ? usage(prog, "NAME [-f]") : run_entry(argv[1], prog[2] == 'a' ? "start" : "stop", forced);
  } else if (!strcmp(prog, "startservice_f")) {
    result = argc < 2 ? usage(prog, "NAME") : run_entry(argv[1], "start", true);
  } else if (!strcmp(prog, "startservices")) {
    // Each as rc NAME start would run it: its change check, and the generic start of a daemon row.
    for (const char *name : k_boot_services)
      if (find_service(name)) run_entry(name, "start", false);
    result = 0;
  } else if (!strcmp(prog, "stopservices")) {
    for (const char *name : k_stop_services)
      if (find_service(name)) run_entry(name, "stop", false);
    result = 0;
  } else if (!strcmp(prog, "ledtool")) {
    // A board without LEDs: the blink the firmware asked for goes to the log.
    std::string what;
    for (int i = 1; i < argc; i++) what += std::string(i > 1 ? " " : "") + argv[i];
    zo_loginfo("ledtool", "blink %s", what.c_str());
    result = 0;
  } else {
    return false;
  }
  return true;
}

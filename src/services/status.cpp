// rc status [NAME] [--json]: what runs. For every service that runs a daemon, its state from the
// process table alone: running (with a pid), stopped, or its program not installed. Nothing is
// started, stopped, written or logged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "services/services.h"

namespace {

struct daemon_status_row {
  service_name service;
  const char *process;  // as pidof knows it
  const char *program;  // the program it runs, looked up on PATH; null: rc itself
};

// In the table's order. A daemon run through a link (/tmp/openvpnserver) has the link's name as
// its process name and the linked program as its program.
constexpr daemon_status_row status_rows[] = {
    {"chilli", "chilli", "chilli"},
    {"cron", "cron", "cron"},
    {"ddns", "inadyn", "inadyn"},
    {"dhcp6c", "dhcp6c", "dhcp6c"},
    {"dhcp6s", "dhcp6s", "dhcp6s"},
    {"dhcpc", "udhcpc", "udhcpc"},
    {"dhcpfwd", "dhcpfwd", "dhcpfwd"},
    {"dnsmasq", "dnsmasq", "dnsmasq"},
    {"heartbeat", "bpalogin", "bpalogin"},
    {"httpd", "httpd", "httpd"},
    {"igmprt", "igmprt", "igmprt"},
    {"iptqueue", "iptqueue", "iptqueue"},
    {"notifier", "notifier", "notifier"},
    {"nstxd", "nstxd", "nstxd"},
    {"ntpc", "ntpclient", "ntpclient"},
    {"olsrd", "olsrd", "olsrd"},
    {"openvpn", "openvpn", "openvpn"},
    {"openvpnserver", "openvpnserver", "openvpn"},
    {"pppoerelay", "pppoe-relay", "pppoe-relay"},
    {"pppoeserver", "pppoe-server", "pppoe-server"},
    {"pptpd", "pptpd", "pptpd"},
    {"process_monitor", "process_monitor", "process_monitor"},
    {"radio_timer", "radio_timer", "radio_timer"},
    {"radvd", "radvd", "radvd"},
    {"redial", "redial", nullptr},
    {"resetbutton", "resetbutton", "resetbutton"},
    {"snmp", "snmpd", "snmpd"},
    {"splashd", "nodogsplash", "nodogsplash"},
    {"sshd", "dropbear", "dropbear"},
    {"stabridge", "relayd", "relayd"},
    {"syslog", "syslogd", "syslogd"},
    {"telnetd", "telnetd", "telnetd"},
    {"ttraff", "ttraff", "ttraff"},
    {"upnpd", "upnpd", "upnpd"},
    {"watchdog", "watchdog", "watchdog"},
    {"wifidog", "wifidog", "wifidog"},
    {"wland", "wland", "wland"},
    {"wol", "wol", "wol"},
    {"zebra", "bird", "bird"},
};

// An executable file of that name in a folder of PATH.
bool installed(const char *program) {
  if (!program) return true;
  const char *path = getenv("PATH");
  std::string_view dirs = path && *path ? path : rc_standard_path;
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string file(dirs.substr(0, colon));
    dirs = colon == dirs.npos ? std::string_view{} : dirs.substr(colon + 1);
    if (file.empty()) continue;
    file += '/';
    file += program;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) return true;
  }
  return false;
}

enum state_kind { running = 0, stopped = 3, not_installed = 5 };

struct daemon_state {
  state_kind kind;
  int pid;
};

daemon_state state_of(const daemon_status_row &r) {
  int pid = pidof(r.process);
  if (pid > 0) return {running, pid};
  return {installed(r.program) ? stopped : not_installed, -1};
}

void print_text(const daemon_status_row &r, const daemon_state &s) {
  if (s.kind == running)
    printf("%-16s running (%d)\n", r.service.text(), s.pid);
  else if (s.kind == stopped)
    printf("%-16s stopped\n", r.service.text());
  else
    printf("%-16s not installed (%s)\n", r.service.text(), r.program);
}

void print_json(const daemon_status_row &r, const daemon_state &s) {
  static const char *const names[] = {"running", "", "", "stopped", "", "not installed"};
  printf("{\"service\": \"%s\", \"process\": \"%s\", \"program\": \"%s\", \"state\": \"%s\"", r.service.text(),
         r.process, r.program ? r.program : "rc", names[s.kind]);
  if (s.kind == running) printf(", \"pid\": %d", s.pid);
  fputs("}", stdout);
}

}  // namespace

int rc_status(int argc, char **argv) {
  bool json = false;
  const char *name = nullptr;
  for (int i = 0; i < argc; i++) {
    if (!strcmp(argv[i], "--json"))
      json = true;
    else if (!name)
      name = argv[i];
    else {
      fputs("usage: rc status [NAME] [--json]\n", stderr);
      return 2;
    }
  }
  if (name) {
    for (const daemon_status_row &r : status_rows) {
      if (strcmp(r.service.text(), name) != 0) continue;
      daemon_state s = state_of(r);
      if (json) {
        print_json(r, s);
        fputs("\n", stdout);
      } else {
        print_text(r, s);
      }
      return s.kind;
    }
    fprintf(stderr, "status: %s is no service that runs a daemon\n", name);
    return 4;
  }
  if (json) fputs("[\n", stdout);
  size_t n = sizeof(status_rows) / sizeof(status_rows[0]);
  for (size_t i = 0; i < n; i++) {
    daemon_state s = state_of(status_rows[i]);
    if (!json) {
      print_text(status_rows[i], s);
      continue;
    }
    fputs("  ", stdout);
    print_json(status_rows[i], s);
    fputs(i + 1 < n ? ",\n" : "\n", stdout);
  }
  if (json) fputs("]\n", stdout);
  return 0;
}

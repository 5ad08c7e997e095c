// telnetd: the plain remote shell, off by default.
#include "daemons/internal.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "services/services.h"
#include "sysinit/sysinit.h"

SERVICE_ROW({.name = "telnetd", .start = start_telnetd, .deps = "telnetd_enable http_username http_passwd",
             .proc = "telnetd", .daemon = {.process = "telnetd", .label = "daemon"}});

// Stops a running daemon first, so turning the setting to "0" also ends it, then launches telnetd
// unless the factory password is still in use.
void start_telnetd(void) {
  stop_service("telnetd");
  if (nvram_match("telnetd_enable", "0")) return;
  if (factory_password_in_use()) {
    zo_loginfo("telnetd", "telnet daemon not started: the factory password is still set");
    return;
  }
  const char *argv[] = {"telnetd", nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}

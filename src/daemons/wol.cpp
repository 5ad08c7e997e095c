// The Wake-on-LAN daemon: restarted at every start, so it always runs with the current settings.
#include "daemons/internal.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "services/services.h"

SERVICE_ROW({.name = "wol", .start = start_wol, .deps = "wol_enable", .proc = "wol", .stop = stop_wol});

void start_wol(void) {
  stop_service("wol");
  if (nvram_matchi("wol_enable", 0)) return;
  const char *argv[] = {"wol", nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}
void stop_wol(void) { stop_process("wol", "Wake On LAN Daemon"); }

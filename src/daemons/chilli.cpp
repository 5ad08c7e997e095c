// The hotspot portal.
#include "daemons/daemons.h"
#include "platform/system.h"

void stop_chilli(void) {
  if (!stop_process("chilli", "daemon")) return;
  static const char *const files[] = {"/tmp/chilli/chilli.conf", "/tmp/chilli/hotss.conf",
                                      "/tmp/chilli/ip-up.sh", "/tmp/chilli/ip-down.sh",
                                      "/var/run/chilli1"};
  for (const char *f : files) remove_file(f);
}

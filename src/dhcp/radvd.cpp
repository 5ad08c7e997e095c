// radvd: router advertisements of the LAN prefix.
#include "dhcp/dhcp.h"
#include "platform/system.h"
#include "services/services.h"

void stop_radvd(void) {
  stop_process("radvd", "daemon");
  remove_file("/var/run/radvd.pid");
}

// radvd: router advertisements of the LAN prefix.
#include <unistd.h>

#include "dhcp/dhcp.h"
#include "services/services.h"

void stop_radvd(void) {
  stop_process("radvd", "daemon");
  unlink("/var/run/radvd.pid");
}

// The UPnP port-mapping daemon.
#include "daemons/daemons.h"
#include "platform/system.h"

void stop_upnpd(void) {
  stop_process("upnpd", "daemon");
  remove_file("/var/run/upnpd.pid");
}

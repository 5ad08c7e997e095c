// The web server.
#include "daemons/daemons.h"
#include "platform/system.h"

void stop_httpd(void) {
  stop_process("httpd", "daemon");
  remove_file("/var/run/httpd.pid");
}

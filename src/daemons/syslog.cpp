// The system log and kernel log daemons.
#include "daemons/daemons.h"

void stop_syslog(void) {
  stop_process("klogd", "kernel log daemon");
  stop_process("syslogd", "syslog daemon");
}

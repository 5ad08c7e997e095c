// The heartbeat login client.
#include "platform/system.h"
#include "wan/wan.h"

void stop_heartbeat(void) {
  stop_process("bpalogin", "bpalogin");
  remove_file("/tmp/ppp/link");
}

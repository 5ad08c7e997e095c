// dnsmasq: the LAN's DNS forwarder and cache, DHCP server and static-lease table.
#include <unistd.h>

#include "dhcp/dhcp.h"
#include "services/services.h"

void stop_dnsmasq(void) {
  if (stop_process("dnsmasq", "daemon")) unlink("/tmp/resolv.dnsmasq");
}

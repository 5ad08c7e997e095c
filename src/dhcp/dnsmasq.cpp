// dnsmasq: the LAN's DNS forwarder and cache, DHCP server and static-lease table.
#include "dhcp/dhcp.h"
#include "platform/system.h"
#include "services/services.h"

void stop_dnsmasq(void) {
  if (stop_process("dnsmasq", "daemon")) remove_file("/tmp/resolv.dnsmasq");
}

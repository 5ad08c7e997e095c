// dhcpfwd: relays DHCP between LAN-side interfaces and an upstream server.
#include "dhcp/dhcp.h"
#include "services/services.h"

void stop_dhcpfwd(void) { stop_process("dhcpfwd", "dhcp forwarder"); }

// dhcp6s: the DHCPv6 server of the LAN.
#include "dhcp/dhcp.h"
#include "services/services.h"

void stop_dhcp6s(void) { stop_process("dhcp6s", "daemon"); }

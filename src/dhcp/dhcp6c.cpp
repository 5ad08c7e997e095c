// dhcp6c: the DHCPv6 client that asks the ISP for a delegated prefix.
#include "dhcp/dhcp.h"
#include "services/services.h"

void stop_dhcp6c(void) { stop_process("dhcp6c", "daemon"); }

// igmprt: the IGMP proxy that forwards multicast (IPTV) from the WAN side to the LAN.
#include "dhcp/dhcp.h"
#include "services/services.h"

void stop_igmprt(void) { stop_process("igmprt", "multicast daemon"); }

// The dial steps the WAN start hands to the PPP uplinks. Until their own definitions land (and this
// file goes), the WAN start runs every other step and logs that the dial is not available.
#include "platform/log.h"
#include "wan/ppp.h"

void pppoe_dial(int mode) { zo_loginfo("wan", "pppoe dial (mode %d) not available in this build", mode); }
void pptp_dial(int mode) { zo_loginfo("wan", "pptp dial (mode %d) not available in this build", mode); }
void start_pppoe_dual(int mode) {
  zo_loginfo("wan", "pppoe_dual session (mode %d) not available in this build", mode);
}

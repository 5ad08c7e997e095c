#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "services/services.h"
#include "services/thin_daemons.h"
#include "wan/protocols.h"

// The background form: the daemon detaches itself, rc only logs and waits for the launcher.
static void run_background(const char *prog) {
  const char *argv[] = {prog, nullptr};
  _log_evalpid(argv, nullptr, 0, nullptr);
}

void start_radio_timer(void) {
  if (nvram_matchi("radio0_timer_enable", 0) && nvram_matchi("radio1_timer_enable", 0) &&
      nvram_matchi("radio2_timer_enable", 0))
    return;
  if (nvram_match("wlan0_net_mode", "disabled") && nvram_match("wlan1_net_mode", "disabled") &&
      nvram_match("wlan2_net_mode", "disabled"))
    return;
  run_background("radio_timer");
}

void start_ttraff(void) {
  stop_service("ttraff");
  if (!nvram_matchi("ttraff_enable", 1)) return;
  if (nvram_empty("ttraff_iface") && (wan_disabled() || getWET())) return;
  run_background("ttraff");
}

// The thin daemons: table rows only (program, label, switch), and the two whose start does more.
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "services/services.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "iptqueue",
             .daemon = {.process = "iptqueue", .label = "daemon", .starts = true, .key = "iptqueue_enable"}});
SERVICE_ROW({.name = "notifier", .deps = "warn_enabled", .proc = "notifier",
             .daemon = {.process = "notifier", .label = "conntrack notifier", .starts = true,
                        .key = "warn_enabled", .when = rc_daemon::text_1}, .stop_keeps_states = true});
SERVICE_ROW({.name = "nstxd",
             .daemon = {.process = "nstxd", .label = "daemon", .starts = true, .key = "nstxd_enable",
                        .when = rc_daemon::is_1, .stop_first = true}});
SERVICE_ROW({.name = "ntpc", .daemon = {.process = "ntpclient", .label = "Network Time Protocol client"}});
SERVICE_ROW({.name = "process_monitor",
             .daemon = {.process = "process_monitor", .label = "daemon", .starts = true,
                        .key = "pmonitor_enable", .background = true}});
SERVICE_ROW({.name = "radio_timer", .start = start_radio_timer,
             .daemon = {.process = "radio_timer", .label = "daemon"}});
SERVICE_ROW({.name = "resetbutton", .daemon = {.process = "resetbutton", .label = "daemon", .starts = true}});
SERVICE_ROW({.name = "ttraff", .start = start_ttraff, .deps = "ttraff_enable ttraff_iface wan_proto",
             .proc = "ttraff", .daemon = {.process = "ttraff", .label = "traffic counter daemon"}});
SERVICE_ROW({.name = "watchdog",
             .daemon = {.process = "watchdog", .label = "watchdog timer", .starts = true,
                        .key = "disable_watchdog", .when = rc_daemon::not_1, .single = true}});
SERVICE_ROW({.name = "wland",
             .daemon = {.process = "wland", .label = "daemon", .starts = true, .background = true,
                        .stop_first = true}});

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

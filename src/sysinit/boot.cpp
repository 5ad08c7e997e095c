// Bring-up and tear-down of the whole router, and the boot-failure counter. Each step names itself
// for the crash reporter before it runs, so a crash report says where a boot died.
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/board.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/system.h"
#include "services/services.h"
#include "sysinit/defaults.h"
#include "sysinit/internal.h"

SERVICE_ROW({.name = "check_bootfails", .start = start_check_bootfails});
SERVICE_ROW({.name = "init_restart", .start = start_init_restart});
SERVICE_ROW({.name = "init_start", .start = start_init_start});
SERVICE_ROW({.name = "init_stop", .start = start_init_stop});
SERVICE_ROW({.name = "reset_bootfails", .start = start_reset_bootfails});
void start_reset_bootfails(void);

static void step_start(service_name service) {
  std::string step = std::string("start_") + service.text();
  airbag_setpostinfo(step.c_str());
  start_service(service);
}

static void step_stop(service_name service) {
  std::string step = std::string("stop_") + service.text();
  airbag_setpostinfo(step.c_str());
  stop_service(service);
}

void start_init_start(void) {
  early_tuning();
  nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds"));
  step_start("syslog");
  step_start("ipv6");
  step_start("resetbutton");
  step_start("setup_vlans");
  step_start("bridging");
  step_start("lan");
  step_start("setup_vlans");
  step_start("bonding");
  step_start("mkfiles");
  step_start("stabridge");
  step_start("vlantagging");
  step_start("bridgesif");
  // The services this list does not start itself.
  eval_va("startservices");
  nvram_seti("sysup", 1);
  step_start("wan_boot");
  step_start("ttraff");
  if (nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1)) {
    step_start("radio_off");
    led_control(16, 1);
    led_control(17, 1);
    led_control(18, 1);
  } else {
    step_start("radio_on");
  }
  step_start("radio_timer");
  step_start("chilli");
  step_start("wifidog");
  zo_system("/etc/postinit&");
  step_start("httpd");
  led_control(1, 1);
  step_stop("resetbutton");
  step_start("resetbutton");
  // From here on the boot counts as a good one.
  start_reset_bootfails();
  eval_va("startservice_f", "modules_wait");
}

void start_init_stop(void) {
  // No DHCP client may react to the interfaces going down.
  killall("udhcpc", SIGKILL);
  eval_va("stopservices");
  step_stop("radio_timer");
  step_stop("ttraff");
  step_stop("wan");
  // The WAN-up started these; nothing else stops them.
  step_stop("radvd");
  step_stop("dhcp6s");
  step_stop("dhcp6c");
  step_stop("stabridge");
  step_stop("bridging");
  step_stop("bonding");
  step_stop("bridgesif");
  step_stop("vlantagging");
  step_stop("lan");
  step_stop("resetbutton");
  step_stop("ipv6");
  step_start("run_rc_shutdown");
}

void start_init_restart(void) { nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds")); }

// The fifth failed boot in a row: back to factory settings, keeping what the user asked to keep,
// and reboot. The store left behind still names the router, so the next boot's fill-in completes it
// instead of clearing it again: the count of 6, a kept LAN address and radios held off survive. It
// also carries the current layout version, so the next boot's upgrade does not migrate it as an old
// store, and the board's MAC addresses, which come from flash and no default can give back.
static void reset_after_bootfails(int count) {
  zo_loginfo("init", "boot failed %d times, do reset and reboot", count);
  std::string ipaddr = nvram_safe_get("lan_ipaddr");
  std::string netmask = nvram_safe_get("lan_netmask");
  std::string gateway = nvram_safe_get("lan_gateway");
  int open = nvram_geti("boot_fail_open");
  int keepip = nvram_geti("boot_fail_keepip");
  struct kept {
    const char *key;
    std::string value;
    bool has;
  } macs[] = {{"et0macaddr", nvram_safe_get("et0macaddr"), nvram_exists("et0macaddr") != 0},
              {"et1macaddr", nvram_safe_get("et1macaddr"), nvram_exists("et1macaddr") != 0}};

  std::string name = "zovrin", layout = std::to_string(NVRAM_LAYOUT_VERSION);
  if (nvram_tuple *defaults = load_defaults()) {
    for (nvram_tuple *t = defaults; t->name; t++) {
      if (!t->value || !*t->value) continue;
      if (!strcmp(t->name, "router_name")) name = t->value;
      if (!strcmp(t->name, "nvram_ver")) layout = t->value;
    }
    free_defaults(defaults);
  }

  nvram_clear();
  nvram_seti("boot_last_fail", 6);
  nvram_seti("boot_fails", 6);
  nvram_set("router_name", name.c_str());
  nvram_set("nvram_ver", layout.c_str());
  for (const kept &m : macs)
    if (m.has) nvram_set(m.key, m.value.c_str());
  if (!open) {
    for (int i = 0; i < 4; i++) nvram_nset("disabled", "wlan%d_net_mode", i);
    for (int i = 0; i < 4; i++) nvram_nset("disabled", "wl%d_net_mode", i);
  }
  if (keepip) {
    nvram_set("lan_ipaddr", ipaddr.c_str());
    nvram_set("lan_netmask", netmask.c_str());
    nvram_set("lan_gateway", gateway.c_str());
  }
  nvram_commit();
  signal_init(SIGTERM);
  sleep(20);
}

void start_check_bootfails(void) {
  int count = nvram_geti("boot_fails");
  if (nvram_match("no_bootfails", "1")) return;
  if (count < 0) count = 0;
  if (count == 0) {
    zo_loginfo("init", "no previous bootfails detected! (all ok)");
    nvram_seti("boot_fails", 1);
    nvram_async_commit();
  } else if (count < 5) {
    // count boots have failed so far; the one now starting is attempt count + 1, and the fifth
    // attempt in a row restores the defaults rather than waiting for a sixth.
    zo_loginfo("init", "boot failed %d times, will reset after 5 attempts", count);
    if (count + 1 < 5) {
      nvram_seti("boot_last_fail", count + 1);
      nvram_seti("boot_fails", count + 1);
      nvram_async_commit();
    } else {
      reset_after_bootfails(count + 1);
    }
  } else if (count == 5) {
    reset_after_bootfails(count);
  } else {
    zo_loginfo("init", "boot still failed after reset. hopeless. do not alter count anymore");
  }
}

void start_reset_bootfails(void) {
  if (nvram_invmatchi("boot_fails", 0)) {
    nvram_seti("boot_fails", 0);
    nvram_async_commit();
  }
}

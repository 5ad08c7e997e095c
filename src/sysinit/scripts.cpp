// The user's own scripts: event scripts in the configuration folders, and whole scripts kept in NVRAM
// keys (rc_startup, rc_shutdown, rc_usb, rc_custom). Running them is their purpose; nothing here
// builds a command from a value.
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "services/services.h"
#include "sysinit/internal.h"

SERVICE_ROW({.name = "modules", .start = start_modules, .stop = service_empty});
SERVICE_ROW({.name = "modules_wait", .start = start_modules_wait});
SERVICE_ROW({.name = "run_rc_shutdown", .start = start_run_rc_shutdown, .stop = service_empty});
SERVICE_ROW({.name = "run_rc_startup", .start = start_run_rc_startup, .stop = service_empty});
SERVICE_ROW({.name = "run_rc_usb", .start = start_run_rc_usb, .stop = service_empty});
SERVICE_ROW({.name = "wanup", .start = start_wanup});

const char *const script_dirs[] = {"/etc/config",          "/jffs/etc/config", "/mmc/etc/config",
                                   "/tmp/etc/config",      "/usr/local/etc/config",
                                   "/sd/etc/config",       "/opt/etc/init.d",  nullptr};

// K10name, S99done: the letter, two more characters of the set, then anything else.
static bool rc_order_name(std::string_view name, char letter) {
  const std::string_view set = letter == 'K' ? "K1234567890" : "S1234567890";
  if (name.size() <= 3 || name[0] != letter) return false;
  for (int i = 0; i < 3; i++)
    if (set.find(name[i]) == std::string_view::npos) return false;
  return set.find(name[3]) == std::string_view::npos;
}

bool script_name_matches(std::string_view name, std::string_view pattern) {
  if (pattern == "K**") return rc_order_name(name, 'K');
  if (pattern == "S**") return rc_order_name(name, 'S');
  return name.size() >= pattern.size() && name.substr(name.size() - pattern.size()) == pattern;
}

void run_scripts_in_dir(const char *dir, const char *pattern) {
  std::vector<std::string> names;
  if (!list_dir_sorted(dir, names)) return;
  const std::string_view pat = pattern;
  const bool ordered = pat == "K**" || pat == "S**";
  for (const std::string &name : names) {
    if (!script_name_matches(name, pat)) continue;
    // The whole path, never a cut one: a shortened path would run some other file.
    std::string path = std::string(dir) + "/" + name;
    if (ordered && !is_owner_executable_file(path.c_str())) continue;
    eval_va_silence(path.c_str());
  }
}

void run_custom_scripts(const char *pattern) {
  for (const char *const *d = script_dirs; *d; d++) run_scripts_in_dir(*d, pattern);
}

bool write_nvram_script(const char *key) {
  const std::string path = strprintf("/tmp/.%s", key);
  const char *value = nvram_safe_get(key);
  if (!*value) {
    // An emptied key takes effect too: the script it held must not run again.
    remove_file(path.c_str());
    return false;
  }
  std::string text;
  std::string_view v = value;
  if (!(v.size() > 2 && v.substr(0, 2) == "#!")) text = "#!/bin/sh\n";
  // Scripts pasted from other systems carry CR LF line ends; the shell wants LF.
  for (char c : v)
    if (c != '\r') text += c;
  if (write_file(path.c_str(), text, 0700)) {
    // Never run what an earlier value left behind.
    remove_file(path.c_str());
    return false;
  }
  return true;
}

void run_firewall_scripts(void) {
  run_custom_scripts(".firewall");
  // /tmp is everyone's: only the script just written runs.
  if (write_nvram_script("rc_firewall")) {
    setenv("PATH", rc_standard_path, 1);
    run_trusted_script("/tmp/.rc_firewall");
  }
}

void start_modules(void) { run_custom_scripts(".startup"); }

void start_wanup(void) { run_custom_scripts(".wanup"); }

void start_run_rc_startup(void) {
  // /tmp is everyone's: whatever is at the name now may not be what was just written.
  if (write_nvram_script("rc_startup")) run_trusted_script("/tmp/.rc_startup");
  run_scripts_in_dir("/opt/etc/init.d", "S**");
}

void start_run_rc_shutdown(void) {
  led_control(1, 0);
  run_custom_scripts("K**");
  if (write_nvram_script("rc_shutdown")) run_trusted_script("/tmp/.rc_shutdown");
}

void start_run_rc_usb(void) {
  if (write_nvram_script("rc_usb")) {
    std::string reason = nvram_safe_get("usb_reason");
    std::string dev = nvram_safe_get("usb_dev");
    run_trusted_script("/tmp/.rc_usb", {reason.c_str(), dev.c_str()});
  }
  nvram_unset("usb_reason");
  nvram_unset("usb_dev");
}

void start_modules_wait(void) {
  for (const char *rcs : {"/etc/init.d/rcS", "/opt/etc/init.d/rcS", "/jffs/etc/init.d/rcS",
                          "/mmc/etc/init.d/rcS"})
    if (f_exists(rcs)) eval_va(rcs);
  start_modules();
  const char *custom = nvram_safe_get("rc_custom");
  if (*custom) write_file("/tmp/.rc_custom", custom, 0700);
  start_run_rc_startup();
}

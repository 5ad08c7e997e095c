// syslog: the system log daemon, with its log kept on /jffs when asked and forwarded to a remote log
// host, and the kernel log daemon that feeds it.
#include <string>
#include <vector>

#include "daemons/internal.h"
#include "platform/board.h"
#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/trusted.h"
#include "platform/values.h"
#include "services/services.h"

// The change check covers the switches and the remote host, as it always has: moving the log to
// /jffs (syslogd_jffs2, flash_active) takes effect at a forced start or a restart.
SERVICE_ROW({.name = "syslog", .start = start_syslog, .deps = "syslogd_enable syslogd_rem_ip klogd_enable",
             .proc = "syslogd", .stop = stop_syslog});

namespace {

// "host" or "host:port", as syslogd's -R takes it.
bool log_host_ok(std::string_view remote) {
  std::string_view host = remote;
  size_t colon = remote.rfind(':');
  if (colon != std::string_view::npos) {
    host = remote.substr(0, colon);
    if (!parse_port(remote.substr(colon + 1))) return false;
  }
  return parse_ipv4(host) || parse_domain(host);
}

// The log on /jffs keeps two older generations; each start begins a fresh one.
bool rotate_jffs_log(void) {
  if (make_trusted_dir("/jffs/log", 0700) != 0) return false;
  eval_va("cp", "-f", "/jffs/log/messages.old", "/jffs/log/messages.old.old");
  eval_va("cp", "-f", "/jffs/log/messages", "/jffs/log/messages.old");
  return write_file("/jffs/log/messages", "", 0600) == 0;
}

}  // namespace

std::vector<std::string> syslogd_args(bool jffs_log, std::string_view remote) {
  std::vector<std::string> args = {"-t", "-Z"};
  if (jffs_log) {
    args.push_back("-b");
    args.push_back("5");
  }
  args.push_back("-L");
  if (!remote.empty()) {
    if (log_host_ok(remote)) {
      args.push_back("-R");
      args.push_back(std::string(remote));
    } else {
      value_refused({"syslog", "syslogd_rem_ip"}, remote, "a log host");
    }
  }
  if (jffs_log) {
    args.push_back("-O");
    args.push_back("/jffs/log/messages");
  }
  return args;
}

void start_syslog(void) {
  stop_service("syslog");
  if (!nvram_invmatchi("syslogd_enable", 0)) return;
  update_timezone();
  bool jffs_log = nvram_match("syslogd_jffs2", "1") && !nvram_match("flash_active", "1") && rotate_jffs_log();
  std::vector<std::string> args = syslogd_args(jffs_log, nvram_safe_get("syslogd_rem_ip"));
  std::vector<const char *> argv = {"syslogd"};
  for (const std::string &a : args) argv.push_back(a.c_str());
  eval_argv(argv, false, true);
  if (nvram_invmatchi("klogd_enable", 0)) log_eval_va("klogd");
}

void stop_syslog(void) {
  stop_process("klogd", "kernel log daemon");
  stop_process("syslogd", "syslog daemon");
}

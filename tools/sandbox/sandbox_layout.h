// Where the sandbox keeps its own bookkeeping inside the sandbox's root, and the record formats
// shared by the sandbox core, the test fixture and the recording stand-in.
//
// The folder sits at the top of the root so that nothing rc writes (/tmp, /var, /etc, /jffs) can
// collide with it.
#pragma once

#define SANDBOX_STATE_DIR "/.sandbox"
// The stand-in program; every stand-in path is a hard link to (or a copy of) it.
#define SANDBOX_STANDIN_BIN "/.sandbox/standin"
#define SANDBOX_TARGET_DIR "/usr/lib/rc-target"
// The host's ip, for the sandbox's own work on ports (tests may replace /sbin/ip by a stand-in).
#define SANDBOX_IP "/.sandbox/bin/ip"
// One script per stand-in name: SANDBOX_STANDIN_CONF_DIR "/<basename>".
#define SANDBOX_STANDIN_CONF_DIR "/.sandbox/standin.d"
// The command log: one record per stand-in run, appended in one write under an flock.
#define SANDBOX_COMMAND_LOG "/.sandbox/commands"
// The system-log collector's file: one record per datagram received on /dev/log, raw.
#define SANDBOX_SYSLOG "/.sandbox/syslog"
// While this file exists the collector also keeps the log as a person reads it, /var/log/messages.
#define SANDBOX_READABLE_LOG "/.sandbox/readable_log"
// Signals PID 1 received (the decimal number, one a line), e.g. a reboot request by SIGTERM.
#define SANDBOX_INIT_SIGNALS "/.sandbox/init_signals"

// Record formats (all lengths decimal, in bytes, so any byte survives):
//   command log:   "run <argc>\n" then for every argument "<length>\n<bytes>\n"
//   stand-in conf: "status <n>\nstay_alive <0|1>\nignore_term <0|1>\nout <length>\n<bytes>"
//   syslog:        "<length>\n<datagram bytes>\n"

#include <cerrno>
#include <cstddef>
#include <unistd.h>

// Writes all of p to fd, going on after interrupted and short writes.
inline void sandbox_write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// Daemon reload: a signal, no program runs.
#include "platform/reload.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/pidfile.h"

namespace {

enum { CATCH_CHECKS = 200, CATCH_WAIT_US = 10000 };

// Whether the process has a handler for sig (the SigCgt mask of its status file).
bool catches(pid_t pid, int sig) {
  std::string status;
  if (!read_file(("/proc/" + std::to_string(pid) + "/status").c_str(), status)) return false;
  size_t at = status.find("\nSigCgt:");
  if (at == std::string::npos) return false;
  unsigned long long mask = strtoull(status.c_str() + at + 8, nullptr, 16);
  return sig >= 1 && sig <= 64 && (mask >> (sig - 1)) & 1;
}

}  // namespace

int reload_daemon(const char *name, const char *pidfile, int sig) {
  // A daemon may write its pid file (and fork its helpers) before it sets up its handlers: the
  // signal sent in between would end it, as a start followed at once by a reload does. It is given
  // up to 2 s to get there; one that has not is no daemon to reload.
  pid_t pid = pidfile_pid(pidfile, name);
  if (pid <= 1) return -1;
  for (int check = 0; !catches(pid, sig); check++) {
    if (check == CATCH_CHECKS) return -1;
    usleep(CATCH_WAIT_US);
  }
  if (pidfile_kill(pidfile, name, sig) < 0) return -1;
  zo_loginfo(name, "config reloaded");
  return 0;
}

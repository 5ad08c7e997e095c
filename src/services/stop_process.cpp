// The shared daemon stop: SIGTERM, up to 2 s for the daemon to go, then SIGKILL.
#include <csignal>
#include <unistd.h>

#include <vector>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "services/services.h"

enum { TERM_CHECKS = 21, TERM_WAIT_US = 100000, KILL_CHECKS = 50, KILL_WAIT_US = 10000 };

namespace {

// Gone means no process of that name is left and each one signalled has finished dying: one that is
// still closing its sockets no longer shows in pidof, but a daemon started now could not bind its
// ports (a restart would fail with "address in use").
bool all_gone(const char *name, const std::vector<pid_t> &signalled) {
  if (pidof(name) > 0) return false;
  for (pid_t pid : signalled)
    if (!process_ended(pid, name)) return false;
  return true;
}

}  // namespace

int stop_process(const char *name, const char *label) {
  if (nvram_matchi("console_debug", 1)) zo_loginfo(name, "%s trying to stop", label);
  std::vector<pid_t> signalled = pids_of(name);
  if (signalled.empty()) return 0;
  killall(name, SIGTERM);
  for (int check = 1; check <= TERM_CHECKS; check++) {
    if (all_gone(name, signalled)) break;
    if (check < TERM_CHECKS) usleep(TERM_WAIT_US);
  }
  if (!all_gone(name, signalled)) {
    zo_loginfo(name, "%s hanging, send SIGKILL", label);
    for (pid_t pid : pids_of(name)) signalled.push_back(pid);
    killall(name, SIGKILL);
    // A process blocked in the kernel can outlive SIGKILL; say so rather than claim it stopped.
    bool gone = false;
    for (int check = 0; check < KILL_CHECKS && !gone; check++) {
      gone = all_gone(name, signalled);
      if (!gone) usleep(KILL_WAIT_US);
    }
    if (!gone) {
      zo_loginfo(name, "%s still running after SIGKILL", label);
      return 1;
    }
  }
  zo_loginfo(name, "%s successfully stopped", label);
  return 1;
}

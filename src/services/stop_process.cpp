// The shared daemon stop: SIGTERM, up to 2 s for the daemon to go, then SIGKILL.
#include <csignal>
#include <unistd.h>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "services/services.h"

enum { TERM_CHECKS = 21, TERM_WAIT_US = 100000, KILL_CHECKS = 50, KILL_WAIT_US = 10000 };

int stop_process(const char *name, const char *label) {
  if (nvram_matchi("console_debug", 1)) zo_loginfo(name, "%s trying to stop", label);
  if (pidof(name) <= 0) return 0;
  killall(name, SIGTERM);
  for (int check = 1; check <= TERM_CHECKS; check++) {
    if (pidof(name) <= 0) break;
    if (check < TERM_CHECKS) usleep(TERM_WAIT_US);
  }
  if (pidof(name) > 0) {
    zo_loginfo(name, "%s hanging, send SIGKILL", label);
    killall(name, SIGKILL);
    // A process blocked in the kernel can outlive SIGKILL; say so rather than claim it stopped.
    bool gone = false;
    for (int check = 0; check < KILL_CHECKS && !gone; check++) {
      gone = pidof(name) <= 0;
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

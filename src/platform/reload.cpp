// Daemon reload: a signal, no program runs.
#include "platform/reload.h"

#include "platform/log.h"
#include "platform/pidfile.h"

int reload_daemon(const char *name, const char *pidfile, int sig) {
  if (pidfile_kill(pidfile, name, sig) < 0) return -1;
  zo_loginfo(name, "config reloaded");
  return 0;
}

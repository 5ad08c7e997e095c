// Daemon reload: a signal, no program runs.
#include "platform/reload.h"

#include <csignal>

#include "platform/log.h"
#include "platform/process.h"

int reload_daemon(const char *name) {
  if (pidof(name) <= 0) return -1;
  killall(name, SIGHUP);
  zo_loginfo(name, "config reloaded");
  return 0;
}

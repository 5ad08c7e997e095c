// Pid files: what they name is checked against the process table before anyone signals it.
#include "platform/pidfile.h"

#include <csignal>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/trusted.h"

pid_t pidfile_pid(const char *path, const char *name) {
  std::string content;
  if (!read_trusted_file(path, content)) return -1;
  pid_t pid = parse_pid(content);
  if (!pid) {
    zo_loginfo("rc", "pid file %s does not hold a pid", path);
    return -1;
  }
  // The process must be the system's program of that name, not a user's look-alike.
  if (!named_process(pid, name)) {
    zo_loginfo("rc", "pid %d of %s is not %s, ignored", static_cast<int>(pid), path, name);
    return -1;
  }
  return pid;
}

pid_t pidfile_kill(const char *path, const char *name, int sig) {
  pid_t pid = pidfile_pid(path, name);
  if (pid <= 1 || kill(pid, sig) != 0) return -1;
  return pid;
}

// Pid files: what they name is checked against the process table before anyone signals it.
#include "platform/pidfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/trusted.h"

std::string process_name(pid_t pid) {
  std::string stat;
  if (pid <= 0 || !read_file(strprintf("/proc/%d/stat", (int)pid).c_str(), stat)) return {};
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  // A zombie is gone already.
  if (close + 2 < stat.size() && stat[close + 2] == 'Z') return {};
  return stat.substr(open + 1, close - open - 1);
}

pid_t pidfile_pid(const char *path, const char *name) {
  std::string content;
  if (!read_trusted_file(path, content)) return -1;
  const char *text = content.c_str();
  size_t len = strspn(text, "0123456789");
  // One number, then at most the line end.
  if (len == 0 || len > 10 || content.size() > len + 1 || (text[len] && text[len] != '\n')) {
    zo_loginfo("rc", "pid file %s does not hold a pid", path);
    return -1;
  }
  long long pid = strtoll(text, nullptr, 10);
  if (pid <= 1 || pid > INT_MAX) {
    zo_loginfo("rc", "pid file %s names pid %lld, ignored", path, pid);
    return -1;
  }
  // The process must be the system's program of that name, not a user's look-alike.
  struct stat exe;
  bool system_program = stat(strprintf("/proc/%lld/exe", pid).c_str(), &exe) == 0 &&
                        exe.st_uid == 0 && !(exe.st_mode & (S_IWGRP | S_IWOTH));
  if (process_name((pid_t)pid) != name || !system_program) {
    zo_loginfo("rc", "pid %lld of %s is not %s, ignored", pid, path, name);
    return -1;
  }
  return (pid_t)pid;
}

pid_t pidfile_kill(const char *path, const char *name, int sig) {
  pid_t pid = pidfile_pid(path, name);
  if (pid <= 1 || kill(pid, sig) != 0) return -1;
  return pid;
}

// Pid files: what they name is checked against the process table before anyone signals it, and
// their names are root's before a daemon writes them.
#include "platform/pidfile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/trusted.h"

pid_t pidfile_pid(const char *path, const char *name) {
  std::string content;
  if (!read_trusted_file(path, content) || content.empty()) return -1;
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

namespace {

// The pid file each daemon writes without being told where.
struct fixed_pidfile {
  std::string_view program;
  const char *path;
};
constexpr fixed_pidfile fixed_pidfiles[] = {
    {"dropbear", "/var/run/dropbear.pid"}, {"dnsmasq", "/var/run/dnsmasq.pid"},
    {"radvd", "/var/run/radvd.pid"},       {"httpd", "/var/run/httpd.pid"},
    {"syslogd", "/var/run/syslogd.pid"},   {"klogd", "/var/run/klogd.pid"},
    {"cron", "/var/run/crond.pid"},        {"inadyn", "/var/run/inadyn.pid"},
    {"dhcp6c", "/var/run/dhcp6c.pid"},     {"dhcp6s", "/var/run/dhcp6s.pid"},
    {"xl2tpd", "/var/run/xl2tpd.pid"},     {"pptpd", "/var/run/pptpd.pid"},
};

bool pid_path(std::string_view w) {
  return w.size() > 5 && w[0] == '/' && w.substr(w.size() - 4) == ".pid" && w.find("/../") == w.npos;
}

// Why a name in a shared folder is not rc's own file, or null when it is.
const char *foreign_name(const struct stat &st) {
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISDIR(st.st_mode)) return "a folder";
  return trusted_file_fault(st);
}

// Makes the name at path root's own (see pidfiles_prepare); made is set when a file was made.
bool take_name(const std::string &path, const char *program, bool &made) {
  made = false;
  std::string dir, name;
  split_path(path, dir, name);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return true;  // no folder yet: the daemon makes it, or writes nothing
  struct stat ds;
  bool shared = fstat(dfd, &ds) == 0 && (ds.st_mode & (S_IWGRP | S_IWOTH));
  bool ok = true;
  // Nobody else creates names in a folder only root may write.
  for (int tries = 0; shared && tries < 4; tries++) {
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      const char *why = foreign_name(st);
      if (!why) break;  // root's own file: the daemon writes it, and nobody else may replace it
      if (unlinkat(dfd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        zo_loginfo("rc", "cannot run %s: its pid file %s is %s and cannot be removed: %s", program,
                   path.c_str(), why, strerror(errno));
        ok = false;
        break;
      }
      zo_loginfo("rc", "removed %s before starting %s: %s", path.c_str(), program, why);
    } else if (errno != ENOENT) {
      break;
    }
    int fd = openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // The mode is exact whatever the umask: a pid file others may write is no pid file.
      fchmod(fd, 0644);
      close(fd);
      made = true;
      break;
    }
    if (errno != EEXIST) break;  // someone was faster: look again
  }
  close(dfd);
  return ok;
}

const char *base_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

std::vector<std::string> pidfiles_of(const char *const argv[]) {
  std::vector<std::string> paths;
  if (!argv || !argv[0]) return paths;
  for (int i = 1; argv[i]; i++) {
    std::string_view w = argv[i];
    size_t eq = w.find('=');
    if (w.size() > 2 && w.substr(0, 2) == "--" && eq != w.npos) w.remove_prefix(eq + 1);
    if (pid_path(w) && i > 1 && argv[i - 1][0] == '-') paths.emplace_back(w);
    else if (pid_path(w) && argv[i][0] == '-') paths.emplace_back(w);
  }
  if (paths.empty()) {
    std::string_view prog = base_of(argv[0]);
    for (const fixed_pidfile &f : fixed_pidfiles)
      if (f.program == prog) paths.emplace_back(f.path);
  }
  return paths;
}

bool pidfiles_prepare(const char *const argv[], std::vector<std::string> &made) {
  for (const std::string &path : pidfiles_of(argv)) {
    bool fresh = false;
    if (!take_name(path, base_of(argv[0]), fresh)) return false;
    if (fresh) made.push_back(path);
  }
  return true;
}

void pidfiles_forget(const std::vector<std::string> &made) {
  for (const std::string &path : made) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_size == 0)
      unlink(path.c_str());
  }
}

// Files and kernel knobs: direct writes, and the one safe whole-file writer.
#include "platform/files.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/strings.h"

namespace {

struct fd_guard {
  int fd;
  explicit fd_guard(int f) : fd(f) {}
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
  fd_guard(const fd_guard &) = delete;
  fd_guard &operator=(const fd_guard &) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};


// RAM file systems lose everything at power-off anyway; syncing them only costs time.
bool volatile_path(const char *path) {
  return !strncmp(path, "/tmp/", 5) || !strncmp(path, "/var/", 5);
}

unsigned temp_counter;

}  // namespace

void sync_dir(const std::string &dir) {
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
}

int write_all(int fd, const char *p, size_t len) {
  while (len) {
    ssize_t w = write(fd, p, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    len -= static_cast<size_t>(w);
  }
  return 0;
}

int writeproc(const char *path, const char *value) {
  if (!path || !value) return -1;
  fd_guard fd(open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
  if (fd.fd < 0) return -1;
  if (write_all(fd.fd, value, strlen(value)) < 0) return -1;
  return close(fd.release()) == 0 ? 0 : -1;
}

int writeprocsys(const char *name, const char *value) {
  if (!name) return -1;
  return writeproc(strprintf("/proc/sys/%s", name).c_str(), value);
}

int writeprocsysnet(const char *name, const char *value) {
  if (!name) return -1;
  return writeproc(strprintf("/proc/sys/net/%s", name).c_str(), value);
}

int writevaproc(const char *value, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string path = vstrprintf(fmt, ap);
  va_end(ap);
  return writeproc(path.c_str(), value);
}

int writeint(const char *path, int n) {
  char v[16];
  snprintf(v, sizeof(v), "%d", n);
  return writeproc(path, v);
}

int f_exists(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

bool mount_point_in(std::string_view mounts, std::string_view dir) {
  while (!mounts.empty()) {
    size_t eol = mounts.find('\n');
    std::string_view line = mounts.substr(0, eol);
    mounts = eol == std::string_view::npos ? std::string_view{} : mounts.substr(eol + 1);
    rc_words w(line, " \t");
    std::string_view device, target;
    if (w.next(device) && w.next(target) && target == dir) return true;
  }
  return false;
}

int jffs_mounted(void) {
  std::string mounts;
  if (!read_file("/proc/mounts", mounts)) return 0;
  return mount_point_in(mounts, "/jffs");
}

int write_file(const char *path, std::string_view text, mode_t mode) {
  if (!path || !*path) return -1;
  std::string p(path);
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.empty()) {
    zo_loginfo("rc", "cannot write %s: not a file name", path);
    return -1;
  }

  // O_EXCL never follows a link and never reuses a file someone else left at the name.
  std::string tmp;
  int fd = -1;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    unsigned tag = static_cast<unsigned>(ts.tv_nsec) ^ (++temp_counter * 2654435761u);
    tmp = strprintf("%s/.%s.%d.%08x", dir.c_str(), base.c_str(), static_cast<int>(getpid()), tag);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    zo_loginfo("rc", "cannot write %s: %s", path, strerror(errno));
    return -1;
  }
  // The umask may have narrowed the mode; it can only have narrowed it, so setting the exact mode
  // before the first byte is written never exposes the text.
  bool ok = fchmod(fd, mode & 07777) == 0 && write_all(fd, text.data(), text.size()) == 0;
  bool durable = !volatile_path(path);
  if (ok && durable) ok = fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    zo_loginfo("rc", "cannot write %s: %s", path, strerror(err));
    return -1;
  }
  if (durable) sync_dir(dir);
  return 0;
}

int append_file(const char *path, std::string_view text, mode_t mode) {
  if (!path) return -1;
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    if (fd >= 0) {
      if (fchmod(fd, mode & 07777) != 0) {
        close(fd);
        return -1;
      }
      break;
    }
    if (errno != EEXIST) break;
    fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) break;
    // Lists in /tmp are everyone's to plant: only a file of ours that nobody else can write is
    // added to, anything else is replaced.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
        !(st.st_mode & (S_IWGRP | S_IWOTH)) && st.st_nlink == 1)
      break;
    close(fd);
    fd = -1;
    zo_loginfo("rc", "replacing %s: not a file of ours", path);
    if (unlink(path) != 0) break;
  }
  if (fd < 0) {
    zo_loginfo("rc", "cannot append to %s: %s", path, strerror(errno));
    return -1;
  }
  fd_guard g(fd);
  if (write_all(fd, text.data(), text.size()) < 0) {
    zo_loginfo("rc", "cannot append to %s: %s", path, strerror(errno));
    return -1;
  }
  return close(g.release()) == 0 ? 0 : -1;
}

bool read_file(const char *path, std::string &out) {
  out.clear();
  if (!path) return false;
  fd_guard fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.fd < 0) return false;
  struct stat st;
  // Files under /proc and /sys report a size of 0 or a page: the size is only a hint.
  if (fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(st.st_size + 1);
  char buf[4096];
  for (;;) {
    ssize_t r = read(fd.fd, buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      out.clear();
      return false;
    }
    if (r == 0) return true;
    out.append(buf, static_cast<size_t>(r));
  }
}

int mkdir_p(const char *path, mode_t mode) {
  if (!path || !*path) return -1;
  std::string p(path);
  struct stat st;
  for (size_t pos = 1; pos <= p.size(); pos++) {
    if (pos != p.size() && p[pos] != '/') continue;
    if (p[pos - 1] == '/') continue;  // "//" or a trailing slash
    std::string part = p.substr(0, pos);
    if (mkdir(part.c_str(), mode & 07777) == 0) {
      // Exactly the asked mode, as write_file does: the umask must not narrow a shared folder.
      int d = open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (d >= 0) {
        fchmod(d, mode & 07777);
        close(d);
      }
    } else if (errno != EEXIST) {
      return -1;
    }
  }
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

std::string shell_quote(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 2);
  out += '\'';
  for (char c : v) {
    if (c == '\'')
      out += "'\\''";
    else if (c != '\0')  // a shell word cannot hold NUL
      out += c;
  }
  out += '\'';
  return out;
}

bool is_fifo(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

#include "sandbox_internal.h"
#include "sandbox_core.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace sandbox_core {

namespace detail {

void owned_fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

bool pipe_pair(owned_fd &read_end, owned_fd &write_end) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.reset(p[0]);
  write_end.reset(p[1]);
  return true;
}

bool socket_pair(int type, owned_fd &a, owned_fd &b) {
  int p[2];
  if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, p) != 0) return false;
  a.reset(p[0]);
  b.reset(p[1]);
  return true;
}

// Capabilities that act on the whole machine rather than on a namespace.
const int k_host_caps[] = {CAP_SYS_TIME, CAP_SYSLOG, CAP_SYS_MODULE, CAP_SYS_BOOT};

// Gone from the bounding set and the inheritable set, so no later exec gets them back.
bool drop_host_caps() {
  for (int c : k_host_caps)
    if (prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && errno != EINVAL) return false;
  __user_cap_header_struct hdr{};
  hdr.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &hdr, data) != 0) return false;
  for (int c : k_host_caps) {
    unsigned bit = 1u << (c % 32);
    data[c / 32].effective &= ~bit;
    data[c / 32].permitted &= ~bit;
    data[c / 32].inheritable &= ~bit;
  }
  if (syscall(SYS_capset, &hdr, data) != 0) return false;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return true;
}

void keep_only(int *const *fds, int n) {
  int hi = 3 + n;
  for (int i = 0; i < n; i++)
    if (*fds[i] >= hi) hi = *fds[i] + 1;
  for (int i = 0; i < n; i++)
    if (*fds[i] >= 0) *fds[i] = fcntl(*fds[i], F_DUPFD_CLOEXEC, hi);
  for (int i = 0; i < n; i++) {
    if (*fds[i] < 0) continue;
    int old = *fds[i];
    dup3(old, 3 + i, O_CLOEXEC);
    close(old);
    *fds[i] = 3 + i;
  }
  close_range(3 + n, ~0U, 0);
}

int open_in(int root, const std::string &path, int flags, mode_t mode) {
  open_how how{};
  how.flags = unsigned(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const char *p = path.c_str();
  while (*p == '/') p++;
  if (!*p) p = ".";
  // A mount or rename anywhere on the machine during the walk makes a confined lookup give up
  // with EAGAIN; with sandboxes starting in parallel that is common, and a retry succeeds.
  int fd = -1;
  for (int tries = 0; tries < 10000; tries++) {
    fd = int(syscall(SYS_openat2, root, p, &how, sizeof how));
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return fd;
}

namespace {

// Hands each chunk read from fd to `take` until the end; false on a read error or when `take` fails.
template <class F>
bool read_chunks(int fd, F take) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!take(buf, size_t(n))) return false;
  }
}

}  // namespace

bool read_fd(int fd, std::string &out) {
  return read_chunks(fd, [&](const char *p, size_t n) {
    out.append(p, n);
    return true;
  });
}

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

bool copy_fd(int from, int to) {
  return read_chunks(from, [&](const char *p, size_t n) { return write_all(to, p, n); });
}

}  // namespace detail

std::string shell_quote(const std::string &word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace sandbox_core

std::string self_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p = buf;
  return p.substr(0, p.rfind('/'));
}

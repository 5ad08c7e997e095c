// What the parts of the sandbox core share among themselves (not for its users: see sandbox_core.h).
//
//   sandbox_common.cpp  small helpers: capabilities, descriptors, confined lookups
//   sandbox_holder.cpp  the holder (PID 1 of the sandbox), its keeper, the parties; start and stop
//   sandbox_guard.cpp   the mount guard and the rules that keep proc and sysfs from the host
//   sandbox_run.cpp     running commands inside; ports and peer namespaces
//   sandbox_files.cpp   files, stand-ins, the command log and the system log's records
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <string>

namespace sandbox_core::detail {

// A descriptor of ours: closed when it goes, so that no early return leaks one.
class owned_fd {
 public:
  owned_fd() = default;
  explicit owned_fd(int fd) : fd_(fd) {}
  owned_fd(owned_fd &&o) noexcept : fd_(o.release()) {}
  owned_fd &operator=(owned_fd &&o) noexcept {
    reset(o.release());
    return *this;
  }
  owned_fd(const owned_fd &) = delete;
  owned_fd &operator=(const owned_fd &) = delete;
  ~owned_fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A pipe (read end, write end) or a socket pair of the given type; false with errno.
bool pipe_pair(owned_fd &read_end, owned_fd &write_end);
bool socket_pair(int type, owned_fd &a, owned_fd &b);

// Drops the capabilities that act on the whole machine rather than on a namespace.
bool drop_host_caps();
// Moves the given descriptors (entries of -1 stay -1) to 3, 4, ... and closes every other one
// above 2. Only system calls: it runs between fork and exec.
void keep_only(int *const *fds, int n);
// Opens `path` as a path inside the directory `root` (absolute links and ".." stay inside).
int open_in(int root, const std::string &path, int flags, mode_t mode = 0);
bool read_fd(int fd, std::string &out);
// Writes all of p, going on after interrupted and short writes; false on an error.
bool write_all(int fd, const char *p, size_t n);
bool copy_fd(int from, int to);

// What keeps a proc or sysfs mount from acting on the host (sandbox_guard.cpp). Each returns 0 or
// the errno of the step that failed.
extern const unsigned long k_ro_flags;
int restrict_proc(const std::string &proc);
int restrict_sys(const std::string &sys);

// The mount guard (sandbox_guard.cpp).
// Installs the filter (between fork and exec: system calls only); the listener, or -1.
int install_guard_filter();
// Hands a descriptor over a Unix socket.
bool send_fd(int sock, int fd);
// The guard of one sandbox: takes listeners from `sock` and answers their calls.
[[noreturn]] void guard_main(pid_t parent, int sock);

}  // namespace sandbox_core::detail

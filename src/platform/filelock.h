// An exclusive lock between rc processes that rewrite the same shared list (the dial-in servers'
// session lists and peer databases are rewritten by one short-lived process per session event, and
// these overlap).
#pragma once

// Held from lock_file() until the object goes. The lock file lives in a folder of rc's own: it is
// opened with O_NOFOLLOW and used only when it is a regular file of root's with one name, since a
// file someone else made there could be held by them for ever.
struct file_lock {
  int fd = -1;
  file_lock() = default;
  explicit file_lock(int f) : fd(f) {}
  file_lock(const file_lock &) = delete;
  file_lock &operator=(const file_lock &) = delete;
  file_lock(file_lock &&o) noexcept : fd(o.fd) { o.fd = -1; }
  ~file_lock();
  explicit operator bool() const { return fd >= 0; }
};

// Waits for the lock on path (created 0600 when missing). Not held (logged under "rc") when the
// file cannot be opened or is not rc's own. With wait false, a lock another process holds is not
// waited for: not held, errno EWOULDBLOCK, nothing logged.
file_lock lock_file(const char *path, bool wait = true);

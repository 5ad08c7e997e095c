// An exclusive lock between rc processes that rewrite the same shared list (the dial-in servers'
// session lists and peer databases are rewritten by one short-lived process per session event, and
// these overlap).
#pragma once

#include <string>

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

// Waits for the lock on path (created 0600 when missing). A name at path that is not rc's own file
// (another user's, a link, a second name) is removed and made anew, logged under "rc": in a folder
// everyone writes, it must not switch the lock off. Not held (logged) when the file cannot be made. With wait false, a lock another process holds is not
// waited for: not held, errno EWOULDBLOCK, nothing logged.
file_lock lock_file(const char *path, bool wait = true);

// A lock that outlives its process on purpose, held by a file of root's at path holding the
// holder's token (the firewall's: a run killed while holding it must not block every later run).
// Taken when the file can be made; a lock older than ten seconds, or anything at path that is not
// root's regular file, is taken over (logged under "tag"). token is set to what the file holds.
void token_lock_take(const char *path, const char *tag, std::string &token);
// Removes the lock only while it is still this holder's: a run that took it over keeps it.
void token_lock_release(const char *path, std::string &token);

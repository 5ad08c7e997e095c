#include "platform/filelock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/trusted.h"

file_lock::~file_lock() {
  if (fd >= 0) close(fd);  // releases the lock
}

namespace {

bool rcs_own(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
         !(st.st_mode & 022);
}

// The lock file at path, rc's own: a name someone else made first (their file, a link, a second
// name of another file) would switch the lock off, so it is removed and the name taken anew.
int open_own(const char *path) {
  for (int attempt = 0; attempt < 8; attempt++) {
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0 && rcs_own(fd)) return fd;
    if (fd < 0 && errno != ELOOP) {
      zo_loginfo("rc", "cannot open the lock %s: %s", path, strerror(errno));
      return -1;
    }
    if (fd >= 0) close(fd);
    zo_loginfo("rc", "the lock %s is not rc's own: replaced", path);
    if (unlink(path) != 0 && errno != ENOENT) break;
    fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;  // another start made it first: its file is looked at again
  }
  zo_loginfo("rc", "cannot make the lock %s rc's own: %s", path, strerror(errno));
  return -1;
}

}  // namespace

file_lock lock_file(const char *path, bool wait) {
  int fd = open_own(path);
  if (fd < 0) return file_lock();
  while (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK && !wait) {
      close(fd);
      errno = EWOULDBLOCK;
      return file_lock();
    }
    zo_loginfo("rc", "cannot lock %s: %s", path, strerror(errno));
    close(fd);
    return file_lock();
  }
  return file_lock(fd);
}

void token_lock_take(const char *path, const char *tag, std::string &token) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  token = strprintf("L %d %ld\n", static_cast<int>(getpid()), ts.tv_nsec);
  // Ten seconds of waiting, in tenths, then an older lock is taken over.
  for (int i = 0; i <= 100; i++) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // On a full /tmp the lock is the empty file: still ours to remove at the end.
      if (write_all(fd, token.data(), token.size()) != 0) token.clear();
      close(fd);
      return;
    }
    if (errno != EEXIST) break;
    // Only root's own lock makes a run wait: anything else at the name was put there by someone
    // else (/tmp is everyone's) and is replaced at once.
    struct stat st;
    if (lstat(path, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != 0)) break;
    if (i < 100) usleep(100 * 1000);
  }
  zo_loginfo(tag, "taking over the %s lock", tag);
  write_file(path, token, 0644);
}

void token_lock_release(const char *path, std::string &token) {
  std::string held;
  if (read_trusted_file(path, held) && held == token) unlink(path);
  token.clear();
}

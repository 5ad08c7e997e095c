#include "platform/filelock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"

file_lock::~file_lock() {
  if (fd >= 0) close(fd);  // releases the lock
}

file_lock lock_file(const char *path, bool wait) {
  int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    zo_loginfo("rc", "cannot open the lock %s: %s", path, strerror(errno));
    return file_lock();
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1 ||
      (st.st_mode & 022)) {
    zo_loginfo("rc", "the lock %s is not rc's own: not used", path);
    close(fd);
    return file_lock();
  }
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

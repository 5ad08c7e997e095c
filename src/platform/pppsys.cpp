// File calls of the PPP uplinks.
#include "platform/pppsys.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/strings.h"

int make_symlink(const char *target, const char *path) {
  if (!target || !path) return -1;
  // Made at a fresh name and renamed over path: removing first and linking then leaves a moment in
  // which someone else's file takes the name (in /tmp, where daemons run what the link names).
  std::string tmp;
  int r = -1;
  for (int attempt = 0; attempt < 100 && r != 0; attempt++) {
    tmp = strprintf("%s.%d.%d", path, static_cast<int>(getpid()), attempt);
    r = symlink(target, tmp.c_str());
    if (r != 0 && errno != EEXIST) return -1;
  }
  if (r != 0) return -1;
  if (rename(tmp.c_str(), path) == 0) return 0;
  int e = errno;
  // A folder in the way: an empty one can go.
  if ((e == EISDIR || e == ENOTEMPTY || e == EEXIST) && rmdir(path) == 0 && rename(tmp.c_str(), path) == 0) return 0;
  unlink(tmp.c_str());
  errno = e;
  return -1;
}

int write_fifo(const char *path, std::string_view text) {
  // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO) instead of waiting for one.
  int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  ssize_t w = write(fd, text.data(), text.size());
  int e = errno;
  close(fd);
  if (w != static_cast<ssize_t>(text.size())) {
    errno = w < 0 ? e : EAGAIN;
    return -1;
  }
  return 0;
}

std::string get_ifdstaddr(const char *ifname) {
  if (!ifname || !*ifname || strlen(ifname) >= IFNAMSIZ) {
    errno = EINVAL;
    return "";
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  struct ifreq ifr;
  memset(&ifr, 0, sizeof(ifr));
  memcpy(ifr.ifr_name, ifname, strlen(ifname));
  int r = ioctl(fd, SIOCGIFDSTADDR, &ifr);
  int e = errno;
  close(fd);
  errno = e;
  if (r != 0 || ifr.ifr_dstaddr.sa_family != AF_INET) return "";
  char buf[INET_ADDRSTRLEN];
  const struct sockaddr_in *sin = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_dstaddr);
  if (!inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof(buf))) return "";
  return buf;
}

long long clock_seconds(void) { return static_cast<long long>(time(nullptr)); }

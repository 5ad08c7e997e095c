// For the platform's own network files: the socket of one kernel request, and the refusal of a
// name or value that must not reach the kernel.
#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket closed when the object goes. One per call: rc makes a handful of these per process, and
// keeping one around would only add state.
struct scoped_socket {
  int fd;
  scoped_socket(int domain, int type, int protocol) : fd(socket(domain, type | SOCK_CLOEXEC, protocol)) {}
  ~scoped_socket() {
    if (fd >= 0) close(fd);
  }
  scoped_socket(const scoped_socket &) = delete;
  scoped_socket &operator=(const scoped_socket &) = delete;
};

// An IPv4 datagram socket, for the interface ioctls.
inline scoped_socket inet_socket() { return scoped_socket(AF_INET, SOCK_DGRAM, 0); }
// An rtnetlink socket.
inline scoped_socket rtnl_socket() { return scoped_socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE); }

// One line "refusing <what> "<value>"" under "net", errno EINVAL; returns -1.
int net_refuse(const char *what, const char *value);

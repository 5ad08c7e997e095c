// A log daemon's socket for in-process tests: the system log lines the code under test sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "temp_dir.h"

// A log daemon's socket in a temporary folder, named by RC_LOG_SOCKET for the code under test.
struct LogCapture {
  TempDir tmp{"rc-log"};
  std::filesystem::path dir = tmp.path;
  std::string sock_path;
  int fd = -1;
  LogCapture() {
    sock_path = (dir / "log").string();
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", sock_path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) ADD_FAILURE() << "bind";
    // reachable for a child that gave up root
    chmod(dir.c_str(), 0711);
    chmod(sock_path.c_str(), 0666);
    setenv("RC_LOG_SOCKET", sock_path.c_str(), 1);
  }
  ~LogCapture() {
    unsetenv("RC_LOG_SOCKET");
    close(fd);
  }
  // The next line, or "" when none is waiting.
  std::string next(int flags = MSG_DONTWAIT) {
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof(buf), flags);
    return n > 0 ? std::string(buf, n) : std::string();
  }
};


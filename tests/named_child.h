// A child of the test that goes by a name of its own in the process table, as a daemon does, for
// in-process tests of finding and stopping processes by name.
#pragma once

#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct NamedChild {
  pid_t pid = -1;
  // term_ms < 0: SIGTERM ends the child at once. Otherwise it takes term_ms to tidy up, as a daemon
  // closing its files does, and then exits with 0.
  explicit NamedChild(const char *name, int term_ms = -1) {
    int p[2];
    if (pipe(p) != 0) return;
    pid = fork();
    if (pid == 0) {
      if (term_ms >= 0) {
        tidy_ms() = term_ms;
        signal(SIGTERM, tidy_then_exit);
      }
      prctl(PR_SET_NAME, name, 0, 0, 0);
      close(p[0]);
      (void)!write(p[1], "x", 1);
      for (;;) pause();
    }
    close(p[1]);
    char c;
    (void)!read(p[0], &c, 1);
    close(p[0]);
  }
  NamedChild(const NamedChild &) = delete;
  NamedChild &operator=(const NamedChild &) = delete;
  ~NamedChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // How the child ended, once it has; it stays unreaped (a zombie) until the object goes.
  siginfo_t ended() const {
    siginfo_t si{};
    waitid(P_PID, pid, &si, WEXITED | WNOWAIT);
    return si;
  }

 private:
  static int &tidy_ms() {
    static int ms = 0;
    return ms;
  }
  static void tidy_then_exit(int) {
    timespec ts{tidy_ms() / 1000, (tidy_ms() % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
    _exit(0);
  }
};

// A process name of the test's own: the prefix and this process's id.
inline std::string unique_name(const char *prefix) { return prefix + std::to_string(getpid() % 100000); }

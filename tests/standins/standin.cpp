// The recording stand-in for programs that cannot run in the sandbox (module tools, radio and
// vendor tools, daemons). Installed under the name of the program it replaces, it appends its
// argument vector to the command log, then answers as its script (by basename) says: prints the
// scripted text, exits with the scripted status, or detaches and stays alive under its name.
//
// A detached stand-in survives SIGHUP, SIGUSR1 and SIGUSR2 (a daemon reloads on them) and notes
// each in SANDBOX_STATE_DIR "/signals" as "<name> <signal number>"; SIGTERM ends it unless its
// script says to ignore it (then it is noted too).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../src/platform/null_stdio.h"
#include "../../tools/sandbox/sandbox_layout.h"

namespace {

struct script {
  int status = 0;
  bool stay_alive = false;
  bool ignore_term = false;
  std::string out;
};

std::string read_all(const char *path) {
  std::string s;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  close(fd);
  return s;
}

script load_script(const std::string &name) {
  script sc;
  std::string text = read_all((std::string(SANDBOX_STANDIN_CONF_DIR "/") + name).c_str());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t sp = line.find(' ');
    std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "status") sc.status = atoi(value.c_str());
    if (key == "stay_alive") sc.stay_alive = value == "1";
    if (key == "ignore_term") sc.ignore_term = value == "1";
    if (key == "out") {
      size_t len = strtoull(value.c_str(), nullptr, 10);
      if (pos <= text.size()) sc.out = text.substr(pos, len);
      break;
    }
  }
  return sc;
}


void record(int argc, char **argv, const char *name) {
  std::string rec = "run " + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; i++) {
    const char *a = i == 0 ? name : argv[i];
    size_t len = strlen(a);
    rec += std::to_string(len) + "\n";
    rec.append(a, len);
    rec += "\n";
  }
  int fd = open(SANDBOX_COMMAND_LOG, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  sandbox_write_all(fd, rec.data(), rec.size());
  flock(fd, LOCK_UN);
  close(fd);
}

char g_note[64];
size_t g_note_len;

void note_signal(int sig) {
  // async-signal-safe: a fixed prefix, the number, one O_APPEND write
  char line[96];
  size_t n = g_note_len;
  memcpy(line, g_note, n);
  char digits[8];
  int d = 0;
  for (int v = sig; v > 0 && d < 7; v /= 10) digits[d++] = char('0' + v % 10);
  while (d > 0) line[n++] = digits[--d];
  line[n++] = '\n';
  int fd = open(SANDBOX_STATE_DIR "/signals", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ssize_t w = write(fd, line, n);
    (void)w;
    close(fd);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *name = argc > 0 && argv[0] ? argv[0] : "standin";
  if (const char *slash = strrchr(name, '/')) name = slash + 1;
  script sc = load_script(name);
  record(argc, argv, name);
  sandbox_write_all(1, sc.out.data(), sc.out.size());
  if (!sc.stay_alive) return sc.status;

  // The handlers are in place before the parent returns: a signal sent as soon as the start
  // returned finds the daemon ready for it (they survive the fork).
  snprintf(g_note, sizeof g_note - 16, "%s ", name);
  g_note_len = strlen(g_note);
  struct sigaction sa {};
  sa.sa_handler = note_signal;
  sigfillset(&sa.sa_mask);  // one note at a time, in the order of arrival
  sa.sa_flags = SA_RESTART;
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  for (int sig : {SIGHUP, SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
  if (sc.ignore_term) sigaction(SIGTERM, &sa, nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid < 0 ? 1 : sc.status;  // the parent's blocked signals end with it
  sigprocmask(SIG_SETMASK, &old, nullptr);
  setsid();
  null_stdio();
  for (;;) pause();
}

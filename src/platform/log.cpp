// System log, debug classes and the crash reporter.
#include "platform/log.h"
#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/localtime.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

void copy_bounded(char *dst, size_t size, const char *src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// One message is one log line: a line break inside a value (a DHCP host name, a PPP peer's text)
// must not forge a second line in the log.
void flatten(char *msg) {
  size_t n = strlen(msg);
  while (n && (msg[n - 1] == '\n' || msg[n - 1] == '\r')) msg[--n] = '\0';
  for (size_t i = 0; i < n; i++) {
    unsigned char c = msg[i];
    if (c < 0x20 && c != '\t') msg[i] = ' ';
  }
}

// -1: not read yet. RC_DEBUG is read once, at the first debug call.
long long debug_mask = -1;

// The names every run reads (see RC_STARTUP_CONST).
RC_STARTUP_CONST constexpr char debug_variable[] = "RC_DEBUG";
RC_STARTUP_CONST constexpr char socket_variable[] = "RC_LOG_SOCKET";
RC_STARTUP_CONST constexpr char default_socket[] = "/dev/log";

unsigned debug_classes() {
  if (debug_mask < 0) {
    const char *v = getenv(debug_variable);
    if (!v || !*v) {
      debug_mask = 0;
    } else if (!strcmp(v, "all")) {
      debug_mask = 0xffffffffLL;
    } else {
      char *end = nullptr;
      unsigned long m = strtoul(v, &end, 10);
      debug_mask = (end && *end == '\0') ? static_cast<long long>(m & 0xffffffffUL) : 0;
    }
  }
  return static_cast<unsigned>(debug_mask);
}

// The crash handler may only use async-signal-safe calls: everything below is write, open, socket.
constexpr size_t step_size = 64;
char post_step[step_size];
alignas(16) char crash_stack[16384];
char crash_log_path[108];

size_t put(char *buf, size_t pos, size_t size, const char *s) {
  while (*s && pos + 1 < size) buf[pos++] = *s++;
  return pos;
}

size_t put_num(char *buf, size_t pos, size_t size, int n) {
  char digits[12];
  int k = 0;
  unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
  do {
    digits[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u && k < 11);
  if (n < 0 && pos + 1 < size) buf[pos++] = '-';
  while (k && pos + 1 < size) buf[pos++] = digits[--k];
  return pos;
}


void crash_handler(int sig) {
  int saved = errno;
  const char *step = post_step[0] ? post_step : "(none)";
  char text[160];
  size_t n = put(text, 0, sizeof(text), "crash in step ");
  n = put(text, n, sizeof(text), step);
  n = put(text, n, sizeof(text), " (signal ");
  n = put_num(text, n, sizeof(text), sig);
  n = put(text, n, sizeof(text), ")");
  text[n] = '\0';
  const char *prog = program_invocation_short_name ? program_invocation_short_name : "rc";

  char line[256];
  size_t l = put(line, 0, sizeof(line), prog);
  l = put(line, l, sizeof(line), ": ");
  l = put(line, l, sizeof(line), text);
  l = put(line, l, sizeof(line), "\n");
  write_all(STDERR_FILENO, line, l);

  int kfd = open("/dev/kmsg", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (kfd >= 0) {
    char kline[270];
    size_t k = put(kline, 0, sizeof(kline), "<2>");
    k = put(kline, k, sizeof(kline), line);
    write_all(kfd, kline, k);
    close(kfd);
  }

  // syslog(3) takes a lock, which a crash inside it would still hold: talk to /dev/log directly.
  int sfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sfd >= 0) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, crash_log_path, sizeof(crash_log_path));
    char sline[270];
    size_t s = put(sline, 0, sizeof(sline), "<");
    s = put_num(sline, s, sizeof(sline), LOG_USER | LOG_CRIT);
    s = put(sline, s, sizeof(sline), ">");
    s = put(sline, s, sizeof(sline), prog);
    s = put(sline, s, sizeof(sline), ": ");
    s = put(sline, s, sizeof(sline), text);
    if (connect(sfd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0)
      send(sfd, sline, s, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(sfd);
  }
  errno = saved;
  // The handler was reset to the default on entry (SA_RESETHAND) and is not blocked (SA_NODEFER):
  // this ends the process with the signal's own action, core dump included.
  raise(sig);
}

// The system log socket, connected at the first line a run logs: a run that logs nothing pays
// nothing, and with no log daemon listening a line is dropped without a wait.
int log_fd = -1;
char log_path[108];

const char *log_socket_path() {
  const char *p = getenv(socket_variable);
  return p && *p && strlen(p) < sizeof(sockaddr_un::sun_path) ? p : default_socket;
}

bool log_connect(const char *path) {
  if (log_fd >= 0) close(log_fd);
  copy_bounded(log_path, sizeof(log_path), path);
  log_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (log_fd < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  memcpy(sa.sun_path, log_path, strlen(log_path) + 1);
  if (connect(log_fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
    close(log_fd);
    log_fd = -1;
    return false;
  }
  return true;
}

// A burst of lines fills the log daemon's queue (ten datagrams by default) faster than it reads: a
// full queue is waited out, so no line of a burst is lost. The wait is bounded for the whole run, so
// a daemon that has stopped reading costs a run two seconds at most and then only dropped lines.
int queue_wait_left_ms = 2000;

// False when the line could not be sent for another reason than a full queue.
bool send_line(const char *line, size_t len) {
  for (;;) {
    if (send(log_fd, line, len, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (queue_wait_left_ms <= 0) return true;
    pollfd p{log_fd, POLLOUT, 0};
    int slice = queue_wait_left_ms < 50 ? queue_wait_left_ms : 50;
    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    poll(&p, 1, slice);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long spent = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
    queue_wait_left_ms -= spent > 0 ? int(spent) : 1;
  }
}

void send_log(const char *line, size_t len) {
  const char *path = log_socket_path();
  bool fresh = false;
  if (log_fd < 0 || strcmp(path, log_path) != 0) {
    if (!log_connect(path)) return;
    fresh = true;
  }
  if (send_line(line, len) || fresh) return;
  // The log daemon may have restarted since we connected: one new connection, one more try.
  if (log_connect(path)) send_line(line, len);
}

}  // namespace

void zo_loginfo(const char *tag, const char *fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  flatten(msg);
  char stamp[32] = "";
  copy_bounded(stamp, sizeof(stamp), syslog_stamp(local_time(time(nullptr))).c_str());
  // Tags are program names too (a user's script among them): they get the same treatment.
  char tagbuf[64];
  copy_bounded(tagbuf, sizeof(tagbuf), tag);
  flatten(tagbuf);
  char line[1200];
  int len = snprintf(line, sizeof(line), "<%d>%s %s: %s", LOG_USER | LOG_INFO, stamp,
                     *tagbuf ? tagbuf : "rc", msg);
  if (len < 0) return;
  send_log(line, static_cast<size_t>(len) < sizeof(line) ? static_cast<size_t>(len) : sizeof(line) - 1);
  // From a terminal the system log is out of sight: RC_DEBUG's class 4 shows each line here too.
  if (zo_debug_enabled(4)) fprintf(stderr, "%s: %s\n", *tagbuf ? tagbuf : "rc", msg);
}

void zo_logstart(const char *name, int status) {
  if (status == 0)
    zo_loginfo(name, "%s successfully started", name);
  else
    zo_loginfo(name, "%s failed to start (status %d)", name, status);
}

int zo_debug_enabled(int cls) {
  if (cls < 0 || cls > 31) return 0;
  return (debug_classes() >> cls) & 1u;
}

void zo_debug(int cls, const char *fmt, ...) {
  if (!zo_debug_enabled(cls)) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void say_error(const char *what) {
  std::string line;
  if (what && *what) line = std::string(what) + ": ";
  line += strerror(errno);
  line += '\n';
  // Nothing more to do when standard error is gone.
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}

void airbag_init(void) {
  copy_bounded(crash_log_path, sizeof(crash_log_path), log_socket_path());
  // A stack overflow leaves no stack for the handler: give it its own.
  stack_t ss{};
  ss.ss_sp = crash_stack;
  ss.ss_size = sizeof(crash_stack);
  sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = crash_handler;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

void airbag_setpostinfo(const char *step) {
  copy_bounded(post_step, step_size, step);
  zo_debug(1, "airbag: %s\n", post_step);
}

const char *airbag_getpostinfo(void) { return post_step; }

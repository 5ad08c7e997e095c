// Running programs, finding processes by name, loading kernel modules.
#include "platform/process.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/null_stdio.h"
#include "platform/pidfile.h"
#include "platform/strings.h"
#include "platform/values.h"

extern char **environ;

namespace {

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool iends(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && ieq(s.substr(s.size() - suffix.size()), suffix);
}

// The option name of a word: leading dashes off, up to an '='.
std::string_view option_name(std::string_view w) {
  while (!w.empty() && w[0] == '-') w.remove_prefix(1);
  size_t eq = w.find('=');
  return eq == w.npos ? w : w.substr(0, eq);
}

// Options whose name says secret in any program: "--password x", pppd's "password x", openssl's
// "-passin x", iwconfig's "key s:x". A one-letter option is not among them: "-p" is a port to
// dropbear and httpd, a protocol to iptables, and "-P" a pid file to inadyn.
bool secret_option(std::string_view name) {
  if (name.find('/') != name.npos) return false;  // a path ("/tmp/root/.ssh/ssh_host_ed25519_key")
  static constexpr std::string_view exact[] = {"pass", "passin", "passout", "pwd", "key", "psk", "pin"};
  for (auto e : exact)
    if (ieq(name, e)) return true;
  static constexpr std::string_view suffix[] = {"password", "passwd", "passphrase", "secret",
                                                "_key", "-key", "psk"};
  for (auto s : suffix)
    if (iends(name, s)) return true;
  return false;
}

// Secrets that only the program's own syntax reveals: a one-letter option that takes a password
// there (the word exactly, case kept: pppoecd's "-P" is a session number), or a password given as
// a plain argument at a fixed place.
struct program_secret {
  std::string_view prog;
  std::string_view option;  // the secret follows this word (or its "=value")
  int position;             // or the secret is this argument
  bool after_colon;         // only the part after the first ':' is secret ("user:password")
};
constexpr program_secret program_secrets[] = {
    {"pppoecd", "-p", 0, false},        // -u user -p password
    {"sshpass", "-p", 0, false},        // -p password
    {"openssl", "-k", 0, false},        // enc -k password
    {"curl", "-u", 0, true},            // -u user:password
    {"curl", "--user", 0, true},
    {"curl", "-U", 0, true},            // proxy user:password
    {"curl", "--proxy-user", 0, true},
    {"wpa_passphrase", {}, 2, false},   // wpa_passphrase ssid passphrase
    {"setuserpasswd", {}, 2, false},    // setuserpasswd user password
};

const program_secret *program_option(std::string_view prog, std::string_view w) {
  for (const program_secret &p : program_secrets) {
    if (p.option.empty() || p.prog != prog) continue;
    if (w == p.option || (w.size() > p.option.size() && w.substr(0, p.option.size()) == p.option &&
                          w[p.option.size()] == '=' && p.option.substr(0, 2) == "--"))
      return &p;
  }
  return nullptr;
}

bool program_position(std::string_view prog, int i) {
  for (const program_secret &p : program_secrets)
    if (p.position && p.position == i && p.prog == prog) return true;
  return false;
}

// The shown form of a secret value; a "user:password" value keeps its user ("user:****"), and one
// without a ':' holds no password (the program asks for it).
std::string mask_value(std::string_view v, bool after_colon) {
  if (!after_colon) return "****";
  size_t colon = v.find(':');
  if (colon == v.npos) return std::string(v);
  return std::string(v.substr(0, colon + 1)) + "****";
}

// "scheme://user:pass@host" shows as "scheme://user:****@host".
std::string mask_url(std::string_view w) {
  size_t scheme = w.find("://");
  if (scheme == w.npos) return std::string(w);
  size_t start = scheme + 3;
  size_t end = w.find_first_of("/@", start);
  if (end == w.npos || w[end] != '@') return std::string(w);
  size_t colon = w.find(':', start);
  if (colon == w.npos || colon > end) return std::string(w);
  std::string out(w.substr(0, colon + 1));
  out += "****";
  out += w.substr(end);
  return out;
}

int status_of(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

const char *base_name(const char *path) {
  const char *s = strrchr(path, '/');
  return s ? s + 1 : path;
}

// Opens the target of a redirection as the shell would, except that a symbolic link is not followed
// (targets sit in folders everyone may write); -1 when there is none or it fails.
int open_redirect(const char *redirect) {
  if (!redirect || !*redirect) return -1;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  const char *path = redirect;
  if (!strncmp(path, ">>", 2)) {
    flags |= O_APPEND;
    path += 2;
  } else {
    flags |= O_TRUNC;
    if (*path == '>') path++;
  }
  while (*path == ' ') path++;
  if (!*path) return -1;
  int fd = open(path, flags, 0644);
  if (fd < 0) zo_loginfo("rc", "cannot open %s for a command's output: %s", path, strerror(errno));
  return fd;
}

// Waits for pid, killing it after timeout seconds (0: no limit). SIGCHLD is blocked by the caller,
// so an exit that happens before the wait still wakes sigtimedwait.
int wait_child(pid_t pid, int timeout, const sigset_t &chld) {
  int st = 0;
  if (timeout <= 0) {
    while (waitpid(pid, &st, 0) < 0)
      if (errno != EINTR) return -1;
    return status_of(st);
  }
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout;
  for (;;) {
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return status_of(st);
    if (r < 0 && errno != EINTR) return -1;
    struct timespec now, left;
    clock_gettime(CLOCK_MONOTONIC, &now);
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
      left.tv_nsec += 1000000000L;
      left.tv_sec--;
    }
    if (left.tv_sec < 0) break;
    // Any child's exit wakes this; the WNOHANG check above tells whether it was ours.
    sigtimedwait(&chld, nullptr, &left);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return -1;
  return status_of(st);
}

// Runs argv as _evalpid does. With log, the start is logged once the program runs, or why it could
// not run. status_fd, when not -1, gets the exec result (an int: 0 or the errno) as soon as it is
// known, for a parent that waits on this process only until then.
int run(const char *const argv[], const char *redirect, int timeout, pid_t *pidp, bool log = false,
        int status_fd = -1) {
  if (!argv || !argv[0] || !*argv[0]) return -1;
  if (zo_debug_enabled(3)) zo_debug(3, "exec: %s\n", masked_cmdline(argv).c_str());
  // A pid file the program will write where others create names is made root's first.
  std::vector<std::string> made;
  if (!pidfiles_prepare(argv, made)) {
    if (status_fd >= 0) {
      int e = EPERM;
      write_all(status_fd, reinterpret_cast<const char *>(&e), sizeof(e));
    }
    return -1;
  }

  int out = open_redirect(redirect);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out, STDERR_FILENO);
  }
  // The program starts with default signal handling and nothing blocked, whatever rc changed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  bool waited = !pidp;
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  struct sigaction old_chld {};
  bool restore_chld = false;
  if (waited) {
    // An ignored SIGCHLD makes the kernel reap the child before we can read its status.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    if (sigaction(SIGCHLD, nullptr, &old_chld) == 0 && old_chld.sa_handler == SIG_IGN) {
      sigaction(SIGCHLD, &dfl, nullptr);
      restore_chld = true;
    }
    if (timeout > 0) sigprocmask(SIG_BLOCK, &chld, &old_mask);
  }

  // The spawn reports the exec's own result (the C library carries it back from the child), so
  // a program that is not there or cannot run is known here, before anything is logged.
  pid_t pid = -1;
  int err = posix_spawnp(&pid, argv[0], &fa, &attr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (out >= 0) close(out);
  if (status_fd >= 0) write_all(status_fd, reinterpret_cast<const char *>(&err), sizeof(err));
  if (log) {
    if (err == 0)
      zo_loginfo(base_name(argv[0]), "starting %s", masked_cmdline(argv).c_str());
    else
      zo_loginfo(base_name(argv[0]), "cannot run %s: %s", argv[0], strerror(err));
  }

  int ret;
  if (err != 0) {
    zo_debug(3, "exec: cannot run %s: %s\n", argv[0], strerror(err));
    pidfiles_forget(made);
    ret = -1;
  } else if (!waited) {
    *pidp = pid;
    ret = 0;
  } else {
    ret = wait_child(pid, timeout, chld);
    if (ret != 0) pidfiles_forget(made);  // a daemon that failed writes no pid
    if (timeout > 0 && ret == 128 + SIGKILL)
      zo_debug(3, "exec: %s ended after %d s (killed when its time was up or by a signal)\n",
               argv[0], timeout);
  }
  if (waited && timeout > 0) {
    // Our own child's SIGCHLD may still be pending: drop it so the caller's mask comes back clean.
    struct timespec zero = {0, 0};
    if (err == 0)
      while (sigtimedwait(&chld, nullptr, &zero) > 0) {
      }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  }
  if (restore_chld) sigaction(SIGCHLD, &old_chld, nullptr);
  return ret;
}

// "/proc/<pid>/<file>": built by hand, since every start that finds its daemon running comes
// here, and the formatting machinery is a part of the program it would otherwise not touch.
RC_STARTUP_CONST constexpr char proc_dir[] = "/proc/";
RC_STARTUP_CONST constexpr char path_sep[] = "/";
RC_STARTUP_CONST constexpr char comm_file[] = "comm";
RC_STARTUP_CONST constexpr char exe_file[] = "exe";
RC_STARTUP_CONST constexpr char path_variable[] = "PATH";

void proc_path(char (&path)[64], const char *pid, const char *file) {
  path[0] = '\0';
  for (const char *part : {proc_dir, pid, path_sep, file}) zo_strncat(path, part, sizeof(path));
}

// A pid as text, for the paths above.
void pid_text(char (&num)[16], pid_t pid) {
  *std::to_chars(num, num + sizeof(num) - 1, static_cast<int>(pid)).ptr = '\0';
}

// /proc/<pid>/<file> into buf (NUL-terminated); false when it cannot be read or is empty.
bool read_proc(const char *pid, const char *file, char *buf, size_t size) {
  char path[64];
  proc_path(path, pid, file);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  return true;
}

// The comm field of /proc/<pid>/stat and whether the process is a zombie (or dead).
bool read_comm(const char *pid, char *comm, size_t size, bool &dead) {
  char buf[512];
  if (!read_proc(pid, "stat", buf, sizeof(buf))) return false;
  // "pid (comm) S ...": comm may itself hold ')' or blanks, so the last ')' ends it.
  char *open_paren = strchr(buf, '(');
  char *close_paren = strrchr(buf, ')');
  if (!open_paren || !close_paren || close_paren < open_paren) return false;
  size_t len = static_cast<size_t>(close_paren - open_paren - 1);
  if (len >= size) len = size - 1;
  memcpy(comm, open_paren + 1, len);
  comm[len] = '\0';
  char state = close_paren[1] == ' ' ? close_paren[2] : '?';
  dead = state == 'Z' || state == 'X' || state == 'x';
  return true;
}

// The real user id of a process, or -1.
long real_uid(const char *pid) {
  char buf[2048];
  if (!read_proc(pid, "status", buf, sizeof(buf))) return -1;
  const char *uid = strstr(buf, "\nUid:");
  if (!uid) return -1;
  char *end = nullptr;
  long v = strtol(uid + 5, &end, 10);
  return end == uid + 5 ? -1 : v;
}

// Whether the program behind the /proc link exe is a file named want in a folder only root may write.
static bool installed_under(const char *exe_link, const char *want) {
  char exe[4096];
  ssize_t n = readlink(exe_link, exe, sizeof(exe) - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  char *slash = strrchr(exe, '/');
  if (!slash || strncmp(slash + 1, want, 15) != 0) return false;
  *slash = '\0';
  struct stat dir;
  if (stat(*exe ? exe : "/", &dir) != 0 || dir.st_uid != 0) return false;
  return !(dir.st_mode & (S_IWGRP | S_IWOTH));
}

// Anyone may start a program under any name: only a system program counts as the daemon. Its
// executable is a file root owns and nobody else can write. Started by root, that is enough (busybox
// applets all run the one busybox file); a daemon that dropped its privileges must also be that file
// under the name asked, from a folder nobody else can write, since a link to some system program
// (/tmp/watchdog -> /bin/sleep) shows the link's name.
// looked (when given) says whether the executable itself was looked at: a process that still has
// one is alive, no zombie.
bool system_program(const char *pid, const char *want, bool *looked = nullptr) {
  char path[64];
  proc_path(path, pid, exe_file);
  struct stat st;
  if (looked) *looked = false;
  if (stat(path, &st) != 0) {
    // A caller that is not root may not look at a root process's executable; what root started is
    // no user's program.
    return errno == EACCES && real_uid(pid) == 0;
  }
  if (looked) *looked = true;
  if (!S_ISREG(st.st_mode) || st.st_uid != 0) return false;
  if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0)) return false;
  // The program's own file under the name asked, in a folder nobody else can write, is the daemon
  // whoever runs it; only otherwise does it matter that root started it (the status file is the
  // dearest of these for the kernel to make).
  return installed_under(path, want) || real_uid(pid) == 0;
}

// A process that is exiting has let go of its program (no /proc/<pid>/exe) before it closes its
// files: until it is a zombie it still holds its sockets, and a daemon started in its place cannot
// bind them. It counts as running until then; a kernel thread, which has no program either, does not.
bool exiting_process(const char *pid) {
  char buf[512];
  if (!read_proc(pid, "stat", buf, sizeof(buf))) return false;
  // After "(comm)": state, ppid, pgrp, session, tty, tpgid, flags.
  const char *p = strrchr(buf, ')');
  if (!p) return false;
  unsigned long flags = 0;
  int field = 0;
  for (std::string_view w : rc_words(p + 1)) {
    if (field++ < 6) continue;
    if (!parse_uint(w, 0, ~0UL, flags)) return false;
    break;
  }
  if (field < 7) return false;
  const unsigned long pf_exiting = 0x4, pf_kthread = 0x200000;
  return (flags & pf_exiting) && !(flags & pf_kthread);
}

// Calls fn(pid) for every live process whose comm is name and that runs a system program (above),
// stopping when fn returns true. rc itself is never one of them, so killall of its own name cannot
// end the caller.
template <class F> void for_each_named(const char *name, F fn) {
  if (!name || !*name) return;
  // The kernel keeps 15 characters of a name: a longer name is known by those.
  char want[16];
  size_t wl = strnlen(name, 15);
  memcpy(want, name, wl);
  want[wl] = '\0';
  DIR *d = opendir("/proc");
  if (!d) return;
  pid_t self = getpid();
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    char *end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (*end || pid == self) continue;
    char comm[64];
    bool dead = false;
    if (!read_comm(e->d_name, comm, sizeof(comm), dead) || dead) continue;
    if (strcmp(comm, want) == 0 && (system_program(e->d_name, want) || exiting_process(e->d_name)) &&
        fn(static_cast<pid_t>(pid)))
      break;
  }
  closedir(d);
}

// Module names as /proc/modules lists them: '-' and '_' are the same to the kernel.
std::string module_key(std::string_view name) {
  std::string k(name);
  for (char &c : k)
    if (c == '-') c = '_';
  return k;
}

bool module_loaded(const std::string &modules, std::string_view name) {
  std::string key = module_key(name);
  std::string_view rest = modules;
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == rest.npos ? std::string_view{} : rest.substr(eol + 1);
    size_t sp = line.find(' ');
    if (module_key(line.substr(0, sp)) == key) return true;
  }
  return false;
}

// The module file for name: <dir>/<name>.ko, else the path modules.dep gives for it.
std::string find_module(const std::string &dir, std::string_view name) {
  std::string key = module_key(name);
  std::string direct = dir + "/" + std::string(name) + ".ko";
  struct stat st;
  if (stat(direct.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return direct;
  std::string dep;
  if (!read_file((dir + "/modules.dep").c_str(), dep)) return {};
  std::string_view rest = dep;
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == rest.npos ? std::string_view{} : rest.substr(eol + 1);
    std::string_view path = line.substr(0, line.find(':'));
    std::string_view file = path.substr(path.rfind('/') == path.npos ? 0 : path.rfind('/') + 1);
    size_t ko = file.find(".ko");
    if (ko == file.npos || module_key(file.substr(0, ko)) != key) continue;
    std::string full = path.empty() || path[0] != '/' ? dir + "/" + std::string(path) : std::string(path);
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return full;
  }
  return {};
}

}  // namespace

std::string masked_cmdline(const char *const argv[]) {
  std::string out;
  bool hide_next = false;
  const program_secret *hide_as = nullptr;  // the program's rule for the word to hide
  std::string_view prog = argv && argv[0] ? base_name(argv[0]) : "";
  for (int i = 0; argv && argv[i]; i++) {
    std::string_view w(argv[i]);
    if (i) out += ' ';
    if (hide_next) {
      out += hide_as ? mask_value(w, hide_as->after_colon) : "****";
      hide_next = false;
      continue;
    }
    if (i > 0 && program_position(prog, i)) {
      out += "****";
      continue;
    }
    if (i > 0) {
      if (const program_secret *p = program_option(prog, w)) {
        if (w.size() == p->option.size()) {
          hide_next = true;
          hide_as = p;
          out += w;
        } else {
          out += w.substr(0, p->option.size() + 1);
          out += mask_value(w.substr(p->option.size() + 1), p->after_colon);
        }
        continue;
      }
    }
    if (i > 0 && secret_option(option_name(w))) {
      hide_as = nullptr;
      size_t eq = w.find('=');
      if (eq == w.npos) {
        hide_next = true;
        out += w;
      } else {
        out += w.substr(0, eq + 1);
        out += "****";
      }
      continue;
    }
    out += mask_url(w);
  }
  return out;
}

int _evalpid(const char *const argv[], const char *redirect, int timeout, pid_t *pid) {
  return run(argv, redirect, timeout, pid);
}

int _log_evalpid(const char *const argv[], const char *redirect, int timeout, pid_t *pid) {
  return run(argv, redirect, timeout, pid, true);
}

int eval_background(const char *const argv[], int timeout, void (*done)(void)) {
  // The worker tells through this pipe whether the program runs; the pipe closes unwritten when
  // no worker came to be.
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(status[0]);
    close(status[1]);
    return -1;
  }
  if (pid == 0) {
    close(status[0]);
    pid_t worker = fork();
    if (worker == 0) {
      setsid();
      null_stdio();  // nobody waits on a pipe that the worker holds open
      int r = run(argv, nullptr, timeout, nullptr, false, status[1]);
      if (r == 0 && done) done();
      _exit(r == 0 ? 0 : 1);
    }
    _exit(worker < 0 ? 1 : 0);
  }
  close(status[1]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  int err = -1;
  ssize_t n;
  while ((n = read(status[0], &err, sizeof(err))) < 0 && errno == EINTR) {
  }
  close(status[0]);
  return n == ssize_t(sizeof(err)) && err == 0 ? 0 : -1;
}

int eval_argv(const std::vector<const char *> &argv, bool silence, bool log) {
  if (argv.empty() || !argv[0]) return -1;
  std::vector<const char *> v(argv);
  v.push_back(nullptr);
  const char *redirect = silence ? ">/dev/null" : nullptr;
  return log ? _log_evalpid(v.data(), redirect, 0, nullptr) : _evalpid(v.data(), redirect, 0, nullptr);
}

void use_standard_path(void) {
  const char *path = getenv(path_variable);
  if (!path || !*path) setenv("PATH", rc_standard_path, 1);
}

int zo_system(const char *cmd) {
  if (!cmd) return -1;
  const char *argv[] = {"/bin/sh", "-c", cmd, nullptr};
  return run(argv, nullptr, 0, nullptr);
}

int sysprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string cmd = vstrprintf(fmt, ap);
  va_end(ap);
  return zo_system(cmd.c_str());
}

int pidof(const char *name) {
  int found = -1;
  for_each_named(name, [&](pid_t pid) {
    found = pid;
    return true;
  });
  return found;
}

pid_t parse_pid(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > 9 || text[0] == '0') return 0;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v > 1 ? static_cast<pid_t>(v) : 0;
}

int kill_named_pid(std::string_view pidtext, const char *name, int sig) {
  pid_t pid = parse_pid(pidtext);
  if (!pid || !name) {
    zo_loginfo("rc", "pid '%.*s' of %s is not a process number: not signalled",
               static_cast<int>(pidtext.size() > 32 ? 32 : pidtext.size()), pidtext.data(), name ? name : "");
    return -1;
  }
  if (!named_process(pid, name)) {
    zo_loginfo("rc", "process %d is not %s: not signalled", static_cast<int>(pid), name);
    return -1;
  }
  return kill(pid, sig) == 0 ? 0 : -1;
}

bool named_process(pid_t pid, const char *name) {
  if (pid <= 1 || !name || pid == getpid()) return false;
  char num[16], comm[64];
  pid_text(num, pid);
  // Every start that finds its daemon running asks this: the name comes from /proc/<pid>/comm,
  // which costs the kernel much less to make than stat, and the state (a zombie keeps its name) is
  // read from stat only where the executable could not be looked at.
  if (!read_proc(num, comm_file, comm, sizeof(comm))) return false;
  size_t len = strlen(comm);
  if (len && comm[len - 1] == '\n') comm[len - 1] = '\0';  // the file's own line end
  if (strncmp(comm, name, 15) != 0 || strlen(comm) != strnlen(name, 15)) return false;
  bool looked = false;
  if (!system_program(num, name, &looked)) return false;
  bool dead = false;
  return looked || (read_comm(num, comm, sizeof(comm), dead) && !dead && strncmp(comm, name, 15) == 0);
}

std::string process_name(pid_t pid) {
  if (pid <= 0) return {};
  char num[16], comm[64];
  pid_text(num, pid);
  bool dead = false;
  if (!read_comm(num, comm, sizeof(comm), dead) || dead) return {};
  return comm;
}

int killall(const char *name, int sig) {
  int hit = 0;
  for_each_named(name, [&](pid_t pid) {
    if (kill(pid, sig) == 0) hit++;
    return false;
  });
  return hit ? 0 : -1;
}

std::vector<pid_t> pids_of(const char *name) {
  std::vector<pid_t> pids;
  for_each_named(name, [&](pid_t pid) {
    pids.push_back(pid);
    return false;
  });
  return pids;
}

bool process_ended(pid_t pid, const char *name) {
  if (pid <= 0 || !name) return true;
  char num[16], comm[64];
  pid_text(num, pid);
  bool dead = false;
  if (!read_comm(num, comm, sizeof(comm), dead) || dead) return true;
  return strncmp(comm, name, 15) != 0 || strlen(comm) != strnlen(name, 15);
}

int insmod(const char *list) {
  std::string modules;
  // No /proc/modules: a kernel built without module support has nothing to load.
  if (!list || !read_file("/proc/modules", modules)) return 0;
  struct utsname u;
  if (uname(&u) != 0) return 0;
  std::string dir = strprintf("/lib/modules/%s", u.release);
  int ret = 0;
  std::string_view name;
  rc_words words(list);
  while (words.next(name)) {
    if (name.find('/') != name.npos || module_loaded(modules, name)) continue;
    std::string file = find_module(dir, name);
    if (file.empty()) continue;
    if (eval_va("insmod", file) != 0) ret = -1;
  }
  return ret;
}

int rmmod(const char *list) {
  std::string modules;
  if (!list || !read_file("/proc/modules", modules)) return 0;
  int ret = 0;
  std::string_view name;
  rc_words words(list);
  while (words.next(name)) {
    if (!module_loaded(modules, name)) continue;
    if (eval_va("rmmod", std::string(name)) != 0) ret = -1;
  }
  return ret;
}

int module_listed(const char *name) {
  std::string modules;
  if (!read_file("/proc/modules", modules)) return -1;
  return name && module_loaded(modules, name) ? 1 : 0;
}

#include "sandbox_core.h"

#include <dirent.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sandbox_layout.h"

extern char **environ;

namespace sandbox_core {

namespace {

const char *const k_path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const char *const k_home = "HOME=/root";

// Capabilities that act on the whole machine rather than on a namespace.
const int k_host_caps[] = {CAP_SYS_TIME, CAP_SYSLOG, CAP_SYS_MODULE, CAP_SYS_BOOT};

// Gone from the bounding set and the inheritable set, so no later exec gets them back.
bool drop_host_caps() {
  for (int c : k_host_caps)
    if (prctl(PR_CAPBSET_DROP, c, 0, 0, 0) != 0 && errno != EINVAL) return false;
  __user_cap_header_struct hdr{};
  hdr.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &hdr, data) != 0) return false;
  for (int c : k_host_caps) {
    unsigned bit = 1u << (c % 32);
    data[c / 32].effective &= ~bit;
    data[c / 32].permitted &= ~bit;
    data[c / 32].inheritable &= ~bit;
  }
  if (syscall(SYS_capset, &hdr, data) != 0) return false;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  return true;
}

// Moves the given descriptors (entries of -1 stay -1) to 3, 4, ... and closes every other one
// above 2. Only system calls: it runs between fork and exec.
void keep_only(int *const *fds, int n) {
  int hi = 3 + n;
  for (int i = 0; i < n; i++)
    if (*fds[i] >= hi) hi = *fds[i] + 1;
  for (int i = 0; i < n; i++)
    if (*fds[i] >= 0) *fds[i] = fcntl(*fds[i], F_DUPFD_CLOEXEC, hi);
  for (int i = 0; i < n; i++) {
    if (*fds[i] < 0) continue;
    int old = *fds[i];
    dup3(old, 3 + i, O_CLOEXEC);
    close(old);
    *fds[i] = 3 + i;
  }
  close_range(3 + n, ~0U, 0);
}


void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

volatile pid_t g_command = -1;
void kill_command(int) {
  if (g_command > 0) kill(g_command, SIGKILL);
}

int open_in(int root, const std::string &path, int flags, mode_t mode = 0) {
  open_how how{};
  how.flags = unsigned(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  const char *p = path.c_str();
  while (*p == '/') p++;
  if (!*p) p = ".";
  // A mount or rename anywhere on the machine during the walk makes a confined lookup give up
  // with EAGAIN; with sandboxes starting in parallel that is common, and a retry succeeds.
  int fd = -1;
  for (int tries = 0; tries < 10000; tries++) {
    fd = int(syscall(SYS_openat2, root, p, &how, sizeof how));
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return fd;
}

void split_path(const std::string &path, std::string &dir, std::string &base) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    dir = "/";
    base = p;
  } else {
    dir = slash == 0 ? "/" : p.substr(0, slash);
    base = p.substr(slash + 1);
  }
}

bool is_proc_path(const std::string &path) {
  size_t i = 0;
  while (i < path.size() && path[i] == '/') i++;
  return path.compare(i, 4, "proc") == 0 && (path.size() == i + 4 || path[i + 4] == '/');
}

bool read_fd(int fd, std::string &out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, size_t(n));
  }
}

bool copy_fd(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    const char *p = buf;
    while (n > 0) {
      ssize_t w = write(to, p, size_t(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= w;
    }
  }
}

// ---- the holder: PID 1 of the sandbox ----

struct holder_fds {
  int report, ctl;
  const programs *progs;  // opened by the holder: a file opened before the new mount namespace
                          // existed cannot be bound inside it
  int rc = -1, nvram = -1, standin = -1;
};

[[noreturn]] void holder_fail(int report, const char *what, const std::string &arg) {
  dprintf(report, "E %s %s: %s\n", what, arg.c_str(), strerror(errno));
  _exit(1);
}

struct holder_setup {
  int report;
  void check(int r, const char *what, const std::string &arg) {
    if (r != 0) holder_fail(report, what, arg);
  }
  void dir(const std::string &p, mode_t mode) {
    if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST) holder_fail(report, "mkdir", p);
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chmod(p.c_str(), mode);
  }
  void file(const std::string &p, mode_t mode) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) holder_fail(report, "create", p);
    fchmod(fd, mode);
    close(fd);
  }
  void tmpfs(const std::string &p, const char *opts, unsigned long flags = MS_NOSUID | MS_NODEV) {
    dir(p, 0755);
    check(mount("tmpfs", p.c_str(), "tmpfs", flags, opts), "mount tmpfs", p);
  }
  void bind(const std::string &from, const std::string &to, unsigned long extra = 0) {
    check(mount(from.c_str(), to.c_str(), nullptr, MS_BIND | extra, nullptr), "bind", to);
  }
};

// The copy-on-write root: an overlay of the whole host root, or, where that cannot be mounted
// (a root that is itself an overlay of too many layers), one overlay per top-level folder.
void mount_root(holder_setup &s, const std::string &state, const std::string &root) {
  s.dir(root, 0755);
  std::string opts = "lowerdir=/,upperdir=" + state + "/upper,workdir=" + state + "/work";
  const char *force = getenv("RC_SANDBOX_SPLIT_ROOT");
  if (!(force && *force == '1')) {
    s.dir(state + "/upper", 0755);
    s.dir(state + "/work", 0755);
    if (mount("overlay", root.c_str(), "overlay", MS_NODEV, opts.c_str()) == 0) return;
  }
  s.check(mount("tmpfs", root.c_str(), "tmpfs", MS_NODEV, "mode=0755"), "mount tmpfs", root);
  DIR *d = opendir("/");
  if (!d) holder_fail(s.report, "opendir", "/");
  s.dir(state + "/u", 0755);
  s.dir(state + "/w", 0755);
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string src = "/" + n, dst = root + "/" + n;
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t len = readlink(src.c_str(), target, sizeof target - 1);
      if (len < 0) continue;
      target[len] = 0;
      s.check(symlink(target, dst.c_str()), "symlink", dst);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    s.dir(dst, st.st_mode & 07777);
    if (n == "proc" || n == "sys" || n == "dev" || n == "tmp" || n == "var" || n == "run") continue;
    s.dir(state + "/u/" + n, st.st_mode & 07777);
    s.dir(state + "/w/" + n, 0755);
    std::string o = "lowerdir=" + src + ",upperdir=" + state + "/u/" + n + ",workdir=" + state + "/w/" + n;
    s.check(mount("overlay", dst.c_str(), "overlay", MS_NODEV, o.c_str()), "mount overlay", dst);
  }
  closedir(d);
}

void mount_dev(holder_setup &s, const std::string &dev) {
  // nodev: a node made inside (by mknod) does not open; the usable ones are the host's own
  // harmless nodes bound in.
  s.tmpfs(dev, "mode=0755", MS_NOSUID | MS_NODEV);
  s.dir(dev + "/net", 0755);
  for (const char *n : {"null", "zero", "full", "random", "urandom", "tty", "net/tun"}) {
    std::string host = std::string("/dev/") + n;
    struct stat st;
    if (stat(host.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    s.file(dev + "/" + n, st.st_mode & 0777);
    s.bind(host, dev + "/" + n);
  }
  s.dir(dev + "/pts", 0755);
  s.check(mount("devpts", (dev + "/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
                "newinstance,ptmxmode=0666,mode=0620"),
          "mount devpts", dev + "/pts");
  s.check(symlink("pts/ptmx", (dev + "/ptmx").c_str()), "symlink", dev + "/ptmx");
  s.check(symlink("/proc/self/fd", (dev + "/fd").c_str()), "symlink", dev + "/fd");
  s.check(symlink("/proc/self/fd/0", (dev + "/stdin").c_str()), "symlink", dev + "/stdin");
  s.check(symlink("/proc/self/fd/1", (dev + "/stdout").c_str()), "symlink", dev + "/stdout");
  s.check(symlink("/proc/self/fd/2", (dev + "/stderr").c_str()), "symlink", dev + "/stderr");
  s.dir(dev + "/shm", 01777);
  // The console is a plain file: what the boot writes there can be read back.
  s.file(dev + "/console", 0600);
}

// ---- what keeps a proc or sysfs mount from acting on the host ----
// Used for the sandbox's own /proc and /sys and by the guard for every fresh one mounted inside.
// Each returns 0 or the errno of the step that failed.

const unsigned long k_ro_flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;

int bind_self(const std::string &p, unsigned long extra) {
  return mount(p.c_str(), p.c_str(), nullptr, MS_BIND | extra, nullptr) == 0 ? 0 : errno;
}

// A read-only view of p (and of what is mounted below it when rec); a missing p is no error.
int make_read_only(const std::string &p, bool rec) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return 0;
  if (int e = bind_self(p, rec ? MS_REC : 0)) return e;
  return mount(nullptr, p.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | k_ro_flags, nullptr) == 0 ? 0
                                                                                                       : errno;
}

int keep_writable(const std::string &p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return 0;
  return bind_self(p, 0);
}

// Knobs that belong to the sandbox's own namespaces stay writable; the rest of /proc/sys acts on
// the host and is read-only, and so are the files that reach hardware or host-wide tables.
int restrict_proc(const std::string &proc) {
  for (const char *p : {"/sys/net", "/sys/kernel/hostname", "/sys/kernel/domainname"})
    if (int e = keep_writable(proc + p)) return e;
  if (int e = make_read_only(proc + "/sys", true)) return e;
  for (const char *p : {"/sysrq-trigger", "/irq", "/bus", "/fs"})
    if (int e = make_read_only(proc + p, false)) return e;
  return 0;
}

// Read-only except the network devices, which belong to the network namespace of the mounter.
int restrict_sys(const std::string &sys) {
  if (int e = keep_writable(sys + "/devices/virtual/net")) return e;
  return mount(nullptr, sys.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | k_ro_flags, nullptr) == 0 ? 0
                                                                                                         : errno;
}

void mount_proc_sys(holder_setup &s, const std::string &root) {
  std::string proc = root + "/proc", sys = root + "/sys";
  s.dir(proc, 0555);
  s.check(mount("proc", proc.c_str(), "proc", k_ro_flags, nullptr), "mount proc", proc);
  if (int e = restrict_proc(proc)) {
    errno = e;
    holder_fail(s.report, "restrict", proc);
  }
  s.dir(sys, 0555);
  s.check(mount("sysfs", sys.c_str(), "sysfs", k_ro_flags, nullptr), "mount sysfs", sys);
  if (int e = restrict_sys(sys)) {
    errno = e;
    holder_fail(s.report, "restrict", sys);
  }
}

// Before the pivot (the build tree is still visible): a read-only bind of the host file onto
// `path` inside the new root, the path resolved inside it.
void install_program(holder_setup &s, int fd, int rootfd, const char *path) {
  if (fd < 0) return;
  int target = open_in(rootfd, path, O_WRONLY | O_CREAT, 0755);
  if (target < 0) holder_fail(s.report, "create", path);
  close(target);
  target = open_in(rootfd, path, O_PATH);
  if (target < 0) holder_fail(s.report, "open", path);
  std::string src = "/proc/self/fd/" + std::to_string(fd), dst = "/proc/self/fd/" + std::to_string(target);
  s.bind(src, dst);
  close(target);
  target = open_in(rootfd, path, O_PATH);
  if (target < 0) holder_fail(s.report, "open", path);
  dst = "/proc/self/fd/" + std::to_string(target);
  s.check(mount(nullptr, dst.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), "remount read-only",
          path);
  close(target);
  close(fd);
}

void loopback_up() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq ifr{};
  strcpy(ifr.ifr_name, "lo");
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP;
    ioctl(fd, SIOCSIFFLAGS, &ifr);
  }
  close(fd);
}

// One message as a person reads it in /var/log/messages: "Mmm dd hh:mm:ss host facility.level
// tag[pid]: text". The file is opened by name for each batch, so that a /var mounted afresh by
// the boot gets it too.
std::string readable_log_line(const char *d, size_t n) {
  static const char *const level[] = {"emerg", "alert", "crit", "err", "warn", "notice", "info", "debug"};
  static const char *const facility[] = {"kern",   "user",   "mail",   "daemon", "auth",   "syslog", "lpr",
                                         "news",   "uucp",   "cron",   "authpriv", "ftp",  "ntp",    "audit",
                                         "alert",  "clock",  "local0", "local1", "local2", "local3", "local4",
                                         "local5", "local6", "local7"};
  std::string s(d, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  int pri = 13;  // user.notice, as syslog(3) without a priority
  size_t pos = 0;
  if (s.size() > 2 && s[0] == '<') {
    size_t gt = s.find('>');
    if (gt != std::string::npos && gt > 1 && gt <= 4 && s.find_first_not_of("0123456789", 1) == gt) {
      pri = atoi(s.c_str() + 1);
      pos = gt + 1;
    }
  }
  if (s.size() >= pos + 16 && s[pos + 3] == ' ' && s[pos + 6] == ' ' && s[pos + 9] == ':' && s[pos + 12] == ':' &&
      s[pos + 15] == ' ')
    pos += 16;
  for (char &c : s)
    if ((unsigned char)c < 0x20 && c != '\t') c = ' ';
  char when[32] = "";
  time_t now = time(nullptr);
  tm t;
  if (localtime_r(&now, &t)) strftime(when, sizeof when, "%b %e %H:%M:%S", &t);
  char host[65] = "";
  gethostname(host, sizeof host - 1);
  unsigned fac = unsigned(pri) >> 3;
  return std::string(when) + " " + host + " " + (fac < 24 ? facility[fac] : "user") + "." + level[pri & 7] + " " +
         s.substr(pos) + "\n";
}

void drain_log(int logfd, int outfd) {
  static char buf[65536];
  std::string readable;
  for (;;) {
    ssize_t n = recv(logfd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    char head[32];
    int hl = snprintf(head, sizeof head, "%zd\n", n);
    iovec iov[3] = {{head, size_t(hl)}, {buf, size_t(n)}, {const_cast<char *>("\n"), 1}};
    writev(outfd, iov, 3);
    readable += readable_log_line(buf, size_t(n));
  }
  if (readable.empty() || access(SANDBOX_READABLE_LOG, F_OK) != 0) return;
  mkdir("/var/log", 0755);
  int fd = open("/var/log/messages", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
  if (fd < 0) return;
  // Only root's own file: one planted by someone else is not fed.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & 022))
    sandbox_write_all(fd, readable.data(), readable.size());
  close(fd);
}

[[noreturn]] void holder_main(holder_fds f) {
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_NAME, "init");
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR, SIGQUIT})
    sigaddset(&watched, sig);
  int sigfd = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

  holder_setup s{f.report};
  auto open_program = [](const std::string &path) {
    return path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  };
  f.rc = open_program(f.progs->rc);
  f.nvram = open_program(f.progs->nvram);
  f.standin = open_program(f.progs->standin);
  const std::string state = "/tmp", root = "/tmp/root";
  s.check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make private", "/");
  s.check(mount("rc-sandbox", state.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700"), "mount tmpfs", state);
  mount_root(s, state, root);
  s.tmpfs(root + "/tmp", "mode=1777");
  s.tmpfs(root + "/var", "mode=0755");
  for (const char *d : {"/var/run", "/var/lock", "/var/log", "/var/lib", "/var/cache", "/var/spool"})
    s.dir(root + d, 0755);
  s.dir(root + "/var/tmp", 01777);
  // One folder under both names, as on the device (/var/run) and as Debian's daemons expect (/run).
  struct stat st;
  if (lstat((root + "/run").c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink((root + "/run").c_str());
  s.dir(root + "/run", 0755);
  s.bind(root + "/var/run", root + "/run");
  mount_dev(s, root + "/dev");
  mount_proc_sys(s, root);
  s.dir(root + SANDBOX_STATE_DIR, 0755);
  s.dir(root + SANDBOX_STANDIN_CONF_DIR, 0755);
  s.file(root + SANDBOX_COMMAND_LOG, 0666);
  s.file(root + SANDBOX_SYSLOG, 0644);
  s.file(root + SANDBOX_INIT_SIGNALS, 0644);

  int rootfd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) holder_fail(f.report, "open", root);
  install_program(s, f.rc, rootfd, "/sbin/rc");
  install_program(s, f.nvram, rootfd, "/usr/sbin/nvram");
  // The sandbox's own ip, for ports and peer namespaces: a test may put a stand-in at /sbin/ip.
  s.dir(root + SANDBOX_STATE_DIR "/bin", 0755);
  for (const char *ip : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    int fd = open(ip, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    install_program(s, fd, rootfd, SANDBOX_IP);
    break;
  }
  close(rootfd);

  s.check(chdir(root.c_str()), "chdir", root);
  s.check(int(syscall(SYS_pivot_root, ".", ".")), "pivot_root", root);
  s.check(umount2(".", MNT_DETACH), "detach old root", "/");
  s.check(chdir("/"), "chdir", "/");

  if (f.standin >= 0) {
    int out = open(SANDBOX_STANDIN_BIN, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0 || !copy_fd(f.standin, out)) holder_fail(f.report, "copy", SANDBOX_STANDIN_BIN);
    fchmod(out, 0755);
    close(out);
    close(f.standin);
  }

  sethostname("sandbox", 7);
  loopback_up();

  int logfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, "/dev/log");
  s.check(bind(logfd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), "bind", "/dev/log");
  chmod("/dev/log", 0666);
  int logout = open(SANDBOX_SYSLOG, O_WRONLY | O_APPEND | O_CLOEXEC);
  int sigout = open(SANDBOX_INIT_SIGNALS, O_WRONLY | O_APPEND | O_CLOEXEC);
  // Something may send more than the socket queue holds before anyone reads it.
  int big = 1 << 20;
  setsockopt(logfd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

  if (!drop_host_caps()) holder_fail(f.report, "drop capabilities", "");
  sandbox_write_all(f.report, "R\n", 2);
  close(f.report);

  for (;;) {
    pollfd p[3] = {{f.ctl, POLLIN, 0}, {logfd, POLLIN, 0}, {sigfd, POLLIN, 0}};
    if (poll(p, 3, -1) < 0) continue;
    if (p[1].revents) drain_log(logfd, logout);
    if (p[2].revents) {
      signalfd_siginfo si;
      while (read(sigfd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGCHLD) {
          while (waitpid(-1, nullptr, WNOHANG) > 0) {
          }
        } else {
          dprintf(sigout, "%u\n", si.ssi_signo);
          // The board's init reboots on SIGTERM: everything running inside ends at once, as it
          // would there (the store's image and the files stay, like the flash).
          if (si.ssi_signo == SIGTERM) kill(-1, SIGKILL);
        }
      }
    }
    if (p[0].revents) {
      char c;
      ssize_t n = recv(f.ctl, &c, 1, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) _exit(0);
      if (n == 1 && c == 'S') {
        drain_log(logfd, logout);
        send(f.ctl, "s", 1, MSG_NOSIGNAL);
      }
    }
  }
}

// ---- the mount guard ----
//
// Every command inside runs under a seccomp filter that hands mount, umount2, mknod and mknodat to
// the guard: one process of ours per sandbox, outside the sandbox's PID namespace, so nothing
// inside can see or signal it. Everything the command starts inherits the filter. For each call
// the guard forks a worker into the caller's PID, mount, network and IPC namespaces, its root and
// working folder and umask, which makes the call the safe way; the caller gets the worker's
// result, errno included:
//  - a fresh proc or sysfs gets the restrictions of the sandbox's own (restrict_proc,
//    restrict_sys);
//  - a file system that shows only host-wide state (k_host_fs: debugfs, tracefs, securityfs,
//    cgroup, bpf, pstore, devtmpfs, ...) is replaced by an empty read-only tmpfs;
//  - every other new mount, and the remount of a nodev mount, is nodev; devpts is left as asked
//    (it holds nothing but ptys);
//  - a remount of a read-only proc or sysfs view stays read-only and changes only that view;
//  - a bind of a proc or sysfs folder takes the read-only views below it along (recursive);
//  - a proc or sysfs mount of one folder of it (a view that covers part of another mount) can be
//    neither unmounted nor moved: that would uncover the writable folder below;
//  - a character or block node is a bind mount of a node made in a private tmpfs: stat shows the
//    type, mode and numbers asked for, but it opens only for null, zero, full, random, urandom,
//    tty, ptmx and net/tun (the console, 5:1, does not open either). Being a mount point, such a node can
//    be removed or renamed only after it is unmounted. Other nodes (fifos, sockets, files) are
//    made by the kernel as asked.
// The new mount API (fsopen, fsmount, fspick, open_tree, move_mount, mount_setattr) fails with
// ENOSYS inside, so tools fall back to mount(2); a filter with a listener of its own, which would
// take these calls over, cannot be installed (EPERM); system calls of another ABI fail with ENOSYS.

#if defined(__x86_64__)
#define GUARD_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define GUARD_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define GUARD_ARCH AUDIT_ARCH_I386
#else
#error "the sandbox's guard needs the audit architecture of this machine"
#endif

#ifndef __NR_open_tree_attr
#define __NR_open_tree_attr 467
#endif

const char *const k_host_fs[] = {"debugfs",   "tracefs",     "securityfs", "configfs", "bpf",
                                 "cgroup",    "cgroup2",     "pstore",     "efivarfs", "devtmpfs",
                                 "binfmt_misc", "fusectl",   "selinuxfs",  "smackfs",  "resctrl"};

// Nodes that reach nothing of the host's (or only the caller's own terminal).
// The tunnel device (10:200) makes its interfaces in the opener's own network namespace.
bool harmless_node(unsigned maj, unsigned min) {
  return (maj == 1 && (min == 3 || min == 5 || min == 7 || min == 8 || min == 9)) ||
         (maj == 5 && (min == 0 || min == 2)) || (maj == 10 && min == 200);
}

// Installs the filter (between fork and exec: system calls only); the listener, or -1.
int install_guard_filter() {
  sock_filter f[48];
  int n = 0;
  auto stmt = [&](unsigned short code, unsigned k) { f[n++] = sock_filter BPF_STMT(code, k); };
  auto jump = [&](unsigned short code, unsigned k, unsigned char jt, unsigned char jf) {
    f[n++] = sock_filter BPF_JUMP(code, k, jt, jf);
  };
  const unsigned nosys = SECCOMP_RET_ERRNO | ENOSYS;
  // The low word of an argument.
  auto arg = [](int i) {
    return unsigned(offsetof(seccomp_data, args) + 8 * i + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
  };
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, GUARD_ARCH, 1, 0);
  stmt(BPF_RET | BPF_K, nosys);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);  // the x32 ABI
  stmt(BPF_RET | BPF_K, nosys);
#endif
  const unsigned notify[] = {
#ifdef __NR_mknod
      __NR_mknod,
#endif
      __NR_mount, __NR_umount2, __NR_mknodat};
  for (unsigned nr : notify) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
  }
  const unsigned new_api[] = {__NR_fsopen,     __NR_fsmount,       __NR_fspick,        __NR_open_tree,
                              __NR_move_mount, __NR_mount_setattr, __NR_open_tree_attr};
  for (unsigned nr : new_api) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
    stmt(BPF_RET | BPF_K, nosys);
  }
  jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 0, 5);
  stmt(BPF_LD | BPF_W | BPF_ABS, arg(0));
  jump(BPF_JMP | BPF_JEQ | BPF_K, SECCOMP_SET_MODE_FILTER, 0, 3);
  stmt(BPF_LD | BPF_W | BPF_ABS, arg(1));
  jump(BPF_JMP | BPF_JSET | BPF_K, SECCOMP_FILTER_FLAG_NEW_LISTENER, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog prog{static_cast<unsigned short>(n), f};
  return int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

bool send_fd(int sock, int fd) {
  char c = 'L';
  iovec iov{&c, 1};
  union {
    cmsghdr h;
    char buf[CMSG_SPACE(sizeof(int))];
  } u{};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = u.buf;
  m.msg_controllen = sizeof u.buf;
  cmsghdr *h = CMSG_FIRSTHDR(&m);
  h->cmsg_level = SOL_SOCKET;
  h->cmsg_type = SCM_RIGHTS;
  h->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(h), &fd, sizeof fd);
  for (;;) {
    ssize_t r = sendmsg(sock, &m, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r == 1;
  }
}

// A descriptor received, -1 when the message carried none, -2 at the end of the stream.
int recv_fd(int sock) {
  char c;
  iovec iov{&c, 1};
  union {
    cmsghdr h;
    char buf[CMSG_SPACE(sizeof(int))];
  } u{};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = u.buf;
  m.msg_controllen = sizeof u.buf;
  ssize_t r = recvmsg(sock, &m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return -1;
  if (r <= 0) return -2;
  for (cmsghdr *h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h))
    if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
      int fd;
      memcpy(&fd, CMSG_DATA(h), sizeof fd);
      return fd;
    }
  return -1;
}

// A NUL-terminated string of the caller, page by page (a string may end just before an unmapped
// page). False when unreadable or longer than max.
bool read_string(pid_t tid, uint64_t addr, size_t max, std::string &out) {
  out.clear();
  char buf[4096];
  while (out.size() < max) {
    size_t room = 4096 - size_t(addr % 4096);
    iovec local{buf, room}, remote{reinterpret_cast<void *>(addr), room};
    ssize_t n = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (n <= 0) return false;
    if (const void *z = memchr(buf, 0, size_t(n))) {
      out.append(buf, size_t(static_cast<const char *>(z) - buf));
      return true;
    }
    out.append(buf, size_t(n));
    addr += uint64_t(n);
  }
  return false;
}

struct guard_caller {
  int root = -1, cwd = -1, dir = -1, mnt = -1, net = -1, ipc = -1, pid = -1;
  mode_t umask = 022;
  std::string tgid, tid;  // as the caller's own /proc numbers them
  ~guard_caller() {
    for (int fd : {root, cwd, dir, mnt, net, ipc, pid})
      if (fd >= 0) close(fd);
  }
};

bool open_caller(int proc, pid_t tid, guard_caller &c) {
  std::string p = std::to_string(tid);
  c.root = openat(proc, (p + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  c.cwd = openat(proc, (p + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  c.mnt = openat(proc, (p + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  c.net = openat(proc, (p + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  c.ipc = openat(proc, (p + "/ns/ipc").c_str(), O_RDONLY | O_CLOEXEC);
  c.pid = openat(proc, (p + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
  if (c.root < 0 || c.cwd < 0 || c.mnt < 0 || c.net < 0 || c.ipc < 0 || c.pid < 0) return false;
  int fd = openat(proc, (p + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string status;
  read_fd(fd, status);
  close(fd);
  auto last_field = [&](const char *key) {
    size_t at = status.find(std::string("\n") + key);
    if (at == std::string::npos) return std::string();
    size_t end = status.find('\n', at + 1);
    std::string line = status.substr(at + 1, end - at - 1);
    size_t sp = line.find_last_of(" \t");
    return sp == std::string::npos ? std::string() : line.substr(sp + 1);
  };
  c.tgid = last_field("NStgid:");
  c.tid = last_field("NSpid:");
  std::string mask = last_field("Umask:");
  if (!mask.empty()) c.umask = mode_t(strtoul(mask.c_str(), nullptr, 8));
  return !c.tgid.empty() && !c.tid.empty();
}

// /proc/self names the worker where it runs: the caller's own numbers take its place.
std::string caller_path(const guard_caller &c, const std::string &p) {
  auto under = [&](const char *dir) {
    size_t n = strlen(dir);
    return p.compare(0, n, dir) == 0 && (p.size() == n || p[n] == '/') ? n : 0;
  };
  if (size_t n = under("/proc/self")) return "/proc/" + c.tgid + p.substr(n);
  if (size_t n = under("/proc/thread-self")) return "/proc/" + c.tgid + "/task/" + c.tid + p.substr(n);
  return p;
}

bool proc_or_sys(const std::string &p) {
  struct statfs sf;
  return statfs(p.c_str(), &sf) == 0 && (sf.f_type == PROC_SUPER_MAGIC || sf.f_type == SYSFS_MAGIC);
}

// A proc or sysfs mount of one of its folders: the sandbox's read-only views are such mounts.
bool partial_view(const std::string &p) {
  struct stat st;
  return proc_or_sys(p) && stat(p.c_str(), &st) == 0 && st.st_ino != 1;
}

int sys_result(int r) { return r == 0 ? 0 : errno; }

// In the worker. Pointers are null where the caller passed none.
int guard_mount(const std::string *src, const std::string &tgt, const std::string *type, unsigned long flags,
                const std::string *data) {
  if ((flags & 0xffff0000UL) == 0xC0ED0000UL) flags &= 0xffff;  // the old magic number
  const char *s = src ? src->c_str() : nullptr, *t = type ? type->c_str() : nullptr;
  const char *d = data ? data->c_str() : nullptr;
  const char *target = tgt.c_str();
  if ((flags & MS_REMOUNT)) {
    struct statvfs sv;
    if (statvfs(target, &sv) != 0) return errno;
    if (sv.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (proc_or_sys(tgt) && (sv.f_flag & ST_RDONLY)) flags |= MS_RDONLY | MS_BIND;
    return sys_result(mount(s, target, t, flags, d));
  }
  if (flags & MS_BIND) {
    if (src && proc_or_sys(*src)) flags |= MS_REC;
    return sys_result(mount(s, target, t, flags, d));
  }
  if (flags & (MS_SHARED | MS_PRIVATE | MS_SLAVE | MS_UNBINDABLE)) return sys_result(mount(s, target, t, flags, d));
  if (flags & MS_MOVE) {
    if (src && partial_view(*src)) return EPERM;
    return sys_result(mount(s, target, t, flags, d));
  }
  std::string fs = t ? t : "";
  for (const char *h : k_host_fs)
    if (fs == h)
      return sys_result(mount("none", target, "tmpfs", MS_RDONLY | MS_NODEV | MS_NOSUID | MS_NOEXEC, "size=4k,mode=0755"));
  if (fs == "devpts") return sys_result(mount(s, target, t, flags, d));
  if (int e = sys_result(mount(s, target, t, flags | MS_NODEV, d))) return e;
  int e = fs == "proc" ? restrict_proc(tgt) : fs == "sysfs" ? restrict_sys(tgt) : 0;
  // Never left half restricted.
  if (e) umount2(target, MNT_DETACH);
  return e;
}

int guard_mknod(int dirfd, const std::string &path, mode_t mode, unsigned dev) {
  unsigned maj = (dev & 0xfff00) >> 8, min = (dev & 0xff) | ((dev >> 12) & 0xfff00);
  bool harmless = S_ISCHR(mode) && harmless_node(maj, min);
  int fs = fsopen("tmpfs", FSOPEN_CLOEXEC);
  if (fs < 0) return errno;
  if (fsconfig(fs, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) return errno;
  int mnt = fsmount(fs, FSMOUNT_CLOEXEC,
                    MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOEXEC | (harmless ? 0 : MOUNT_ATTR_NODEV));
  if (mnt < 0) return errno;
  if (mknodat(mnt, "node", mode, makedev(maj, min)) != 0) return errno;
  int node = open_tree(mnt, "node", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
  if (node < 0) return errno;
  int f = openat(dirfd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0);
  if (f < 0) return errno;
  close(f);
  if (move_mount(node, "", dirfd, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
    int e = errno;
    unlinkat(dirfd, path.c_str(), 0);
    return e;
  }
  return 0;
}

// Runs fn in a worker inside the caller's namespaces, root, folder and umask; its errno.
template <class F>
int in_caller(const guard_caller &c, F fn) {
  if (setns(c.pid, CLONE_NEWPID) != 0) return errno;
  pid_t w = fork();
  if (w < 0) return errno;
  if (w == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setns(c.mnt, CLONE_NEWNS) != 0 || setns(c.net, CLONE_NEWNET) != 0 || setns(c.ipc, CLONE_NEWIPC) != 0)
      _exit(errno);
    if (fchdir(c.root) != 0 || chroot(".") != 0 || fchdir(c.cwd) != 0) _exit(errno);
    umask(c.umask);
    _exit(fn());
  }
  int st = 0;
  while (waitpid(w, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : EIO;
}

// One call: 0 or an errno for the caller; `cont` when the kernel may make it as asked.
int guard_decide(int proc, int listener, const seccomp_notif &req, bool &cont) {
  cont = false;
  const __u64 *a = req.data.args;
  pid_t tid = pid_t(req.pid);
  int nr = req.data.nr;
  guard_caller c;
  std::string path, src, type, data;
  bool has_src = false, has_type = false, has_data = false;
  if (nr == __NR_mount) {
    if (!read_string(tid, a[1], PATH_MAX, path)) return a[1] ? ENAMETOOLONG : EFAULT;
    if (a[0] && !(has_src = read_string(tid, a[0], PATH_MAX, src))) return EFAULT;
    if (a[2] && !(has_type = read_string(tid, a[2], 256, type))) return EFAULT;
    if (a[4] && !(has_data = read_string(tid, a[4], 4095, data))) return EFAULT;
  } else if (nr == __NR_umount2) {
    if (!read_string(tid, a[0], PATH_MAX, path)) return a[0] ? ENAMETOOLONG : EFAULT;
  } else {
    bool at = nr == __NR_mknodat;
    mode_t mode = mode_t(a[at ? 2 : 1]);
    if (!S_ISCHR(mode) && !S_ISBLK(mode)) {
      cont = true;
      return 0;
    }
    if (!read_string(tid, a[at ? 1 : 0], PATH_MAX, path)) return EFAULT;
    if (at && int(a[0]) != AT_FDCWD) {
      std::string fd = std::to_string(tid) + "/fd/" + std::to_string(int(a[0]));
      c.dir = openat(proc, fd.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (c.dir < 0) return errno == ENOTDIR ? ENOTDIR : EBADF;
    }
  }
  if (!open_caller(proc, tid, c)) return ESRCH;
  // Everything read and opened belongs to the caller only if it is still waiting (its pid not
  // reused meanwhile).
  uint64_t id = req.id;
  if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) return ESRCH;
  if (path.empty()) return ENOENT;
  path = caller_path(c, path);
  if (has_src) src = caller_path(c, src);
  if (nr == __NR_mount)
    return in_caller(c, [&] {
      return guard_mount(has_src ? &src : nullptr, path, has_type ? &type : nullptr, (unsigned long)a[3],
                         has_data ? &data : nullptr);
    });
  if (nr == __NR_umount2)
    return in_caller(c, [&] { return partial_view(path) ? EPERM : sys_result(umount2(path.c_str(), int(a[1]))); });
  bool at = nr == __NR_mknodat;
  int dirfd = c.dir >= 0 ? c.dir : AT_FDCWD;
  return in_caller(c, [&] { return guard_mknod(dirfd, path, mode_t(a[at ? 2 : 1]), unsigned(a[at ? 3 : 2])); });
}

void guard_answer(int proc, int listener) {
  seccomp_notif req;
  memset(&req, 0, sizeof req);
  if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) return;
  seccomp_notif_resp resp;
  memset(&resp, 0, sizeof resp);
  resp.id = req.id;
  bool cont = false;
  int e = guard_decide(proc, listener, req, cont);
  if (cont)
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  else
    resp.error = -e;
  ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

// The guard of one sandbox: takes listeners from `sock` and answers their calls; a listener goes
// when the last process under its filter is gone, the guard when the sandbox closes `sock`.
[[noreturn]] void guard_main(pid_t parent, int sock) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  int *keep[] = {&sock};
  keep_only(keep, 1);
  prctl(PR_SET_NAME, "sandbox-guard");
  for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int proc = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) _exit(1);
  std::vector<int> listeners;
  std::vector<pollfd> p;
  for (;;) {
    p.assign(1, {sock, POLLIN, 0});
    for (int l : listeners) p.push_back({l, POLLIN, 0});
    if (poll(p.data(), nfds_t(p.size()), -1) < 0) continue;
    for (size_t i = 1; i < p.size(); i++) {
      if (p[i].revents & POLLIN)
        guard_answer(proc, p[i].fd);
      else if (p[i].revents) {
        close(p[i].fd);
        listeners.erase(std::find(listeners.begin(), listeners.end(), p[i].fd));
      }
    }
    if (p[0].revents) {
      int fd = recv_fd(sock);
      if (fd == -2) _exit(0);
      if (fd >= 0) listeners.push_back(fd);
    }
  }
}

// Our child: makes the namespaces, forks the holder into them and waits for it.
[[noreturn]] void keeper_main(pid_t parent, holder_fds f) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  setsid();
  int *keep[] = {&f.report, &f.ctl};
  keep_only(keep, 2);
  if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID) != 0) {
    dprintf(f.report, "E unshare: %s\n", strerror(errno));
    _exit(1);
  }
  pid_t h = fork();
  if (h < 0) {
    dprintf(f.report, "E fork: %s\n", strerror(errno));
    _exit(1);
  }
  if (h == 0) holder_main(f);
  dprintf(f.report, "P %d\n", int(h));
  close_range(3, ~0U, 0);
  prctl(PR_SET_NAME, "sandbox-keeper");
  int st = 0;
  while (waitpid(h, &st, 0) < 0 && errno == EINTR) {
  }
  _exit(0);
}


// ---- parties: further hosts beside the sandbox's own processes ----

// PID 1 of a party: its own file systems, then it only reaps what is orphaned in its namespace.
[[noreturn]] void party_init_main(int report, const std::string &hostname) {
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_NAME, "init");
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  holder_setup s{report};
  s.check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make private", "/");
  s.check(mount("proc", "/proc", "proc", k_ro_flags, nullptr), "mount proc", "/proc");
  if (int e = restrict_proc("/proc")) {
    errno = e;
    holder_fail(report, "restrict", "/proc");
  }
  // This network namespace's devices.
  s.check(mount("sysfs", "/sys", "sysfs", k_ro_flags, nullptr), "mount sysfs", "/sys");
  if (int e = restrict_sys("/sys")) {
    errno = e;
    holder_fail(report, "restrict", "/sys");
  }
  s.tmpfs("/tmp", "mode=1777");
  s.tmpfs("/var", "mode=0755");
  for (const char *d : {"/var/run", "/var/lock", "/var/log", "/var/lib", "/var/cache", "/var/spool", "/var/www"})
    s.dir(d, 0755);
  s.dir("/var/tmp", 01777);
  s.bind("/var/run", "/run");
  // A copy-on-write /etc (resolv.conf, hosts): what the party writes there stays its own. Where the
  // root cannot carry one more overlay, the two files a host writes are made its own instead.
  s.dir("/var/lib/.etc", 0755);
  s.dir("/var/lib/.etc/upper", 0755);
  s.dir("/var/lib/.etc/work", 0755);
  if (mount("overlay", "/etc", "overlay", MS_NODEV | MS_NOSUID,
            "lowerdir=/etc,upperdir=/var/lib/.etc/upper,workdir=/var/lib/.etc/work") != 0) {
    for (const char *f : {"resolv.conf", "hosts"}) {
      std::string own = std::string("/var/lib/.etc/") + f, path = std::string("/etc/") + f;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      s.file(own, 0644);
      s.bind(own, path);
    }
  }
  sethostname(hostname.data(), hostname.size());
  loopback_up();
  drop_host_caps();
  sandbox_write_all(report, "R\n", 2);
  close(report);
  close_range(0, ~0U, 0);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  for (;;) {
    siginfo_t si;
    sigwaitinfo(&chld, &si);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
}

// Our child: enters the sandbox's mount namespace and the party's network namespace, makes the
// party's own namespaces, forks its init and waits for it.
[[noreturn]] void party_keeper_main(pid_t parent, int report, int mnt, int ipc, int net, const std::string &hostname) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  setsid();
  const char *what = setns(ipc, CLONE_NEWIPC) != 0   ? "ipc"
                     : setns(net, CLONE_NEWNET) != 0 ? "network"
                     : setns(mnt, CLONE_NEWNS) != 0  ? "mount"
                     : unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWPID) != 0 ? "new"
                                                                               : nullptr;
  if (what) {
    dprintf(report, "E entering the %s namespaces: %s\n", what, strerror(errno));
    _exit(1);
  }
  pid_t c = fork();
  if (c < 0) {
    dprintf(report, "E fork: %s\n", strerror(errno));
    _exit(1);
  }
  if (c == 0) {
    int *keep[] = {&report};
    keep_only(keep, 1);
    party_init_main(report, hostname);
  }
  dprintf(report, "P %d\n", int(c));
  close_range(0, ~0U, 0);
  prctl(PR_SET_NAME, "sandbox-party");
  int st = 0;
  while (waitpid(c, &st, 0) < 0 && errno == EINTR) {
  }
  _exit(0);
}
}  // namespace

std::string shell_quote(const std::string &word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

bool start(sandbox &sb, const programs &progs, std::string &err) {
  holder_fds f{};
  int rep[2], ctl[2];
  if (pipe2(rep, O_CLOEXEC) != 0) {
    err = std::string("pipe: ") + strerror(errno);
    return false;
  }
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ctl) != 0) {
    err = std::string("socketpair: ") + strerror(errno);
    close(rep[0]);
    close(rep[1]);
    return false;
  }
  f.report = rep[1];
  f.ctl = ctl[1];
  f.progs = &progs;
  pid_t parent = getpid();
  int guard[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, guard) != 0) {
    err = std::string("socketpair: ") + strerror(errno);
    for (int fd : {rep[0], rep[1], ctl[0], ctl[1]}) close(fd);
    return false;
  }
  pid_t g = fork();
  if (g == 0) guard_main(parent, guard[1]);
  close(guard[1]);
  sb.guard_sock = guard[0];
  sb.guard = g;
  if (g < 0) {
    err = std::string("fork: ") + strerror(errno);
    for (int fd : {rep[0], rep[1], ctl[0], ctl[1]}) close(fd);
    stop(sb);
    return false;
  }
  pid_t k = fork();
  if (k == 0) keeper_main(parent, f);
  close(rep[1]);
  close(ctl[1]);
  if (k < 0) {
    err = std::string("fork: ") + strerror(errno);
    close(rep[0]);
    close(ctl[0]);
    return false;
  }
  sb.keeper = k;
  sb.ctl = ctl[0];
  std::string msgs;
  read_fd(rep[0], msgs);
  close(rep[0]);
  bool ready = false;
  size_t pos = 0;
  while (pos < msgs.size()) {
    size_t nl = msgs.find('\n', pos);
    if (nl == std::string::npos) nl = msgs.size();
    std::string line = msgs.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("P ", 0) == 0) sb.holder = atoi(line.c_str() + 2);
    if (line == "R") ready = true;
    if (line.rfind("E ", 0) == 0) err += line.substr(2) + "\n";
  }
  if (!ready || sb.holder <= 0) {
    if (err.empty()) err = "the sandbox did not start\n";
    stop(sb);
    return false;
  }
  std::string p = "/proc/" + std::to_string(sb.holder);
  sb.root = open((p + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  sb.ns_pid = open((p + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
  sb.ns_ipc = open((p + "/ns/ipc").c_str(), O_RDONLY | O_CLOEXEC);
  sb.ns_uts = open((p + "/ns/uts").c_str(), O_RDONLY | O_CLOEXEC);
  sb.ns_net = open((p + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  sb.ns_mnt = open((p + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  if (sb.root < 0 || sb.ns_pid < 0 || sb.ns_ipc < 0 || sb.ns_uts < 0 || sb.ns_net < 0 || sb.ns_mnt < 0) {
    err = std::string("opening the sandbox's namespaces: ") + strerror(errno);
    stop(sb);
    return false;
  }
  return true;
}

// logread as the board's: the whole log, or (-f) the log and what follows.
const char *const k_logread_script =
    "#!/bin/sh\n"
    "case \"$1\" in\n"
    "-f) exec tail -n +1 -F /var/log/messages 2>/dev/null ;;\n"
    "'') exec cat /var/log/messages ;;\n"
    "*) echo 'usage: logread [-f]' >&2; exit 2 ;;\n"
    "esac\n";

bool keep_readable_log(const sandbox &sb) {
  return write_file(sb, SANDBOX_READABLE_LOG, "", 0644) && write_file(sb, "/sbin/logread", k_logread_script, 0755);
}

void stop(sandbox &sb) {
  // A party's init takes everything of its PID namespace along; its keeper reaps it and ends.
  for (const sandbox::party &p : sb.parties) {
    if (p.init > 0)
      kill(p.init, SIGKILL);
    else if (p.keeper > 0)
      kill(p.keeper, SIGKILL);
  }
  for (const sandbox::party &p : sb.parties)
    if (p.keeper > 0) {
      while (waitpid(p.keeper, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  sb.parties.clear();
  if (sb.holder > 0) kill(sb.holder, SIGKILL);
  if (sb.keeper > 0) {
    while (waitpid(sb.keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int *fd : {&sb.ctl, &sb.root, &sb.ns_pid, &sb.ns_ipc, &sb.ns_uts, &sb.ns_net, &sb.ns_mnt, &sb.guard_sock}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  // Everything under its filters died with the holder; the closed socket tells the guard to go.
  if (sb.guard > 0) {
    while (waitpid(sb.guard, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  sb.holder = sb.keeper = sb.guard = -1;
  sb.netns.clear();
}

run_result run(const sandbox &sb, const std::vector<std::string> &argv, const run_options &opt) {
  run_result r;
  if (sb.holder <= 0 || argv.empty()) {
    r.status = 127;
    r.err = "sandbox: not running\n";
    return r;
  }
  std::vector<std::string> env = {k_path, k_home};
  for (const std::string &kv : opt.env) {
    std::string key = kv.substr(0, kv.find('=') + 1);
    bool replaced = false;
    for (std::string &e : env)
      if (e.compare(0, key.size(), key) == 0) {
        e = kv;
        replaced = true;
      }
    if (!replaced) env.push_back(kv);
  }
  std::vector<char *> av, ev;
  for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string &e : env) ev.push_back(const_cast<char *>(e.c_str()));
  ev.push_back(nullptr);
  const char *file = opt.path.empty() ? av[0] : opt.path.c_str();

  int in[2] = {-1, -1}, out[2] = {-1, -1}, errp[2] = {-1, -1};
  if (opt.capture) {
    if ((!opt.input.empty() && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) ||
        pipe2(out, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) {
      r.status = 127;
      r.err = std::string("sandbox: pipe: ") + strerror(errno) + "\n";
      for (int fd : {in[0], in[1], out[0], out[1], errp[0], errp[1]})
        if (fd >= 0) close(fd);
      return r;
    }
  }
  int ns[5] = {sb.ns_pid, sb.ns_ipc, sb.ns_uts, sb.ns_net, sb.ns_mnt};
  int party_ns[4] = {-1, -1, -1, -1};  // pid, uts, net, mnt
  if (opt.party > 0) {
    std::string p = "/proc/" + std::to_string(opt.party) + "/ns/";
    const char *names[4] = {"pid", "uts", "net", "mnt"};
    for (int i = 0; i < 4; i++) party_ns[i] = open((p + names[i]).c_str(), O_RDONLY | O_CLOEXEC);
    if (party_ns[0] < 0 || party_ns[1] < 0 || party_ns[2] < 0 || party_ns[3] < 0) {
      r.status = 127;
      r.err = "sandbox: the party " + std::to_string(opt.party) + " is gone\n";
      for (int fd : {in[0], in[1], out[0], out[1], errp[0], errp[1], party_ns[0], party_ns[1], party_ns[2],
                     party_ns[3]})
        if (fd >= 0) close(fd);
      return r;
    }
    ns[0] = party_ns[0];
    ns[2] = party_ns[1];
    ns[3] = party_ns[2];
    ns[4] = party_ns[3];
  }
  const int ns_type[5] = {CLONE_NEWPID, CLONE_NEWIPC, CLONE_NEWUTS, CLONE_NEWNET, CLONE_NEWNS};
  bool capture = opt.capture;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int cin = in[1] >= 0 ? in[0] : -1, cout = out[1], cerr = errp[1], cguard = sb.guard_sock;
    if (!capture) {
      cout = opt.out_fd;
      cerr = opt.err_fd;
    }
    if (capture) {
      close(out[0]);
      close(errp[0]);
      if (in[1] >= 0) close(in[1]);
    }
    for (int i = 0; i < 5; i++)
      if (setns(ns[i], ns_type[i]) != 0) {
        dprintf(capture ? cerr : 2, "sandbox: entering the namespaces: %s\n", strerror(errno));
        _exit(127);
      }
    if (chdir("/") != 0) _exit(127);
    // The guard's socket at 3: the command hands it its filter's listener.
    int *keep[] = {&cguard, &cin, &cout, &cerr};
    keep_only(keep, 4);
    if (!capture) {
      signal(SIGINT, SIG_IGN);
      signal(SIGQUIT, SIG_IGN);
    }
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    pid_t c = fork();
    if (c == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (capture) {
        // No controlling terminal: /dev/tty inside must not reach the terminal of whoever runs
        // the tests.
        setsid();
        if (cin < 0) cin = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(cin, 0);
        dup2(cout, 1);
        dup2(cerr, 2);
      } else {
        if (cout >= 0) dup2(cout, 1);
        if (cerr >= 0) dup2(cerr, 2);
      }
      close_range(4, ~0U, 0);
      for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!drop_host_caps()) {
        dprintf(2, "sandbox: dropping capabilities: %s\n", strerror(errno));
        _exit(127);
      }
      // Last, so that nothing of ours above goes to the guard.
      int listener = cguard >= 0 ? install_guard_filter() : -1;
      if (listener < 0 || !send_fd(cguard, listener)) {
        dprintf(2, "sandbox: the mount guard: %s\n", cguard < 0 ? "not running" : strerror(errno));
        _exit(127);
      }
      close(listener);
      close(cguard);
      environ = ev.data();
      if (strchr(file, '/'))
        execv(file, av.data());
      else
        execvp(file, av.data());
      dprintf(2, "sandbox: %s: %s\n", file, strerror(errno));
      _exit(127);
    }
    close_range(3, ~0U, 0);
    int st = 0;
    if (c < 0) _exit(127);
    // A time-out asks us, not the command, to go: the command must die before us, since an
    // orphan of ours would go to the host's init rather than to the sandbox's.
    g_command = c;
    struct sigaction sa {};
    sa.sa_handler = kill_command;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
    while (waitpid(c, &st, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }
  for (int fd : party_ns)
    if (fd >= 0) close(fd);
  if (capture) {
    close(out[1]);
    close(errp[1]);
    if (in[0] >= 0) close(in[0]);
  }
  if (pid < 0) {
    r.status = 127;
    r.err = std::string("sandbox: fork: ") + strerror(errno) + "\n";
    for (int fd : {in[1], out[0], errp[0]})
      if (fd >= 0) close(fd);
    return r;
  }
  int pfd = int(syscall(SYS_pidfd_open, pid, 0));
  bool timed_out = false;
  if (capture) {
    set_nonblock(out[0]);
    set_nonblock(errp[0]);
    if (in[1] >= 0) set_nonblock(in[1]);
    size_t sent = 0;
    timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    bool exited = false;
    auto drain = [](int &fd, std::string &to) {
      char buf[65536];
      while (fd >= 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
          close(fd);
          fd = -1;
          return;
        }
        to.append(buf, size_t(n));
      }
    };
    while (!exited) {
      pollfd p[4];
      int np = 0;
      p[np++] = {pfd, POLLIN, 0};
      if (out[0] >= 0) p[np++] = {out[0], POLLIN, 0};
      if (errp[0] >= 0) p[np++] = {errp[0], POLLIN, 0};
      if (in[1] >= 0) p[np++] = {in[1], POLLOUT, 0};
      int wait_ms = -1;
      if (opt.timeout_ms > 0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - t0.tv_sec) * 1000 + (now.tv_nsec - t0.tv_nsec) / 1000000;
        wait_ms = spent >= opt.timeout_ms ? 0 : int(opt.timeout_ms - spent);
      }
      int n = poll(p, nfds_t(np), wait_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) {
        kill(pid, SIGTERM);
        timed_out = true;
        break;
      }
      for (int i = 0; i < np; i++) {
        if (!p[i].revents) continue;
        if (p[i].fd == pfd) exited = true;
        if (p[i].fd == out[0]) drain(out[0], r.out);
        if (p[i].fd == errp[0]) drain(errp[0], r.err);
        if (p[i].fd == in[1]) {
          ssize_t w = send(in[1], opt.input.data() + sent, opt.input.size() - sent, MSG_NOSIGNAL);
          if (w > 0) sent += size_t(w);
          if (w < 0 && errno != EAGAIN && errno != EINTR) sent = opt.input.size();
          if (sent == opt.input.size()) {
            close(in[1]);
            in[1] = -1;
          }
        }
      }
    }
    // Whatever the command wrote is in the pipes now; a daemon it left behind may hold them
    // open for ever, so nothing later is waited for.
    drain(out[0], r.out);
    drain(errp[0], r.err);
    for (int fd : {in[1], out[0], errp[0]})
      if (fd >= 0) close(fd);
  }
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (pfd >= 0) close(pfd);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (timed_out) {
    r.status = 124;
    r.err += "sandbox: timed out, killed\n";
  }
  return r;
}

// ---- files ----

bool read_file(const sandbox &sb, const std::string &path, std::string &content) {
  content.clear();
  if (is_proc_path(path)) {
    run_result r = run(sb, {"cat", "--", path}, {});
    if (r.status != 0) return false;
    content = r.out;
    return true;
  }
  int fd = open_in(sb.root, path, O_RDONLY);
  if (fd < 0) return false;
  bool ok = read_fd(fd, content);
  close(fd);
  return ok;
}

bool file_exists(const sandbox &sb, const std::string &path) {
  if (is_proc_path(path)) return run(sb, {"test", "-e", path}, {}).status == 0;
  int fd = open_in(sb.root, path, O_PATH);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool make_dirs(const sandbox &sb, const std::string &path, mode_t mode) {
  std::string prefix;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') i++;
    if (i >= path.size()) break;
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string comp = path.substr(i, j - i);
    int dfd = open_in(sb.root, prefix.empty() ? "/" : prefix, O_PATH | O_DIRECTORY);
    if (dfd < 0) return false;
    int rc = mkdirat(dfd, comp.c_str(), mode);
    int e = errno;
    close(dfd);
    prefix += "/" + comp;
    if (rc != 0 && e != EEXIST) return false;
    int check = open_in(sb.root, prefix, O_PATH | O_DIRECTORY);
    if (check < 0) return false;
    close(check);
    i = j;
  }
  return true;
}

bool write_file(const sandbox &sb, const std::string &path, const std::string &content, mode_t mode) {
  if (is_proc_path(path)) {
    run_options o;
    o.input = content;
    return run(sb, {"sh", "-c", "cat > \"$1\"", "sh", path}, o).status == 0;
  }
  std::string dir, base;
  split_path(path, dir, base);
  if (!make_dirs(sb, dir, 0755)) return false;
  int fd = open_in(sb.root, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  const char *p = content.data();
  size_t n = content.size();
  bool ok = true;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    n -= size_t(w);
  }
  if (fchmod(fd, mode) != 0) ok = false;
  close(fd);
  return ok;
}

bool fake_file(sandbox &sb, const std::string &path, const std::string &content, std::string &err) {
  std::string file = SANDBOX_STATE_DIR "/fake/" + std::to_string(++sb.fakes);
  if (!write_file(sb, file, content, 0644)) {
    err = "cannot write " + file + ": " + strerror(errno);
    return false;
  }
  run_result r = run(sb, {"mount", "--bind", file, path}, {});
  err = r.err;
  return r.status == 0;
}

// ---- stand-ins ----

bool add_standin(const sandbox &sb, const std::string &path, const standin_script &how, std::string &err) {
  std::string dir, base;
  split_path(path, dir, base);
  if (base.empty() || base == "." || base == ".." || path.empty() || path[0] != '/') {
    err = "bad stand-in path: " + path;
    return false;
  }
  std::string conf = "status " + std::to_string(how.status) + "\nstay_alive " + (how.stay_alive ? "1" : "0") +
                     "\nignore_term " + (how.ignore_term ? "1" : "0") + "\nout " + std::to_string(how.out.size()) +
                     "\n" + how.out;
  if (!write_file(sb, std::string(SANDBOX_STANDIN_CONF_DIR "/") + base, conf, 0644)) {
    err = "cannot write the script of " + base + ": " + strerror(errno);
    return false;
  }
  if (!make_dirs(sb, dir, 0755)) {
    err = "cannot create " + dir + ": " + strerror(errno);
    return false;
  }
  int src = open_in(sb.root, SANDBOX_STATE_DIR, O_PATH | O_DIRECTORY);
  int dst = open_in(sb.root, dir, O_PATH | O_DIRECTORY);
  bool ok = src >= 0 && dst >= 0;
  if (ok) {
    if (unlinkat(dst, base.c_str(), 0) != 0 && errno != ENOENT) ok = false;
  }
  if (ok && linkat(src, "standin", dst, base.c_str(), 0) != 0) {
    // Another file system (a tmpfs such as /tmp): a copy does as well.
    ok = false;
    int from = openat(src, "standin", O_RDONLY | O_CLOEXEC);
    int to = openat(dst, base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (from >= 0 && to >= 0 && copy_fd(from, to) && fchmod(to, 0755) == 0) ok = true;
    if (from >= 0) close(from);
    if (to >= 0) close(to);
  }
  if (!ok) err = "cannot install the stand-in at " + path + ": " + strerror(errno);
  if (src >= 0) close(src);
  if (dst >= 0) close(dst);
  return ok;
}

std::vector<std::vector<std::string>> parse_command_log(const std::string &text) {
  std::vector<std::vector<std::string>> runs;
  size_t pos = 0;
  auto number = [&](size_t &value) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;
    char *end = nullptr;
    std::string digits = text.substr(pos, nl - pos);
    value = strtoull(digits.c_str(), &end, 10);
    if (digits.empty() || *end) return false;
    pos = nl + 1;
    return true;
  };
  while (pos < text.size()) {
    if (text.compare(pos, 4, "run ") != 0) break;
    pos += 4;
    size_t argc = 0;
    if (!number(argc)) break;
    std::vector<std::string> args;
    bool ok = true;
    for (size_t i = 0; i < argc && ok; i++) {
      size_t len = 0;
      ok = number(len) && pos + len + 1 <= text.size() && text[pos + len] == '\n';
      if (ok) {
        args.push_back(text.substr(pos, len));
        pos += len + 1;
      }
    }
    if (!ok) break;
    runs.push_back(std::move(args));
  }
  return runs;
}

// ---- ports and peer namespaces ----

int ensure_netns(sandbox &sb, const std::string &ns, std::string &err) {
  for (const std::string &n : sb.netns)
    if (n == ns) return 0;
  run_result r = run(sb, {"/bin/sh", "-c", "$0 netns add \"$1\" && $0 -n \"$1\" link set lo up", SANDBOX_IP, ns}, {});
  if (r.status != 0) {
    err = r.err;
    return r.status;
  }
  sb.netns.push_back(ns);
  return 0;
}

int add_port(sandbox &sb, const std::string &name, std::string ns, std::string peer,
             const std::string &extra_ip_link_args, std::string &err) {
  if (ns.empty()) ns = "peer-" + name;
  if (peer.empty()) peer = "eth0";
  int rc = ensure_netns(sb, ns, err);
  if (rc != 0) return rc;
  std::string script = "$0 link add name \"$1\" " + extra_ip_link_args +
                       " type veth peer name \"$2\" netns \"$3\" && $0 -n \"$3\" link set \"$2\" up";
  run_result r = run(sb, {"/bin/sh", "-c", script, SANDBOX_IP, name, peer, ns}, {});
  err = r.err;
  return r.status;
}

run_result in_ns(sandbox &sb, const std::string &ns, const std::string &cmdline, const run_options &opt) {
  std::string err;
  if (int rc = ensure_netns(sb, ns, err); rc != 0) {
    run_result r;
    r.status = rc;
    r.err = err;
    return r;
  }
  return run(sb, {SANDBOX_IP, "netns", "exec", ns, "/bin/sh", "-c", cmdline}, opt);
}

pid_t start_party(sandbox &sb, const std::string &ns, const std::string &hostname, std::string &err) {
  if (ensure_netns(sb, ns, err) != 0) return -1;
  int net = open_in(sb.root, "/run/netns/" + ns, O_RDONLY);  // where ip netns keeps its mounts
  if (net < 0) {
    err = "cannot open the network namespace " + ns + ": " + strerror(errno) + "\n";
    return -1;
  }
  int rep[2];
  if (pipe2(rep, O_CLOEXEC) != 0) {
    err = std::string("pipe: ") + strerror(errno) + "\n";
    close(net);
    return -1;
  }
  pid_t parent = getpid();
  pid_t k = fork();
  if (k == 0) {
    close(rep[0]);
    int report = rep[1], mnt = sb.ns_mnt, ipc = sb.ns_ipc, netfd = net;
    int *fds[] = {&report, &mnt, &ipc, &netfd};
    keep_only(fds, 4);
    party_keeper_main(parent, report, mnt, ipc, netfd, hostname);
  }
  close(rep[1]);
  close(net);
  if (k < 0) {
    close(rep[0]);
    err = std::string("fork: ") + strerror(errno) + "\n";
    return -1;
  }
  std::string msgs;
  read_fd(rep[0], msgs);
  close(rep[0]);
  pid_t init = -1;
  bool ready = false;
  for (size_t pos = 0; pos < msgs.size();) {
    size_t nl = msgs.find('\n', pos);
    if (nl == std::string::npos) nl = msgs.size();
    std::string line = msgs.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("P ", 0) == 0) init = atoi(line.c_str() + 2);
    if (line == "R") ready = true;
    if (line.rfind("E ", 0) == 0) err += line.substr(2) + "\n";
  }
  sb.parties.push_back({k, init});
  if (!ready || init <= 0) {
    if (err.empty()) err = "the party " + ns + " did not start\n";
    return -1;
  }
  return init;
}

// ---- system log ----

bool sync_log(const sandbox &sb) {
  if (sb.ctl < 0) return false;
  if (send(sb.ctl, "S", 1, MSG_NOSIGNAL) != 1) return false;
  char c = 0;
  for (;;) {
    ssize_t n = recv(sb.ctl, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && c == 's';
  }
}

log_record parse_syslog_datagram(const std::string &d) {
  log_record rec;
  std::string s = d;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  size_t pos = 0;
  if (s.size() > 2 && s[0] == '<') {
    size_t gt = s.find('>');
    if (gt != std::string::npos && gt > 1 && gt <= 4 &&
        s.find_first_not_of("0123456789", 1) == gt) {
      rec.pri = atoi(s.c_str() + 1);
      pos = gt + 1;
    }
  }
  // "Mmm dd hh:mm:ss " as the C library and logger(1) write it.
  auto is_digit_or_blank = [](char c) { return c == ' ' || (c >= '0' && c <= '9'); };
  if (s.size() >= pos + 16 && s[pos + 3] == ' ' && is_digit_or_blank(s[pos + 4]) && is_digit_or_blank(s[pos + 5]) &&
      s[pos + 6] == ' ' && s[pos + 9] == ':' && s[pos + 12] == ':' && s[pos + 15] == ' ')
    pos += 16;
  std::string rest = s.substr(pos);
  size_t colon = rest.find(": ");
  size_t blank = rest.find(' ');
  if (colon != std::string::npos && colon > 0 && (blank == std::string::npos || blank > colon)) {
    std::string tag = rest.substr(0, colon);
    size_t br = tag.find('[');
    if (br != std::string::npos && tag.back() == ']' &&
        tag.find_first_not_of("0123456789", br + 1) == tag.size() - 1)
      tag.erase(br);
    rec.tag = tag;
    rec.text = rest.substr(colon + 2);
    rec.line = rec.tag + ": " + rec.text;
  } else if (!rest.empty() && rest.back() == ':' && (blank == std::string::npos)) {
    rec.tag = rest.substr(0, rest.size() - 1);
    rec.line = rest;
  } else {
    rec.text = rest;
    rec.line = rest;
  }
  return rec;
}

std::vector<log_record> parse_syslog(const std::string &file) {
  std::vector<log_record> out;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    if (nl == std::string::npos) break;
    size_t len = strtoull(file.substr(pos, nl - pos).c_str(), nullptr, 10);
    pos = nl + 1;
    if (pos + len > file.size()) break;
    out.push_back(parse_syslog_datagram(file.substr(pos, len)));
    pos += len + 1;
  }
  return out;
}

}  // namespace sandbox_core

std::string self_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p = buf;
  return p.substr(0, p.rfind('/'));
}

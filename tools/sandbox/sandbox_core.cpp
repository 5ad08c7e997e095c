#include "sandbox_core.h"

#include <dirent.h>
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
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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

void write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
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
  // A read-only view of p (and of what is mounted below it when rec).
  void read_only(const std::string &p, bool rec, unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return;
    bind(p, p, rec ? MS_REC : 0);
    check(mount(nullptr, p.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | flags, nullptr),
          "remount read-only", p);
  }
  void writable(const std::string &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return;
    bind(p, p);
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

void mount_proc_sys(holder_setup &s, const std::string &root) {
  std::string proc = root + "/proc", sys = root + "/sys";
  s.dir(proc, 0555);
  s.check(mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr), "mount proc", proc);
  // Knobs that belong to the sandbox's own namespaces stay writable; the rest of /proc/sys
  // acts on the host and is read-only.
  s.writable(proc + "/sys/net");
  s.writable(proc + "/sys/kernel/hostname");
  s.writable(proc + "/sys/kernel/domainname");
  s.read_only(proc + "/sys", true);
  for (const char *p : {"/sysrq-trigger", "/irq", "/bus", "/fs"}) s.read_only(proc + p, false);

  s.dir(sys, 0555);
  s.check(mount("sysfs", sys.c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr), "mount sysfs", sys);
  s.writable(sys + "/devices/virtual/net");
  s.check(mount(nullptr, sys.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr),
          "remount read-only", sys);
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

void drain_log(int logfd, int outfd) {
  static char buf[65536];
  for (;;) {
    ssize_t n = recv(logfd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    char head[32];
    int hl = snprintf(head, sizeof head, "%zd\n", n);
    iovec iov[3] = {{head, size_t(hl)}, {buf, size_t(n)}, {const_cast<char *>("\n"), 1}};
    writev(outfd, iov, 3);
  }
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
  write_all(f.report, "R\n", 2);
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

void stop(sandbox &sb) {
  if (sb.holder > 0) kill(sb.holder, SIGKILL);
  if (sb.keeper > 0) {
    while (waitpid(sb.keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int *fd : {&sb.ctl, &sb.root, &sb.ns_pid, &sb.ns_ipc, &sb.ns_uts, &sb.ns_net, &sb.ns_mnt}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  sb.holder = sb.keeper = -1;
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
  const int ns_type[5] = {CLONE_NEWPID, CLONE_NEWIPC, CLONE_NEWUTS, CLONE_NEWNET, CLONE_NEWNS};
  bool capture = opt.capture;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int cin = in[1] >= 0 ? in[0] : -1, cout = out[1], cerr = errp[1];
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
    int *keep[] = {&cin, &cout, &cerr};
    keep_only(keep, 3);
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
      }
      close_range(3, ~0U, 0);
      for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!drop_host_caps()) {
        dprintf(2, "sandbox: dropping capabilities: %s\n", strerror(errno));
        _exit(127);
      }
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

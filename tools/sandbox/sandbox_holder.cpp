#include "sandbox_internal.h"
#include "sandbox_core.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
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

namespace sandbox_core {

using namespace detail;

namespace {

// ---- the holder: PID 1 of the sandbox ----

struct holder_fds {
  int report, ctl;
  const programs *progs;  // opened by the holder: a file opened before the new mount namespace
                          // existed cannot be bound inside it
  int rc = -1, nvram = -1, standin = -1, target_rc = -1, target_nvram = -1;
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

// PID 1 of a new PID namespace: its own session, gone with its parent, every signal blocked
// (what it waits for it takes through a signalfd or sigwaitinfo).
void become_init() {
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_NAME, "init");
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
}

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

// The sandbox's file systems with our programs in them, then the pivot into the new root.
void build_root(holder_setup &s, holder_fds &f) {
  auto open_program = [](const std::string &path) {
    return path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  };
  f.rc = open_program(f.progs->rc);
  f.nvram = open_program(f.progs->nvram);
  f.standin = open_program(f.progs->standin);
  f.target_rc = open_program(f.progs->target_rc);
  f.target_nvram = open_program(f.progs->target_nvram);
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
  if (rootfd < 0) holder_fail(s.report, "open", root);
  install_program(s, f.rc, rootfd, "/sbin/rc");
  install_program(s, f.nvram, rootfd, "/usr/sbin/nvram");
  if (f.target_rc >= 0 || f.target_nvram >= 0) {
    s.dir(root + SANDBOX_TARGET_DIR, 0755);
    install_program(s, f.target_rc, rootfd, SANDBOX_TARGET_DIR "/rc");
    install_program(s, f.target_nvram, rootfd, SANDBOX_TARGET_DIR "/nvram");
  }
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
    if (out < 0 || !copy_fd(f.standin, out)) holder_fail(s.report, "copy", SANDBOX_STANDIN_BIN);
    fchmod(out, 0755);
    close(out);
    close(f.standin);
  }
}

// Until the control socket closes: collects the log, reaps what is orphaned, records the
// signals PID 1 gets and answers the requests to sync the log.
[[noreturn]] void serve(int ctl, int sigfd, int logfd, int logout, int sigout) {
  for (;;) {
    pollfd p[3] = {{ctl, POLLIN, 0}, {logfd, POLLIN, 0}, {sigfd, POLLIN, 0}};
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
      ssize_t n = recv(ctl, &c, 1, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) _exit(0);
      if (n == 1 && c == 'S') {
        drain_log(logfd, logout);
        send(ctl, "s", 1, MSG_NOSIGNAL);
      }
    }
  }
}

[[noreturn]] void holder_main(holder_fds f) {
  become_init();
  sigset_t watched;
  sigemptyset(&watched);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPWR, SIGQUIT})
    sigaddset(&watched, sig);
  int sigfd = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

  holder_setup s{f.report};
  build_root(s, f);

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

  serve(f.ctl, sigfd, logfd, logout, sigout);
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
  become_init();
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
// What a keeper tells through `fd` until it closes it: "P <pid>" (the init it forked), "R" (the
// init is ready) and "E <message>" lines; true when ready.
bool read_report(int fd, pid_t &init, std::string &err) {
  std::string msgs;
  read_fd(fd, msgs);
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
  return ready;
}

}  // namespace

bool start(sandbox &sb, const programs &progs, std::string &err) {
  owned_fd report, report_end, ctl, ctl_end, guard, guard_end;
  if (!pipe_pair(report, report_end)) {
    err = std::string("pipe: ") + strerror(errno);
    return false;
  }
  if (!socket_pair(SOCK_SEQPACKET, ctl, ctl_end) || !socket_pair(SOCK_SEQPACKET, guard, guard_end)) {
    err = std::string("socketpair: ") + strerror(errno);
    return false;
  }
  pid_t parent = getpid();
  pid_t g = fork();
  if (g == 0) guard_main(parent, guard_end.get());
  int fork_errno = errno;
  guard_end.reset();
  sb.guard_sock = guard.release();
  sb.guard = g;
  if (g < 0) {
    err = std::string("fork: ") + strerror(fork_errno);
    stop(sb);
    return false;
  }
  holder_fds f{};
  f.report = report_end.get();
  f.ctl = ctl_end.get();
  f.progs = &progs;
  pid_t k = fork();
  if (k == 0) keeper_main(parent, f);
  fork_errno = errno;
  report_end.reset();
  ctl_end.reset();
  if (k < 0) {
    err = std::string("fork: ") + strerror(fork_errno);
    stop(sb);  // the guard is running already
    return false;
  }
  sb.keeper = k;
  sb.ctl = ctl.release();
  bool ready = read_report(report.get(), sb.holder, err);
  report.reset();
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

pid_t start_party(sandbox &sb, const std::string &ns, const std::string &hostname, std::string &err) {
  if (ensure_netns(sb, ns, err) != 0) return -1;
  owned_fd net(open_in(sb.root, "/run/netns/" + ns, O_RDONLY));  // where ip netns keeps its mounts
  if (!net.valid()) {
    err = "cannot open the network namespace " + ns + ": " + strerror(errno) + "\n";
    return -1;
  }
  owned_fd report, report_end;
  if (!pipe_pair(report, report_end)) {
    err = std::string("pipe: ") + strerror(errno) + "\n";
    return -1;
  }
  pid_t parent = getpid();
  pid_t k = fork();
  if (k == 0) {
    report.reset();
    int rep = report_end.get(), mnt = sb.ns_mnt, ipc = sb.ns_ipc, netfd = net.get();
    int *fds[] = {&rep, &mnt, &ipc, &netfd};
    keep_only(fds, 4);
    party_keeper_main(parent, rep, mnt, ipc, netfd, hostname);
  }
  int fork_errno = errno;
  report_end.reset();
  net.reset();
  if (k < 0) {
    err = std::string("fork: ") + strerror(fork_errno) + "\n";
    return -1;
  }
  pid_t init = -1;
  bool ready = read_report(report.get(), init, err);
  report.reset();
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

}  // namespace sandbox_core

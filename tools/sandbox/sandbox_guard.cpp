#include "sandbox_internal.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/magic.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sandbox_core::detail {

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

namespace {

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

// One byte with room for one descriptor beside it, as a listener travels to the guard. On the
// stack only: the sender runs between fork and exec.
struct fd_message {
  char c = 0;
  iovec iov{&c, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr m{};
  fd_message() {
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
  }
  fd_message(const fd_message &) = delete;
  fd_message &operator=(const fd_message &) = delete;
};

}  // namespace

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
  fd_message msg;
  msg.c = 'L';
  cmsghdr *h = CMSG_FIRSTHDR(&msg.m);
  h->cmsg_level = SOL_SOCKET;
  h->cmsg_type = SCM_RIGHTS;
  h->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(h), &fd, sizeof fd);
  for (;;) {
    ssize_t r = sendmsg(sock, &msg.m, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r == 1;
  }
}

namespace {

// A descriptor received, -1 when the message carried none, -2 at the end of the stream.
int recv_fd(int sock) {
  fd_message msg;
  msghdr &m = msg.m;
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

}  // namespace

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

}  // namespace sandbox_core::detail

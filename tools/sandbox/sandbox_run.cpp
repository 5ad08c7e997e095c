#include "sandbox_internal.h"
#include "sandbox_core.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sandbox_layout.h"

extern char **environ;

namespace sandbox_core {

using namespace detail;

namespace {

const char *const k_path = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const char *const k_home = "HOME=/root";

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

volatile pid_t g_command = -1;
void kill_command(int) {
  if (g_command > 0) kill(g_command, SIGKILL);
}

run_result failed(const std::string &why) {
  run_result r;
  r.status = 127;
  r.err = why;
  return r;
}

// The argument vector and the environment, made before the fork: nothing is allocated between
// fork and exec.
struct command_line {
  std::vector<std::string> env = {k_path, k_home};
  std::vector<char *> av, ev;
  const char *file = nullptr;

  command_line(const std::vector<std::string> &argv, const run_options &opt) {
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
    for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const std::string &e : env) ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    file = opt.path.empty() ? av[0] : opt.path.c_str();
  }
  command_line(const command_line &) = delete;
  command_line &operator=(const command_line &) = delete;
};

// The standard input, output and error of a captured run: our ends and the command's. The input
// is a socket (made only when there is input), so that it can be written without SIGPIPE.
struct captured_io {
  owned_fd in, out, err;
  owned_fd in_child, out_child, err_child;

  bool open(bool with_input) {
    return (!with_input || socket_pair(SOCK_STREAM, in_child, in)) && pipe_pair(out, out_child) &&
           pipe_pair(err, err_child);
  }
  void close_child_ends() {
    in_child.reset();
    out_child.reset();
    err_child.reset();
  }
  void close_ours() {
    in.reset();
    out.reset();
    err.reset();
  }
};

// The namespaces a command enters, in this order: the sandbox's own, or a party's in place of
// all but the IPC namespace.
struct namespaces {
  static constexpr int k_types[5] = {CLONE_NEWPID, CLONE_NEWIPC, CLONE_NEWUTS, CLONE_NEWNET, CLONE_NEWNS};
  int fd[5];
  owned_fd party[5];

  // False when the party is gone.
  bool open(const sandbox &sb, pid_t party_init) {
    const int own[5] = {sb.ns_pid, sb.ns_ipc, sb.ns_uts, sb.ns_net, sb.ns_mnt};
    std::copy(own, own + 5, fd);
    if (party_init <= 0) return true;
    std::string dir = "/proc/" + std::to_string(party_init) + "/ns/";
    const char *const names[5] = {"pid", nullptr, "uts", "net", "mnt"};
    for (int i = 0; i < 5; i++)
      if (names[i]) party[i].reset(::open((dir + names[i]).c_str(), O_RDONLY | O_CLOEXEC));
    for (int i = 0; i < 5; i++) {
      if (!names[i]) continue;
      if (!party[i].valid()) return false;
      fd[i] = party[i].get();
    }
    return true;
  }
  void close_party() {
    for (owned_fd &f : party) f.reset();
  }
};

// The command itself, below its waiter: the descriptors are at 3 (the guard's socket), 4, 5
// and 6 (standard input, output and error; -1 where there is none).
[[noreturn]] void exec_command(int cguard, int cin, int cout, int cerr, bool capture, const command_line &cmd) {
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
  environ = const_cast<char **>(cmd.ev.data());
  if (strchr(cmd.file, '/'))
    execv(cmd.file, cmd.av.data());
  else
    execvp(cmd.file, cmd.av.data());
  dprintf(2, "sandbox: %s: %s\n", cmd.file, strerror(errno));
  _exit(127);
}

// Our child: enters the namespaces, starts the command and ends with its status. Every
// descriptor but the four given is closed on the way.
[[noreturn]] void enter_and_exec(pid_t parent, const namespaces &ns, int cguard, int cin, int cout, int cerr,
                                 bool capture, const command_line &cmd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  for (int i = 0; i < 5; i++)
    if (setns(ns.fd[i], namespaces::k_types[i]) != 0) {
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
  if (c == 0) exec_command(cguard, cin, cout, cerr, capture, cmd);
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

// Reads what is there; closes the descriptor at its end.
void drain(owned_fd &fd, std::string &to) {
  char buf[65536];
  while (fd.valid()) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      fd.reset();
      return;
    }
    to.append(buf, size_t(n));
  }
}

// Feeds the command its input and collects what it writes until our child ends (`pidfd`) or the
// time is up. False on a time-out, when the child has been asked to go. Our ends are closed
// when it returns.
bool pump(pid_t pid, int pidfd, captured_io &io, const run_options &opt, run_result &r) {
  set_nonblock(io.out.get());
  set_nonblock(io.err.get());
  if (io.in.valid()) set_nonblock(io.in.get());
  size_t sent = 0;
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  bool exited = false, timed_out = false;
  while (!exited) {
    pollfd p[4];
    int np = 0;
    p[np++] = {pidfd, POLLIN, 0};
    if (io.out.valid()) p[np++] = {io.out.get(), POLLIN, 0};
    if (io.err.valid()) p[np++] = {io.err.get(), POLLIN, 0};
    if (io.in.valid()) p[np++] = {io.in.get(), POLLOUT, 0};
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
      if (p[i].fd == pidfd) exited = true;
      if (p[i].fd == io.out.get()) drain(io.out, r.out);
      if (p[i].fd == io.err.get()) drain(io.err, r.err);
      if (p[i].fd == io.in.get()) {
        ssize_t w = send(io.in.get(), opt.input.data() + sent, opt.input.size() - sent, MSG_NOSIGNAL);
        if (w > 0) sent += size_t(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) sent = opt.input.size();
        if (sent == opt.input.size()) io.in.reset();
      }
    }
  }
  // Whatever the command wrote is in the pipes now; a daemon it left behind may hold them
  // open for ever, so nothing later is waited for.
  drain(io.out, r.out);
  drain(io.err, r.err);
  io.close_ours();
  return !timed_out;
}

}  // namespace

run_result run(const sandbox &sb, const std::vector<std::string> &argv, const run_options &opt) {
  if (sb.holder <= 0 || argv.empty()) return failed("sandbox: not running\n");
  command_line cmd(argv, opt);
  captured_io io;
  if (opt.capture && !io.open(!opt.input.empty()))
    return failed(std::string("sandbox: pipe: ") + strerror(errno) + "\n");
  namespaces ns;
  if (!ns.open(sb, opt.party)) return failed("sandbox: the party " + std::to_string(opt.party) + " is gone\n");
  int cin = io.in_child.get();
  int cout = opt.capture ? io.out_child.get() : opt.out_fd, cerr = opt.capture ? io.err_child.get() : opt.err_fd;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    io.close_ours();
    enter_and_exec(parent, ns, sb.guard_sock, cin, cout, cerr, opt.capture, cmd);
  }
  int fork_errno = errno;
  ns.close_party();
  io.close_child_ends();
  if (pid < 0) return failed(std::string("sandbox: fork: ") + strerror(fork_errno) + "\n");
  owned_fd pidfd(int(syscall(SYS_pidfd_open, pid, 0)));
  run_result r;
  bool timed_out = opt.capture && !pump(pid, pidfd.get(), io, opt, r);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  pidfd.reset();
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (timed_out) {
    r.status = 124;
    r.err += "sandbox: timed out, killed\n";
  }
  return r;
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

}  // namespace sandbox_core

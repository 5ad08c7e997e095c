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

}  // namespace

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

// The sandbox every behaviour test runs the real rc in.
//
// Each Sandbox is fresh and independent (tests run in parallel): its own PID, mount, network, UTS
// and IPC namespaces; a copy-on-write overlay of the host root with fresh /tmp, /var (/run is the
// same folder as /var/run), /dev, /proc and /sys (/sys/class/net lists only the sandbox's
// interfaces; loopback is up, nothing else exists until add_port); the built rc at /sbin/rc and
// nvram at /usr/sbin/nvram (read-only); an empty NVRAM store at the device's default paths; host
// name "sandbox". PID 1 inside is the sandbox's holder ("init"); it reaps orphans and notes the
// signals it gets (init_signals()).
//
// What cannot reach the host: the clock, kernel log, module and reboot capabilities are dropped
// from every process inside; /proc/sys is read-only except net/ and kernel/{hostname,domainname};
// /sys is read-only except the network devices; device nodes made inside do not open (every file
// system inside is nodev) — the usable ones are null, zero, full, random, urandom, tty, net/tun
// and the pty pair. /dev/console is a plain file, so what rc writes to the console can be read.
// Mounts and nodes made inside (the boot mounts a fresh proc, sysfs, debugfs, /tmp and /dev and
// makes its nodes) go through the sandbox's mount guard (sandbox_guard.cpp): a fresh proc or sysfs
// is restricted the same way, debugfs and the like come up as an empty read-only tmpfs, every
// other new file system is nodev, and a character or block node shows the type, mode and numbers
// asked for but opens only for null, zero, full, random, urandom, tty and ptmx. Such a node is a
// mount point: unmount it before removing it. The new mount system calls fail with ENOSYS.
//
// Runs: a clean environment (PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin,
// HOME=/root, then the set_env pairs), standard input /dev/null, standard output and error
// captured until the command exits (a daemon it leaves behind is not waited for), a time limit of
// 120 s (then the run is killed, status 124). Status: the exit code, 128 + signal when killed,
// 127 when the program could not be run. A run has no controlling terminal. A background job
// that writes to the captured output after the run ended gets EPIPE: give it its own files.
// The sandbox's own bookkeeping lives in /.sandbox (stand-in scripts and logs, the system log).
//
// System log: a collector on /dev/log (datagram socket). syslog() gives one string per message
// received, in order, as "<tag>: <message>": the "<pri>" prefix and the "Mmm dd hh:mm:ss "
// timestamp are removed, a "[pid]" after the tag is removed, trailing new lines and NULs are
// removed; new lines inside the message are kept. A message without a "tag: " prefix is given as
// it came. syslog_records() gives the priority, tag and text apart. A real syslogd started inside
// takes /dev/log over (put a stand-in in its place to keep the collector).
//
// Stand-ins: one recording program installed (hard link or copy) at each path given to
// add_standin, scripted by its basename. Each run appends its argument vector (argv[0] as its
// basename, then every argument exactly, blanks and new lines included) to the command log,
// prints `out`, exits with `status`. With stay_alive it then forks: the parent exits with
// `status`, the child starts a session, puts /dev/null on its standard files and waits under its
// name (pidof finds it) until killed; it survives SIGHUP, SIGUSR1, SIGUSR2 (noted, see
// signals_of), and SIGTERM too with ignore_term. Everything inside dies with the Sandbox.
//
// Ports: add_port makes a veth pair: `name` inside the sandbox (left down, as a board port before
// rc configures it), its peer `peer` (default "eth0", up) in the peer network namespace `ns`
// (default "peer-<name>"; created on first use, loopback up; an `ip netns` namespace inside the
// sandbox). extra_ip_link_args go after "ip link add name <name>" (e.g. "address 00:11:22:33:44:55
// mtu 1400"). in_ns runs a shell command line in such a namespace (its processes are inside the
// sandbox too).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "sandbox_core.h"
#include "setting_list.h"


struct RunResult {
  int status;
  std::string out, err;
};

class Sandbox {
 public:
  Sandbox();   // throws std::runtime_error when the sandbox cannot be made
  ~Sandbox();  // everything inside is killed and removed
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  // NVRAM of the sandbox, through the real nvram tool inside. A failing set is a test failure.
  void nvram_set(const std::string &key, const std::string &value);
  void nvram_set_all(const setting_list &settings);  // each as nvram_set, in order
  template <class Map>
  void nvram_set_all(const Map &settings) {  // a map's, in its order
    nvram_set_all(setting_list(settings.begin(), settings.end()));
  }
  void nvram_unset(const std::string &key);
  std::string nvram_get(const std::string &key);  // one trailing new line of the tool removed
  bool nvram_exists(const std::string &key);
  // Whether each key holds its value ("" for a missing key), for EXPECT_TRUE: the failure names
  // every key that does not, with what it holds.
  ::testing::AssertionResult nvram_holds(const setting_list &want);

  // Environment for every later run (e.g. RC_BOARD_BRAND=10511, RC_DEBUG=all); a key set again
  // replaces its value.
  void set_env(const std::string &key, const std::string &value);
  void unset_env(const std::string &key);

  // Runs /sbin/rc (argv[0] "rc") with these arguments inside the sandbox and waits.
  RunResult rc(const std::vector<std::string> &args);
  // Runs a shell command line (/bin/sh -c) inside the sandbox.
  RunResult sh(const std::string &cmdline);
  // Runs an argument vector (argv[0] looked up on PATH) with `input` on standard input.
  RunResult run(const std::vector<std::string> &argv, const std::string &input = "");

  // Files inside the sandbox (paths as rc sees them; symbolic links resolve inside).
  std::string read_file(const std::string &path);  // "" when missing
  bool file_exists(const std::string &path);
  // Creates missing parent folders (0755); the file gets exactly `mode`.
  void write_file(const std::string &path, const std::string &content, mode_t mode = 0644);

  // Puts a plain file holding `content` over an existing file inside, e.g. a host-wide kernel
  // knob that is read-only here ("/proc/sys/vm/min_free_kbytes"): what rc writes to it can then
  // be read back. A failure is a test failure.
  void fake_file(const std::string &path, const std::string &content);

  // Board ports and peer namespaces (see above); add_port returns 0 on success.
  int add_port(const std::string &name, const std::string &ns = "", const std::string &peer = "",
               const std::string &extra_ip_link_args = "");
  RunResult in_ns(const std::string &ns, const std::string &cmdline);

  struct Standin {
    std::string out;
    int status = 0;
    bool stay_alive = false;
    bool ignore_term = false;
  };
  // Installs the stand-in at `path` (replacing what is there); a script given again replaces the
  // earlier one for that basename. A failure is a test failure.
  void add_standin(const std::string &path, const Standin &how);
  void add_standin(const std::string &path) { add_standin(path, Standin()); }
  // The recorded argument vectors of all stand-in runs, in order; argv[0] is the basename.
  std::vector<std::vector<std::string>> commands();
  std::vector<std::vector<std::string>> commands_of(const std::string &name);
  // Signals noted by detached stand-ins of that name, in order.
  std::vector<int> signals_of(const std::string &name);

  // The system log (format above): every message sent before the call is included.
  std::vector<std::string> syslog();
  // Whether a system log line so far holds text.
  bool logged(const std::string &text);
  std::vector<sandbox_core::log_record> syslog_records();
  // From now on the log is also /var/log/messages, printed by /sbin/logread, as in rc-sandbox and
  // the virtual router. A failure is a test failure.
  void keep_readable_log();

  // Signals sent to PID 1 inside (e.g. 15 for a reboot request), in order.
  std::vector<int> init_signals();

  // Starts a long-running process inside in the background (bash -c, so "exec -a name sleep 1000"
  // works), standard files on /dev/null; returns its pid as seen inside, -1 on failure.
  int spawn(const std::string &cmdline);

  // Time limit of every later run, in milliseconds (0: none).
  void set_timeout(int ms) { timeout_ms_ = ms; }
  // The host pid of the sandbox's PID 1 (for /proc/<pid>/root and nsenter when debugging).
  pid_t holder_pid() const { return sb_.holder; }

 private:
  RunResult run_opts(const std::vector<std::string> &argv, sandbox_core::run_options opt);
  sandbox_core::sandbox sb_;
  std::vector<std::string> env_;
  int timeout_ms_ = 120000;
};

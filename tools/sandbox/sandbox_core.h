// The sandbox core shared by the test fixture (tests/sandbox.h) and the launcher rc-sandbox.
//
// A sandbox is a holder process that is PID 1 ("init") of its own PID, mount, network, UTS and IPC
// namespaces. It sees a copy-on-write overlay of the host root (pivoted into), with fresh /tmp, /var
// (/run is the same folder as /var/run), /dev, /proc and /sys, and collects the system log from
// /dev/log. Commands run inside by entering the holder's namespaces. Killing the holder kills
// everything inside and frees all of it.
//
// Host protection: the clock, kernel log, module and reboot capabilities are dropped from every
// process inside (and from the bounding set); /proc/sys is read-only except its per-namespace parts
// (net, the host and domain name); /sys is read-only except the network devices of the sandbox;
// device nodes open only where the sandbox put them (/dev/null, zero, full, random, urandom, tty,
// net/tun, the pty pair), since every other file system inside is mounted nodev. Every command
// run inside is under a seccomp filter that hands its mount, umount2 and mknod calls (and those of
// everything it starts) to the sandbox's guard, which keeps fresh proc, sysfs, tmpfs and device
// nodes to the same rules (see "the mount guard" in sandbox_guard.cpp).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sandbox_core {

// Host paths of the programs installed inside; an empty or missing path is left out.
struct programs {
  std::string rc;       // -> /sbin/rc (read-only bind mount of the build output)
  std::string nvram;    // -> /usr/sbin/nvram
  std::string standin;  // -> SANDBOX_STANDIN_BIN (a copy, so that stand-ins can hard-link to it)
  // The target's own rc and nvram for an emulating /sbin/rc (-> SANDBOX_TARGET_DIR/rc, /nvram): the
  // cross build may sit in a /tmp the sandbox does not see.
  std::string target_rc, target_nvram;
};

struct sandbox {
  pid_t holder = -1;  // host pid of the sandbox's PID 1
  pid_t keeper = -1;  // our child that waits for the holder
  int ctl = -1;       // control socket to the holder
  int root = -1;      // the sandbox's root directory, for RESOLVE_IN_ROOT lookups
  int ns_pid = -1, ns_ipc = -1, ns_uts = -1, ns_net = -1, ns_mnt = -1;
  std::vector<std::string> netns;  // peer namespaces created so far
  int fakes = 0;                   // files made by fake_file
  pid_t guard = -1;                // our child that answers the mount calls made inside
  int guard_sock = -1;             // where commands hand it their filters' listeners
  struct party {
    pid_t keeper, init;  // host pids: our child, and the party's PID 1 below it
  };
  std::vector<party> parties;  // made by start_party
};

// Starts a sandbox; false with a message in `err` on failure.
bool start(sandbox &sb, const programs &progs, std::string &err);
// Kills everything inside and waits until it is gone.
void stop(sandbox &sb);

struct run_options {
  std::string path;              // the file to run, when it differs from argv[0]
  std::vector<std::string> env;  // "KEY=VALUE" after the fixed PATH and HOME
  std::string input;             // standard input (captured runs)
  bool capture = true;           // false: the command shares our standard input and output
  int timeout_ms = 0;            // 0: wait for ever; on expiry the command is killed (status 124)
  pid_t party = 0;               // a party's init (start_party): run in its namespaces, not the sandbox's
  int out_fd = -1, err_fd = -1;  // runs that are not captured: standard output and error go here
};
struct run_result {
  int status = -1;  // exit code, 128 + signal when killed, 127 when it could not run
  std::string out, err;
};
// Runs an argument vector inside (argv[0] is looked up on the sandbox's PATH).
run_result run(const sandbox &sb, const std::vector<std::string> &argv, const run_options &opt);

// Files, as paths inside the sandbox. Absolute symbolic links and ".." stay inside.
// /proc paths are read and written by a process inside (the host's view of them differs).
bool read_file(const sandbox &sb, const std::string &path, std::string &content);
bool file_exists(const sandbox &sb, const std::string &path);
bool write_file(const sandbox &sb, const std::string &path, const std::string &content, mode_t mode);
bool make_dirs(const sandbox &sb, const std::string &path, mode_t mode);  // parents included

// Puts a plain file holding `content` over an existing file inside (a bind mount), so that a
// read-only or host-wide knob (/proc/sys/vm/..., /proc/sys/kernel/...) can be written by what
// runs inside and read back by the test.
bool fake_file(sandbox &sb, const std::string &path, const std::string &content, std::string &err);

// Stand-ins (see sandbox_layout.h for the formats).
struct standin_script {
  std::string out;
  int status = 0;
  bool stay_alive = false;
  bool ignore_term = false;
};
bool add_standin(const sandbox &sb, const std::string &path, const standin_script &how, std::string &err);
std::vector<std::vector<std::string>> parse_command_log(const std::string &text);

// Ports: a veth pair, `name` inside (left down), `peer` (up) in the peer namespace `ns`, which
// is created on first use with its loopback up. Defaults: ns "peer-<name>", peer "eth0".
int add_port(sandbox &sb, const std::string &name, std::string ns, std::string peer,
             const std::string &extra_ip_link_args, std::string &err);
int ensure_netns(sandbox &sb, const std::string &ns, std::string &err);
run_result in_ns(sandbox &sb, const std::string &ns, const std::string &cmdline, const run_options &opt);

// A party beside the sandbox's own processes (an ISP, a LAN client): the init of its own PID, mount
// and UTS namespaces, in the peer network namespace `ns` (made on first use). It has its own /proc,
// /sys, /tmp, /var (and /run) and a copy-on-write /etc, so nothing it runs or writes is seen by the
// sandbox's processes: `pidof` inside the sandbox does not find a party's daemons. Commands run in
// it with run_options::party; it ends with the sandbox (stop). Returns the init's host pid, or -1
// with a message in `err`.
pid_t start_party(sandbox &sb, const std::string &ns, const std::string &hostname, std::string &err);

// The system log also as /var/log/messages ("Mmm dd hh:mm:ss host facility.level tag: text", for
// root's own file only), with /sbin/logread ([-f]) to print it, as on the device.
bool keep_readable_log(const sandbox &sb);
// The system log: waits until the collector has written every message sent so far.
bool sync_log(const sandbox &sb);
struct log_record {
  int pri = -1;      // "<pri>" of the datagram (facility * 8 + severity), -1 when absent
  std::string tag;   // the tag without "[pid]"
  std::string text;  // the message
  std::string line;  // "<tag>: <message>", or the bare text when the datagram had no tag
};
std::vector<log_record> parse_syslog(const std::string &file);
log_record parse_syslog_datagram(const std::string &datagram);

std::string shell_quote(const std::string &word);

}  // namespace sandbox_core

// The folder of the running program (the build tree's tools folder), "." when unknown.
std::string self_dir();

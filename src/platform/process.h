// Running programs. Every command is an argument vector; a shell runs only fixed text
// (zo_system, sysprintf) or a user's own script.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/attributes.h"

namespace rc_detail {
inline const char *arg_cstr(const char *s) { return s; }
inline const char *arg_cstr(const std::string &s) { return s.c_str(); }
inline const char *arg_cstr(std::nullptr_t) { return nullptr; }
}  // namespace rc_detail

// Runs argv (null-terminated) and waits, unless pid is given: then it stores the child's pid and
// returns 0 at once. redirect: null (inherit), ">/dev/console", ">path" or ">>path" for stdout and
// stderr. timeout: seconds after which a waited-for child is killed (0: none). Returns the exit status,
// 128+signal for a signalled child, -1 when the program could not be run.
// The program is found on PATH (execvp rules) and starts with default signal handling and an empty
// signal mask. A timed-out child gets SIGKILL (result 128+9). A redirection target that cannot be
// opened is logged and the output inherited. RC_DEBUG class 3 traces every command run.
int _evalpid(const char *const argv[], const char *redirect, int timeout, pid_t *pid);
// As _evalpid, and logs under the program's base name as tag, once the program runs:
// "starting <argv...>" (secrets masked as masked_cmdline does), or "cannot run <program>: <reason>"
// when it could not be run (result -1).
int _log_evalpid(const char *const argv[], const char *redirect, int timeout, pid_t *pid);
// The command line as logs show it: argv joined by blanks, with secrets shown as "****":
// - in any program, the word after an option whose name (leading dashes dropped, case ignored) is
//   "pass", "passin", "passout", "pwd", "key", "psk", "pin" or ends in "password", "passwd",
//   "passphrase", "secret", "_key", "-key", "psk" ("--password x", pppd's "password x", openssl's
//   "-passin x"), and the value of such an option given as "name=value";
// - a one-letter option only where the program takes a password there (exact word): pppoecd's and
//   sshpass's "-p", openssl's "-k", curl's "-u"/"-U" (and "--user", "--proxy-user"), whose
//   "user:password" shows as "user:****"; elsewhere "-p" is a port or a protocol and stays visible;
// - a password given as a plain argument: the second argument of wpa_passphrase and setuserpasswd;
// - the password of a URL "scheme://user:password@host".
std::string masked_cmdline(const char *const argv[]);
int eval_argv(const std::vector<const char *> &argv, bool silence, bool log);

// The firmware's program search path. Event scripts (WIDE dhcp6c, hotplug, some cron daemons) run
// rc with an empty environment: use_standard_path gives such a run this PATH, so what rc starts
// does not depend on its caller.
inline constexpr const char rc_standard_path[] = "/sbin:/bin:/usr/sbin:/usr/bin";
void use_standard_path(void);

// eval_va(prog, arg..., nullptr): a trailing nullptr is accepted and ignored, std::string works too.
template <class... A> int eval_va(const char *prog, const A &...args) {
  std::vector<const char *> v{prog, rc_detail::arg_cstr(args)...};
  while (!v.empty() && v.back() == nullptr) v.pop_back();
  return eval_argv(v, false, false);
}
template <class... A> int eval_va_silence(const char *prog, const A &...args) {
  std::vector<const char *> v{prog, rc_detail::arg_cstr(args)...};
  while (!v.empty() && v.back() == nullptr) v.pop_back();
  return eval_argv(v, true, false);
}
template <class... A> int log_eval_va(const char *prog, const A &...args) {
  std::vector<const char *> v{prog, rc_detail::arg_cstr(args)...};
  while (!v.empty() && v.back() == nullptr) v.pop_back();
  return eval_argv(v, false, true);
}

// Runs argv in the background, detached (a grandchild: the caller neither waits for it nor reaps
// it), killed after timeout seconds (0: none); when it exits 0, done() runs in that background
// process afterwards. 0 when the program runs, -1 when it could not be run or no background
// process could be made.
int eval_background(const char *const argv[], int timeout, void (*done)(void));

// Fixed command text only: never format a value into a shell line, run a vector instead.
int zo_system(const char *cmd);
int sysprintf(const char *fmt, ...) RC_PRINTF(1, 2);

// Processes by the name a process table shows (comm, as /proc/<pid>/stat gives it), never the
// executable path; names match exactly, a name longer than the kernel's 15 characters by its first
// 15. Zombies are not processes here, and the calling process itself is never matched.
// Only system programs count: the process's executable is a file owned by root that others cannot
// write, and a process not started by root (a daemon that dropped its privileges) must run that file
// under the name asked from a folder others cannot write. A user's own program named like a daemon
// neither stands in for it nor gets its signals.
int pidof(const char *name);  // a pid, or -1
int killall(const char *name, int sig);  // 0 when at least one was signalled, else -1
// Every pid pidof could give now.
std::vector<pid_t> pids_of(const char *name);
// Whether a process found as name has ended: its pid is gone, a zombie, or names another program
// now. A dying process no longer counts for pidof once the kernel released its executable, yet it
// holds its sockets and files until it is a zombie: a stop that waits for the port to be free waits
// for this.
bool process_ended(pid_t pid, const char *name);
// A pid read from a setting or a file: a plain decimal number above 1 and nothing else (one trailing
// new line allowed); 0 when the text is not one.
pid_t parse_pid(std::string_view text);
// Signals the process a pid text names, only when it is a live process called name that counts for
// pidof (a system program). 0 when signalled; -1 (logged under "rc") otherwise.
int kill_named_pid(std::string_view pidtext, const char *name, int sig);
// Whether pid is a live process called name that counts for pidof (a system program), other than
// the calling process.
bool named_process(pid_t pid, const char *name);
// The process table name (comm) of pid; "" when there is no such process (or it is a zombie).
std::string process_name(pid_t pid);

// Kernel modules from a blank-separated list; absent modules are skipped, and a kernel without
// module support is not an error. Nothing runs when /proc/modules does not exist. insmod runs
// "insmod <file>" for each module not yet listed in /proc/modules whose file is found as
// /lib/modules/<release>/<name>.ko or through that folder's modules.dep ('-' and '_' alike);
// dependencies are the list's order. rmmod runs "rmmod <name>" for each module that is listed in
// /proc/modules. Both return 0, or -1 when a program they ran failed.
int insmod(const char *list);
int rmmod(const char *list);
// Whether /proc/modules lists the module ('-' and '_' alike): 1 listed, 0 not listed, -1 when the
// kernel keeps no module list (no module support: whatever it has is built in).
int module_listed(const char *name);

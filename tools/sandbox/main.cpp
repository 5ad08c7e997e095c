// rc-sandbox: runs a command (by default an interactive shell) in a fresh sandbox, the same one
// the behaviour tests use, and with --report prints what the stand-ins were asked to do and the
// system log.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox_core.h"
#include "sandbox_layout.h"

namespace {

void usage(FILE *to) {
  fputs(
      "usage: rc-sandbox [options] [-- command args...]\n"
      "Runs the command (default: an interactive shell) in a fresh sandbox: its own PID, mount,\n"
      "network and UTS namespaces over a copy-on-write view of /, with rc at /sbin/rc and nvram at\n"
      "/usr/sbin/nvram. Nothing it does reaches the host; everything is gone when it ends.\n"
      "The system log is /var/log/messages inside; logread prints it (logread -f follows it).\n"
      "options:\n"
      "  --port NAME[:NS[:PEER]]  a veth port NAME inside, its peer PEER (eth0) up in the network\n"
      "                           namespace NS (peer-NAME); run there with ip netns exec NS ...\n"
      "  --nvram KEY=VALUE        set before the command runs\n"
      "  --env KEY=VALUE          environment of the command (e.g. RC_DEBUG=all)\n"
      "  --standin PATH[:STATUS]  the recording stand-in at PATH, exiting with STATUS\n"
      "  --daemon PATH            a stand-in at PATH that stays alive under its name\n"
      "  --report                 afterwards print the stand-in command log and the system log\n"
      "  --rc FILE, --nvram-tool FILE, --standin-program FILE\n"
      "  --target-rc FILE, --target-nvram FILE\n"
      "                         the target's rc and nvram, for an --rc that runs them under emulation\n"
      "                           programs to install (default: the ones of this build tree)\n"
      "The exit status is the command's.\n",
      to);
}

// A printable form of one recorded argument vector: words that need it are shell-quoted.
std::string show_command(const std::vector<std::string> &argv) {
  std::string line;
  for (const std::string &a : argv) {
    if (!line.empty()) line += ' ';
    // An empty word counts as not plain, or it would vanish from the line: {"echo", "a b", ""}
    // shows as echo 'a b' ''.
    bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                   "0123456789-_./:=,+@%") == std::string::npos;
    line += plain ? a : sandbox_core::shell_quote(a);
  }
  return line;
}

// The ports, stand-ins and settings asked for; false (each failure told) when one could not be made.
bool set_up(sandbox_core::sandbox &sb, const std::vector<std::string> &ports,
            const std::vector<std::pair<std::string, sandbox_core::standin_script>> &standins,
            const std::vector<std::string> &nvram) {
  bool ok = true;
  std::string err;
  for (const std::string &opt : ports) {
    // "lan0:ns1:eth1" splits into lan0, ns1 and eth1. Parts left out stay empty and add_port fills
    // them in, so "lan0" gets namespace peer-lan0 and peer eth0, and "lan0::eth1" changes the peer
    // only.
    std::string name = opt, ns, peer;
    size_t c1 = opt.find(':');
    if (c1 != std::string::npos) {
      name = opt.substr(0, c1);
      ns = opt.substr(c1 + 1);
      size_t c2 = ns.find(':');
      if (c2 != std::string::npos) {
        peer = ns.substr(c2 + 1);
        ns.erase(c2);
      }
    }
    if (sandbox_core::add_port(sb, name, ns, peer, "", err) != 0) {
      fprintf(stderr, "rc-sandbox: port %s: %s", name.c_str(), err.c_str());
      // A failure doesn't end the loop, so one run tells everything that could not be made.
      ok = false;
    }
  }
  for (auto &s : standins)
    if (!sandbox_core::add_standin(sb, s.first, s.second, err)) {
      fprintf(stderr, "rc-sandbox: %s\n", err.c_str());
      ok = false;
    }
  for (const std::string &kv : nvram) {
    sandbox_core::run_result r = sandbox_core::run(sb, {"/usr/sbin/nvram", "set", kv}, {});
    if (r.status != 0) {
      fprintf(stderr, "rc-sandbox: nvram set %s: %s", kv.c_str(), r.err.c_str());
      ok = false;
    }
  }
  return ok;
}

// What the stand-ins were asked to do, and the system log.
void print_report(const sandbox_core::sandbox &sb) {
  std::string log;
  // The result can be ignored: read_file empties the string first, so an unreadable log just gives
  // an empty section.
  sandbox_core::read_file(sb, SANDBOX_COMMAND_LOG, log);
  printf("--- commands run by stand-ins\n");
  for (const auto &c : sandbox_core::parse_command_log(log)) printf("%s\n", show_command(c).c_str());
  // Makes the holder write out the messages still queued on its log socket; without it the last
  // ones might be missing from the file read next.
  sandbox_core::sync_log(sb);
  std::string sys;
  sandbox_core::read_file(sb, SANDBOX_SYSLOG, sys);
  printf("--- system log\n");
  for (const auto &r : sandbox_core::parse_syslog(sys)) printf("%s\n", r.line.c_str());
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = self_dir();
  sandbox_core::programs progs{dir + "/../src/rc", dir + "/nvram", dir + "/../tests/standin"};
  std::vector<std::string> ports, nvram, env, command;
  std::vector<std::pair<std::string, sandbox_core::standin_script>> standins;
  bool report = false;
  int i = 1;
  for (; i < argc; i++) {
    std::string a = argv[i];
    // Takes i by reference, so the value is consumed here and the loop goes on after it. The next
    // argument is taken even if it looks like an option.
    auto value = [&](const char *opt) -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "rc-sandbox: %s needs a value\n", opt);
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--") {
      // Steps past the "--" so that the command starts at i. Without one the loop ends at argc and
      // the command stays empty, which later selects the shell.
      i++;
      break;
    } else if (a == "--port") {
      ports.push_back(value("--port"));
    } else if (a == "--nvram" || a == "--env") {
      std::string kv = value(a.c_str());
      if (kv.find('=') == std::string::npos) {
        fprintf(stderr, "rc-sandbox: %s wants KEY=VALUE\n", a.c_str());
        return 2;
      }
      (a == "--nvram" ? nvram : env).push_back(kv);
    } else if (a == "--standin" || a == "--daemon") {
      std::string opt = value(a.c_str());
      sandbox_core::standin_script s;
      // Cut at the first colon: "/sbin/ip:3" gives path /sbin/ip and status 3. atoi turns a status
      // that is no number into 0.
      size_t colon = opt.find(':');
      if (colon != std::string::npos) {
        s.status = atoi(opt.c_str() + colon + 1);
        opt.erase(colon);
      }
      s.stay_alive = a == "--daemon";
      standins.push_back({opt, s});
    } else if (a == "--report") {
      report = true;
    } else if (a == "--rc") {
      progs.rc = value("--rc");
    } else if (a == "--nvram-tool") {
      progs.nvram = value("--nvram-tool");
    } else if (a == "--standin-program") {
      progs.standin = value("--standin-program");
    } else if (a == "--target-rc") {
      progs.target_rc = value("--target-rc");
    } else if (a == "--target-nvram") {
      progs.target_nvram = value("--target-nvram");
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else {
      fprintf(stderr, "rc-sandbox: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  for (; i < argc; i++) command.push_back(argv[i]);
  // Checked after parsing, so --help works for any user.
  if (geteuid() != 0) {
    fprintf(stderr, "rc-sandbox: must run as root (it makes namespaces and mounts)\n");
    return 1;
  }
  // Only a note, since the holder skips a program it can't open and the sandbox starts without it.
  for (const std::string *p : {&progs.rc, &progs.nvram, &progs.standin})
    if (access(p->c_str(), R_OK) != 0) fprintf(stderr, "rc-sandbox: note: %s is not built\n", p->c_str());

  sandbox_core::sandbox sb;
  std::string err;
  if (!sandbox_core::start(sb, progs, err)) {
    fprintf(stderr, "rc-sandbox: %s", err.c_str());
    return 1;
  }
  int status = 0;
  // The holder feeds /var/log/messages only once the marker file made here exists, so this comes
  // before anything that may log.
  if (!sandbox_core::keep_readable_log(sb)) {
    fprintf(stderr, "rc-sandbox: cannot keep the system log in /var/log/messages\n");
    status = 1;
  }
  if (!set_up(sb, ports, standins, nvram)) status = 1;
  // The sandbox is already running here, so leaving early still needs stop to end and reap its
  // processes.
  if (status != 0) {
    sandbox_core::stop(sb);
    return status;
  }

  sandbox_core::run_options opt;
  opt.capture = false;
  opt.env = env;
  // Goes first because run lets a later entry replace an earlier one with the same key, so --env
  // TERM=... wins.
  if (const char *term = getenv("TERM")) opt.env.insert(opt.env.begin(), std::string("TERM=") + term);
  if (command.empty()) {
    // Looks at the host's /bin/bash, which serves because the sandbox's root is a view of the
    // host's.
    command = {access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh", "-i"};
    opt.env.push_back("PS1=sandbox# ");
  }
  fflush(stdout);
  // A command killed by a signal gives 128 plus its number, such as 137 for SIGKILL; one that
  // can't be executed gives 127.
  status = sandbox_core::run(sb, command, opt).status;

  // Needs the holder alive and the root descriptor open, and stop ends both.
  if (report) print_report(sb);
  sandbox_core::stop(sb);
  return status;
}

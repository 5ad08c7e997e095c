// virtual-router: boots rc in the sandbox the way the board boots, with an ISP, an internet host
// and a LAN client beside it, shows what came up, and shuts it down again.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vrouter.h"

namespace {

void usage(FILE *to) {
  fputs(
      "usage: virtual-router [options] [KEY=VALUE...]\n"
      "Boots the router's service layer in a throw-away sandbox as the board boots it (devinit,\n"
      "sysinit, post_sysinit, check_bootfails, init_start), its LAN port ixp0 wired to a LAN client\n"
      "and its WAN port ixp1 to an ISP (DHCP and DNS) with an internet host behind it. Shows the\n"
      "boot steps, the WAN, the client's lease and whether it reaches the internet host, then shuts\n"
      "down with init_stop and shows what is left. Nothing reaches this machine's own network.\n"
      "options:\n"
      "  KEY=VALUE              a setting to boot with, over the factory defaults\n"
      "  --nvram FILE           settings to boot with, one KEY=VALUE a line ('#' starts a comment)\n"
      "  --shell [PARTY]        after the report, a shell on the router (or: client, isp, internet);\n"
      "                         the router shuts down when it ends\n"
      "  --exec PARTY CMD       after the report, run the shell command line CMD on PARTY\n"
      "                         (router, client, isp, internet); may be given more than once\n"
      "  --json                 the summary as JSON on standard output (the report goes to standard error)\n"
      "  --wait SECONDS         the longest wait for the WAN, the LAN lease and the internet host (60)\n"
      "  --lease MINUTES        the ISP's lease time (2)\n"
      "  --trace                count the processes the boot starts (with strace)\n"
      "  --arch mips            boot the cross build's rc and nvram under qemu-mips (tools/cross-test)\n"
      "  --rc FILE, --nvram-tool FILE, --standin-program FILE\n"
      "                         programs to install (default: the ones of this build tree)\n"
      "Exit status: 0 when everything came up and went down again, 1 when a step failed (the report\n"
      "says which and why), 2 on bad usage.\n",
      to);
}

bool read_settings(const char *path, std::vector<std::string> &out) {
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "virtual-router: %s: %s\n", path, strerror(errno));
    return false;
  }
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n;
  int lineno = 0;
  bool ok = true;
  while ((n = getline(&line, &cap, f)) >= 0) {
    lineno++;
    std::string l(line, size_t(n));
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    size_t i = l.find_first_not_of(" \t");
    if (i == std::string::npos || l[i] == '#') continue;
    l.erase(0, i);
    if (l.find('=') == std::string::npos || l[0] == '=') {
      fprintf(stderr, "virtual-router: %s:%d: not KEY=VALUE: %s\n", path, lineno, l.c_str());
      ok = false;
      continue;
    }
    out.push_back(l);
  }
  free(line);
  fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = self_dir();
  vrouter::config cfg;
  cfg.progs = {dir + "/../src/rc", dir + "/nvram", dir + "/../tests/standin"};
  cfg.progress = stderr;
  std::vector<std::string> files_settings, pairs;
  std::vector<std::pair<vrouter::party, std::string>> execs;
  bool shell = false, json = false;
  vrouter::party shell_party = vrouter::party::router;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const char *opt) -> std::string {
      if (i + 1 >= argc) {
        fprintf(stderr, "virtual-router: %s needs a value\n", opt);
        exit(2);
      }
      return argv[++i];
    };
    auto number = [&](const char *opt, int lo, int hi) {
      std::string v = value(opt);
      char *end = nullptr;
      long n = strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < lo || n > hi) {
        fprintf(stderr, "virtual-router: %s wants a number from %d to %d\n", opt, lo, hi);
        exit(2);
      }
      return int(n);
    };
    if (a == "--nvram") {
      std::string f = value("--nvram");
      if (!read_settings(f.c_str(), files_settings)) return 2;
    } else if (a == "--shell") {
      shell = true;
      if (i + 1 < argc && vrouter::party_from_name(argv[i + 1], shell_party)) i++;
    } else if (a == "--exec") {
      vrouter::party p;
      std::string name = value("--exec");
      if (!vrouter::party_from_name(name, p)) {
        fprintf(stderr, "virtual-router: --exec wants router, client, isp or internet, not %s\n", name.c_str());
        return 2;
      }
      execs.push_back({p, value("--exec")});
    } else if (a == "--json") {
      json = true;
    } else if (a == "--wait") {
      cfg.wait_s = number("--wait", 1, 3600);
    } else if (a == "--lease") {
      cfg.isp_lease_minutes = number("--lease", 2, 100000);
    } else if (a == "--trace") {
      cfg.trace = true;
    } else if (a == "--arch") {
      std::string arch = value("--arch");
      if (arch != "mips") {
        fprintf(stderr, "virtual-router: --arch wants mips, not %s\n", arch.c_str());
        exit(2);
      }
      cfg.progs.rc = dir + "/emulated-rc";
      cfg.progs.nvram = dir + "/emulated-nvram";
    } else if (a == "--rc") {
      cfg.progs.rc = value("--rc");
    } else if (a == "--nvram-tool") {
      cfg.progs.nvram = value("--nvram-tool");
    } else if (a == "--standin-program") {
      cfg.progs.standin = value("--standin-program");
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      return 0;
    } else if (a.size() > 1 && a[0] != '-' && a[0] != '=' && a.find('=') != std::string::npos) {
      pairs.push_back(a);
    } else {
      fprintf(stderr, "virtual-router: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  cfg.nvram = files_settings;
  cfg.nvram.insert(cfg.nvram.end(), pairs.begin(), pairs.end());
  if (geteuid() != 0) {
    fprintf(stderr, "virtual-router: must run as root (it makes namespaces and mounts)\n");
    return 1;
  }
  for (const std::string *p : {&cfg.progs.rc, &cfg.progs.nvram, &cfg.progs.standin})
    if (access(p->c_str(), R_OK) != 0) {
      fprintf(stderr, "virtual-router: %s is not built\n", p->c_str());
      return 1;
    }

  FILE *out = json ? stderr : stdout;
  if (!json) cfg.progress = stdout;
  vrouter::machine m;
  vrouter::report r;
  std::string err;
  fprintf(out, "Setting up the sandbox: router, LAN client, ISP %s, internet host %s (%s)\n", vrouter::k_isp_addr,
          vrouter::k_internet_name, vrouter::k_internet_addr);
  fflush(out);
  if (!vrouter::setup(m, cfg, err)) {
    r.failed = "setup";
    r.why = err;
  } else {
    fprintf(out, "Booting\n");
    fflush(out);
    if (vrouter::boot(m, r)) {
      bool lan = vrouter::client_lease(m, r);
      bool wan = vrouter::wait_wan(m, r);
      if (lan && wan) vrouter::client_internet(m, r);
    }
    vrouter::collect(m, r);
    if (!execs.empty() || shell) {
      vrouter::print_report(out, r);
      for (const auto &[p, cmd] : execs) {
        fprintf(out, "\n$ %s\n", cmd.c_str());
        fflush(out);
        sandbox_core::run_result res = vrouter::exec(m, p, cmd, false, 0);
        if (res.status != 0) fprintf(out, "(exit status %d)\n", res.status);
      }
      if (shell) {
        fprintf(out, "\nA shell on the %s; the router shuts down when it ends.\n", vrouter::party_name(shell_party));
        fflush(out);
        vrouter::exec(m, shell_party,
                      "export PS1='" + std::string(vrouter::party_name(shell_party)) + "# '; exec /bin/sh -i", false,
                      0);
      }
      fprintf(out, "\nShutting down\n");
    }
    vrouter::shutdown(m, r);
  }
  vrouter::teardown(m);
  vrouter::print_report(out, r);
  if (json) fputs(vrouter::json_summary(r).c_str(), stdout);
  return r.failed.empty() ? 0 : 1;
}

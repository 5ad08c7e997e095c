// virtual-router: boots rc in the sandbox the way the board boots, with an ISP, an internet host
// and a LAN client beside it, shows what came up, and shuts it down again.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sweep.h"
#include "vrouter.h"

namespace {

// The whole file into text; false (said why) when it cannot be opened.
bool read_whole(const char *path, std::string &text) {
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "virtual-router: %s: %s\n", path, strerror(errno));
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return true;
}

bool read_settings(const char *path, std::vector<std::string> &out) {
  std::string text;
  if (!read_whole(path, text)) return false;
  std::string err;
  bool ok = vrouter::parse_settings(text, path, out, err);
  if (!ok) fprintf(stderr, "virtual-router: %s", err.c_str());
  return ok;
}

// A file written whole or not at all (a temporary name renamed over it), readable by its owner
// only: a store holds passwords and keys.
bool write_private(const std::string &path, const std::string &content) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, content.data(), content.size()) == ssize_t(content.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

bool write_text(const std::string &path, const std::string &content) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

struct exec_request {
  vrouter::party party;
  size_t client;  // with party client: which one
  std::string name, cmdline;
};

// What the command line asks for.
struct options {
  vrouter::config cfg;
  std::string dir;  // this program's own folder
  std::vector<std::string> files_settings, pairs;
  std::vector<exec_request> execs;
  bool shell = false, json = false, show_log = false;
  std::string save, chart, catalogue, only;
  bool sweep = false, wait_given = false;
  int jobs = int(sysconf(_SC_NPROCESSORS_ONLN)), part = 1, parts = 1;
  vrouter::party shell_party = vrouter::party::router;
};

// The values an option took, as its label names them.
using values = std::vector<std::string>;
// Sets what an option asks for: -1 to go on, else the exit status (after saying why).
using setter = int (*)(options &o, const values &v);

// One option of the command line. Its label is both what the help shows after the name and what
// the parser takes after it: nothing (""), a value a word ("FILE", "PARTY CMD"), or in brackets a
// value that may follow ("[PARTY]"), when `maybe` says the next argument is one.
struct option_row {
  const char *name;  // "--wait"; "KEY=VALUE" stands for every argument of that shape
  const char *label;
  setter set;
  const char *help;  // its lines; null: the next row's, both on one line of the help
  bool (*maybe)(const char *next) = nullptr;
};

// The option's value as a number from lo to hi, into out; -1, or 2 when it is none.
int number(const char *opt, const std::string &v, int lo, int hi, int &out) {
  char *end = nullptr;
  long n = strtol(v.c_str(), &end, 10);
  if (v.empty() || *end || n < lo || n > hi) {
    fprintf(stderr, "virtual-router: %s wants a number from %d to %d\n", opt, lo, hi);
    return 2;
  }
  out = int(n);
  return -1;
}

int wrong(const std::string &what) {
  fprintf(stderr, "virtual-router: %s\n", what.c_str());
  return 2;
}

bool is_setting(const std::string &a) {
  return a.size() > 1 && a[0] != '-' && a[0] != '=' && a.find('=') != std::string::npos;
}

int help(options &, const values &);

const option_row k_options[] = {
    {"KEY=VALUE", "",
     [](options &o, const values &v) { o.pairs.push_back(v[0]); return -1; },
     "a setting to boot with, over the factory defaults"},
    {"--nvram", "FILE",
     [](options &o, const values &v) { return read_settings(v[0].c_str(), o.files_settings) ? -1 : 2; },
     "settings to boot with, one KEY=VALUE a line ('#' starts a comment),\n"
     "or a file --save wrote"},
    {"--shell", "[PARTY]",
     [](options &o, const values &v) {
       o.shell = true;
       if (!v.empty()) vrouter::party_from_name(v[0], o.shell_party);
       return -1;
     },
     "after the report, a shell on the router (or: client, isp, internet);\n"
     "the router shuts down when it ends",
     [](const char *next) {
       vrouter::party p;
       return vrouter::party_from_name(next, p);
     }},
    {"--exec", "PARTY CMD",
     [](options &o, const values &v) {
       exec_request e{vrouter::party::client, 0, v[0], v[1]};
       int n = 0;
       char tail = 0;
       if (sscanf(e.name.c_str(), "client%d%c", &n, &tail) == 1 && n >= 2)
         e.client = size_t(n - 1);
       else if (!vrouter::party_from_name(e.name, e.party))
         return wrong("--exec wants router, client, clientN, isp or internet, not " + e.name);
       o.execs.push_back(e);
       return -1;
     },
     "after the report, run the shell command line CMD on PARTY\n"
     "(router, client, client2..., isp, internet); may be given more than once"},
    {"--json", "",
     [](options &o, const values &) { o.json = true; return -1; },
     "the summary as JSON on standard output (the report goes to standard error;\n"
     "what --exec commands print and their status go into the JSON)"},
    {"--log", "",
     [](options &o, const values &) { o.show_log = true; return -1; },
     "print the router's system log (its /var/log/messages) after the report"},
    {"--save", "FILE",
     [](options &o, const values &v) { o.save = v[0]; return -1; },
     "at the end, the router's whole store into FILE (0600; NUL-ended\n"
     "KEY=VALUE records, as nvram show -0), which --nvram FILE boots again"},
    {"--clients", "N", [](options &o, const values &v) { return number("--clients", v[0], 1, 32, o.cfg.clients); },
     "N LAN clients (1), each a host of its own behind one switch"},
    {"--chart", "FILE.svg",
     [](options &o, const values &v) { o.chart = v[0]; return -1; },
     "the boot's timeline as an SVG picture"},
    {"--isp", "ipv6",
     [](options &o, const values &v) {
       if (v[0] != "ipv6") return wrong("--isp wants ipv6");
       o.cfg.isp_ipv6 = true;
       return -1;
     },
     "the ISP also routes IPv6: router advertisements on the WAN link and a\n"
     "prefix delegated by DHCPv6, which the router asks for (ipv6pd)"},
    {"--sweep", "[FILE]",
     [](options &o, const values &v) {
       o.sweep = true;
       if (!v.empty()) o.catalogue = v[0];
       return -1;
     },
     "boot one router per configuration of the catalogue FILE (the one of\n"
     "the source tree) and check each; a table of the results",
     [](const char *next) { return next[0] != '-' && !strchr(next, '='); }},
    {"--only", "NAME,...",
     [](options &o, const values &v) { o.only = "," + v[0] + ","; return -1; },
     "with --sweep: only these configurations"},
    {"--part", "I/N",
     [](options &o, const values &v) {
       char tail = 0;
       if (sscanf(v[0].c_str(), "%d/%d%c", &o.part, &o.parts, &tail) != 2 || o.parts < 1 || o.part < 1 ||
           o.part > o.parts)
         return wrong("--part wants I/N, 1 <= I <= N");
       return -1;
     },
     "with --sweep: the I-th of N equal shares of the catalogue"},
    {"--jobs", "N", [](options &o, const values &v) { return number("--jobs", v[0], 1, 64, o.jobs); },
     "with --sweep: at most N routers at once (the number of cores)"},
    {"--wait", "SECONDS",
     [](options &o, const values &v) {
       o.wait_given = true;
       return number("--wait", v[0], 1, 3600, o.cfg.wait_s);
     },
     "the longest wait for the WAN, the LAN lease and the internet host (60)"},
    {"--lease", "MINUTES",
     [](options &o, const values &v) { return number("--lease", v[0], 2, 100000, o.cfg.isp_lease_minutes); },
     "the ISP's lease time (2)"},
    {"--trace", "",
     [](options &o, const values &) { o.cfg.trace = true; return -1; },
     "count the processes the boot starts (with strace)"},
    {"--isp-no-ping", "",
     [](options &o, const values &) { o.cfg.isp_no_ping = true; return -1; },
     "the ISP's DHCP server offers at once, without first pinging the\n"
     "address (for the benchmark: the boot without the ISP's own wait)"},
    {"--arch", "mips",
     [](options &o, const values &v) {
       if (v[0] != "mips") return wrong("--arch wants mips, not " + v[0]);
       o.cfg.progs.rc = o.dir + "/emulated-rc";
       o.cfg.progs.nvram = o.dir + "/emulated-nvram";
       o.cfg.progs.target_rc = VROUTER_CROSS_BUILD_DIR "/src/rc";
       o.cfg.progs.target_nvram = VROUTER_CROSS_BUILD_DIR "/tools/nvram";
       return -1;
     },
     "boot the cross build's rc and nvram under qemu-mips (tools/cross-test)"},
    {"--rc", "FILE", [](options &o, const values &v) { o.cfg.progs.rc = v[0]; return -1; }, nullptr},
    {"--nvram-tool", "FILE", [](options &o, const values &v) { o.cfg.progs.nvram = v[0]; return -1; }, nullptr},
    {"--standin-program", "FILE",
     [](options &o, const values &v) { o.cfg.progs.standin = v[0]; return -1; },
     "programs to install (default: the ones of this build tree)"},
    {"-h", "", help, nullptr},
    {"--help", "", help, "this help"},
};

const char *const k_usage_head =
    "usage: virtual-router [options] [KEY=VALUE...]\n"
    "Boots the router's service layer in a throw-away sandbox as the board boots it (devinit,\n"
    "sysinit, post_sysinit, check_bootfails, init_start), its LAN port ixp0 wired to a LAN client\n"
    "and its WAN port ixp1 to an ISP (DHCP and DNS) with an internet host behind it. Shows the\n"
    "boot steps, the WAN, the client's lease and whether it reaches the internet host, then shuts\n"
    "down with init_stop and shows what is left. Nothing reaches this machine's own network.\n"
    "options:\n";
const char *const k_usage_tail =
    "Exit status: 0 when everything came up and went down again, 1 when a step or an --exec command\n"
    "failed (the report says which and why), 2 on bad usage.\n";

// The help: the options' names and labels in a column of their own, their help beside it.
void usage(FILE *to) {
  const size_t column = 25;
  fputs(k_usage_head, to);
  std::string names;
  for (const option_row &r : k_options) {
    names += (names.empty() ? "" : ", ") + std::string(r.name) + (*r.label ? " " : "") + r.label;
    if (!r.help) continue;
    std::string line = "  " + names;
    line += line.size() < column ? std::string(column - line.size(), ' ') : "\n" + std::string(column, ' ');
    for (const char *c = r.help; *c; c++) line += *c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, *c);
    fprintf(to, "%s\n", line.c_str());
    names.clear();
  }
  fputs(k_usage_tail, to);
}

int help(options &, const values &) {
  usage(stdout);
  return 0;
}

// How many values a label names: one a word; none for an empty or a bracketed one.
size_t values_of(const char *label) {
  if (!*label || *label == '[') return 0;
  size_t n = 1;
  for (const char *c = label; *c; c++) n += *c == ' ';
  return n;
}

// The options into o: -1 to go on, else the exit status (help, or bad usage).
int parse_options(int argc, char **argv, options &o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    const option_row *row = nullptr;
    for (const option_row &r : k_options)
      if (r.name[0] == '-' ? a == r.name : is_setting(a)) {
        row = &r;
        break;
      }
    if (!row) {
      fprintf(stderr, "virtual-router: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
    values v;
    if (row->name[0] != '-') v.push_back(a);
    if (row->maybe && i + 1 < argc && row->maybe(argv[i + 1])) v.push_back(argv[++i]);
    for (size_t n = values_of(row->label); n > 0; n--) {
      if (i + 1 >= argc) return wrong(a + " needs a value");
      v.push_back(argv[++i]);
    }
    if (int status = row->set(o, v); status >= 0) return status;
  }
  for (const exec_request &e : o.execs)
    if (e.client >= size_t(o.cfg.clients))
      return wrong("--exec " + e.name + " needs --clients " + std::to_string(e.client + 1));
  o.cfg.nvram = o.files_settings;
  o.cfg.nvram.insert(o.cfg.nvram.end(), o.pairs.begin(), o.pairs.end());
  return -1;
}

// One router per configuration of the catalogue, a table of the results.
int run_sweep_mode(options &o) {
  vrouter::config &cfg = o.cfg;
  bool json = o.json, wait_given = o.wait_given;
  std::string catalogue = o.catalogue, only = o.only;
  int jobs = o.jobs, part = o.part, parts = o.parts;
  if (catalogue.empty()) catalogue = VROUTER_CATALOGUE;
  std::string text;
  if (!read_whole(catalogue.c_str(), text)) return 2;
  vrouter::sweep_catalogue cat;
  std::string perr;
  if (!vrouter::parse_catalogue(text, catalogue, cat, perr)) {
    fprintf(stderr, "virtual-router: %s", perr.c_str());
    return 2;
  }
  vrouter::sweep_catalogue chosen;
  for (size_t k = 0; k < cat.rows.size(); k++)
    if ((only.empty() || only.find("," + cat.rows[k].name + ",") != std::string::npos) &&
        int(k % size_t(parts)) == part - 1)
      chosen.rows.push_back(cat.rows[k]);
  if (chosen.rows.empty()) {
    fprintf(stderr, "virtual-router: no configuration of %s chosen\n", catalogue.c_str());
    return 2;
  }
  // The configuration's own settings come after those of the command line.
  for (vrouter::sweep_row &row : chosen.rows) row.nvram.insert(row.nvram.begin(), cfg.nvram.begin(), cfg.nvram.end());
  // A configuration that fails waits its full time at each step: shorter waits keep the sweep short.
  if (!wait_given) cfg.wait_s = 30;
  cfg.progress = json ? stderr : stdout;
  fprintf(cfg.progress, "Sweep: %zu configurations of %s, %d at once\n", chosen.rows.size(), catalogue.c_str(), jobs);
  std::vector<vrouter::row_result> res = vrouter::run_sweep(chosen, cfg, jobs);
  fprintf(cfg.progress, "\n");
  vrouter::print_sweep(json ? stderr : stdout, res);
  if (json) fputs(vrouter::sweep_json(res).c_str(), stdout);
  bool all = true;
  for (const auto &r : res) all &= r.ok();
  return all ? 0 : 1;
}

// One boot, its report, the commands and the shell asked for, then the shutdown.
int run_once(options &o) {
  vrouter::config &cfg = o.cfg;
  const std::vector<exec_request> &execs = o.execs;
  bool shell = o.shell, json = o.json, show_log = o.show_log;
  const std::string &save = o.save, &chart = o.chart;
  vrouter::party shell_party = o.shell_party;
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
      // With the WAN port bridged into the LAN there is no way out to reach.
      if (lan && wan && r.wan_note.empty()) vrouter::client_internet(m, r);
      if (lan && wan && cfg.isp_ipv6) vrouter::client_ipv6(m, r);
    }
    vrouter::collect(m, r);
    if (!execs.empty() || shell) {
      vrouter::print_report(out, r);
      for (const exec_request &e : execs) {
        fprintf(out, "\n%s$ %s\n", e.name.c_str(), e.cmdline.c_str());
        fflush(out);
        // With --json standard output is the JSON's alone: the command's output goes into it.
        sandbox_core::run_result res;
        std::string both = "{ " + e.cmdline + "\n} 2>&1";
        bool captured = json || (e.party == vrouter::party::client && e.client > 0);
        if (e.party == vrouter::party::client && captured)
          res = vrouter::exec_client(m, e.client, both, 0);
        else if (json)
          res = vrouter::exec(m, e.party, both, true, 0);
        else
          res = vrouter::exec(m, e.party, e.cmdline, false, 0);
        if (captured) fputs(res.out.c_str(), out);
        if (res.status != 0) fprintf(out, "(exit status %d)\n", res.status);
        r.commands.push_back({e.name, e.cmdline, res.out, res.status});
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
    if (!save.empty()) {
      std::string store;
      if (!vrouter::export_store(m, store) || !write_private(save, store)) {
        fprintf(stderr, "virtual-router: cannot save the store to %s: %s\n", save.c_str(), strerror(errno));
        if (r.failed.empty()) {
          r.failed = "save";
          r.why = "cannot save the store to " + save;
        }
      }
    }
  }
  vrouter::teardown(m);
  vrouter::print_report(out, r);
  bool commands_ok = true;
  for (const auto &c : r.commands) commands_ok &= c.status == 0;
  if (!commands_ok) fprintf(out, "\nAn --exec command failed.\n");
  if (show_log) {
    fprintf(out, "\nThe router's system log (/var/log/messages)\n");
    fputs(r.messages.c_str(), out);
  }
  if (!chart.empty() && !write_text(chart, vrouter::chart_svg(r))) {
    fprintf(stderr, "virtual-router: cannot write %s: %s\n", chart.c_str(), strerror(errno));
    commands_ok = false;
  }
  if (json) fputs(vrouter::json_summary(r).c_str(), stdout);
  return r.failed.empty() && commands_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = self_dir();
  options o;
  o.dir = dir;
  o.cfg.progs = {dir + "/../src/rc", dir + "/nvram", dir + "/../tests/standin"};
  o.cfg.progress = stderr;
  if (int r = parse_options(argc, argv, o); r >= 0) return r;
  vrouter::config &cfg = o.cfg;
  if (geteuid() != 0) {
    fprintf(stderr, "virtual-router: must run as root (it makes namespaces and mounts)\n");
    return 1;
  }
  for (const std::string *p : {&cfg.progs.rc, &cfg.progs.nvram, &cfg.progs.standin})
    if (access(p->c_str(), R_OK) != 0) {
      fprintf(stderr, "virtual-router: %s is not built\n", p->c_str());
      return 1;
    }

  return o.sweep ? run_sweep_mode(o) : run_once(o);
}

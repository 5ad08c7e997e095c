// The dispatcher: rc <service> start|stop|restart|main args... [-f], or rc shutdown.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/attributes.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "services/services.h"

// Turns a command line or an in-process call into a row of rc_services and runs one of that row's
// methods. rc_dispatch tries the name the program was called by first, then the service and method
// words; start_service and its siblings take a service_name and log a missing service or method.
// Both routes meet in service_run_start, service_run_stop and service_run_restart, which prefer
// the row's own function and otherwise work from its daemon description. Only a command-line start
// passes through start_service_checked, which may skip it when the nvram keys in deps are
// unchanged.
void service_empty(void) {}

namespace {
// The words of a start (see RC_STARTUP_CONST).
RC_STARTUP_CONST constexpr char word_status[] = "status";
RC_STARTUP_CONST constexpr char word_shutdown[] = "shutdown";
RC_STARTUP_CONST constexpr char word_force[] = "-f";
RC_STARTUP_CONST constexpr char word_start[] = "start";
RC_STARTUP_CONST constexpr char note_pid[] = "pid ";
}  // namespace

const rc_service *find_service(const char *name) {
  unsigned h = service_name_hash(name);
  // The binary search needs rc_service_hashes sorted by hash; an entry out of order could make its
  // service unfindable.
  const rc_service_hash *at = std::lower_bound(
      rc_service_hashes.begin(), rc_service_hashes.end(), h,
      [](const rc_service_hash &e, unsigned want) { return e.hash < want; });
  // Two names can share a hash, so each entry of equal hash is compared by its full name before
  // its row is taken.
  for (; at != rc_service_hashes.end() && at->hash == h; at++)
    if (!strcmp(rc_services[at->row].name, name)) return &rc_services[at->row];
  return nullptr;
}

const rc_service *find_service(service_name name) { return find_service(name.text()); }

static const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool service_has_start(const rc_service *s) { return s->start || s->daemon.starts; }
bool service_has_stop(const rc_service *s) { return s->stop || s->daemon.process; }
// Without a restart of its own, a service can still be restarted if it has both halves, as
// service_run_restart then runs stop and start.
bool service_has_restart(const rc_service *s) {
  return s->restart || (service_has_start(s) && service_has_stop(s));
}

static bool daemon_switch_on(const rc_daemon &d) {
  if (!d.key) return true;
  switch (d.when) {
    case rc_daemon::not_0: return nvram_invmatchi(d.key, 0);
    case rc_daemon::not_1: return nvram_invmatchi(d.key, 1);
    case rc_daemon::is_1: return nvram_matchi(d.key, 1);
    case rc_daemon::text_1: return nvram_match(d.key, "1");
  }
  return false;
}

void service_run_start(const rc_service *s) {
  if (s->start) {
    s->start();
    return;
  }
  const rc_daemon &d = s->daemon;
  // A daemon that is switched off returns before stop_first is looked at, so a start does not stop
  // a copy that still runs.
  if (!d.starts || !daemon_switch_on(d)) return;
  // Tested ahead of stop_first: with both set, a running daemon is kept as it is, not replaced.
  if (d.single && pidof(d.process) > 0) return;
  if (d.stop_first) service_run_stop(s);
  if (d.background) {
    // The daemon detaches itself: rc only logs and waits for the launcher.
    const char *argv[] = {d.process, nullptr};
    _log_evalpid(argv, nullptr, 0, nullptr);
  } else {
    log_eval_va(d.process);
  }
}

void service_run_stop(const rc_service *s) {
  if (s->stop)
    s->stop();
  else if (s->daemon.process)
    stop_process(s->daemon.process, s->daemon.label);
  else
    return;
  // Reached only when something was there to stop. Dropping the states keeps a later checked start
  // from being skipped because the settings look unchanged.
  if (s->deps && !s->stop_keeps_states) nvram_delstates(s->deps);
}

void service_run_restart(const rc_service *s) {
  if (s->restart) {
    s->restart();
  } else {
    service_run_stop(s);
    service_run_start(s);
  }
}

// Whether the service's daemon runs. Most runs find it where the last one did: that one process is
// looked at first (the same checks the search of every process makes), and the search of /proc is
// made, and its find noted, only when it is gone.
static bool daemon_runs(const char *proc) {
  std::string note = std::string(note_pid) + proc;
  pid_t known = parse_pid(nvram_state_note(note.c_str()));
  // A process number can be reused after the daemon ends, so the noted one counts only while it
  // still belongs to a process of this name.
  if (known > 0 && named_process(known, proc)) return true;
  int pid = pidof(proc);
  if (pid <= 0) return false;
  nvram_set_state_note(note.c_str(), std::to_string(pid).c_str());
  return true;
}

// Returns 0 whether the service was started or skipped, so the result does not tell the caller
// which happened. Without deps there is nothing to compare: the start always runs and proc is not
// looked at.
int start_service_checked(const rc_service *s, bool force) {
  if (!s->deps) {
    service_run_start(s);
    return 0;
  }
  zo_debug(2, "%s_deps exists, check nvram params %s\n", s->name, s->deps);
  int changed = nvram_states(s->deps);
  if (!changed && s->proc) {
    zo_debug(2, "%s_proc exists, check process\n", s->name);
    if (!daemon_runs(s->proc)) {
      zo_debug(2, "process died or is not existing, trigger restart\n");
      service_run_start(s);
      // Called again for its effect, not its result: the start may have gone through
      // service_run_stop, which drops the states of these same deps.
      nvram_states(s->deps);
      return 0;
    }
  }
  if (changed || force) {
    service_run_start(s);
    nvram_states(s->deps);
  }
  return 0;
}

// The row of a call from inside a service; a service without the method is a logged no-op.
static const rc_service *service_with(service_name name, const char *method,
                                      bool (*has)(const rc_service *)) {
  const rc_service *s = find_service(name);
  if (!s || (has && !has(s))) {
    zo_loginfo("rc", "%s %s: service not available", name.text(), method);
    return nullptr;
  }
  return s;
}

// Runs the start without comparing deps. 0 means the method was called, not that a daemon came up;
// -1 means no such service or no start.
int start_service(service_name name) {
  const rc_service *s = service_with(name, "start", service_has_start);
  if (!s) return -1;
  service_run_start(s);
  return 0;
}

int stop_service(service_name name) {
  const rc_service *s = service_with(name, "stop", service_has_stop);
  if (!s) return -1;
  service_run_stop(s);
  return 0;
}

int restart_service(service_name name) {
  const rc_service *s = service_with(name, "restart", service_has_restart);
  if (!s) return -1;
  service_run_restart(s);
  return 0;
}

static bool has_main(const rc_service *s) { return s->main != nullptr; }

int call_service_main(service_name name, int argc, char **argv) {
  const rc_service *s = service_with(name, "main", has_main);
  if (!s) return -1;
  return s->main(argc, argv);
}

static void print_service_line(const char *name, const char *flags) {
  // Lines the flags up at column 32 with tab stops of 8: a 7-letter name ends at 15 and needs
  // three tabs, an 8-letter one ends at 16 and needs two, a 16-letter one ends at 24 and needs
  // one. Names of 24 letters or more push the flags further right.
  size_t len = strlen(name);
  if (len > 15)
    printf("\t%s\t%s\n", name, flags);
  else if (len >= 8)
    printf("\t%s\t\t%s\n", name, flags);
  else
    printf("\t%s\t\t\t%s\n", name, flags);
}

// Rare next to a start, and kept out of its way: the code a start runs stays together.
[[gnu::cold]] static void usage(const char *prog) {
  printf("%s servicename start|stop|restart|shutdown|main args... [-f]\n", prog);
  fputs("commands:\n"
        "start    : starts a registered service\n"
        "stop     : stops a registered service\n"
        "restart  : stops a registered service\n"
        "shutdown : shutdown all service\n\n"
        "options:\n"
        "-f : force start of service, no matter if neccessary\n"
        "List of services:\n",
        stdout);
  for (const rc_service *s = rc_services; s->name; s++) {
    bool start = service_has_start(s), stop = service_has_stop(s);
    // Rows with only a main are left to the second list below.
    if (!start && !stop) continue;
    char flags[128] = "";
    if (start) zo_strncat(flags, "[start] ", sizeof(flags));
    if (stop) zo_strncat(flags, "[stop] ", sizeof(flags));
    if (start && stop)
      zo_strncat(flags, s->restart ? "[restart] (native) " : "[restart] (emulated) ", sizeof(flags));
    else if (s->restart)
      zo_strncat(flags, "[restart] (native) ", sizeof(flags));
    print_service_line(s->name, flags);
  }
  fputs("\nList of main routines:\n", stdout);
  for (const rc_service *s = rc_services; s->name; s++)
    if (s->main) print_service_line(s->name, "[main]");
}

[[gnu::cold]] static void shutdown_all(void) {
  // Held back in the first pass, then stopped in this written order, whatever their order in
  // rc_services.
  static const service_name last[] = {"wan", "vlantagging", "bridgesif", "bridging", "syslog", "lan"};
  for (const rc_service *s = rc_services; s->name; s++) {
    bool held = false;
    for (service_name l : last) held |= !strcmp(s->name, l.text());
    if (!held) service_run_stop(s);
  }
  for (service_name l : last)
    if (const rc_service *s = find_service(l)) service_run_stop(s);
}

// Daemons call back through links that point at rc (/tmp/dhcpc, the PPP ip-up, /sbin/dhcp6c-state):
// the link's name selects a service with a main. '-' in a link name stands for '_' or nothing.
static const rc_service *link_service(const char *prog) {
  const char *name = base_name(prog);
  char alt[64];
  // Checked once for all forms, since replacing or dropping '-' never makes the name longer.
  if (strlen(name) >= sizeof(alt)) return nullptr;
  // For dhcp6c-state the forms tried are dhcp6c-state, dhcp6c_state and dhcp6cstate. A match
  // without a main does not end the search.
  for (int form = 0; form < 3; form++) {
    size_t j = 0;
    for (const char *p = name; *p; p++) {
      if (*p != '-' || form == 0)
        alt[j++] = *p;
      else if (form == 1)
        alt[j++] = '_';
    }
    alt[j] = '\0';
    if (form > 0 && !strchr(name, '-')) break;
    const rc_service *s = find_service(alt);
    if (s && s->main) return s;
  }
  return nullptr;
}

int rc_dispatch(int argc, char **argv) {
  airbag_init();
  if (argc >= 1 && argv[0]) {
    if (const rc_service *s = link_service(argv[0])) {
      airbag_setpostinfo(s->name);
      argv[0] = const_cast<char *>(s->name);
      return s->main(argc, argv);
    }
  }
  // Like shutdown, status is a command of its own, not a service.
  if (argc >= 2 && !strcmp(argv[1], word_status)) return rc_status(argc - 2, argv + 2);
  // A lone service name gets the usage text; only shutdown may stand without a method. Past the
  // shutdown branch, argv[2] therefore exists.
  if (argc < 2 || (argc == 2 && strcmp(argv[1], word_shutdown))) {
    usage(argc >= 1 && argv[0] ? argv[0] : "rc");
    return -1;
  }
  const char *name = argv[1];
  zo_debug(2, "call service for %s\n", name);
  // Counts only as the word right after the method, and only start uses it; after main the same
  // word is passed on as an argument.
  bool force = argc > 3 && !strcmp(argv[3], word_force);
  airbag_setpostinfo(name);
  if (!strcmp(name, word_shutdown)) {
    shutdown_all();
    return 0;
  }
  const char *method = argv[2];
  const rc_service *s = find_service(name);
  if (!s) {
    zo_debug(2, "function %s_%s not found\n", method, name);
    fprintf(stderr, "method %s not found\n", name);
    return -1;
  }
  if (!strcmp(method, word_start) && service_has_start(s)) {
    zo_debug(2, "call start for %s\n", name);
    return start_service_checked(s, force);
  }
  if (!strcmp(method, "stop") && service_has_stop(s)) {
    zo_debug(2, "call stop for %s\n", name);
    service_run_stop(s);
    return 0;
  }
  if (!strcmp(method, "restart") && service_has_restart(s)) {
    zo_debug(2, "call restart for %s\n", name);
    service_run_restart(s);
    return 0;
  }
  if (!strcmp(method, "main") && s->main) {
    zo_debug(2, "call main for %s\n", name);
    // The service's main sees its own name first, then what followed the word main. With argc 5
    // for "rc x main a b", args becomes x, a, b, nullptr and main gets a count of 3. The array is
    // freed on return, so main must not keep a pointer to it.
    char **args = static_cast<char **>(zo_malloc(sizeof(char *) * (argc > 2 ? argc : 3)));
    args[0] = const_cast<char *>(s->name);
    for (int i = 3; i < argc; i++) args[i - 2] = argv[i];
    args[argc - 2] = nullptr;
    int result = s->main(argc - 2, args);
    free(args);
    return result;
  }
  // Also reached when the service exists but lacks the method asked for.
  zo_debug(2, "function %s_%s not found\n", method, name);
  return -1;
}

// The dispatcher: rc <service> start|stop|restart|main args... [-f], or rc shutdown.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "services/services.h"

void service_empty(void) {}

const rc_service *find_service(const char *name) {
  for (const rc_service *s = rc_services; s->name; s++)
    if (!strcmp(s->name, name)) return s;
  return nullptr;
}

static const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int start_service_checked(const rc_service *s, bool force) {
  if (!s->deps) {
    s->start();
    return 0;
  }
  const char *deps = s->deps();
  zo_debug(2, "%s_deps exists, check nvram params %s\n", s->name, deps);
  int changed = nvram_states(deps);
  if (!changed && s->proc) {
    zo_debug(2, "%s_proc exists, check process\n", s->name);
    if (pidof(s->proc()) == -1) {
      zo_debug(2, "process died or is not existing, trigger restart\n");
      s->start();
      nvram_states(deps);
      return 0;
    }
  }
  if (changed || force) {
    s->start();
    nvram_states(deps);
  }
  return 0;
}

static const rc_service *service_with(const char *name, const char *method, bool has) {
  const rc_service *s = find_service(name);
  if (!s || !has) {
    zo_loginfo("rc", "%s %s: service not available", name, method);
    return nullptr;
  }
  return s;
}

int start_service(const char *name) {
  const rc_service *s = find_service(name);
  if (!service_with(name, "start", s && s->start)) return -1;
  s->start();
  return 0;
}

int stop_service(const char *name) {
  const rc_service *s = find_service(name);
  if (!service_with(name, "stop", s && s->stop)) return -1;
  s->stop();
  return 0;
}

int restart_service(const char *name) {
  const rc_service *s = find_service(name);
  if (!service_with(name, "restart", s && (s->restart || (s->start && s->stop)))) return -1;
  if (s->restart) {
    s->restart();
  } else {
    s->stop();
    s->start();
  }
  return 0;
}

int call_service_main(const char *name, int argc, char **argv) {
  const rc_service *s = find_service(name);
  if (!service_with(name, "main", s && s->main)) return -1;
  return s->main(argc, argv);
}

static void print_service_line(const char *name, const char *flags) {
  size_t len = strlen(name);
  if (len > 15)
    printf("\t%s\t%s\n", name, flags);
  else if (len >= 8)
    printf("\t%s\t\t%s\n", name, flags);
  else
    printf("\t%s\t\t\t%s\n", name, flags);
}

static void usage(const char *prog) {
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
    if (!s->start && !s->stop) continue;
    char flags[128] = "";
    if (s->start) zo_strncat(flags, "[start] ", sizeof(flags));
    if (s->stop) zo_strncat(flags, "[stop] ", sizeof(flags));
    if (s->start && s->stop)
      zo_strncat(flags, s->restart ? "[restart] (native) " : "[restart] (emulated) ", sizeof(flags));
    else if (s->restart)
      zo_strncat(flags, "[restart] (native) ", sizeof(flags));
    print_service_line(s->name, flags);
  }
  fputs("\nList of main routines:\n", stdout);
  for (const rc_service *s = rc_services; s->name; s++)
    if (s->main) print_service_line(s->name, "[main]");
}

static void shutdown_all(void) {
  static const char *const last[] = {"wan", "vlantagging", "bridgesif", "bridging", "syslog", "lan"};
  for (const rc_service *s = rc_services; s->name; s++) {
    if (!s->stop) continue;
    bool held = false;
    for (const char *l : last) held |= !strcmp(s->name, l);
    if (!held) s->stop();
  }
  for (const char *l : last) {
    const rc_service *s = find_service(l);
    if (s && s->stop) s->stop();
  }
}

// Daemons call back through links that point at rc (/tmp/dhcpc, the PPP ip-up, /sbin/dhcp6c-state):
// the link's name selects a service with a main. '-' in a link name stands for '_' or nothing.
static const rc_service *link_service(const char *prog) {
  const char *name = base_name(prog);
  char alt[64];
  if (strlen(name) >= sizeof(alt)) return nullptr;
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
  if (argc < 2 || (argc == 2 && strcmp(argv[1], "shutdown"))) {
    usage(argc >= 1 && argv[0] ? argv[0] : "rc");
    return -1;
  }
  const char *name = argv[1];
  zo_debug(2, "call service for %s\n", name);
  bool force = argc > 3 && !strcmp(argv[3], "-f");
  airbag_setpostinfo(name);
  if (!strcmp(name, "shutdown")) {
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
  if (!strcmp(method, "start") && s->start) {
    zo_debug(2, "call start for %s\n", name);
    return start_service_checked(s, force);
  }
  if (!strcmp(method, "stop") && s->stop) {
    zo_debug(2, "call stop for %s\n", name);
    s->stop();
    return 0;
  }
  if (!strcmp(method, "restart") && ((s->start && s->stop) || s->restart)) {
    zo_debug(2, "call restart for %s\n", name);
    if (s->restart) {
      s->restart();
    } else {
      s->stop();
      s->start();
    }
    return 0;
  }
  if (!strcmp(method, "main") && s->main) {
    zo_debug(2, "call main for %s\n", name);
    char **args = static_cast<char **>(zo_malloc(sizeof(char *) * (argc > 2 ? argc : 3)));
    args[0] = const_cast<char *>(s->name);
    for (int i = 3; i < argc; i++) args[i - 2] = argv[i];
    args[argc - 2] = nullptr;
    int result = s->main(argc - 2, args);
    free(args);
    return result;
  }
  zo_debug(2, "function %s_%s not found\n", method, name);
  return -1;
}

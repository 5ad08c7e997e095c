// The service table and the calls services make on each other.
#pragma once

struct rc_service {
  const char *name;
  void (*start)(void);
  const char *(*deps)(void);  // blank-separated NVRAM keys the configuration depends on
  const char *(*proc)(void);  // process name of the running service
  void (*stop)(void);
  int (*main)(int argc, char **argv);
  void (*restart)(void);
};

// The table in its fixed order, ending with a null name.
extern const rc_service rc_services[];
const rc_service *find_service(const char *name);

// An entry point that is present but does nothing.
void service_empty(void);

// Calls of another service from inside a service: through the table by name, in this process,
// without the change check. A service that is not in the table (or lacks the entry) is a logged no-op;
// the result is 0 when the entry ran, -1 when it did not.
int start_service(const char *name);
int stop_service(const char *name);
// Native restart, else stop then start.
int restart_service(const char *name);
// Start through the change check, as "rc <name> start [-f]" does.
int start_service_checked(const rc_service *s, bool force);
int call_service_main(const char *name, int argc, char **argv);

// The dispatcher: rc's main.
int rc_dispatch(int argc, char **argv);

// Stops every process called name: SIGTERM, up to 2 s of polling, SIGKILL. 0 when none ran, 1 when
// one ran and is gone.
int stop_process(const char *name, const char *label);

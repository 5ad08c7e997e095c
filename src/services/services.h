// The service table and the calls services make on each other.
#pragma once

#include <array>

#include "services/service_names.h"

// A daemon the table itself starts and stops. Its stop is stop_process(process, label); with
// `starts`, its start runs the program `process` when the switch says so.
struct rc_daemon {
  const char *process = nullptr;  // program and process name; null: the row describes no daemon
  const char *label = nullptr;    // how the stop's log lines call it
  bool starts = false;            // the row's start is the generic one
  const char *key = nullptr;      // the switch; null: always
  enum switch_test : unsigned char {
    not_0,   // the key's integer reading is not 0 (an unset key is 0)
    not_1,   // ... is not 1
    is_1,    // ... is 1
    text_1,  // the key's text is exactly "1"
  } when = not_0;
  bool background = false;  // run in the background form (the daemon detaches itself)
  bool stop_first = false;  // a start stops a running copy first
  bool single = false;      // a start leaves a running copy alone
};

struct rc_service {
  const char *name;
  void (*start)(void) = nullptr;
  const char *deps = nullptr;  // blank-separated NVRAM keys the configuration depends on
  const char *proc = nullptr;  // process name of the running service
  void (*stop)(void) = nullptr;
  int (*main)(int argc, char **argv) = nullptr;
  void (*restart)(void) = nullptr;
  rc_daemon daemon{};
  // A stop clears the change markers of deps, so the next start counts as changed; a service
  // marked here keeps them.
  bool stop_keeps_states = false;
};

// A service's row, at the top of the file that holds its code:
//   SERVICE_ROW({.name = "sshd", .start = start_sshd, .deps = "sshd_enable ...", .proc = "dropbear"});
// The build gathers every row into the table (a line that starts with "SERVICE_ROW(" and runs to
// the first ");"), declares the entry points it names and compiles it there; in its own file the
// row compiles to nothing.
#define SERVICE_ROW(...) static_assert(true)

// The table in its fixed order, ending with a null name.
extern const rc_service rc_services[];
// The rows by the hash of their names, ascending: find_service reads one name instead of all of
// them (they lie all over the program's constants, and each page of them read costs a fault).
constexpr unsigned service_name_hash(std::string_view name) {
  unsigned h = 2166136261u;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}
struct rc_service_hash {
  unsigned hash;
  unsigned row;
};
extern const std::array<rc_service_hash, rc_service_count> rc_service_hashes;
const rc_service *find_service(const char *name);
const rc_service *find_service(service_name name);

// An entry point that is present but does nothing.
void service_empty(void);

// Whether a row has each method (a daemon row's generic start and stop count).
bool service_has_start(const rc_service *s);
bool service_has_stop(const rc_service *s);
bool service_has_restart(const rc_service *s);

// The one path of each method, for the dispatcher and for calls from inside a service. The
// unchecked start runs without the change check; a stop also clears the change markers.
void service_run_start(const rc_service *s);
void service_run_stop(const rc_service *s);
void service_run_restart(const rc_service *s);  // native restart, else stop then start
// Start through the change check, as "rc <name> start [-f]" does.
int start_service_checked(const rc_service *s, bool force);

// Calls of another service from inside a service: through the table by name, in this process,
// without the change check. A service that lacks the entry is a logged no-op;
// the result is 0 when the entry ran, -1 when it did not.
int start_service(service_name name);
int stop_service(service_name name);
int restart_service(service_name name);
int call_service_main(service_name name, int argc, char **argv);

// The dispatcher: rc's main.
int rc_dispatch(int argc, char **argv);
// "rc status [NAME] [--json]" (argv: the words after "status"): the state of each service that runs
// a daemon. For one NAME the result is 0 running, 3 stopped, 5 program not installed, 4 no such
// service; for the whole list 0.
int rc_status(int argc, char **argv);

// Stops every process called name: SIGTERM, up to 2 s of polling, SIGKILL. 0 when none ran, 1 when
// one ran and is gone.
int stop_process(const char *name, const char *label);

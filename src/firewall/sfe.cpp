// The fast path: which forwarding accelerator the kernel runs (shortcut engine, cut-through
// forwarding, the connection manager with one of its front ends, or none), loaded and unloaded
// around every rebuild of the rule set.
#include <cstring>
#include <string>

#include "firewall/internal.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "services/services.h"

// The fast path (setting sfe): start loads the selected engine and unloads the others, stop
// unloads them all. Both log whether it worked.
SERVICE_ROW({.name = "sfe", .start = start_sfe, .stop = stop_sfe});

namespace {

const char ctf_knob[] = "/proc/ctf";
const char redirect_knob[] = "/proc/sys/dev/nss/general/redirect";
const char skip_knob[] = "/sys/fast_classifier/skip_to_bridge_ingress";

struct engine {
  const char *value;    // the sfe setting
  const char *tag;      // log tag
  const char *name;     // as the log names it
  int front_end;        // ecm front_end_selection, 0 for the engines without the connection manager
  const char *redirect; // network-processor redirect
};

const engine engines[] = {
    {"1", "sfe", "shortcut (SFE) forwarding engine", 0, "0"},
    {"2", "ctf", "fast path (CTF) forwarding", 0, "0"},
    {"3", "ecm-nss", "Enhanced Connection Manager (ECM) forwarding engine", 1, "1"},
    {"4", "ecm-nss", "shortcut (NSS-SFE) forwarding engine", 2, "0"},
    {"5", "ecm-nss", "Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine", 4, "1"},
};

const engine *selected_engine(void) {
  const char *v = nvram_safe_get("sfe");
  for (const engine &e : engines)
    if (!strcmp(v, e.value)) return &e;
  return nullptr;
}

// What went wrong in one start or stop; the first fault is the one reported.
struct outcome {
  std::string fault;
  void fail(std::string why) {
    if (fault.empty()) fault = std::move(why);
  }
};

// A knob the engine itself provides must take the value; one of another engine is set where the
// board has it, and a board without it has nothing to set.
void knob(outcome &o, const char *path, const char *value, bool required) {
  if (!required && !f_exists(path)) return;
  if (writeproc(path, value) != 0) o.fail(strprintf("%s did not take %s", path, value));
}

void want_loaded(outcome &o, const char *module) {
  if (module_listed(module) == 0) o.fail(strprintf("%s is not loaded", module));
}

void want_unloaded(outcome &o, const char *module) {
  if (module_listed(module) == 1) o.fail(strprintf("%s is still loaded", module));
}

void unload_shortcut(void) {
  rmmod("fast-classifier");
  rmmod("shortcut-fe-ipv6");
  rmmod("shortcut-fe");
}

void stop_connection_manager(outcome &o) {
  knob(o, "/sys/kernel/debug/ecm/front_end_ipv4_stop", "1", false);
  knob(o, "/sys/kernel/debug/ecm/front_end_ipv6_stop", "1", false);
  knob(o, "/sys/kernel/debug/ecm/ecm_db/defunct_all", "1", false);
}

void unload_connection_manager(void) {
  rmmod("ecm");
  rmmod("hyfi-bridging");
  rmmod("qca-nss-sfe");
}

const char *const shortcut_modules[] = {"shortcut-fe", "shortcut-fe-ipv6", "fast-classifier"};
const char *const manager_modules[] = {"qca-nss-sfe", "hyfi-bridging", "ecm"};

// Every engine out and its switches off; what stays in place is in o.
void unload_everything(outcome &o) {
  unload_shortcut();
  stop_connection_manager(o);
  knob(o, redirect_knob, "0", false);
  unload_connection_manager();
  knob(o, ctf_knob, "0", false);
  for (const char *m : shortcut_modules) want_unloaded(o, m);
  for (const char *m : manager_modules) want_unloaded(o, m);
}

}  // namespace

bool sfe_uses_conntrack(void) {
  // The shortcut engine and the connection manager's shortcut front ends learn their flows from
  // connection tracking: a NOTRACK rule would leave them nothing to accelerate.
  return nvram_match("sfe", "1") || nvram_match("sfe", "4") || nvram_match("sfe", "5");
}

void start_sfe(void) {
  const engine *e = selected_engine();
  outcome o;
  if (!e) {
    unload_everything(o);
    // Nothing selected starts nothing; only a fast path that stays in place is worth a line.
    if (!o.fault.empty()) zo_loginfo("sfe", "forwarding engines not unloaded: %s", o.fault.c_str());
    return;
  }
  if (!strcmp(e->value, "1")) {
    eval_va("modprobe", "ipv6");
    for (const char *m : shortcut_modules) insmod(m);
    knob(o, ctf_knob, "0", false);
    stop_connection_manager(o);
    unload_connection_manager();
    for (const char *m : shortcut_modules) want_loaded(o, m);
    knob(o, skip_knob, "1", true);
    knob(o, redirect_knob, "0", false);
  } else if (!strcmp(e->value, "2")) {
    unload_shortcut();
    stop_connection_manager(o);
    unload_connection_manager();
    knob(o, ctf_knob, "1", true);
    knob(o, redirect_knob, "0", false);
  } else {
    unload_shortcut();
    knob(o, ctf_knob, "0", false);
    eval_va("insmod", "qca-nss-sfe");
    insmod("hyfi-bridging");
    eval_va("insmod", "ecm", strprintf("front_end_selection=%d", e->front_end));
    for (const char *m : manager_modules) want_loaded(o, m);
    // Only the front ends that hand flows to the network processor need its redirect on.
    knob(o, redirect_knob, e->redirect, e->redirect[0] == '1');
  }
  if (o.fault.empty())
    zo_loginfo(e->tag, "%s successfully started", e->name);
  else
    zo_loginfo(e->tag, "%s did not start: %s", e->name, o.fault.c_str());
}

void stop_sfe(void) {
  outcome o;
  unload_everything(o);
  if (o.fault.empty())
    zo_loginfo("sfe", "shortcut forwarding engine successfully stopped");
  else
    zo_loginfo("sfe", "shortcut forwarding engine did not stop: %s", o.fault.c_str());
}

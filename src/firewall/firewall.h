// The firewall service and the access-restriction switches.
#pragma once

#include <string>

void start_firewall(void);
void stop_firewall(void);
void start_loadfwmodules(void);
// "filter add|del <n>": switches access restriction n (1..20) on or off in the running rule set.
int filter_main(int argc, char **argv);
// Re-evaluates every schedule against the clock and switches what changed.
int filtersync_main(int argc, char **argv);

// The firewall lock /tmp/.fw_lock: taken by create-exclusive; a lock older than 10 s is taken over;
// released only by the run that holds it.
void fw_lock(void);
void fw_unlock(void);
int filter_switch(int on, int n);
// The rule set loaded when the generated one does not load: only the LAN (lan_if, none when empty)
// reaches the router, nothing is forwarded.
std::string closed_ruleset(const std::string &lan_if);

// The fast path (setting sfe): start loads the selected engine and unloads the others, stop
// unloads them all. Both log whether it worked.
void start_sfe(void);
void stop_sfe(void);
// The selected engine follows flows through connection tracking, so nothing may be left untracked.
bool sfe_uses_conntrack(void);

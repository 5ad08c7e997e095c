// Shared by the files of the firewall service and the access-restriction switches; no other folder
// calls them.
#pragma once

#include <string>

// The firewall lock /tmp/.fw_lock: taken by create-exclusive; a lock older than 10 s is taken over;
// released only by the run that holds it.
void fw_lock(void);
void fw_unlock(void);
int filter_switch(int on, int n);
// The rule set loaded when the generated one does not load: only the LAN (lan_if, none when empty)
// reaches the router, nothing is forwarded.
std::string closed_ruleset(const std::string &lan_if);

// The selected engine follows flows through connection tracking, so nothing may be left untracked.
bool sfe_uses_conntrack(void);

// Shared by the files of system start and their tests; other folders use sysinit/sysinit.h.
#pragma once

#include <string>
#include <string_view>

#include "sysinit/sysinit.h"

// The user's scripts (scripts.cpp).
// The folders searched for the user's scripts, in order, ending with a null entry.
extern const char *const script_dirs[];
// Whether a folder entry called name is a script of the event pattern ("K**", "S**" or a suffix);
// for K**/S** the file must also be executable by its owner (checked by the caller).
bool script_name_matches(std::string_view name, std::string_view pattern);
void run_scripts_in_dir(const char *dir, const char *pattern);

// Accounts and base files (accounts.cpp).
// The text of /tmp/etc/passwd for the password hash hash.
std::string passwd_text(std::string_view hash);
void start_mkfiles(void);

// Run first by init_start and again by post_sysinit: preinit script, conntrack limits, TCP congestion
// control.
void early_tuning(void);
// The default queueing discipline and the module it needs, from svqos_aqd and the TCP congestion
// control.
void pick_default_qdisc(std::string_view aqd, std::string_view congestion, std::string &module,
                        std::string &qdisc);
// The login banner for the board name board.
std::string banner_text(const char *board);


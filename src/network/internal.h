// Shared by the files of the LAN side and their tests; other folders use network/network.h.
#pragma once

#include <string>
#include <vector>

#include "network/network.h"

// lan
void lan_attach_interface(const char *ifname);

// The bridge a bond is assigned to in bridgesif, "" when none.
std::string find_bond_bridge(const char *name);

// set_routes
void start_set_routes(void);
// The kernel rule that "ip rule add" of a policy entry's options creates; false when the options do
// not make a rule. with_priority tells whether the entry names its priority.
struct fib_rule;
bool pbr_rule_key(const std::vector<std::string> &opts, fib_rule &key, bool &with_priority);
void apply_pbr_rules(const char *action, const char *list);

// Argument vectors that the route and rule services run, built from one entry; empty when the entry
// is skipped (a missing required field, or a value not of its kind, logged). Exposed for tests.
std::vector<std::string> static_route_args(const std::string &entry);
std::vector<std::string> pbr_rule_args(const std::string &entry);

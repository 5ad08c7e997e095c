// The IPv4 rule-set generator: one pass from the settings to the text of /tmp/.ipt plus the list of
// side effects (modules, aliases, knobs, direct commands) that go with it. Nothing here touches the
// system: the facts about the running system come in through fw_facts, the effects go out through
// fw_gen::effects, and start_firewall executes them.
#pragma once

#include <string>

#include "firewall/filter.h"
#include "firewall/nat.h"
#include "firewall/restrictions.h"
#include "firewall/rule_writer.h"

// Settings and facts into the generator's per-run values (targets, LAN values, flags).
void fw_prepare(fw_gen &g);
// The whole rule file for the prepared generator.
void fw_build(fw_gen &g);

// The IPv6 filter for a prepared generator whose facts.wan_if is the WAN interface ("" for none):
// g.out becomes the ip6tables-restore text of the filter table, g.effects the commands that go
// with it, run after the load (mangle rules, the IPv4 rules of the tunnels).
void fw_ipv6(fw_gen &g);
// The IPv6 filter loaded when the generated one does not load: only the LAN (lan_if, none when
// empty) reaches the router, neighbour discovery works, nothing is forwarded.
std::string closed_ipv6_ruleset(const std::string &lan_if);

// The tables.
void fw_mangle(fw_gen &g);
void fw_nat(fw_gen &g);
void fw_filter(fw_gen &g);
// The logaccept, logdrop and logreject chains (log_accepted, log_dropped, log_rejected); TCP that
// is refused gets REJECT --reject-with reject_with.
void fw_log_chains(fw_gen &g, const char *reject_with);

// The nat table's parts, and the filter lines each translation needs.
#pragma once

#include <string>
#include <vector>

#include "firewall/rule_writer.h"

void nat_prerouting(fw_gen &g);
void nat_postrouting(fw_gen &g);
void dns_redirect_rules(fw_gen &g, const std::string &wan_if);
void one_to_one_nat(fw_gen &g, bool post);
void port_trigger_rules(fw_gen &g, const char *key);
// Connection tracking off for everything, unless the fast path follows flows through it.
void add_notrack(fw_gen &g);
// Allowed remote-management source blocks; empty when every source is allowed.
std::vector<std::string> remote_sources(void);

// The filter table's INPUT, OUTPUT and FORWARD rules.
#pragma once

#include "firewall/rule_writer.h"

void filter_input(fw_gen &g);
void filter_output(fw_gen &g);
void filter_forward(fw_gen &g);
void bridge_rules(fw_gen &g, const char *chain, bool forward);

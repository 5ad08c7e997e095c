// A generator with a test gateway's facts, for the rule-set tests and benchmarks: the given
// interfaces, the WAN on wan_if at 10.0.0.2, and no interface, bridge or VLAN found on the system
// (a test overrides what it needs before fw_prepare).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "firewall/ruleset.h"
#include "platform/nvram.h"

namespace fw_fixture {

using settings = std::vector<std::pair<std::string, std::string>>;

inline bool no_if(const char *) { return false; }

inline fw_gen gateway(const std::string &iflist, const std::string &wan_if = "ixp1") {
  fw_gen g;
  g.facts.iflist = iflist;
  g.facts.wan_if = wan_if;
  g.facts.wan_addr = "10.0.0.2";
  g.facts.if_exists = no_if;
  g.facts.is_bridge = no_if;
  g.facts.is_vlan = no_if;
  return g;
}

// The base settings, then the case's own over them.
inline void set_all(const settings &base, const settings &extra = {}) {
  for (auto &[k, v] : base) nvram_set(k.c_str(), v.c_str());
  for (auto &[k, v] : extra) nvram_set(k.c_str(), v.c_str());
}

}  // namespace fw_fixture

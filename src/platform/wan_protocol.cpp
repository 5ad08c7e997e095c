// The protocol rows' lookup: the one place that reads wan_proto.
#include "platform/wan_protocol.h"

#include <cstring>

#include "platform/nvram.h"

// Finds a protocol's row by exact name. The search leaves out the last row, static, and returns it
// for a null, empty or unknown name, so it must stay last. The questions below read wan_proto anew
// at every call.
const wan_protocol_facts &wan_protocol_facts_named(const char *name) {
  for (unsigned i = 0; i + 1 < wan_protocol_count; i++)
    if (name && !strcmp(wan_protocol_rows[i].name, name)) return wan_protocol_rows[i];
  return wan_protocol_rows[wan_protocol_count - 1];
}

const wan_protocol_facts &wan_protocol_facts_current(void) {
  return wan_protocol_facts_named(nvram_safe_get("wan_proto"));
}

bool wan_disabled(void) { return !wan_protocol_facts_current().uplink; }
bool wan_is_ppp(void) { return wan_protocol_facts_current().ppp; }
bool wan_is_mobile(void) { return wan_protocol_facts_current().mobile; }
bool wan_is_tunnel(void) { return wan_protocol_facts_current().tunnel_dhcp_key != nullptr; }

// VPN and PPP servers. A daemon the table stops by name alone is described here for its row.
#pragma once

#include "services/services.h"

inline constexpr const char *vpn_modules_deps = "pptp_pass";

inline constexpr rc_daemon pppoerelay_daemon = {.process = "pppoe-relay", .label = "daemon"};

// The PPP stack's modules (every PPP client and server) and PPTP pass-through.
void start_pppmodules(void);
void stop_pppmodules(void);
void start_vpn_modules(void);
void stop_vpn_modules(void);

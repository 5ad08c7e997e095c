// VPN and PPP servers. A daemon the table stops by name alone is described here for its row.
#pragma once

#include "services/services.h"

inline constexpr const char *vpn_modules_deps = "pptp_pass";

inline constexpr rc_daemon pppoerelay_daemon = {.process = "pppoe-relay", .label = "daemon"};

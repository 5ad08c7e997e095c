// The WAN side. A daemon the table stops by name alone is described here for its row; a stop with
// more steps is a function.
#pragma once

#include "services/services.h"

inline constexpr rc_daemon redial_daemon = {.process = "redial", .label = "ppp redial daemon"};

// Also the stop of heartbeat_boot and heartbeat_redial.
void stop_heartbeat(void);

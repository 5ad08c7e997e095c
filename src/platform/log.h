// Logging and the crash reporter's step name.
#pragma once

#include "platform/nvram.h"  // RC_PRINTF

// One informational line in the system log under tag; harmless when no log daemon listens.
void zo_loginfo(const char *tag, const char *fmt, ...) RC_PRINTF(2, 3);
// "<name> successfully started" (status 0) or "<name> failed to start" under tag name.
void zo_logstart(const char *name, int status);
// Debug output to standard error for classes enabled by the environment variable RC_DEBUG
// (a decimal bit mask over classes 0..31, or "all"). Class 2 is the dispatcher, 1 the step trace.
void zo_debug(int cls, const char *fmt, ...) RC_PRINTF(2, 3);
int zo_debug_enabled(int cls);

// The current step name, kept where a crash report finds it; a fatal signal logs it.
void airbag_init(void);
void airbag_setpostinfo(const char *step);
const char *airbag_getpostinfo(void);

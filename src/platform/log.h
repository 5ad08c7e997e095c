// Logging and the crash reporter's step name.
#pragma once

#include "platform/attributes.h"

// One informational line in the system log (LOG_USER, LOG_INFO) under tag; harmless when no log
// daemon listens. Line breaks and control characters in the text become blanks (one call, one line).
// The line goes to the socket /dev/log, or to the one the environment variable RC_LOG_SOCKET names.
void zo_loginfo(const char *tag, const char *fmt, ...) RC_PRINTF(2, 3);
// "<name> successfully started" (status 0) or "<name> failed to start (status <n>)" under tag name.
void zo_logstart(const char *name, int status);
// Debug output to standard error for classes enabled by the environment variable RC_DEBUG
// (a decimal bit mask over classes 0..31, or "all"; read once, at the first debug call). Class 2 is
// the dispatcher, 1 the step trace, 3 the commands run, 4 every system-log line rc writes (as
// "<tag>: <message>").
void zo_debug(int cls, const char *fmt, ...) RC_PRINTF(2, 3);
int zo_debug_enabled(int cls);
// "<what>: <the text of errno>" and a new line on standard error (the text alone when what is null
// or empty), as perror(3) writes it; in one write, and without the C library's perror, which
// brings its whole wide-character stdio into the program for this one line.
void say_error(const char *what);

// The current step name, kept where a crash report finds it; a fatal signal logs it.
// airbag_init handles SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT: the line
// "<prog>: crash in step <step> (signal <n>)" goes to standard error, /dev/kmsg and /dev/log, then
// the signal's default action ends the process. Step names are kept up to 63 characters.
void airbag_init(void);
void airbag_setpostinfo(const char *step);
const char *airbag_getpostinfo(void);

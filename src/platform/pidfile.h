// Pid files of the daemons rc starts.
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/process.h"

// The pid that the pid file at path names, when the file is trusted (platform/trusted.h), its text
// is a pid (parse_pid), and that process counts for pidof under name (named_process). Otherwise -1,
// with a log line when the file exists but is not believed: a stale, foreign or forged pid file
// never gets a process signalled.
pid_t pidfile_pid(const char *path, const char *name);
// Sends sig to the process pidfile_pid finds; its pid, or -1 when none was signalled.
pid_t pidfile_kill(const char *path, const char *name, int sig);


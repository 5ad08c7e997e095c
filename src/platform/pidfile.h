// Pid files of the daemons rc starts.
#pragma once

#include <string>
#include <sys/types.h>

// The pid that the pid file at path names, when the file is trusted (platform/trusted.h), its text is a plain decimal number above 1, and that
// process runs under name (as a process table shows it). Otherwise -1, with a log line when the file
// exists but is not believed: a stale, foreign or forged pid file never gets a process signalled.
pid_t pidfile_pid(const char *path, const char *name);
// Sends sig to the process pidfile_pid finds; its pid, or -1 when none was signalled.
pid_t pidfile_kill(const char *path, const char *name, int sig);
// The process table name (comm) of pid; "" when there is no such process (or it is a zombie).
std::string process_name(pid_t pid);


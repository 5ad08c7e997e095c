// Pid files of the daemons rc starts.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/process.h"

// The pid that the pid file at path names, when the file is trusted (platform/trusted.h), its text
// is a pid (parse_pid), and that process counts for pidof under name (named_process). Otherwise -1,
// with a log line when the file exists but is not believed: a stale, foreign or forged pid file
// never gets a process signalled. An empty file (made for a daemon that has not written it yet)
// is no pid, without a log line.
pid_t pidfile_pid(const char *path, const char *name);
// Sends sig to the process pidfile_pid finds; its pid, or -1 when none was signalled.
pid_t pidfile_kill(const char *path, const char *name, int sig);

// The pid files a command will write as root: the word of an option that names one (an absolute
// path ending in ".pid", also as "--option=<path>"), else the fixed one of the daemon the program
// name is (dropbear's /var/run/dropbear.pid, ...).
std::vector<std::string> pidfiles_of(const char *const argv[]);

// Called by the start helper just before argv runs. In a folder where others may create names
// (/var/run is everyone's), a name someone else holds (a link, a FIFO, a folder, another user's
// file, a second name of some file) is removed, and the name is taken at once by an empty file of
// root's, so that the daemon writes its pid into rc's own file on any kernel, whatever the kernel's
// link protections. false (logged under "rc") when such a name cannot be removed: the start is
// refused. made gets the files taken here, for pidfiles_forget after a start that failed.
bool pidfiles_prepare(const char *const argv[], std::vector<std::string> &made);
// Removes the files pidfiles_prepare made that are still empty.
void pidfiles_forget(const std::vector<std::string> &made);

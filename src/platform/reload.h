// The configuration reload of a running daemon.
#pragma once

#include <csignal>

// The daemon that pidfile names (checked as pidfile_pid checks it) gets sig, and only it: a daemon's
// helpers run under the same name and may die of a signal meant for it. "config reloaded" is logged
// under its name: 0. -1 when the pid file names no such daemon, or one that has not caught sig within
// 2 s (a daemon still starting up; the signal would end it).
int reload_daemon(const char *name, const char *pidfile, int sig = SIGHUP);

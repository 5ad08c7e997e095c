// The configuration reload of a running daemon.
#pragma once

// A running daemon of that name gets SIGHUP ("config reloaded" logged under its name): 0. -1 when
// none runs.
int reload_daemon(const char *name);

// File calls of the PPP uplinks: the links daemons call back through and the L2TP daemon's control
// pipe.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

// A symbolic link path -> target, replacing whatever name is at path (never following it).
int make_symlink(const char *target, const char *path);

// Writes text to the FIFO at path in one write, without waiting for a reader: nothing is created
// when path is missing, and a path that is not a FIFO, or one nobody reads, is refused. 0 on
// success, -1 with errno set.
int write_fifo(const char *path, std::string_view text);

// The point-to-point peer address of an interface as text; "" when it has none or cannot be read
// (errno set).
std::string get_ifdstaddr(const char *ifname);

// Seconds since 1970.
long long clock_seconds(void);

// Files and kernel knobs.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/attributes.h"

// Kernel knobs: a direct write, no shell, as "echo -n value > path" (an existing file is truncated,
// a missing one is never created). Return 0 on success, -1 on failure.
int writeproc(const char *path, const char *value);
int writeprocsys(const char *name, const char *value);     // under /proc/sys/ ("net/ipv4/ip_forward")
int writeprocsysnet(const char *name, const char *value);  // under /proc/sys/net/
int writevaproc(const char *value, const char *fmt, ...) RC_PRINTF(2, 3);  // path formatted
int writeint(const char *path, int n);
bool is_fifo(const char *path);  // a FIFO at path itself, links not followed
int f_exists(const char *path);  // anything at path (file, folder, node), links followed
int jffs_mounted(void);  // /jffs is a mount point (per /proc/mounts)
// True when the mount table text (as /proc/mounts) has a mount on dir.
bool mount_point_in(std::string_view mounts, std::string_view dir);

// The safe whole-file writer: the text goes to a temporary file in the same folder, created with its
// final mode and O_NOFOLLOW, is synced and renamed over path. Readers never see half a file.
// The mode is exact (the umask does not change it). Files under /tmp/ and /var/ (RAM) are not
// synced. A symbolic link at path is replaced, never followed.
// Returns 0 on success, -1 (logged) on failure; path is left as it was on failure.
int write_file(const char *path, std::string_view text, mode_t mode = 0644);
// Writes all of p to fd, going on after interrupted and short writes; 0, or -1 on failure.
// Safe in a signal handler.
int write_all(int fd, const char *p, size_t len);
// Makes a rename or a new name in dir durable (fsync of the folder); failures are not reported.
void sync_dir(const std::string &dir);
// Appends text to path (created with exactly mode; an existing file keeps its mode); for logs and
// lists that grow line by line. A symbolic link at path is refused; an existing file that is not a
// regular one of root's with one name and no write access for others is replaced (logged).
int append_file(const char *path, std::string_view text, mode_t mode = 0644);
// Reads a whole file; false when it cannot be read.
bool read_file(const char *path, std::string &out);
// Creates the folder and its parents (mode for the new ones); 0 when it exists afterwards.
int mkdir_p(const char *path, mode_t mode = 0755);

// Quotes a value for a generated POSIX shell script: 'it'\''s'. NUL bytes are dropped.
std::string shell_quote(std::string_view v);

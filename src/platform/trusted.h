// Files and folders in world-writable places (/tmp and /var are 01777, and daemons run as nobody):
// anything found there may have been put there by someone else. These are the only ways rc runs,
// reads back or makes its own things there.
//
// Trusted file: opened with O_NOFOLLOW (a link is refused), a regular file, owned by root, not
// writable by group or others, with one name only (a hard link to some other root file is not the
// file rc wrote). The checks are made on the open descriptor, and what runs or is read is that
// descriptor, so nothing can be swapped in between. A refusal is logged under the tag "rc".
#pragma once

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

struct stat;
// Why a file with this status is not trusted as above ("a symbolic link" aside: the status is the
// file's own), or null when it is.
const char *trusted_file_fault(const struct stat &st);
// path as its folder ("." when it has none) and last name; trailing slashes are dropped.
void split_path(const std::string &p, std::string &dir, std::string &base);

// Opens path and checks it as above; the descriptor (close-on-exec), or -1 (logged, unless the
// file does not exist: that is no fault, errno is ENOENT then).
int open_trusted_file(const char *path);

// Reads a state file rc wrote; false when it is missing or untrusted (logged).
bool read_trusted_file(const char *path, std::string &out);

// The files of a folder rc copies from (/tmp/mycron.d): the folder is reached as make_trusted_dir
// walks (no link that is not root's) and used only when it is root's and not writable by group or
// others; each file is opened from it and checked as a trusted file, and one larger than max_size
// bytes is left out. Names starting with '.' are skipped. false (logged) when the folder is
// refused; false without a log line when it does not exist.
struct trusted_dir_file {
  std::string name, text;
};
bool read_trusted_dir(const char *path, size_t max_size, std::vector<trusted_dir_file> &files);

// Runs a script rc wrote: with_sh runs it as "sh <script> args...", else the script itself (its
// "#!" line picks the interpreter). The script runs from the checked descriptor
// (/proc/self/fd/<n>). Returns the exit status, -1 when it is missing, untrusted (logged) or cannot
// run.
int run_trusted_script(const char *path, std::initializer_list<const char *> args = {},
                       bool with_sh = false);

// Makes folder path with exactly this mode, owned by the caller (root), its parents existing
// already. Every folder on the way must be trusted: owned by root and not writable by others
// unless sticky (as /tmp); a symbolic link on the way counts only when root owns it and its target
// is as trusted. An existing folder of root's is left as it is, unless others may write it where
// mode does not ask for that and it is not sticky (a sticky one is a shared folder root made). An
// existing path that is a link, not a folder, someone else's, or so writable, is moved aside to
// "<path>.untrusted.<n>" (logged) and the folder made anew; it is never removed, since what is in
// it is not ours. Returns 0 when path is such a folder afterwards, -1 (logged) otherwise.
int make_trusted_dir(const char *path, mode_t mode);

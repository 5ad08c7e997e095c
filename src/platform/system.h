// Machine-wide state the boot steps change: file systems, device nodes, flash partitions, kernel
// settings, host identity, the clock, the init process, and the account password hash.
//
// Board answers can be overridden by the environment, as in board.h:
//   RC_BOARD_MTD     path of a file read instead of /proc/mtd (the flash partition table)
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Flash partitions by name, as /proc/mtd lists them ("mtd3: 00020000 00020000 \"RedBoot config\"").
// The index of the partition called name, or -1 when there is none.
int getMTD(const char *name);
// The same lookup over a partition table's text.
int mtd_index_in(std::string_view table, std::string_view name);

// A read-only view of a flash partition (or any file): reads at fixed offsets.
struct flash_part {
  int fd = -1;
  explicit flash_part(const char *path);
  ~flash_part();
  flash_part(const flash_part &) = delete;
  flash_part &operator=(const flash_part &) = delete;
  bool ok() const { return fd >= 0; }
  // Exactly n bytes at off, or false.
  bool read_at(off_t off, void *buf, size_t n) const;
};

// IPv4 forwarding: c is '1' (on) or '0' (off).
void set_ip_forward(char c);

// The kernel settings stored in NVRAM. Each known setting is a readable, writable file under
// /proc/sys; its key is its path there with '.' for '/' ("net.ipv4.tcp_syncookies" for
// /proc/sys/net/ipv4/tcp_syncookies). Per-interface folders are not settings, and the knobs naming a
// program the kernel runs as root (core_pattern, modprobe, hotplug, poweroff_cmd) are never known.
// The callback gets the folder, the key, the file name, an unused null and the cleanup flag.
typedef void (*sysctl_cb)(const char *dir, const char *key, const char *file, const char *unused,
                          int cleanup);
void sysctl_apply(int cleanup, sysctl_cb cb);
// The same walk over another tree laid out like /proc/sys.
void sysctl_walk(const char *root, int cleanup, sysctl_cb cb);

// File systems and nodes. Return 0 on success, -1 (errno kept) on failure.
int mount_fs(const char *source, const char *target, const char *type, const char *data = nullptr);
// A character device node with exactly this mode (the umask does not narrow it); an existing path is
// left alone.
int make_char_node(const char *path, mode_t mode, unsigned major, unsigned minor);

// Small file operations; failures are returned, never fatal.
int make_dir(const char *path, mode_t mode);  // one level; an existing folder is left alone
int remove_file(const char *path);             // a missing file is no error
int change_dir(const char *path);              // the working folder of this process
int set_mode(const char *path, mode_t mode);
// Creates it (0644) or updates its time; a link, FIFO or file that is not root's alone (others may
// write it, or it has a second name) at path is replaced (logged).
int touch_file(const char *path);
bool is_owner_executable_file(const char *path);
// The entry names of dir (without "." and ".."), sorted bytewise; false when dir cannot be read.
bool list_dir_sorted(const char *dir, std::vector<std::string> &names);
// The same as a value: empty when dir cannot be read.
std::vector<std::string> list_dir_sorted(const char *dir);

// Host identity in the kernel (the UTS namespace). A name that is no host name (as the hosts file
// takes it) or longer than 64 bytes is refused: -1, errno EINVAL.
int set_hostname(const char *name);
int set_domainname(const char *name);

// The real-time clock of the kernel, in seconds since the epoch.
int set_system_clock(time_t t);
// The console log level (klogctl action 8).
int set_console_loglevel(int level);

// Signals the init process (process 1): SIGTERM asks it to reboot.
int signal_init(int sig);

// MD5-crypt ("$1$<salt>$<hash>") of word with a fresh random salt; "" on failure.
std::string zencrypt(const char *word);
// True when hash is the crypt hash of word.
bool crypt_matches(const char *word, const char *hash);

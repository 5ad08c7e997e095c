// Machine-wide state the boot steps change. Every call is a direct system call: no shell, no fork.
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utime.h>
#include <algorithm>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/md5.h"
#include "platform/values.h"

// Goes line by line and skips each one that does not have the expected shape, the heading line
// included, so a malformed line does not end the search. The index comes from the number after
// "mtd", not from the line's position; the first matching name wins.
int mtd_index_in(std::string_view table, std::string_view name) {
  while (!table.empty()) {
    size_t nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    table = nl == std::string_view::npos ? std::string_view() : table.substr(nl + 1);
    // mtd<N>: <size> <erasesize> "<name>"
    if (line.substr(0, 3) != "mtd") continue;
    size_t colon = line.find(':');
    // A colon at 3 means "mtd:" without a number.
    if (colon == std::string_view::npos || colon == 3) continue;
    int index = 0;
    bool digits = true;
    for (size_t i = 3; i < colon; i++) {
      // The limit is tested before the next digit is added, so index never exceeds 1000009 and
      // cannot overflow an int.
      if (line[i] < '0' || line[i] > '9' || index > 100000) {
        digits = false;
        break;
      }
      index = index * 10 + (line[i] - '0');
    }
    if (!digits) continue;
    // Names may hold blanks, so the text between the quotes is compared whole: "RedBoot conf" does
    // not match "RedBoot config".
    size_t q1 = line.find('"', colon);
    if (q1 == std::string_view::npos) continue;
    size_t q2 = line.find('"', q1 + 1);
    if (q2 == std::string_view::npos) continue;
    if (line.substr(q1 + 1, q2 - q1 - 1) == name) return index;
  }
  return -1;
}

int getMTD(const char *name) {
  const char *path = getenv("RC_BOARD_MTD");
  std::string table;
  // An empty variable counts as unset. An unreadable table gives the same -1 as an absent
  // partition.
  if (!read_file(path && *path ? path : "/proc/mtd", table)) return -1;
  return mtd_index_in(table, name);
}

// A failed open leaves fd at -1, which ok() reports and read() turns into false.
flash_part::flash_part(const char *path) { fd = open(path, O_RDONLY | O_CLOEXEC); }

flash_part::~flash_part() {
  if (fd >= 0) close(fd);
}

bool flash_part::read_at(off_t off, void *buf, size_t n) const {
  if (fd < 0) return false;
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, static_cast<char *>(buf) + got, n - got, off + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void set_ip_forward(char c) {
  // The added zero turns the single character into a C string.
  const char v[2] = {c, 0};
  writeprocsys("net/ipv4/ip_forward", v);
}

// Knobs that name a program the kernel runs as root: a stored value must never choose it.
static bool helper_program_knob(std::string_view rel) {
  // Compared with slashes, so walk_dir must ask before it turns them into dots.
  return rel == "kernel/core_pattern" || rel == "kernel/modprobe" || rel == "kernel/hotplug" ||
         rel == "kernel/poweroff_cmd";
}

static void walk_dir(const std::string &root, const std::string &rel, int depth, int cleanup,
                     sysctl_cb cb) {
  // The top folder is depth 0, so folders up to six levels below it are still listed.
  if (depth > 6) return;
  std::string dir = root + "/" + rel;
  std::vector<std::string> names;
  if (!list_dir_sorted(dir.c_str(), names)) return;
  for (const std::string &name : names) {
    std::string path = dir + "/" + name;
    std::string sub = rel + "/" + name;
    struct stat st;
    // lstat does not follow links, so a link is neither reported nor entered, and the walk cannot
    // loop through one.
    if (lstat(path.c_str(), &st)) continue;
    if (S_ISDIR(st.st_mode)) {
      // Per-interface folders come and go with the interfaces; they are not stored settings.
      if (name == "conf" || name == "neigh") continue;
      walk_dir(root, sub, depth + 1, cleanup, cb);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // Write-only files are triggers (drop_caches, route/flush), not settings.
    if ((st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) continue;
    if (helper_program_knob(sub)) continue;
    // For example "net/ipv4/tcp_syncookies" becomes "net.ipv4.tcp_syncookies".
    std::string key = sub;
    std::replace(key.begin(), key.end(), '/', '.');
    // The strings are locals of this loop, so a callback that keeps them must copy them.
    cb(dir.c_str(), key.c_str(), name.c_str(), nullptr, cleanup);
  }
}

void sysctl_walk(const char *root, int cleanup, sysctl_cb cb) {
  // Other trees, such as fs, are not walked.
  for (const char *top : {"kernel", "net", "vm"}) walk_dir(root, top, 0, cleanup, cb);
}

void sysctl_apply(int cleanup, sysctl_cb cb) { sysctl_walk("/proc/sys", cleanup, cb); }

int mount_fs(const char *source, const char *target, const char *type, const char *data) {
  return mount(source, target, type, 0, data);
}

int make_char_node(const char *path, mode_t mode, unsigned major, unsigned minor) {
  if (mknod(path, S_IFCHR | (mode & 07777), makedev(major, minor))) return -1;
  // mknod applies the umask, so the mode is set again. On an existing path mknod has already
  // failed and this is not reached.
  return chmod(path, mode & 07777);
}

int make_dir(const char *path, mode_t mode) {
  if (mkdir(path, mode) == 0) return 0;
  struct stat st;
  // stat follows links, so a link to a folder counts as an existing folder.
  return errno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int remove_file(const char *path) { return unlink(path) == 0 || errno == ENOENT ? 0 : -1; }

int set_mode(const char *path, mode_t mode) { return chmod(path, mode); }

int change_dir(const char *path) { return chdir(path); }

int touch_file(const char *path) {
  if (!path) return -1;
  // Another process may take the name again between the unlink and the next open, so a few rounds
  // are tried before giving up.
  for (int attempt = 0; attempt < 3; attempt++) {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK makes a FIFO without a reader fail
    // with ENXIO instead of waiting. Both errors lead to the replacement below.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    struct stat st;
    // In a folder everyone may write (/var/log), the name may hold someone else's file, a link or a
    // FIFO: what the daemons then write there would be theirs to read. Replaced, not used.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) &&
        !(st.st_mode & (S_IWGRP | S_IWOTH)) && st.st_nlink == 1) {
      // Null times mean now. Going through the descriptor updates the very file that was checked.
      int r = futimens(fd, nullptr);
      close(fd);
      return r;
    }
    if (fd >= 0)
      close(fd);
    else if (errno != ELOOP && errno != ENXIO && errno != EISDIR)
      return -1;
    zo_loginfo("rc", "replacing %s: not a file of ours", path);
    // A folder at path also gets here, but unlink refuses it, so the call fails and the folder
    // stays.
    if (unlink(path) != 0 && errno != ENOENT) return -1;
  }
  return -1;
}

bool is_owner_executable_file(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

bool list_dir_sorted(const char *dir, std::vector<std::string> &names) {
  // Cleared before opening, so a failure leaves no old names; the overload returning a vector
  // relies on this.
  names.clear();
  DIR *d = opendir(dir);
  if (!d) return false;
  while (dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir gives no fixed order.
  std::sort(names.begin(), names.end());
  return true;
}

// The caller cannot tell an empty folder from an unreadable one.
std::vector<std::string> list_dir_sorted(const char *dir) {
  std::vector<std::string> names;
  list_dir_sorted(dir, names);
  return names;
}

// The kernel takes any bytes; its names reach DHCP requests, prompts and log lines, so only a host
// name as the hosts file takes it is set, and only one the kernel keeps whole (64 bytes).
static bool kernel_name(const char *name) {
  if (name && valid_hostname(name) && strlen(name) <= 64) return true;
  // No system call has failed at this point, so errno is set by hand for the callers' -1.
  errno = EINVAL;
  return false;
}

int set_hostname(const char *name) { return kernel_name(name) ? sethostname(name, strlen(name)) : -1; }

int set_domainname(const char *name) { return kernel_name(name) ? setdomainname(name, strlen(name)) : -1; }

int set_system_clock(time_t t) {
  struct timespec ts = {t, 0};
  return clock_settime(CLOCK_REALTIME, &ts);
}

int set_console_loglevel(int level) { return klogctl(8, nullptr, level); }

int signal_init(int sig) { return kill(1, sig); }

std::string zencrypt(const char *word) {
  static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  unsigned char rnd[8];
  size_t got = 0;
  while (got < sizeof(rnd)) {
    ssize_t r = getrandom(rnd + got, sizeof(rnd) - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return "";
    got += static_cast<size_t>(r);
  }
  std::string salt = "$1$";
  for (unsigned char b : rnd) salt += alphabet[b & 63];
  salt += '$';
  return md5_crypt(word, salt);
}

bool crypt_matches(const char *word, const char *hash) {
  if (!word || !hash) return false;
  std::string h = md5_crypt(word, hash);
  return !h.empty() && h == hash;
}

// Files and folders rc trusts in world-writable places: checked on the open descriptor, used from it.
#include "platform/trusted.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/strings.h"

namespace {

bool trusted_owner(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Why a file is not trusted, or null when it is.
const char *untrusted_file(const struct stat &st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (!trusted_owner(st.st_uid)) return "not owned by root";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by others";
  if (st.st_nlink != 1) return "has more than one name";
  return nullptr;
}

// A folder on the way to one rc makes: nobody else may change what its names lead to. In a sticky
// folder (/tmp) others may add names, but never replace or remove one that is not theirs.
const char *untrusted_dir(const struct stat &st) {
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (!trusted_owner(st.st_uid)) return "not owned by root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return "writable by others";
  return nullptr;
}

struct fd_stack {
  std::vector<int> fds;
  ~fd_stack() {
    for (int fd : fds) close(fd);
  }
  int top() const { return fds.back(); }
  void reset_to_root() {
    while (fds.size() > 1) {
      close(fds.back());
      fds.pop_back();
    }
  }
};

// Opens folder path (absolute) walking it one name at a time, each folder checked on its
// descriptor, links resolved by hand so that each step of their targets is checked too.
// -1 with why set when a step is not trusted or missing.
int open_trusted_folder(const std::string &path, std::string &why) {
  if (path.empty() || path[0] != '/') {
    why = "not an absolute path";
    return -1;
  }
  fd_stack st;
  int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    why = strerror(errno);
    return -1;
  }
  // "/" itself is not checked: whoever may change it has the whole system.
  st.fds.push_back(root);
  struct stat s;
  std::vector<std::string> todo;  // names still to walk, last one first
  auto push_names = [&todo](std::string_view p) {
    std::vector<std::string> names;
    for (std::string_view w : rc_words(p, "/")) names.emplace_back(w);
    for (auto it = names.rbegin(); it != names.rend(); ++it) todo.push_back(*it);
  };
  push_names(path);
  int links = 0;
  std::string walked;
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (st.fds.size() > 1) {
        close(st.fds.back());
        st.fds.pop_back();
      }
      continue;
    }
    walked += "/" + name;
    // A name right under "/" is looked up by its absolute path: the same thing, except where an
    // emulator maps "/" somewhere else for the programs it runs (qemu-user with a sysroot).
    const bool top = st.fds.size() == 1;
    const std::string abs = "/" + name;
    const int at = top ? AT_FDCWD : st.top();
    const char *rel = top ? abs.c_str() : name.c_str();
    if (fstatat(at, rel, &s, AT_SYMLINK_NOFOLLOW) != 0) {
      why = strprintf("%s: %s", walked.c_str(), strerror(errno));
      return -1;
    }
    if (S_ISLNK(s.st_mode)) {
      // The folder holding it is trusted, so only its owner can change the link.
      if (!trusted_owner(s.st_uid)) {
        why = strprintf("%s is a link not owned by root", walked.c_str());
        return -1;
      }
      if (++links > 40) {
        why = strprintf("%s: too many links", walked.c_str());
        return -1;
      }
      char target[4096];
      ssize_t n = readlinkat(at, rel, target, sizeof(target) - 1);
      if (n <= 0) {
        why = strprintf("%s: cannot read the link", walked.c_str());
        return -1;
      }
      target[n] = '\0';
      if (target[0] == '/') st.reset_to_root();
      push_names(target);
      continue;
    }
    int fd = openat(at, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      why = strprintf("%s: %s", walked.c_str(), strerror(errno));
      return -1;
    }
    st.fds.push_back(fd);
    const char *bad = fstat(fd, &s) != 0 ? "cannot be checked" : untrusted_dir(s);
    if (bad) {
      why = strprintf("%s is %s", walked.c_str(), bad);
      return -1;
    }
  }
  int fd = st.fds.back();
  st.fds.pop_back();
  return fd;
}

}  // namespace

void split_path(const std::string &p, std::string &dir, std::string &base) {
  std::string q = p;
  while (q.size() > 1 && q.back() == '/') q.pop_back();
  size_t slash = q.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : q.substr(0, slash);
  base = slash == std::string::npos ? q : q.substr(slash + 1);
}

const char *trusted_file_fault(const struct stat &st) { return untrusted_file(st); }

int open_trusted_file(const char *path) {
  if (!path) return -1;
  // Non-blocking: a FIFO left at the name must not hang the open.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e != ENOENT) zo_loginfo("rc", "refusing %s: %s", path, e == ELOOP ? "a symbolic link" : strerror(e));
    errno = e;
    return -1;
  }
  struct stat st;
  const char *bad = fstat(fd, &st) != 0 ? "cannot be checked" : untrusted_file(st);
  if (bad) {
    zo_loginfo("rc", "refusing %s: %s", path, bad);
    close(fd);
    errno = EPERM;
    return -1;
  }
  // Reads block as usual from here on.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool read_trusted_file(const char *path, std::string &out) {
  out.clear();
  int fd = open_trusted_file(path);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      out.clear();
      close(fd);
      return false;
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return true;
}

bool read_trusted_dir(const char *path, size_t max_size, std::vector<trusted_dir_file> &files) {
  files.clear();
  std::string why;
  int dfd = open_trusted_folder(path ? path : "", why);
  struct stat st;
  if (dfd >= 0 && (fstat(dfd, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))) {
    why = strprintf("%s is not root's alone", path);
    close(dfd);
    dfd = -1;
  }
  if (dfd < 0) {
    // A folder that is not there is no fault; anything else at its place is refused.
    if (path && (lstat(path, &st) == 0 || errno != ENOENT)) zo_loginfo("rc", "refusing %s: %s", path, why.c_str());
    return false;
  }
  DIR *d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    // Non-blocking: a FIFO in the folder must not hang the open.
    int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      zo_loginfo("rc", "refusing %s/%s: %s", path, name.c_str(), errno == ELOOP ? "a symbolic link" : strerror(errno));
      continue;
    }
    const char *bad = fstat(fd, &st) != 0 ? "cannot be checked" : untrusted_file(st);
    if (bad) {
      zo_loginfo("rc", "refusing %s/%s: %s", path, name.c_str(), bad);
      close(fd);
      continue;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size a file claims is not believed (kernel files show 0): no more than the bound is read.
    std::string text;
    char buf[4096];
    bool ok = true;
    while (ok) {
      ssize_t r = read(fd, buf, sizeof(buf));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ok = r == 0;
        break;
      }
      text.append(buf, static_cast<size_t>(r));
      if (text.size() > max_size) {
        zo_loginfo("rc", "refusing %s/%s: larger than %zu bytes", path, name.c_str(), max_size);
        ok = false;
      }
    }
    close(fd);
    if (ok) files.push_back({name, std::move(text)});
  }
  closedir(d);
  return true;
}

int run_trusted_script(const char *path, std::initializer_list<const char *> args, bool with_sh) {
  int fd = open_trusted_file(path);
  if (fd < 0) return -1;
  // The child inherits this one descriptor; /proc/self/fd/<n> is the checked file itself, whatever
  // the name leads to by then.
  fcntl(fd, F_SETFD, 0);
  std::string self = strprintf("/proc/self/fd/%d", fd);
  std::vector<const char *> argv;
  if (with_sh) argv.push_back("sh");
  argv.push_back(self.c_str());
  for (const char *a : args) argv.push_back(a ? a : "");
  int ret = eval_argv(argv, false, false);
  close(fd);
  return ret;
}

int make_trusted_dir(const char *path, mode_t mode) {
  if (!path || path[0] != '/') return -1;
  std::string dir, base;
  split_path(path, dir, base);
  if (base.empty() || base == "." || base == "..") return -1;
  std::string why;
  int pfd = open_trusted_folder(dir, why);
  if (pfd < 0) {
    zo_loginfo("rc", "not making %s: %s", path, why.c_str());
    return -1;
  }
  const mode_t want = mode & 07777;
  bool made = mkdirat(pfd, base.c_str(), want & 0777) == 0;
  if (!made && errno != EEXIST) {
    zo_loginfo("rc", "cannot make %s: %s", path, strerror(errno));
    close(pfd);
    return -1;
  }
  for (int attempt = 0; !made && attempt < 3; attempt++) {
    struct stat st;
    if (fstatat(pfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      made = mkdirat(pfd, base.c_str(), want & 0777) == 0;
      continue;
    }
    const char *bad = S_ISLNK(st.st_mode)                            ? "a symbolic link"
                      : !S_ISDIR(st.st_mode)                         ? "not a folder"
                      : !trusted_owner(st.st_uid)                    ? "not owned by root"
                      : ((st.st_mode & (S_IWGRP | S_IWOTH)) & ~want) && !(st.st_mode & S_ISVTX)
                          ? "writable by others"
                          : nullptr;
    if (!bad) break;
    // Never removed: what is in it may be someone else's, and a recursive removal would follow it.
    std::string aside;
    int r = -1;
    for (int n = 0; n < 100 && r != 0; n++) {
      aside = strprintf("%s.untrusted.%d", base.c_str(), n);
      r = renameat2(pfd, base.c_str(), pfd, aside.c_str(), RENAME_NOREPLACE);
      if (r != 0 && errno != EEXIST) break;
    }
    if (r != 0) {
      zo_loginfo("rc", "cannot move %s aside (%s): %s", path, bad, strerror(errno));
      close(pfd);
      return -1;
    }
    zo_loginfo("rc", "%s was %s: moved aside to %s/%s", path, bad, dir == "/" ? "" : dir.c_str(), aside.c_str());
    made = mkdirat(pfd, base.c_str(), want & 0777) == 0;
    if (!made && errno != EEXIST) break;
  }
  int fd = openat(pfd, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(pfd);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0 && trusted_owner(st.st_uid);
  // A new one exactly as asked, whatever the umask and the parent's group; one of ours that
  // existed is left as it is.
  if (ok && made && (st.st_uid != geteuid() || st.st_gid != getegid()))
    ok = fchown(fd, geteuid(), getegid()) == 0;
  if (ok && made) ok = fchmod(fd, want) == 0;
  if (fd >= 0) close(fd);
  if (!ok) {
    zo_loginfo("rc", "cannot make %s: %s", path, made ? strerror(errno) : "it is not ours");
    return -1;
  }
  return 0;
}

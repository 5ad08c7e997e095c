// Building, opening, repairing and replacing the store's files, and the write lock that serialises
// their writers (the files and the rules they keep are described in nvram.cpp).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "platform/nvram_store.h"
#include "platform/trusted.h"

using namespace nvram_detail;

namespace {

std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new file at a temporary name holding pairs (sorted, unique); mapped and open in out_fd/out_map.
bool build_file(const nv_store &s, const std::vector<nvram_pair> &pairs, std::string &tmp, int &out_fd,
                char *&out_map) {
  tmp = s.path + ".new." + std::to_string(getpid());
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    store_log("cannot create %s: %s", tmp.c_str(), err());
    return false;
  }
  // The file is sparse; the pages about to be written get their space first, so that a full file
  // system is a refusal here instead of a SIGBUS in the middle of the writing.
  size_t heap_need = 0;
  for (const nvram_pair &p : pairs) heap_need += 1 + p.key.size() + 1 + p.value.size() + 1;
  heap_need = std::min<size_t>(heap_need, heap_size);
  size_t index_need = std::min<size_t>(pairs.size(), index_cap) * index_entry;
  void *m = MAP_FAILED;
  int e = 0;
  if (ftruncate(fd, off_t(wc_size)) != 0)
    e = errno;
  else if ((e = reserve_space(fd, 0, index_off + index_need)) == 0 && (e = reserve_space(fd, heap_off, heap_need)) == 0)
    m = mmap(nullptr, wc_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    store_log("cannot size %s: %s", tmp.c_str(), strerror(e ? e : errno));
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  char *base = static_cast<char *>(m);
  auto *h = reinterpret_cast<wc_header *>(base);
  auto *ix = reinterpret_cast<ix_entry *>(base + index_off);
  char *hp = base + heap_off;
  uint32_t used = 0, count = 0, live = 0;
  for (const nvram_pair &p : pairs) {
    size_t rec = 1 + p.key.size() + 1 + p.value.size() + 1;
    size_t pair = p.key.size() + 1 + p.value.size() + 1;
    if (live + pair + 1 > nvram_space || used + rec > heap_size || count >= index_cap) {
      store_log("%s: no room for %.*s, left out", s.path.c_str(), int(p.key.size()),
                 p.key.data());
      continue;
    }
    ix[count++] = {key_hash(p.key), used};
    hp[used] = 'S';
    memcpy(hp + used + 1, p.key.data(), p.key.size());
    hp[used + 1 + p.key.size()] = 0;
    memcpy(hp + used + 1 + p.key.size() + 1, p.value.data(), p.value.size());
    hp[used + rec - 1] = 0;
    used += uint32_t(rec);
    live += uint32_t(pair);
  }
  std::sort(ix, ix + count, [hp](const ix_entry &a, const ix_entry &b) {
    return a.hash != b.hash ? a.hash < b.hash : strcmp(hp + a.off + 1, hp + b.off + 1) < 0;
  });
  *h = wc_header{wc_magic, wc_version, uint32_t(wc_size), uint32_t(index_off), index_cap,
                 uint32_t(heap_off),  heap_size, 0, 0, used, count, live};
  out_fd = fd;
  out_map = base;
  return true;
}

void adopt(nv_store &s, int fd, char *map, bool writable, const struct stat &st) {
  s.fd = fd;
  s.base = map;
  s.writable = writable;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
}

void adopt(nv_store &s, int fd, char *map, bool writable) {
  struct stat st {};
  fstat(fd, &st);
  adopt(s, fd, map, writable, st);
}

void retire_current(nv_store &s) {
  if (s.base) {
    // A read-only mapping cannot take the mark; its writer marks the file when it replaces it.
    if (s.writable) store_rel(hdr(s).retired, 1u);
    s.old_maps.push_back(s.base);
    s.base = nullptr;
  }
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
}

// Pairs for a new working copy: the persistent image, or nothing.
std::vector<nvram_pair> seed_pairs(const nv_store &s, std::string &buf) {
  std::vector<nvram_pair> pairs;
  if (s.image.empty()) return pairs;
  // A FIFO or a device at the path must not hang the boot: never waited on, never read.
  int fd = open(s.image.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) store_log("cannot read %s: %s", s.image.c_str(), err());
    return pairs;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    store_log("image %s refused (not a regular file), starting empty", s.image.c_str());
    close(fd);
    return pairs;
  }
  char chunk[16384];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    buf.append(chunk, size_t(n));
    if (buf.size() > nvram_image_header + nvram_space) break;  // refused below as trailing bytes
  }
  close(fd);
  const char *why = "";
  if (!nvram_image_decode(reinterpret_cast<const unsigned char *>(buf.data()), buf.size(), pairs,
                          &why))
    store_log("image %s refused (%s), starting empty", s.image.c_str(), why);
  return pairs;
}

bool open_file(nv_store &s);

// The file at the path has a bad size or header: replace it with one built from the image.
bool recover_damaged(nv_store &s, int fd, bool writable, const struct stat &st) {
  if (!writable || lock_fd(fd, F_WRLCK) < 0) {
    store_log("working copy %s damaged and cannot be replaced", s.path.c_str());
    close(fd);
    return false;
  }
  struct stat now;
  if (stat(s.path.c_str(), &now) == 0 && (now.st_ino != st.st_ino || now.st_dev != st.st_dev)) {
    close(fd);  // someone else replaced it meanwhile
    return open_file(s);
  }
  store_log("working copy %s damaged, reloading it from %s", s.path.c_str(),
             s.image.empty() ? "nothing" : s.image.c_str());
  std::string buf;
  std::vector<nvram_pair> pairs = seed_pairs(s, buf);
  std::string tmp;
  int nfd;
  char *map;
  if (!build_file(s, pairs, tmp, nfd, map)) {
    close(fd);
    return false;
  }
  if (rename(tmp.c_str(), s.path.c_str()) < 0) {
    store_log("cannot replace %s: %s", s.path.c_str(), err());
    munmap(map, wc_size);
    close(nfd);
    unlink(tmp.c_str());
    close(fd);
    return false;
  }
  // Processes that still map the damaged file move over when they see it retired.
  if (size_t(st.st_size) >= sizeof(wc_header)) {
    void *old = mmap(nullptr, sizeof(wc_header), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (old != MAP_FAILED) {
      store_rel(static_cast<wc_header *>(old)->retired, 1u);
      munmap(old, sizeof(wc_header));
    }
  }
  close(fd);
  adopt(s, nfd, map, true);
  return true;
}

// A fresh working copy from the image, put in place only if nobody was faster.
bool create_file(nv_store &s) {
  // In /tmp or /var, a folder someone else made (or a link to one) would hold the store.
  const std::string dir = dir_of(s.path);
  bool shared = !dir.compare(0, 5, "/tmp/") || !dir.compare(0, 5, "/var/");
  if (shared ? mkdir_p(dir_of(dir).c_str(), 0755) < 0 || make_trusted_dir(dir.c_str(), 0700) < 0
             : mkdir_p(dir.c_str(), 0700) < 0) {
    store_log("cannot create %s: %s", dir.c_str(), err());
    return false;
  }
  std::string buf;
  std::vector<nvram_pair> pairs = seed_pairs(s, buf);
  std::string tmp;
  int fd;
  char *map;
  if (!build_file(s, pairs, tmp, fd, map)) return false;
  int rc = link(tmp.c_str(), s.path.c_str());
  int e = errno;
  unlink(tmp.c_str());
  if (rc < 0) {
    munmap(map, wc_size);
    close(fd);
    if (e != EEXIST) store_log("cannot create %s: %s", s.path.c_str(), strerror(e));
    errno = e;
    return false;
  }
  adopt(s, fd, map, true);
  return true;
}

// Files "<name>.new.<pid>" that a process killed between creating and renaming one left beside
// the store: each is the size of a whole working copy.
void remove_stale_temporaries(const nv_store &s) {
  std::string dir = dir_of(s.path);
  std::string prefix = s.path.substr(s.path.rfind('/') + 1) + ".new.";
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const char *digits = e->d_name + prefix.size();
    char *end = nullptr;
    long pid = strtol(digits, &end, 10);
    if (end == digits || *end || pid <= 0 || pid > INT_MAX) continue;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;  // its writer may still be at it
    if (unlinkat(dirfd(d), e->d_name, 0) == 0)
      store_log("removed %s/%s left by a writer that ended", dir.c_str(), e->d_name);
  }
  closedir(d);
}

bool open_file(nv_store &s) {
  for (int attempt = 0; attempt < 8; attempt++) {
    bool writable = true;
    // Non-blocking: a FIFO at the path is refused below instead of hanging the open.
    int fd = open(s.path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      writable = false;
      s.ro_errno = errno;
      fd = open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
      if (errno != ENOENT) {
        store_log("cannot open %s: %s", s.path.c_str(), err());
        return false;
      }
      if (create_file(s)) return true;
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat st;
    if (fstat(fd, &st) < 0) {
      close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      store_log("%s is not a regular file, refused", s.path.c_str());
      close(fd);
      return false;
    }
    if (size_t(st.st_size) != wc_size) return recover_damaged(s, fd, writable, st);
    void *m = mmap(nullptr, wc_size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      store_log("cannot map %s: %s", s.path.c_str(), err());
      close(fd);
      return false;
    }
    s.base = static_cast<char *>(m);
    if (!header_ok(hdr(s))) {
      munmap(m, wc_size);
      s.base = nullptr;
      return recover_damaged(s, fd, writable, st);
    }
    adopt(s, fd, s.base, writable, st);
    return true;
  }
  return false;
}

// Pairs of the log, for a file whose index cannot be trusted.
std::vector<nvram_pair> pairs_of_log(const nv_store &s) {
  std::map<std::string_view, std::string_view> live;
  uint32_t used = std::min(load(hdr(s).heap_used), heap_size);
  const char *hp = heap(s);
  uint32_t o = 0;
  while (o < used) {
    char kind = hp[o];
    const char *k = hp + o + 1;
    const char *end = hp + used;
    const char *knul = k < end ? static_cast<const char *>(memchr(k, 0, size_t(end - k))) : nullptr;
    if ((kind != 'S' && kind != 'U') || !knul || !nvram_valid_key({k, size_t(knul - k)})) break;
    std::string_view key(k, size_t(knul - k));
    const char *next = knul + 1;
    if (kind == 'S') {
      const char *vnul =
          next < end ? static_cast<const char *>(memchr(next, 0, size_t(end - next))) : nullptr;
      if (!vnul) break;
      live[key] = std::string_view(next, size_t(vnul - next));
      next = vnul + 1;
    } else {
      live.erase(key);
    }
    o = uint32_t(next - hp);
  }
  if (o < used) store_log("%s: damaged record at %u, later records dropped", s.path.c_str(), o);
  std::vector<nvram_pair> pairs;
  for (auto &[k, v] : live) pairs.push_back({k, v});
  return pairs;
}

}  // namespace

namespace nvram_detail {

int lock_fd(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  while (fcntl(fd, F_SETLKW, &fl) < 0)
    if (errno != EINTR) return -1;
  return 0;
}
void unlock_fd(int fd) { lock_fd(fd, F_UNLCK); }

// Space for [off, off + len) of a store file before its mapping touches it: 0, or the errno.
int reserve_space(int fd, size_t off, size_t len) {
  if (!len) return 0;
  int e;
  while ((e = posix_fallocate(fd, off_t(off), off_t(len))) == EINTR) {
  }
  return e;
}

// Holding the write lock of the current file: puts pairs in a new file at the path and keeps the
// write lock, now on the new file.
bool replace_locked(nv_store &s, const std::vector<nvram_pair> &pairs) {
  std::string tmp;
  int fd;
  char *map;
  if (!build_file(s, pairs, tmp, fd, map)) return false;
  if (lock_fd(fd, F_WRLCK) < 0 || rename(tmp.c_str(), s.path.c_str()) < 0) {
    store_log("cannot replace %s: %s", s.path.c_str(), err());
    munmap(map, wc_size);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  retire_current(s);  // also drops the old lock, its file being closed
  adopt(s, fd, map, true);
  return true;
}

bool ensure_open(nv_store &s) { return s.base || open_file(s); }

bool switch_file(nv_store &s) {
  retire_current(s);
  return open_file(s);
}

// Holding the write lock: rebuilds the file from its log (a writer died mid-change, or the index is
// damaged).
bool repair_locked(nv_store &s) {
  store_log("%s: rebuilding after an interrupted or damaged write", s.path.c_str());
  return replace_locked(s, pairs_of_log(s));
}

// The write lock on the current file, after moving to a newer file and repairing where needed.
bool lock_write(nv_store &s) {
  if (!ensure_open(s)) return false;
  // Leftovers of killed writers are a writer's business: a run that only reads (most runs) does
  // not pay for the folder scan.
  if (!s.swept) {
    s.swept = true;
    remove_stale_temporaries(s);
  }
  for (int attempt = 0; attempt < 16; attempt++) {
    if (!s.writable) {
      store_log("%s is read-only here: %s", s.path.c_str(), strerror(s.ro_errno ? s.ro_errno : EROFS));
      return false;
    }
    if (lock_fd(s.fd, F_WRLCK) < 0) {
      store_log("cannot lock %s: %s", s.path.c_str(), err());
      return false;
    }
    struct stat st;
    bool moved = stat(s.path.c_str(), &st) < 0 || st.st_ino != s.ino || st.st_dev != s.dev;
    if (load_acq(hdr(s).retired) || moved) {
      if (!switch_file(s)) return false;  // closing the file dropped its lock
      continue;
    }
    if ((load(hdr(s).seq) & 1) && !repair_locked(s)) {
      unlock_fd(s.fd);
      return false;
    }
    return true;
  }
  return false;
}

void unlock(nv_store &s) {
  if (s.fd >= 0) unlock_fd(s.fd);
}

}  // namespace nvram_detail

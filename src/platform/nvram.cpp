// The NVRAM store.
//
// Files (NVRAM_DIR=<dir> puts all of them into <dir> instead):
//   /tmp/.nvram/nvram.work     the working copy shared by every process of this boot (RAM file system)
//   /tmp/.nvram/nvram.states   the change markers of nvram_states, same layout, never persisted
//   /tmp/.nvram/commit.lock    serialises commits
//   /etc/nvram/nvram.img       the persistent image written by nvram_commit (format: nvram_store.h)
// The first process of a boot that finds no working copy builds it from the image; an image that is
// missing, truncated or fails its checksum is refused (logged) and the store starts empty, so the
// defaults fill it at boot.
//
// Working copy layout (host byte order: it never leaves this machine and this boot):
//   page 0    header: magic, geometry, seq, retired, heap_used, count, live
//   index     count entries (hash of the key, record offset), sorted by hash then key, so that a
//             lookup stays in the index until the last step and touches one page of the heap
//   heap      append-only log of records "S key\0 value\0" (set) and "U key\0" (unset)
// Readers take no lock: they binary-search the index between two reads of seq (odd while a writer
// changes the index) and retry when it moved; every offset is bounds-checked, so a damaged file
// cannot make them read outside the mapping. Writers serialise on a POSIX record lock of byte 0
// (per process, so a forked child never shares its parent's lock, and released when a writer dies).
// Records are never overwritten, so a value pointer handed out stays valid and unchanged. When the
// heap is full, or a writer died with seq odd, the live pairs go into a fresh file that is renamed
// over the old one; the old one is marked retired and stays mapped in every process that used it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/attributes.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nvram.h"
#include "platform/nvram_store.h"
#include "platform/strings.h"
#include "platform/trusted.h"
#include "defaults_text.h"

namespace {

// Read by every run (see RC_STARTUP_CONST).
RC_STARTUP_CONST constexpr char default_work_dir[] = "/tmp/.nvram";
RC_STARTUP_CONST constexpr char default_image_dir[] = "/etc/nvram";
RC_STARTUP_CONST constexpr char dir_variable[] = "NVRAM_DIR";
RC_STARTUP_CONST constexpr char work_name[] = "/nvram.work";
RC_STARTUP_CONST constexpr char image_name[] = "/nvram.img";
RC_STARTUP_CONST constexpr char states_name[] = "/nvram.states";

constexpr uint32_t wc_magic = 0x4e565743;  // "NVWC"
constexpr uint32_t wc_version = 2;
constexpr size_t page_size = 4096;
// The smallest pair "k=\0" takes 3 bytes, so the index can never overflow before the space does.
constexpr uint32_t index_cap = nvram_space / 3 + 1;
constexpr size_t index_off = page_size;
constexpr size_t index_entry = 8;
constexpr size_t heap_off =
    index_off + (index_cap * index_entry + page_size - 1) / page_size * page_size;
// Room for garbage between compactions; a compaction always fits the live pairs.
constexpr uint32_t heap_size = 4 * nvram_space;
constexpr size_t wc_size = heap_off + heap_size;

struct wc_header {
  uint32_t magic;
  uint32_t version;
  uint32_t size;
  uint32_t index_off;
  uint32_t index_cap;
  uint32_t heap_off;
  uint32_t heap_size;
  uint32_t seq;        // odd while the index is being changed
  uint32_t retired;    // 1: replaced by a newer file at the same path
  uint32_t heap_used;  // end of the log
  uint32_t count;      // index entries
  uint32_t live;       // bytes of "key=value\0" over the live pairs
};

// The shared file is changed by other processes while we read it: every access to a field that a
// writer may change at the same time is atomic.
template <class T> T load(const T &x) {
  return std::atomic_ref<T>(const_cast<T &>(x)).load(std::memory_order_relaxed);
}
template <class T> T load_acq(const T &x) {
  return std::atomic_ref<T>(const_cast<T &>(x)).load(std::memory_order_acquire);
}
template <class T> void store(T &x, T v) { std::atomic_ref<T>(x).store(v, std::memory_order_relaxed); }
template <class T> void store_rel(T &x, T v) {
  std::atomic_ref<T>(x).store(v, std::memory_order_release);
}

struct nv_store {
  std::string path;
  std::string image;  // seeds a new working copy; empty for the change markers
  int fd = -1;
  char *base = nullptr;
  bool writable = false;
  int ro_errno = 0;  // why it could not be opened for writing
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<char *> old_maps;  // retired files, kept mapped for the values handed out
  bool swept = false;            // stale temporaries looked for
  int look_fd = -1;              // open for the looks by pread (unmapped)
};

struct nv_ctx {
  std::string work_dir, image_dir;
  nv_store main, states;
};

nv_ctx *g_ctx;

wc_header &hdr(const nv_store &s) { return *reinterpret_cast<wc_header *>(s.base); }
struct ix_entry {
  uint32_t hash;
  uint32_t off;
};
ix_entry *idx(const nv_store &s) { return reinterpret_cast<ix_entry *>(s.base + index_off); }

// FNV-1a: the same in every process of the boot, which is all the working copy needs.
uint32_t key_hash(std::string_view key) {
  uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return h;
}
char *heap(const nv_store &s) { return s.base + heap_off; }

const char *err() { return strerror(errno); }

// The last thing the store logged: why a call failed, for the nvram tool to say.
std::string g_error;

void store_log(const char *fmt, ...) RC_PRINTF(1, 2);
void store_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_error = vstrprintf(fmt, ap);
  va_end(ap);
  zo_loginfo("nvram", "%s", g_error.c_str());
}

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

std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool header_ok(const wc_header &h) {
  return h.magic == wc_magic && h.version == wc_version && h.size == wc_size &&
         h.index_off == index_off && h.index_cap == index_cap && h.heap_off == heap_off &&
         h.heap_size == heap_size && load(h.heap_used) <= heap_size && load(h.count) <= index_cap;
}

// --- lookups, safe on a file that changes or is damaged ---

enum { found, missing, broken };

// c receives the order of the record key at heap offset o against key.
bool compare_key(const nv_store &s, uint32_t o, std::string_view key, int &c) {
  if (o >= heap_size - 2 || heap(s)[o] != 'S') return false;
  const char *p = heap(s) + o + 1;
  size_t avail = heap_size - o - 1;
  if (key.size() >= avail) return false;
  int r = memcmp(p, key.data(), key.size());
  c = r ? r : p[key.size()] == 0 ? 0 : 1;
  return true;
}

const char *value_at(const nv_store &s, uint32_t o, size_t klen) {
  const char *v = heap(s) + o + 1 + klen + 1;
  const char *end = heap(s) + heap_size;
  if (v >= end || !memchr(v, 0, size_t(end - v))) return nullptr;
  return v;
}

int lookup(const nv_store &s, std::string_view key, uint32_t &pos, const char *&value) {
  uint32_t n = load(hdr(s).count);
  if (n > index_cap) return broken;
  ix_entry *ix = idx(s);
  uint32_t h = key_hash(key);
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t eh = load(ix[mid].hash);
    int c;
    if (eh != h)
      c = eh < h ? -1 : 1;
    else if (!compare_key(s, load(ix[mid].off), key, c))
      return broken;
    if (c == 0) {
      pos = mid;
      value = value_at(s, load(ix[mid].off), key.size());
      return value ? found : broken;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  pos = lo;
  value = nullptr;
  return missing;
}

// Every live pair in key order, as "key=value\0"..."\0"; false when the index is damaged.
bool dump(const nv_store &s, std::string &out) {
  out.clear();
  uint32_t n = load(hdr(s).count);
  if (n > index_cap) return false;
  const char *end = heap(s) + heap_size;
  std::vector<nvram_pair> pairs;
  size_t bytes = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t o = load(idx(s)[i].off);
    if (o >= heap_size - 2 || heap(s)[o] != 'S') return false;
    const char *k = heap(s) + o + 1;
    const char *knul = static_cast<const char *>(memchr(k, 0, size_t(end - k)));
    if (!knul || knul + 1 >= end) return false;
    const char *v = knul + 1;
    const char *vnul = static_cast<const char *>(memchr(v, 0, size_t(end - v)));
    if (!vnul) return false;
    pairs.push_back({{k, size_t(knul - k)}, {v, size_t(vnul - v)}});
    bytes += size_t(vnul - k) + 1;
    if (bytes > 2 * nvram_space) return false;
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const nvram_pair &a, const nvram_pair &b) { return a.key < b.key; });
  out.reserve(bytes + 1);
  for (const nvram_pair &p : pairs) {
    out.append(p.key).push_back('=');
    out.append(p.value).push_back('\0');
  }
  out.push_back('\0');
  return true;
}

std::vector<nvram_pair> pairs_of_dump(std::string_view d) {
  std::vector<nvram_pair> pairs;
  while (d.size() > 1) {
    size_t nul = d.find('\0');
    std::string_view e = d.substr(0, nul);
    size_t eq = e.find('=');
    pairs.push_back({e.substr(0, eq), e.substr(eq + 1)});
    d.remove_prefix(nul + 1);
  }
  return pairs;
}

// --- building and replacing files ---

// Space for [off, off + len) of a store file before its mapping touches it: 0, or the errno.
int reserve_space(int fd, size_t off, size_t len) {
  if (!len) return 0;
  int e;
  while ((e = posix_fallocate(fd, off_t(off), off_t(len))) == EINTR) {
  }
  return e;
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

bool ensure_open(nv_store &s) { return s.base || open_file(s); }

bool switch_file(nv_store &s) {
  retire_current(s);
  return open_file(s);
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

// Runs read(s) -> found/missing/broken on a consistent view: first without a lock, then under it.
template <class F> int read_consistent(nv_store &s, F read) {
  if (!ensure_open(s)) return broken;
  for (int tries = 0; tries < 64; tries++) {
    if (load_acq(hdr(s).retired)) {
      if (!switch_file(s)) return broken;
      continue;
    }
    uint32_t s1 = load_acq(hdr(s).seq);
    if (s1 & 1) {  // a writer is busy: wait for it without spinning
      if (lock_fd(s.fd, F_RDLCK) == 0) unlock_fd(s.fd);
      continue;
    }
    int r = read(s);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (load(hdr(s).seq) != s1) continue;
    if (r != broken) return r;
    break;
  }
  if (!s.writable) {
    if (lock_fd(s.fd, F_RDLCK) < 0) return broken;
    int r = read(s);
    unlock(s);
    return r;
  }
  if (!lock_write(s)) return broken;
  int r = read(s);
  if (r == broken && repair_locked(s)) r = read(s);
  unlock(s);
  return r;
}

const char *store_get(nv_store &s, std::string_view key) {
  const char *value = nullptr;
  uint32_t pos;
  int r = read_consistent(s, [&](nv_store &st) { return lookup(st, key, pos, value); });
  return r == found ? value : nullptr;
}

bool store_dump(nv_store &s, std::string &out) {
  return read_consistent(s, [&](nv_store &st) { return dump(st, out) ? found : broken; }) == found;
}

// Holding the write lock: sets key (unsets it when value is null).
int set_locked(nv_store &s, std::string_view key, const char *value) {
  uint32_t pos = 0;
  const char *old = nullptr;
  int r = lookup(s, key, pos, old);
  if (r == broken) {
    if (!repair_locked(s)) return -1;
    r = lookup(s, key, pos, old);
    if (r == broken) return -1;
  }
  if (!value && r == missing) return 0;
  if (value && r == found && strcmp(old, value) == 0) return 0;

  size_t vlen = value ? strlen(value) : 0;
  size_t old_pair = r == found ? key.size() + 1 + strlen(old) + 1 : 0;
  size_t new_pair = value ? key.size() + 1 + vlen + 1 : 0;
  size_t live = load(hdr(s).live) - old_pair + new_pair;
  if (value && live + 1 > nvram_space) {
    store_log("no room to set %.*s: %zu bytes needed, %zu left", int(key.size()),
               key.data(), new_pair - std::min(new_pair, old_pair),
               nvram_space - std::min<size_t>(nvram_space, load(hdr(s).live) + 1));
    return -1;
  }
  size_t rec = 1 + key.size() + 1 + (value ? vlen + 1 : 0);
  if (load(hdr(s).heap_used) + rec > heap_size) {
    std::string d;
    if (!(dump(s, d) ? replace_locked(s, pairs_of_dump(d)) : repair_locked(s))) return -1;
    if (lookup(s, key, pos, old) == broken || load(hdr(s).heap_used) + rec > heap_size) return -1;
  }
  wc_header &h = hdr(s);
  ix_entry *ix = idx(s);
  // Nothing is touched before the record and a new index entry have their space: on a full file
  // system the set is refused and the store stays as it was.
  bool grows = value && r != found;
  int e = reserve_space(s.fd, heap_off + load(h.heap_used), rec);
  if (!e && grows) e = reserve_space(s.fd, index_off + size_t(load(h.count)) * index_entry, index_entry);
  if (e) {
    store_log("no space to set %.*s in %s: %s", int(key.size()), key.data(), s.path.c_str(), strerror(e));
    return -1;
  }
  uint32_t seq = load(h.seq);
  store(h.seq, seq + 1);
  std::atomic_thread_fence(std::memory_order_release);

  uint32_t at = load(h.heap_used);
  char *p = heap(s) + at;
  p[0] = value ? 'S' : 'U';
  memcpy(p + 1, key.data(), key.size());
  p[1 + key.size()] = 0;
  if (value) memcpy(p + 1 + key.size() + 1, value, vlen + 1);
  store(h.heap_used, uint32_t(at + rec));

  uint32_t n = load(h.count);
  auto move = [ix](uint32_t to, uint32_t from) {
    store(ix[to].hash, load(ix[from].hash));
    store(ix[to].off, load(ix[from].off));
  };
  if (value && r == found) {
    store(ix[pos].off, at);
  } else if (value) {
    for (uint32_t i = n; i > pos; i--) move(i, i - 1);
    store(ix[pos].hash, key_hash(key));
    store(ix[pos].off, at);
    store(h.count, n + 1);
  } else {
    for (uint32_t i = pos; i + 1 < n; i++) move(i, i + 1);
    store(h.count, n - 1);
  }
  store(h.live, uint32_t(live));
  store_rel(h.seq, seq + 2);
  return 0;
}

int store_set(nv_store &s, std::string_view key, const char *value) {
  if (!lock_write(s)) return -1;
  int r = set_locked(s, key, value);
  unlock(s);
  return r;
}

// A forked child opens the store afresh: it may have been forked to run with another NVRAM_DIR,
// and its locks are its own anyway. The parent's mappings stay, so inherited values stay valid.
void forget_after_fork() {
  if (!g_ctx) return;
  for (nv_store *s : {&g_ctx->main, &g_ctx->states}) {
    if (s->fd >= 0) close(s->fd);
    if (s->look_fd >= 0) close(s->look_fd);
  }
  delete g_ctx;
  g_ctx = nullptr;
}

nv_ctx &ctx() {
  if (!g_ctx) {
    static bool atfork_set;
    if (!atfork_set) atfork_set = pthread_atfork(nullptr, nullptr, forget_after_fork) == 0;
    g_ctx = new nv_ctx;
    const char *dir = getenv(dir_variable);
    if (dir && *dir) {
      g_ctx->work_dir = g_ctx->image_dir = dir;
    } else {
      g_ctx->work_dir = default_work_dir;
      g_ctx->image_dir = default_image_dir;
    }
    g_ctx->main.path = g_ctx->work_dir + work_name;
    g_ctx->main.image = g_ctx->image_dir + image_name;
    g_ctx->states.path = g_ctx->work_dir + states_name;
  }
  return *g_ctx;
}

nv_store &main_store() { return ctx().main; }

// Keys built from a format; short ones stay on the stack.
struct fmt_key {
  char small[128];
  std::string big;
  const char *str = small;
  fmt_key(const char *fmt, va_list ap) {
    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(small, sizeof(small), fmt, ap);
    if (n >= int(sizeof(small))) {
      big.resize(size_t(n));
      vsnprintf(big.data(), size_t(n) + 1, fmt, ap2);
      str = big.c_str();
    } else if (n < 0) {
      small[0] = 0;
    }
    va_end(ap2);
  }
};

// The key of a formatted-key call, from the call's own arguments (its va_list cannot be handed on).
#define FORMATTED_KEY(k, fmt) \
  va_list k##_ap;             \
  va_start(k##_ap, fmt);      \
  fmt_key k(fmt, k##_ap);     \
  va_end(k##_ap)

bool same_file_content(const std::string &path, const std::string &want) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  std::string have;
  char chunk[16384];
  ssize_t n;
  while (have.size() <= want.size() && (n = read(fd, chunk, sizeof(chunk))) > 0) have.append(chunk, size_t(n));
  close(fd);
  return have == want;
}

// --- looks by pread ---
//
// Most runs only look: a start that finds nothing changed, "nvram get". Mapping a store file,
// faulting its pages in and unmapping it at exit costs such a run more than everything else it
// does, so a store this process has not mapped is read with pread, a few bytes at a time, by the
// same rules as the mapping: the header checked, the index searched between two reads of seq, every
// offset bounded. What a look cannot settle (no file yet, a damaged one, a writer at work, a file
// replaced meanwhile) it leaves to the mapped way, which creates, repairs and waits.

enum { unsettled = broken + 1 };

bool read_at(int fd, void *buf, size_t len, size_t off) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(fd, static_cast<char *>(buf) + done, len - done, off_t(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  // What the next read finds was written after what this one found, as with the mapping's loads.
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// The file at the store's path, open for looks: false when only the mapped way can deal with it.
bool look_open(nv_store &s) {
  if (s.look_fd >= 0) return true;
  int fd = open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) != wc_size) {
    close(fd);
    return false;
  }
  s.look_fd = fd;
  return true;
}

// The record at heap offset o if its key is key (c = 0; value gets the value), else c orders the
// record's key against key. False on a record that cannot be read as one.
bool look_record(int fd, uint32_t o, std::string_view key, int &c, std::string *value) {
  if (o >= heap_size - 2) return false;
  size_t avail = heap_size - o;  // bytes from the record's kind to the end of the heap
  if (key.size() + 1 >= avail) return false;
  char buf[512];
  size_t want = std::min(avail, key.size() + 2 + (value ? sizeof(buf) / 2 : 0));
  std::string big;
  char *p = buf;
  if (want > sizeof(buf)) {
    big.resize(want);
    p = big.data();
  }
  if (!read_at(fd, p, want, heap_off + o) || p[0] != 'S') return false;
  int r = memcmp(p + 1, key.data(), key.size());
  c = r ? r : p[1 + key.size()] == 0 ? 0 : 1;
  if (c || !value) return true;
  // The value runs to its NUL, which must come before the end of the heap.
  size_t at = key.size() + 2;
  value->assign(p + at, want - at);
  size_t nul = value->find('\0');
  for (size_t next = o + want; nul == std::string::npos; next += sizeof(buf)) {
    if (next >= heap_size) return false;
    size_t n = std::min(sizeof(buf), heap_size - next);
    if (!read_at(fd, buf, n, heap_off + next)) return false;
    size_t old = value->size();
    value->append(buf, n);
    nul = value->find('\0', old);
  }
  value->resize(nul);
  return true;
}

// lookup() for a file open for looks, under the header h read before: found (value set), missing
// or broken. whole, when given, is the file's index, read before under the same header.
int look_lookup(int fd, const wc_header &h, std::string_view key, std::string &value,
                const ix_entry *whole) {
  uint32_t n = h.count;
  uint32_t hash = key_hash(key);
  uint32_t lo = 0, hi = n;
  ix_entry near[64];  // the rest of the search, once it fits, in one read
  uint32_t near_lo = 0, near_n = 0;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (!whole && !near_n && hi - lo <= std::size(near)) {
      near_lo = lo;
      near_n = hi - lo;
      if (!read_at(fd, near, near_n * index_entry, index_off + size_t(lo) * index_entry)) return broken;
    }
    ix_entry e;
    if (whole)
      e = whole[mid];
    else if (near_n)
      e = near[mid - near_lo];
    else if (!read_at(fd, &e, sizeof(e), index_off + size_t(mid) * index_entry))
      return broken;
    int c;
    if (e.hash != hash)
      c = e.hash < hash ? -1 : 1;
    else if (!look_record(fd, e.off, key, c, &value))
      return broken;
    if (c == 0) return found;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return missing;
}

// Looks up every key of keys in the store's file: found when all were read (values[i] the value of
// keys[i], null when unset) from one consistent state of the file, unsettled when the mapped way
// must do it.
int look_up(nv_store &s, const std::vector<std::string_view> &keys,
            std::vector<std::optional<std::string>> &values) {
  if (!look_open(s)) return unsettled;
  wc_header h;
  if (!read_at(s.look_fd, &h, sizeof(h), 0) || !header_ok(h) || h.retired || (h.seq & 1)) return unsettled;
  // One key is searched a few entries at a time; for several, the index is read once (a store of
  // a few thousand keys has a few dozen KiB of it) and each key costs one read of its record. A
  // larger index is the mapping's to search.
  std::vector<ix_entry> whole;
  if (keys.size() > 1) {
    if (size_t(h.count) * index_entry > 64 * 1024) return unsettled;
    whole.resize(h.count);
    if (!read_at(s.look_fd, whole.data(), whole.size() * index_entry, index_off)) return unsettled;
  }
  values.assign(keys.size(), std::nullopt);
  for (size_t i = 0; i < keys.size(); i++) {
    std::string v;
    int r = look_lookup(s.look_fd, h, keys[i], v, whole.empty() ? nullptr : whole.data());
    if (r == broken) return unsettled;
    if (r == found) values[i] = std::move(v);
  }
  // The whole header again: one copy of it is not one atomic read, so a field read in the same
  // copy as an older seq is caught by its change too.
  wc_header again;
  if (!read_at(s.look_fd, &again, sizeof(again), 0) || memcmp(&again, &h, sizeof(h)) != 0) return unsettled;
  return found;
}

// The value of one key, by a look when the store is not mapped here (unsettled: use the mapping).
int look_get(nv_store &s, std::string_view key, std::optional<std::string> &value) {
  if (s.base) return unsettled;
  std::vector<std::optional<std::string>> values;
  int r = look_up(s, {key}, values);
  if (r == found) value = std::move(values[0]);
  return r;
}

// Whether every valid key of the list is remembered with its current value, settled by looks alone:
// false also when a look cannot tell.
bool states_unchanged_looked(nv_store &m, nv_store &main, const char *keylist) {
  if (m.base || main.base) return false;
  RC_STARTUP_CONST static constexpr char blanks[] = " \t\r\n";  // rc_words' own
  std::vector<std::string_view> keys;
  for (std::string_view key : rc_words(keylist, blanks))
    if (nvram_valid_key(key)) keys.push_back(key);
  std::vector<std::optional<std::string>> old, cur;
  if (look_up(m, keys, old) != found || look_up(main, keys, cur) != found) return false;
  for (size_t i = 0; i < keys.size(); i++)
    if (!old[i] || *old[i] != cur[i].value_or("")) return false;
  return true;
}

// Whether every valid key of the list is remembered with its current value, read without a lock.
bool states_unchanged(nv_store &m, const char *keylist) {
  bool same = true;
  int r = read_consistent(m, [&](nv_store &st) {
    same = true;
    for (std::string_view key : rc_words(keylist)) {
      if (!nvram_valid_key(key)) continue;
      std::string k(key);
      uint32_t pos;
      const char *old = nullptr;
      int l = lookup(st, key, pos, old);
      if (l == broken) return broken;
      if (l != found || strcmp(old, nvram_safe_get(k.c_str())) != 0) {
        same = false;
        break;
      }
    }
    return found;
  });
  return r == found && same;
}

int states_of(const char *keylist) {
  nv_store &m = ctx().states;
  // Most runs change nothing: the lock is taken only to remember a change.
  if (states_unchanged_looked(m, ctx().main, keylist)) return 0;
  if (ensure_open(m) && states_unchanged(m, keylist)) return 0;
  if (!lock_write(m)) return 1;  // nothing can be remembered: report a change
  int changed = 0;
  for (std::string_view key : rc_words(keylist)) {
    if (!nvram_valid_key(key)) continue;
    std::string k(key);
    const char *cur = nvram_safe_get(k.c_str());
    uint32_t pos;
    const char *old = nullptr;
    if (lookup(m, key, pos, old) == found && strcmp(old, cur) == 0) continue;
    changed = 1;
    set_locked(m, key, cur);
  }
  unlock(m);
  return changed;
}

}  // namespace

// --- reads ---

const char *nvram_get(const char *key) {
  if (!key || !*key) return nullptr;
  return store_get(main_store(), key);
}

const char *nvram_safe_get(const char *key) {
  const char *v = nvram_get(key);
  return v ? v : "";
}

const char *nvram_nget(const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_safe_get(k.str);
}

int nvram_geti(const char *key) { return atoi(nvram_safe_get(key)); }

int nvram_ngeti(const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_geti(k.str);
}

const char *nvram_default_get(const char *key, const char *def) {
  const char *v = nvram_get(key);
  return v && *v ? v : def ? def : "";
}

int nvram_default_geti(const char *key, int def) {
  const char *v = nvram_get(key);
  return v && *v ? atoi(v) : def;
}

const char *nvram_default_nget(const char *def, const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_default_get(k.str, def);
}

int nvram_default_ngeti(int def, const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_default_geti(k.str, def);
}

const char *nvram_prefix_get(const char *name, const char *prefix) {
  std::string key = std::string(prefix ? prefix : "") + "_" + (name ? name : "");
  return nvram_safe_get(key.c_str());
}

// --- comparisons ---

int nvram_match(const char *key, const char *value) {
  return strcmp(nvram_safe_get(key), value ? value : "") == 0;
}
int nvram_matchi(const char *key, int value) { return nvram_geti(key) == value; }
int nvram_invmatch(const char *key, const char *value) { return !nvram_match(key, value); }
int nvram_invmatchi(const char *key, int value) { return !nvram_matchi(key, value); }

int nvram_nmatch(const char *value, const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_match(k.str, value);
}

int nvram_default_match(const char *key, const char *value, const char *def) {
  const char *v = nvram_get(key);
  return strcmp(v ? v : def ? def : "", value ? value : "") == 0;
}

int nvram_default_matchi(const char *key, int value, int def) {
  const char *v = nvram_get(key);
  return (v ? atoi(v) : def) == value;
}

int nvram_default_nmatchi(int value, int def, const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_default_matchi(k.str, value, def);
}

int nvhas(const char *key, const char *word) { return strhas(nvram_safe_get(key), word); }

int nvram_exists(const char *key) { return nvram_get(key) != nullptr; }

int nvram_empty(const char *key) {
  const char *v = nvram_get(key);
  return !v || !*v;
}

// --- writes ---

int nvram_set(const char *key, const char *value) {
  if (!key || !nvram_valid_key(key)) {
    store_log("refused to set an invalid key");
    return -1;
  }
  return store_set(main_store(), key, value ? value : "");
}

int nvram_seti(const char *key, int value) { return nvram_set(key, std::to_string(value).c_str()); }

int nvram_nset(const char *value, const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_set(k.str, value);
}

int nvram_nseti(int value, const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_seti(k.str, value);
}

int nvram_unset(const char *key) {
  if (!key || !nvram_valid_key(key)) return -1;
  return store_set(main_store(), key, nullptr);
}

int nvram_safe_unset(const char *key) { return nvram_exists(key) ? nvram_unset(key) : 0; }

int nvram_nunset(const char *fmt, ...) {
  FORMATTED_KEY(k, fmt);
  return nvram_unset(k.str);
}

int nvram_clear(void) {
  nv_store &s = main_store();
  if (!lock_write(s)) return -1;
  bool ok = replace_locked(s, {});
  unlock(s);
  return ok ? 0 : -1;
}

int nvram_commit(void) {
  nv_ctx &c = ctx();
  nv_store &s = c.main;
  if (!ensure_open(s)) return -1;
  std::string lock_path = c.work_dir + "/commit.lock";
  int lfd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lfd < 0 || lock_fd(lfd, F_WRLCK) < 0) {
    store_log("commit: cannot lock %s: %s", lock_path.c_str(), err());
    if (lfd >= 0) close(lfd);
    return -1;
  }
  // The snapshot is taken under the commit lock, so a later commit never loses to an earlier one.
  int rc = -1;
  std::string data, img;
  const std::string &path = s.image;
  std::string tmp = path + ".tmp";
  if (!store_dump(s, data)) {
    store_log("commit: working copy unreadable");
  } else if (mkdir_p(c.image_dir.c_str(), 0700) < 0) {
    store_log("commit: cannot create %s: %s", c.image_dir.c_str(), err());
  } else {
    nvram_image_encode(data, img);
    if (same_file_content(path, img)) {
      rc = 0;  // spares the flash
    } else {
      unlink(tmp.c_str());
      int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      bool ok = fd >= 0 && write_all(fd, img.data(), img.size()) == 0 && fsync(fd) == 0;
      if (fd >= 0 && close(fd) < 0) ok = false;
      if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
        sync_dir(c.image_dir);
        rc = 0;
      } else {
        store_log("commit to %s failed: %s", path.c_str(), err());
        unlink(tmp.c_str());
      }
    }
  }
  unlock_fd(lfd);
  close(lfd);
  return rc;
}

int nvram_async_commit(void) {
  pid_t pid = fork();
  if (pid < 0) {
    store_log("background commit: fork failed (%s), committing now", err());
    return nvram_commit();
  }
  if (pid == 0) {
    // A grandchild does the work, so the caller neither waits for it nor has to reap it.
    pid_t worker = fork();
    if (worker == 0) {
      // Nobody waits on a pipe that the worker holds open.
      int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      _exit(nvram_commit() == 0 ? 0 : 1);
    }
    _exit(worker < 0 ? 1 : 0);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

void nvram_close(void) { forget_after_fork(); }  // the mappings stay: values live until exit

void nvram_close_unmap(void) {
  if (!g_ctx) return;
  for (nv_store *s : {&g_ctx->main, &g_ctx->states}) {
    if (s->base) munmap(s->base, wc_size);
    for (char *m : s->old_maps) munmap(m, wc_size);
  }
  nvram_close();
}

std::string nvram_work_path(void) { return ctx().main.path; }
std::string nvram_states_path(void) { return ctx().states.path; }
std::string nvram_image_path(void) { return ctx().main.image; }

// --- whole store ---

int nvram_getall(char *buf, size_t size) {
  std::string d;
  if (!buf || size == 0) return -1;
  buf[0] = 0;
  if (!store_dump(main_store(), d)) {
    if (size > 1) buf[1] = 0;
    return -1;
  }
  if (d.size() > size) {
    if (size > 1) buf[1] = 0;
    return -1;
  }
  memcpy(buf, d.data(), d.size());
  return 0;
}

int nvram_open(void) { return ensure_open(main_store()) ? 0 : -1; }

int nvram_read(const char *key, std::string &value) {
  if (!key || !*key) return 0;
  nv_store &s = main_store();
  std::optional<std::string> looked;
  if (look_get(s, key, looked) != found) {
    if (!ensure_open(s)) return -1;
    const char *v = store_get(s, key);
    if (v) looked = v;
  }
  if (!looked) return 0;
  value = std::move(*looked);
  return 1;
}

const char *nvram_error(void) { return g_error.c_str(); }

int nvram_set_many(const std::vector<nvram_change> &changes) {
  for (const nvram_change &c : changes)
    if (!nvram_valid_key(c.key)) {
      store_log("refused to set an invalid key");
      return -1;
    }
  nv_store &s = main_store();
  if (!lock_write(s)) return -1;
  std::string d;
  if (!dump(s, d) && !(repair_locked(s) && dump(s, d))) {
    unlock(s);
    return -1;
  }
  std::map<std::string_view, std::string_view> after;
  for (const nvram_pair &p : pairs_of_dump(d)) after[p.key] = p.value;
  for (const nvram_change &c : changes) {
    if (c.value)
      after[c.key] = std::string_view(c.value->c_str());  // a value ends at its first NUL
    else
      after.erase(c.key);
  }
  size_t live = 1;
  for (const auto &[k, v] : after) live += k.size() + 1 + v.size() + 1;
  if (live > nvram_space || after.size() > index_cap) {
    store_log("no room for %zu changes at once: %zu bytes needed, %zu at most, nothing changed",
               changes.size(), live, nvram_space);
    unlock(s);
    return -1;
  }
  std::vector<nvram_pair> pairs;
  pairs.reserve(after.size());
  for (const auto &[k, v] : after) pairs.push_back({k, v});
  bool ok = replace_locked(s, pairs);
  unlock(s);
  return ok ? 0 : -1;
}

size_t nvram_size(void) {
  nv_store &s = main_store();
  if (!ensure_open(s)) return 1;
  uint32_t live = 0;
  read_consistent(s, [&](nv_store &st) {
    live = load(hdr(st).live);
    return found;
  });
  return size_t(live) + 1;
}

// --- change markers ---

int nvram_states(const char *keylist) { return states_of(keylist); }

int nvram_state_change(const char *key) {
  if (!key || !nvram_valid_key(key)) return 0;
  return states_of(key);
}

std::string nvram_state_note(const char *key) {
  if (!key || !nvram_valid_key(key)) return {};
  nv_store &m = ctx().states;
  std::optional<std::string> looked;
  if (look_get(m, key, looked) == found) return looked.value_or("");
  std::string note;
  read_consistent(m, [&](nv_store &st) {
    uint32_t pos;
    const char *value = nullptr;
    int l = lookup(st, key, pos, value);
    note = l == found ? value : "";
    return l;
  });
  return note;
}

void nvram_set_state_note(const char *key, const char *value) {
  if (!key || !nvram_valid_key(key)) return;
  nv_store &m = ctx().states;
  if (!lock_write(m)) return;
  set_locked(m, key, value);
  unlock(m);
}

void nvram_delstates(const char *keylist) {
  nv_store &m = ctx().states;
  if (!lock_write(m)) return;
  for (std::string_view key : rc_words(keylist))
    if (nvram_valid_key(key)) set_locked(m, key, nullptr);
  unlock(m);
}

// --- values to files ---

int nvram2file(const char *key, const char *path) {
  if (!path) return -1;
  // Values written out are mostly keys and certificates: private to root.
  return write_file(path, nvram_safe_get(key), 0600);
}

int write_nvram(const char *path, const char *key) { return nvram2file(key, path); }

int fwritenvram(const char *key, FILE *fp) {
  if (!fp) return -1;
  const char *v = nvram_safe_get(key);
  size_t n = strlen(v);
  if (n && fwrite(v, 1, n, fp) != n) return -1;
  return int(n);
}

// --- factory defaults ---

struct nvram_tuple *load_defaults(void) {
  const char *text = rc_texts::defaults;
  size_t len = strlen(text);
  size_t lines = 1;
  for (const char *p = text; *p; p++) lines += *p == '\n';
  size_t table_bytes = (lines + 1) * sizeof(nvram_tuple);
  char *mem = static_cast<char *>(malloc(table_bytes + len + 1));
  if (!mem) return nullptr;
  auto *table = reinterpret_cast<nvram_tuple *>(mem);
  char *copy = mem + table_bytes;
  memcpy(copy, text, len + 1);
  size_t n = 0;
  char *line = copy;
  while (*line) {
    char *nl = strchr(line, '\n');
    char *next = nl ? nl + 1 : line + strlen(line);
    if (nl) *nl = 0;
    size_t l = strlen(line);
    if (l && line[l - 1] == '\r') line[--l] = 0;
    char *eq = strchr(line, '=');
    if (l && line[0] != '#' && eq && nvram_valid_key({line, size_t(eq - line)})) {
      *eq = 0;
      table[n++] = {line, eq + 1};
    }
    line = next;
  }
  table[n] = {nullptr, nullptr};
  return table;
}

void free_defaults(struct nvram_tuple *table) { free(table); }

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
#include <cstdarg>
#include <cstdlib>
#include <cstring>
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
#include "platform/nvram_internal.h"
#include "platform/nvram_store.h"
#include "platform/strings.h"

using namespace nvram_detail;

namespace {

// Read by every run (see RC_STARTUP_CONST).
RC_STARTUP_CONST constexpr char default_work_dir[] = "/tmp/.nvram";
RC_STARTUP_CONST constexpr char default_image_dir[] = "/etc/nvram";
RC_STARTUP_CONST constexpr char dir_variable[] = "NVRAM_DIR";
RC_STARTUP_CONST constexpr char work_name[] = "/nvram.work";
RC_STARTUP_CONST constexpr char image_name[] = "/nvram.img";
RC_STARTUP_CONST constexpr char states_name[] = "/nvram.states";

struct nv_ctx {
  std::string work_dir, image_dir;
  nv_store main, states;
};

nv_ctx *g_ctx;

// The last thing the store logged: why a call failed, for the nvram tool to say.
std::string g_error;

}  // namespace

namespace nvram_detail {

void store_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_error = vstrprintf(fmt, ap);
  va_end(ap);
  zo_loginfo("nvram", "%s", g_error.c_str());
}

}  // namespace nvram_detail

namespace {

// --- lookups, safe on a file that changes or is damaged ---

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

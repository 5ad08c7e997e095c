// What the parts of the NVRAM store share among themselves (not for its users: see nvram.h, and
// nvram_store.h for its tests). The files and their layout are described in nvram.cpp.
//
//   nvram.cpp           the calls of nvram.h: lookups and changes through the mapping, commits,
//                       change markers
//   nvram_files.cpp     building, opening, repairing and replacing the store's files; the write lock
//   nvram_look.cpp      looks by pread, for the runs that have not mapped the store
//   nvram_defaults.cpp  the factory defaults as a table
//   nvram_image.cpp     the persistent image
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/attributes.h"
#include "platform/nvram.h"
#include "platform/nvram_store.h"

namespace nvram_detail {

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

inline wc_header &hdr(const nv_store &s) { return *reinterpret_cast<wc_header *>(s.base); }
struct ix_entry {
  uint32_t hash;
  uint32_t off;
};
inline ix_entry *idx(const nv_store &s) { return reinterpret_cast<ix_entry *>(s.base + index_off); }

// FNV-1a: the same in every process of the boot, which is all the working copy needs.
inline uint32_t key_hash(std::string_view key) {
  uint32_t h = 2166136261u;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return h;
}
inline char *heap(const nv_store &s) { return s.base + heap_off; }

inline const char *err() { return strerror(errno); }

inline bool header_ok(const wc_header &h) {
  return h.magic == wc_magic && h.version == wc_version && h.size == wc_size &&
         h.index_off == index_off && h.index_cap == index_cap && h.heap_off == heap_off &&
         h.heap_size == heap_size && load(h.heap_used) <= heap_size && load(h.count) <= index_cap;
}

// What a lookup in a store file finds.
enum { found, missing, broken };

// Each of these is described where it is defined.
// nvram.cpp
void store_log(const char *fmt, ...) RC_PRINTF(1, 2);

// nvram_files.cpp
int lock_fd(int fd, short type);
void unlock_fd(int fd);
int reserve_space(int fd, size_t off, size_t len);
bool replace_locked(nv_store &s, const std::vector<nvram_pair> &pairs);
bool ensure_open(nv_store &s);
bool switch_file(nv_store &s);
bool repair_locked(nv_store &s);
bool lock_write(nv_store &s);
void unlock(nv_store &s);

// nvram_look.cpp
int look_get(nv_store &s, std::string_view key, std::optional<std::string> &value);
bool states_unchanged_looked(nv_store &m, nv_store &main, const char *keylist);

}  // namespace nvram_detail

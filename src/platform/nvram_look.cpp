// The store's looks by pread.
//
// Most runs only look: a start that finds nothing changed, "nvram get". Mapping a store file,
// faulting its pages in and unmapping it at exit costs such a run more than everything else it
// does, so a store this process has not mapped is read with pread, a few bytes at a time, by the
// same rules as the mapping: the header checked, the index searched between two reads of seq, every
// offset bounded. What a look cannot settle (no file yet, a damaged one, a writer at work, a file
// replaced meanwhile) it leaves to the mapped way, which creates, repairs and waits.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/attributes.h"
#include "platform/nvram.h"
#include "platform/nvram_internal.h"
#include "platform/nvram_store.h"
#include "platform/strings.h"

using namespace nvram_detail;

namespace {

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

}  // namespace

namespace nvram_detail {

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

}  // namespace nvram_detail

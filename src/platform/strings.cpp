// Word lists, fields and bounded C-string helpers.
#include "platform/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

namespace {

// Blanks, and line breaks too: a value typed into a text area is still one word per line.
constexpr const char *default_seps = " \t\r\n";
// getentrybyidx splits at this set, and so does getentrybyidx_d when its seps is null.
constexpr std::string_view field_seps = "><:,";

// A NUL inside a view always ends a word, so a copied word is never a cut C string.
inline bool is_sep(char c, std::string_view seps) {
  return c == '\0' || seps.find(c) != std::string_view::npos;
}

// Steps over n separators and returns a view into entry, so callers copy it before entry goes
// away. Unlike rc_words, empty fields count: in "a::c" field 1 is empty and field 2 is "c".
std::string_view field(std::string_view entry, int n, std::string_view seps) {
  if (n < 0) return {};
  size_t start = 0;
  for (int i = 0;; i++) {
    size_t end = start;
    while (end < entry.size() && !is_sep(entry[end], seps)) end++;
    if (i == n) return entry.substr(start, end - start);
    if (end >= entry.size()) return {};
    // A trailing separator opens one last empty field: for "abc:" start becomes 4, equal to the
    // size, where substr is still valid and gives "".
    start = end + 1;
  }
}

}  // namespace

// Only views are kept, so list and seps must outlive the object.
rc_words::rc_words(const char *list, const char *seps)
    : rest_(list ? list : ""), seps_(seps ? seps : default_seps) {}

rc_words::rc_words(std::string_view list, const char *seps)
    : rest_(list), seps_(seps ? seps : default_seps) {}

bool rc_words::next(std::string_view &word) {
  size_t i = 0;
  while (i < rest_.size() && is_sep(rest_[i], seps_)) i++;
  if (i == rest_.size()) {
    // Once emptied, later calls keep returning false; word is left as it was.
    rest_ = {};
    return false;
  }
  size_t j = i;
  while (j < rest_.size() && !is_sep(rest_[j], seps_)) j++;
  word = rest_.substr(i, j - i);
  // The separator that ended the word stays in rest_ and is skipped by the next call.
  rest_.remove_prefix(j);
  return true;
}

bool rc_words::next(char *buf, size_t size) {
  std::string_view w;
  while (next(w)) {
    // Strictly less leaves room for the NUL: a size of 4 takes "abc" but passes over "abcd", and a
    // size of 0 takes nothing.
    if (w.size() < size) {
      memcpy(buf, w.data(), w.size());
      buf[w.size()] = '\0';
      return true;
    }
  }
  if (buf && size) buf[0] = '\0';
  return false;
}

std::string getentrybyidx(std::string_view entry, int n) {
  return std::string(field(entry, n, field_seps));
}

std::string getentrybyidx_d(std::string_view entry, int n, const char *seps, const char *def) {
  std::string_view f = field(entry, n, seps ? std::string_view(seps) : field_seps);
  if (f.empty()) return def ? def : "";
  return std::string(f);
}

void strspcattach(std::string &dst, std::string_view word) {
  if (word.empty()) return;
  if (!dst.empty()) dst += ' ';
  dst += word;
}

int strhas(const char *list, const char *word) {
  if (!list || !word || !*word) return 0;
  std::string_view want(word);
  rc_words words(list);
  std::string_view w;
  while (words.next(w))
    if (w == want) return 1;
  return 0;
}

int zo_snprintf(char *buf, size_t size, const char *fmt, ...) {
  if (!buf || size == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length it needed. Ten characters into 8 bytes give 10, reported as 7, so
  // a caller adding results to an offset stays inside the buffer.
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

char *zo_strncat(char *dst, const char *src, size_t size) {
  if (!dst || size == 0) return dst;
  size_t len = strnlen(dst, size);
  if (len == size) {
    // Not terminated within its buffer: make it a string again rather than run past the end.
    dst[size - 1] = '\0';
    return dst;
  }
  if (!src) return dst;
  // len is below size here, so this cannot wrap around.
  size_t room = size - 1 - len;
  size_t n = strnlen(src, room);
  memcpy(dst + len, src, n);
  dst[len + n] = '\0';
  return dst;
}

void *zo_malloc(size_t size) {
  // calloc may return null for zero bytes, which would look like exhausted memory, so at least one
  // is requested.
  void *p = calloc(1, size ? size : 1);
  if (!p) {
    zo_loginfo("rc", "out of memory allocating %zu bytes", size);
    abort();
  }
  return p;
}

std::string vstrprintf(const char *fmt, va_list ap) {
  char small[256];
  va_list again;
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof(small), fmt, ap);
  std::string out;
  if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
    out.assign(small, n);
  } else if (n >= 0) {
    out.resize(n);
    // The extra byte is the NUL, written where the string keeps its own terminator.
    vsnprintf(out.data(), n + 1, fmt, again);
  }
  va_end(again);
  return out;
}

std::string strprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = vstrprintf(fmt, ap);
  va_end(ap);
  return out;
}

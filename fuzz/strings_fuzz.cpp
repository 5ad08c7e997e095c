// The list and field helpers on arbitrary bytes: no crash, no read or write past a value or buffer.
// Every input lives in a heap block of exactly its size, so the sanitizer sees one byte too far.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/strings.h"

namespace {

// A C string copy of exactly n+1 bytes.
std::unique_ptr<char[]> cstr(const uint8_t *p, size_t n) {
  auto s = std::make_unique<char[]>(n + 1);
  memcpy(s.get(), p, n);
  s[n] = '\0';
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  // Layout: [word buffer size][field index][separator count] separators... text
  size_t bufsize = data[0] % 40;
  int idx = static_cast<int>(data[1] % 16) - 2;
  size_t nseps = data[2] % 5;
  bool unterminated = data[2] & 0x80;
  data += 3;
  size -= 3;
  if (nseps > size) nseps = size;
  auto seps = cstr(data, nseps);
  const char *sepsp = nseps ? seps.get() : nullptr;
  data += nseps;
  size -= nseps;

  auto text = cstr(data, size);
  // the view has no NUL after it: a read past it is a read past the heap block
  auto raw = std::make_unique<char[]>(size ? size : 1);
  memcpy(raw.get(), data, size);
  std::string_view view(raw.get(), size);

  {
    rc_words w(text.get(), sepsp);
    auto buf = std::make_unique<char[]>(bufsize ? bufsize : 1);
    while (w.next(buf.get(), bufsize)) {
      if (strlen(buf.get()) >= bufsize) abort();
    }
  }
  {
    rc_words w(view, sepsp);
    std::string_view word;
    size_t total = 0;
    while (w.next(word)) {
      if (word.empty() || word.data() < view.data() || word.data() + word.size() > view.data() + view.size())
        abort();
      total += word.size();
    }
    if (total > size) abort();
  }
  foreach_first(text.get(), word, sepsp, 16) {
    if (strlen(word) >= 16) abort();
  }
  foreach_last();

  std::string f = getentrybyidx(view, idx);
  if (f.size() > size) abort();
  std::string d = getentrybyidx_d(view, idx, sepsp, "dflt");
  if (d.empty()) abort();

  // the text as a word to look for in itself, and its first half
  (void)strhas(text.get(), text.get());
  auto half = cstr(data, size / 2);
  (void)strhas(text.get(), half.get());

  std::string acc;
  strspcattach(acc, view);
  strspcattach(acc, f);

  // zo_strncat into a block exactly bufsize long, whose first half holds part of the text
  {
    size_t cap = bufsize;
    auto dst = std::make_unique<char[]>(cap ? cap : 1);
    if (cap) {
      size_t pre = size < cap / 2 ? size : cap / 2;
      memcpy(dst.get(), data, pre);
      dst[pre] = '\0';
      if (unterminated) memset(dst.get(), 'u', cap);
    }
    zo_strncat(dst.get(), text.get(), cap);
    zo_strncat(dst.get(), half.get(), cap);
    if (cap && strnlen(dst.get(), cap) >= cap) abort();
  }
  {
    auto out = std::make_unique<char[]>(bufsize ? bufsize : 1);
    int n = zo_snprintf(out.get(), bufsize, "%s", text.get());
    if (n < 0 || (bufsize && static_cast<size_t>(n) >= bufsize) || (!bufsize && n != 0)) abort();
  }
  return 0;
}

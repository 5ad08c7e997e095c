// Word lists and fields. A word list is a blank-separated NVRAM value; an entry's fields are split
// at any of "><:,". Nothing here reads or writes past a value or a buffer: a missing field is "" (or
// the default), and a word that does not fit its buffer is skipped rather than cut.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/attributes.h"

// Walks the words of list split at any of seps (null: blanks).
class rc_words {
 public:
  rc_words(const char *list, const char *seps = nullptr);
  rc_words(std::string_view list, const char *seps = nullptr);
  // Copies the next word that fits into buf (size bytes incl. NUL); false at the end.
  bool next(char *buf, size_t size);
  // The next word as a view into the list; false at the end.
  bool next(std::string_view &word);

  struct iterator {
    rc_words *w;
    std::string_view cur;
    std::string_view operator*() const { return cur; }
    iterator &operator++() {
      if (!w->next(cur)) w = nullptr;
      return *this;
    }
    bool operator!=(const iterator &o) const { return w != o.w; }
  };
  iterator begin() {
    iterator it{this, {}};
    return ++it;
  }
  iterator end() { return iterator{nullptr, {}}; }

 private:
  std::string_view rest_;
  std::string_view seps_;
};

// foreach_first(list, word, separators, size) { ... } foreach_last()
// declares char word[size] and runs the body for every word of list.
#define foreach_first(list, word, seps, size) \
  {                                           \
    rc_words rc_words_it_(list, seps);        \
    char word[size];                          \
    while (rc_words_it_.next(word, sizeof(word))) {
#define foreach_last() \
  }                    \
  }

// Field n (from 0) of entry, split at any of "><:,"; "" when there is no such field.
std::string getentrybyidx(std::string_view entry, int n);
// Field n split at any of seps; def when the field is missing or empty.
std::string getentrybyidx_d(std::string_view entry, int n, const char *seps, const char *def);

// Appends word to dst with one blank between.
void strspcattach(std::string &dst, std::string_view word);
// 1 when the blank-separated list holds word.
int strhas(const char *list, const char *word);

// snprintf that never reports more than it wrote: returns the length written.
int zo_snprintf(char *buf, size_t size, const char *fmt, ...) RC_PRINTF(3, 4);
// Appends src to the NUL-terminated dst of size bytes, truncating; returns dst.
char *zo_strncat(char *dst, const char *src, size_t size);
// Zeroed memory; logs and aborts when none is left.
void *zo_malloc(size_t size);

// The one checked formatter: every printf-style text of the system goes through it.
std::string strprintf(const char *fmt, ...) RC_PRINTF(1, 2);
std::string vstrprintf(const char *fmt, va_list ap) RC_PRINTF(1, 0);

// The factory defaults, compiled in as one text of key=value lines, as the table of load_defaults.
#include <cstdlib>
#include <cstring>

#include "platform/nvram.h"
#include "platform/nvram_store.h"
#include "defaults_text.h"

// Cuts a copy of the text in place, in the same allocation as the table, so names and values point
// into that block until free_defaults releases it whole; null when memory runs out.
struct nvram_tuple *load_defaults(void) {
  const char *text = rc_texts::defaults;
  size_t len = strlen(text);
  size_t lines = 1;
  for (const char *p = text; *p; p++) lines += *p == '\n';
  // Skipped lines only leave spare entries: "a=1\n#x" reserves three, two lines and the null key.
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
    // The first '=' splits, so "a=b=c" gives a the value "b=c".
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

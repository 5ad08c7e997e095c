// nvram: the store from the command line.
//   nvram get KEY        prints the value and a new line; prints nothing for an unset key (exit 0
//                        either way, so "$(nvram get KEY)" is "" for unset and empty alike); a store
//                        that cannot be opened is no unset key: exit 1 with the reason
//   nvram set KEY=VALUE  splits at the first '=': the value may hold '=' and new lines
//   nvram unset KEY
//   nvram show           every KEY=VALUE, one a line, then the size on standard error
//   nvram show -0        every KEY=VALUE ended by a NUL instead (a value may hold new lines)
//   nvram commit         writes the persistent image
// Exit 0 on success, 1 when the store refused (invalid key, store full, commit failed), 2 on bad
// usage. Started as often as rc, so it stays small: no iostreams, static.
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/files.h"
#include "platform/nvram.h"

static const char usage_text[] =
    "usage: nvram get KEY | set KEY=VALUE | unset KEY | show [-0] | commit\n"
    "  get prints the value and a new line, nothing when KEY is unset\n"
    "  set splits at the first '='; the value may hold '=' and new lines\n"
    "  show prints KEY=VALUE lines, then \"size: N bytes (M left)\" on standard error\n"
    "  show -0 ends each KEY=VALUE with a NUL instead of a new line\n";

static int usage() {
  fputs(usage_text, stderr);
  return 2;
}


// Why the store refused, as it logged it.
static const char *reason(const char *fallback) {
  const char *why = nvram_error();
  return *why ? why : fallback;
}

static int show(char end) {
  std::string buf(nvram_size() + 4096, '\0');  // room for sets that land meanwhile
  if (nvram_getall(buf.data(), buf.size()) < 0) {
    fprintf(stderr, "nvram: cannot read the store: %s\n", reason("unreadable"));
    return 1;
  }
  std::string out;
  size_t used = 0;
  for (const char *p = buf.data(); *p; p += strlen(p) + 1) {
    out.append(p).push_back(end);
    used += strlen(p) + 1;
  }
  used += 1;
  if (write_all(1, out.data(), out.size()) < 0) return 1;
  fprintf(stderr, "size: %zu bytes (%zu left)\n", used, nvram_space > used ? nvram_space - used : 0);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const char *cmd = argv[1];
  if (!strcmp(cmd, "get") && argc == 3) {
    if (nvram_open() < 0) {
      fprintf(stderr, "nvram: cannot open the store: %s\n", reason("unreadable"));
      return 1;
    }
    const char *v = nvram_get(argv[2]);
    if (!v) return 0;
    std::string line(v);
    line.push_back('\n');
    return write_all(1, line.data(), line.size()) < 0 ? 1 : 0;
  }
  if (!strcmp(cmd, "set") && argc == 3) {
    const char *eq = strchr(argv[2], '=');
    if (!eq) return usage();
    std::string key(argv[2], size_t(eq - argv[2]));
    if (nvram_set(key.c_str(), eq + 1) < 0) {
      fprintf(stderr, "nvram: cannot set %s: %s\n", key.c_str(), reason("refused"));
      return 1;
    }
    return 0;
  }
  if (!strcmp(cmd, "unset") && argc == 3) {
    if (nvram_unset(argv[2]) < 0) {
      fprintf(stderr, "nvram: cannot unset %s: %s\n", argv[2], reason("refused"));
      return 1;
    }
    return 0;
  }
  if (!strcmp(cmd, "show") && argc == 2) return show('\n');
  if (!strcmp(cmd, "show") && argc == 3 && !strcmp(argv[2], "-0")) return show('\0');
  if (!strcmp(cmd, "commit") && argc == 2) {
    if (nvram_commit() < 0) {
      fprintf(stderr, "nvram: commit failed: %s\n", reason("unknown"));
      return 1;
    }
    return 0;
  }
  return usage();
}

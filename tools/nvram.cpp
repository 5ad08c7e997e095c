// nvram: the store from the command line.
//   nvram get KEY        prints the value and a new line; prints nothing for an unset key (exit 0
//                        either way, so "$(nvram get KEY)" is "" for unset and empty alike); a store
//                        that cannot be opened is no unset key: exit 1 with the reason
//   nvram set KEY=VALUE  splits at the first '=': the value may hold '=' and new lines
//   nvram unset KEY
//   nvram show           every KEY=VALUE, one a line, then the size on standard error
//   nvram show -0        every KEY=VALUE ended by a NUL instead (a value may hold new lines)
//   nvram commit         writes the persistent image
//   nvram export [FILE]  every KEY=VALUE ended by a NUL, as show -0, to FILE (0600: values hold
//                        passwords) or standard output
//   nvram import FILE    sets every KEY=VALUE of FILE (NUL-ended as export writes them, or one a
//                        line in a file without any NUL), all of them or, when one record is not
//                        KEY=VALUE with a valid key or they do not fit the store, none; keys the file
//                        does not name keep their values; nothing is committed
// Exit 0 on success, 1 when the store refused (invalid key, store full, commit failed), 2 on bad
// usage. Started as often as rc, so it stays small: no iostreams, static.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/nvram_store.h"

static const char usage_text[] =
    "usage: nvram get KEY | set KEY=VALUE | unset KEY | show [-0] | commit\n"
    "  get prints the value and a new line, nothing when KEY is unset\n"
    "  set splits at the first '='; the value may hold '=' and new lines\n"
    "  show prints KEY=VALUE lines, then \"size: N bytes (M left)\" on standard error\n"
    "  show -0 ends each KEY=VALUE with a NUL instead of a new line\n"
    "       nvram export [FILE] | import FILE\n"
    "  export writes every KEY=VALUE as show -0 does, to FILE (mode 0600) or standard output\n"
    "  import sets every KEY=VALUE of FILE (NUL-ended, or one a line), all of them or none\n";

static int usage() {
  fputs(usage_text, stderr);
  return 2;
}


// Why the store refused, as it logged it.
static const char *reason(const char *fallback) {
  const char *why = nvram_error();
  return *why ? why : fallback;
}

// Every KEY=VALUE, each followed by end; false when the store cannot be read.
static bool all_pairs(char end, std::string &out, size_t &used) {
  std::string buf(nvram_size() + 4096, '\0');  // room for sets that land meanwhile
  if (nvram_getall(buf.data(), buf.size()) < 0) {
    fprintf(stderr, "nvram: cannot read the store: %s\n", reason("unreadable"));
    return false;
  }
  used = 1;
  for (const char *p = buf.data(); *p; p += strlen(p) + 1) {
    out.append(p).push_back(end);
    used += strlen(p) + 1;
  }
  return true;
}

static int show(char end) {
  std::string out;
  size_t used;
  if (!all_pairs(end, out, used)) return 1;
  if (write_all(1, out.data(), out.size()) < 0) return 1;
  fprintf(stderr, "size: %zu bytes (%zu left)\n", used, nvram_space > used ? nvram_space - used : 0);
  return 0;
}

static int export_to(const char *path) {
  std::string out;
  size_t used;
  if (!all_pairs('\0', out, used)) return 1;
  if (!path) return write_all(1, out.data(), out.size()) < 0 ? 1 : 0;
  if (write_file(path, out, 0600) < 0) {
    fprintf(stderr, "nvram: cannot write %s: %s\n", path, strerror(errno));
    return 1;
  }
  return 0;
}

// A key as an error message may show it: control characters as '?', at most 64 bytes.
static std::string shown(std::string_view key) {
  std::string s(key.substr(0, 64));
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

static int import_from(const char *path) {
  int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "nvram: cannot read %s: %s\n", path, strerror(errno));
    return 1;
  }
  // Whatever is larger than this cannot fit the store, however it is written.
  const size_t limit = 4 * nvram_space;
  std::string text;
  char chunk[16384];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof(chunk))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + size_t(n) > limit) {
      fprintf(stderr, "nvram: %s changed nothing: %s\n", path,
              n < 0 ? strerror(errno) : "larger than the store can hold");
      close(fd);
      return 1;
    }
    text.append(chunk, size_t(n));
  }
  close(fd);
  // The form export writes ends every record with a NUL; a file without any holds one a line.
  char end = text.find('\0') != std::string::npos ? '\0' : '\n';
  std::vector<nvram_change> changes;
  size_t pos = 0;
  for (int record = 1; pos < text.size(); record++) {
    size_t stop = text.find(end, pos);
    if (stop == std::string::npos) stop = text.size();
    std::string_view rec(text.data() + pos, stop - pos);
    pos = stop + 1;
    if (rec.empty()) continue;
    size_t eq = rec.find('=');
    std::string_view key = rec.substr(0, eq == rec.npos ? rec.size() : eq);
    if (eq == rec.npos || !nvram_valid_key(key)) {
      fprintf(stderr, "nvram: %s changed nothing: %s %d ('%s') is not KEY=VALUE with a valid key\n", path,
              end ? "line" : "record", record, shown(rec).c_str());
      return 1;
    }
    changes.push_back({std::string(key), std::string(rec.substr(eq + 1))});
  }
  if (nvram_set_many(changes) < 0) {
    fprintf(stderr, "nvram: %s changed nothing: %s\n", path, reason("refused"));
    return 1;
  }
  fprintf(stderr, "imported %zu settings\n", changes.size());
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const char *cmd = argv[1];
  if (!strcmp(cmd, "get") && argc == 3) {
    std::string line;
    int r = nvram_read(argv[2], line);
    if (r < 0) {
      fprintf(stderr, "nvram: cannot open the store: %s\n", reason("unreadable"));
      return 1;
    }
    if (r == 0) return 0;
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
  if (!strcmp(cmd, "export") && argc <= 3) return export_to(argc == 3 ? argv[2] : nullptr);
  if (!strcmp(cmd, "import") && argc == 3) return import_from(argv[2]);
  if (!strcmp(cmd, "commit") && argc == 2) {
    if (nvram_commit() < 0) {
      fprintf(stderr, "nvram: commit failed: %s\n", reason("unknown"));
      return 1;
    }
    return 0;
  }
  return usage();
}

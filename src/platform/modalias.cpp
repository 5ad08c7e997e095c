#include "platform/modalias.h"

#include <dirent.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/files.h"
#include "platform/nl80211.h"
#include "platform/strings.h"

namespace {

// The modalias of every device of the bus, from the kernel's device list.
std::vector<std::string> device_aliases(const char *bus) {
  std::vector<std::string> out;
  std::string dir = hw_path(strprintf("/sys/bus/%s/devices", bus).c_str());
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string alias;
    if (!read_file((dir + "/" + e->d_name + "/modalias").c_str(), alias)) continue;
    alias = alias.substr(0, alias.find_first_of("\r\n"));
    if (!alias.empty()) out.push_back(alias);
  }
  closedir(d);
  return out;
}

}  // namespace

std::string module_tree(void) {
  utsname u{};
  if (uname(&u) != 0) return "";
  std::string tree = hw_path(strprintf("/lib/modules/%s", u.release).c_str());
  return f_exists(tree.c_str()) ? tree : "";
}

std::string module_key(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

namespace {

// c against the bracket expression that opens at p (past its '['); where it ends in *end. False,
// *end null, when the bracket does not close: the '[' is then an ordinary character.
bool in_bracket(const char *p, unsigned char c, const char **end) {
  *end = nullptr;
  bool negate = *p == '!' || *p == '^';
  if (negate) p++;
  bool found = false;
  for (bool first = true; first || *p != ']'; first = false) {
    if (!*p) return false;
    if (p[0] == '[' && p[1] == ':') {
      // A character class: [:alpha:] and the others of the C locale.
      const char *close = strstr(p + 2, ":]");
      if (!close) return false;
      std::string_view name(p + 2, close - (p + 2));
      static const struct {
        const char *name;
        int (*test)(int);
      } classes[] = {{"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
                     {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
                     {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit}};
      bool known = false;
      for (const auto &k : classes)
        if (name == k.name) {
          known = true;
          found |= k.test(c) != 0;
        }
      if (!known) return false;
      p = close + 2;
      continue;
    }
    unsigned char lo = *p == '\\' && p[1] ? *++p : *p;
    p++;
    unsigned char hi = lo;
    if (p[0] == '-' && p[1] && p[1] != ']') {
      p++;
      hi = *p == '\\' && p[1] ? *++p : *p;
      p++;
    }
    found |= lo <= c && c <= hi;
  }
  *end = p + 1;
  return found != negate;
}

}  // namespace

// Shell wildcards as fnmatch(3) reads them with no flags in the C locale: '*', '?', brackets with
// ranges, classes and '!' or '^', '\\' quoting the next character. rc's own: the C library's
// brings its wide-character matcher and the locale's collation tables for these few lines.
bool modalias_matches(const std::string &pattern, const std::string &alias) {
  const char *p = pattern.c_str(), *s = alias.c_str();
  const char *star = nullptr, *resume = nullptr;  // the last '*' and where its match ends so far
  while (true) {
    if (*p == '*') {
      while (*p == '*') p++;
      star = p;
      resume = s;
      continue;
    }
    if (*s) {
      const char *next = nullptr;
      bool ok = false;
      if (*p == '[') ok = in_bracket(p + 1, static_cast<unsigned char>(*s), &next);
      if (next) {
        // a bracket that closes
      } else if (*p == '?') {
        ok = true;
        next = p + 1;
      } else if (*p == '\\') {
        ok = p[1] && p[1] == *s;
        next = p + 2;
      } else {
        ok = *p && *p == *s;
        next = p + 1;
      }
      if (ok) {
        p = next;
        s++;
        continue;
      }
    } else if (!*p) {
      return true;
    }
    // No match here: let the last '*' take one more character, if there is one.
    if (!star || !*resume) return false;
    p = star;
    s = ++resume;
  }
}

std::optional<std::vector<std::string>> modules_for_devices(const char *bus) {
  std::string tree = module_tree(), list;
  if (tree.empty() || !read_file((tree + "/modules.alias").c_str(), list)) return std::nullopt;
  std::vector<std::string> devices = device_aliases(bus), out;
  if (devices.empty()) return out;
  std::string prefix = std::string(bus) + ":";
  // "alias <pattern> <module>", one a line.
  for (std::string_view line : rc_words(list, "\n")) {
    std::vector<std::string_view> w;
    for (std::string_view word : rc_words(line, " \t")) w.push_back(word);
    if (w.size() != 3 || w[0] != "alias" || w[1].substr(0, prefix.size()) != prefix) continue;
    std::string pattern(w[1]);
    for (const std::string &dev : devices)
      if (modalias_matches(pattern, dev)) {
        out.push_back(module_key(std::string(w[2])));
        break;
      }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool radio_device_present(void) {
  // A board that declares its radios has none to wait for when it declares none.
  if (const char *n = getenv("RC_BOARD_RADIOS"); n && *n) return atoi(n) > 0;
  // PCI class 0x0280: network controller, wireless; the class file reads "0x028000".
  std::string dir = hw_path("/sys/bus/pci/devices");
  bool found = false;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string cls;
      if (read_file((dir + "/" + e->d_name + "/class").c_str(), cls) && cls.rfind("0x0280", 0) == 0) found = true;
    }
    closedir(d);
  }
  return found || !device_aliases("sdio").empty();
}

#include "platform/modalias.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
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

bool modalias_matches(const std::string &pattern, const std::string &alias) {
  return fnmatch(pattern.c_str(), alias.c_str(), 0) == 0;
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

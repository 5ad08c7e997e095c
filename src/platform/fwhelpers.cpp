/*
 * Answers questions about the router's state from nvram, the kernel's interface list and
 * /proc/net, and hands generated rule text to a loader program. Most functions read afresh on each
 * call and keep nothing. The exception is xt_carried, which caches the kernel's extension lists
 * per address family for the life of the process and rereads them after trying to load a module.
 * Filter services are cut out of nvram text by length-prefixed fields, and definitions that do not
 * parse are dropped.
 */
#include "platform/fwhelpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "platform/wan_protocol.h"

std::string getIfLists(void) {
  std::string out;
  struct if_nameindex *ni = if_nameindex();
  if (!ni) return out;
  // The array ends with an entry whose index is 0, not with a null pointer.
  for (struct if_nameindex *p = ni; p->if_index; p++)
    if (p->if_name && valid_ifname(p->if_name) && strcmp(p->if_name, "lo") != 0) strspcattach(out, p->if_name);
  if_freenameindex(ni);
  return out;
}

int has_gateway(void) {
  const char *mode = nvram_safe_get("wk_mode");
  // An unset mode counts as gateway.
  if (!*mode || !strcmp(mode, "gateway")) return 1;
  if (!strcmp(mode, "olsr") && nvram_matchi("olsrd_gateway", 1)) return 1;
  return 0;
}

int wanactive(const char *wan_addr) {
  if (wan_disabled()) return 0;
  struct in_addr a;
  if (!wan_addr || inet_pton(AF_INET, wan_addr, &a) != 1) return 0;
  return a.s_addr != 0;
}

int doMultiCast(void) {
  int n = nvram_matchi("block_multicast", 0) ? 1 : 0;
  std::string list = getIfLists();
  foreach_first(list.c_str(), name, nullptr, 32) {
    if (nvram_nmatch("1", "%s_multicast", name)) n++;
  }
  foreach_last();
  return n;
}

namespace {

// Reads a field written as key, three digits of length, a colon and the value. In "$PORT:004:8080"
// the key "$PORT:" leaves "004:8080", so len is 4 and out becomes "8080". The length, not a
// delimiter, ends the value. On failure out is left as it was.
bool def_field(std::string_view def, std::string_view key, std::string &out) {
  size_t at = def.find(key);
  if (at == def.npos) return false;
  std::string_view rest = def.substr(at + key.size());
  unsigned long len;
  if (rest.size() < 4 || rest[3] != ':' || !parse_uint(rest.substr(0, 3), 0, 999, len)) return false;
  rest.remove_prefix(4);
  if (len > rest.size()) return false;
  out = std::string(rest.substr(0, len));
  return true;
}

}  // namespace

std::vector<filter_service> read_filter_services(void) {
  std::vector<filter_service> out;
  // The two values are joined before splitting, so a definition may begin in one and end in the
  // other.
  std::string all = std::string(nvram_safe_get("filter_services")) + nvram_safe_get("filter_services_1");
  std::string_view v(all);
  const std::string_view sep = "<&nbsp;>";
  while (!v.empty()) {
    size_t end = v.find(sep);
    std::string_view def = v.substr(0, end);
    v = end == v.npos ? std::string_view() : v.substr(end + sep.size());
    filter_service d;
    if (def.size() <= 1023 && def_field(def, "$NAME:", d.name) && def_field(def, "$PROT:", d.proto) &&
        def_field(def, "$PORT:", d.port))
      out.push_back(std::move(d));
  }
  return out;
}

int restore_from_memory(const char *prog, std::string_view text) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // The read end goes to the loader; the write end is filled and closed before it runs, so the
  // loader sees the end of the text and nothing waits on anything.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // The pipe does not block, so text larger than it can hold makes write_all fail; the loader is
  // then not run and -1 is returned.
  bool fed = write_all(fds[1], text.data(), text.size()) == 0;
  close(fds[1]);
  int status = -1;
  // Only the read end loses close-on-exec: the loader must inherit it under the same number for
  // the /proc/self/fd path to work.
  if (fed && fcntl(fds[0], F_SETFD, 0) == 0) {
    std::string path = strprintf("/proc/self/fd/%d", fds[0]);
    status = eval_va(prog, path);
  }
  close(fds[0]);
  return status;
}

namespace {

bool listed(const std::string &list, std::string_view name) {
  for (std::string_view w : rc_words(list))
    if (w == name) return true;
  return false;
}

// The kernel's extensions of one family: its targets and matches, one name a line.
bool read_extensions(bool ipv6, std::string &out) {
  std::string t, m;
  const char *base = ipv6 ? "/proc/net/ip6_tables_" : "/proc/net/ip_tables_";
  if (!read_file((std::string(base) + "targets").c_str(), t) || !read_file((std::string(base) + "matches").c_str(), m))
    return false;
  // The newline keeps the last target and the first match from running together into one word.
  out = t + "\n" + m;
  return true;
}

}  // namespace

bool xt_carried(const char *name, bool ipv6) {
  static std::string known[2];
  // read records that a family was tried, readable whether it worked, so a failed first read is
  // remembered too.
  static bool read[2] = {false, false}, readable[2] = {false, false};
  int f = ipv6 ? 1 : 0;
  if (!read[f]) {
    readable[f] = read_extensions(ipv6, known[f]);
    read[f] = true;
  }
  // When the lists cannot be read, the extension is assumed to be there.
  if (!readable[f]) return true;
  if (listed(known[f], name)) return true;
  // Without module support what the lists show is all there is.
  if (module_listed("x_tables") == -1) return false;
  insmod(strprintf("xt_%s %s_%s", name, ipv6 ? "ip6t" : "ipt", name).c_str());
  // The cached list predates the load, so it is read again before the final answer.
  readable[f] = read_extensions(ipv6, known[f]);
  return !readable[f] || listed(known[f], name);
}

/*
 * Answers questions about the router's role and network from nvram settings and the kernel's
 * interface table. The multicast count walks the interface list built here, and filter services
 * are split at a separator and then cut into length-prefixed fields.
 */
#include "platform/fwhelpers.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/strings.h"
#include "platform/values.h"

std::string getIfLists(void) {
  std::string out;
  struct if_nameindex *ni = if_nameindex();
  if (!ni) return out;
  // The array ends with an entry whose index is 0.
  for (struct if_nameindex *p = ni; p->if_index; p++)
    if (p->if_name && valid_ifname(p->if_name) && strcmp(p->if_name, "lo") != 0) strspcattach(out, p->if_name);
  if_freenameindex(ni);
  return out;
}

int has_gateway(void) {
  const char *mode = nvram_safe_get("wk_mode");
  if (!*mode || !strcmp(mode, "gateway")) return 1;
  if (!strcmp(mode, "olsr") && nvram_matchi("olsrd_gateway", 1)) return 1;
  return 0;
}

int wanactive(const char *wan_addr) {
  if (nvram_match("wan_proto", "disabled")) return 0;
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

bool def_field(std::string_view def, std::string_view key, std::string &out) {
  size_t at = def.find(key);
  if (at == def.npos) return false;
  std::string_view rest = def.substr(at + key.size());
  unsigned long len;
  // For "$NAME:003:ftp" rest starts as "003:ftp": three digits, a colon at index 3, then 3
  // characters. The length sets the end, so a port value of "20:21" keeps its colon.
  if (rest.size() < 4 || rest[3] != ':' || !parse_uint(rest.substr(0, 3), 0, 999, len)) return false;
  rest.remove_prefix(4);
  if (len > rest.size()) return false;
  out = std::string(rest.substr(0, len));
  return true;
}

}  // namespace

std::vector<filter_service> read_filter_services(void) {
  std::vector<filter_service> out;
  // Joined with nothing between them, so a definition cut off at the end of the first value goes
  // on in the second.
  std::string all = std::string(nvram_safe_get("filter_services")) + nvram_safe_get("filter_services_1");
  std::string_view v(all);
  const std::string_view sep = "<&nbsp;>";
  while (!v.empty()) {
    size_t end = v.find(sep);
    std::string_view def = v.substr(0, end);
    // Without a further separator this was the last definition, and the empty view ends the loop.
    v = end == v.npos ? std::string_view() : v.substr(end + sep.size());
    filter_service d;
    if (def.size() <= 1023 && def_field(def, "$NAME:", d.name) && def_field(def, "$PROT:", d.proto) &&
        def_field(def, "$PORT:", d.port))
      out.push_back(std::move(d));
  }
  return out;
}

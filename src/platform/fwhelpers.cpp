#include "platform/fwhelpers.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/nvram.h"
#include "platform/strings.h"

std::string getIfLists(void) {
  std::string out;
  struct if_nameindex *ni = if_nameindex();
  if (!ni) return out;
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

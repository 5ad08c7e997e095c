// ipv6: the kernel's IPv6 stack on and off, and what the IPv6 daemons share.
#include <arpa/inet.h>

#include <cstring>

#include "dhcp/internal.h"
#include "platform/dns.h"
#include "platform/files.h"
#include "platform/fwhelpers.h"
#include "platform/log.h"
#include "platform/net.h"
#include "platform/netconf.h"
#include "platform/nvram.h"
#include "platform/process.h"
#include "platform/strings.h"
#include "platform/values.h"
#include "services/services.h"
#include "wan/protocols.h"

SERVICE_ROW({.name = "ipv6", .start = start_ipv6, .stop = stop_ipv6});

namespace {

// The interface that takes router advertisements from upstream.
std::string ra_interface(void) {
  std::string ifname = wan_disabled() ? nvram_safe_get("lan_ifname") : safe_get_wan_face();
  if (ifname.empty()) return "";
  if (!valid_ifname(ifname) || ifname == "all" || ifname == "default") {
    value_refused({"ipv6", "interface"}, ifname, "an interface name");
    return "";
  }
  return ifname;
}

void accept_ra(const char *value) {
  std::string ifname = ra_interface();
  if (!ifname.empty()) writeprocsysnet(strprintf("ipv6/conf/%s/accept_ra", ifname.c_str()).c_str(), value);
}

}  // namespace

// Modules are loaded first because the ipv6/conf entries exist only once the stack is present.
// accept_ra is then set before disable_ipv6 is cleared, so the interface comes up with the setting
// in place. The value 2 accepts advertisements even while forwarding is on, which start_radvd
// turns on; 1 would ignore them then.
void start_ipv6(void) {
  if (nvram_match("ipv6_enable", "0")) {
    writeprocsysnet("ipv6/conf/all/disable_ipv6", "1");
    return;
  }
  insmod("ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel xfrm6_mode_beet xfrm6_mode_ro "
         "xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel xfrm_ipcomp ipcomp6");
  accept_ra("2");
  writeprocsysnet("ipv6/conf/all/disable_ipv6", "0");
  zo_loginfo("ipv6", "successfully started");
}

void stop_ipv6(void) {
  // ipv6 stands last, as the kernel refuses to unload a module that others still use.
  rmmod("ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode xfrm6_mode_beet ip6_tunnel "
        "tunnel6 mip6 ah6 esp6 ipv6");
  accept_ra("1");
  writeprocsysnet("ipv6/conf/all/disable_ipv6", "1");
  zo_loginfo("ipv6", "successfully stopped");
}

std::vector<std::string> kernel_ifaces(void) {
  std::vector<std::string> out;
  std::string list = getIfLists();
  // The words are views, so each is copied into a string of its own before list goes away.
  for (std::string_view w : split_entries(list)) out.emplace_back(w);
  return out;
}

// Returns 1 only when nvram was really altered, so callers can tell whether a change happened. A
// null value means unset, and an empty string is a value like any other.
int set_if_changed(const char *key, const char *value) {
  const char *cur = nvram_get(key);
  if (value) {
    if (cur && !strcmp(cur, value)) return 0;
    nvram_set(key, value);
    return 1;
  }
  if (!cur) return 0;
  nvram_unset(key);
  return 1;
}

int ipv6_prefix_len(void) {
  std::optional<long> n = setting_int_unless_refused("ipv6", "ipv6_pf_len", 0, 128, 64);
  if (!n) return -1;
  return *n ? int(*n) : 64;
}

std::string ipv6_mask(const std::string &addr, int len) {
  struct in6_addr a;
  if (len < 0 || len > 128 || addr.size() >= INET6_ADDRSTRLEN || inet_pton(AF_INET6, addr.c_str(), &a) != 1)
    return "";
  for (int i = 15; i >= 0; i--) {
    // Works from the last byte towards the first. With len 60, bytes 15 to 8 become 0, byte 7 has
    // keep = 60 - 56 = 4 and is masked with 0xf0, and byte 6 has keep = 12, which ends the loop.
    int keep = len - i * 8;  // bits of byte i that stay
    if (keep >= 8) break;
    a.s6_addr[i] = keep <= 0 ? 0 : uint8_t(a.s6_addr[i] & (0xff << (8 - keep)));
  }
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &a, text, sizeof(text)) ? text : "";
}

std::string lan_prefix64(const std::string &lan_v6, const char *service) {
  std::string p = ipv6_mask(lan_v6, 64);
  if (p.empty()) {
    const char *stored = nvram_safe_get("ipv6_prefix");
    p = ipv6_mask(stored, 64);
    if (p.empty() && *stored) value_refused({service, "ipv6_prefix"}, stored, "an IPv6 prefix");
  }
  if (p.empty() || p == "::") return "";
  // "x:x:x:x::" with the host part to follow; a /64 that ends in zero groups already reads "...::".
  if (p.size() < 2 || p.compare(p.size() - 2, 2, "::") != 0) p += "::";
  return p;
}

// IPv6 addresses and routes as rtnetlink requests: no program runs, a failure is the kernel's own
// error (-1 with errno). Names and addresses are checked first (-1, errno EINVAL, logged under "net").
#pragma once

#include <string>

// Removes the global-scope IPv6 addresses of dev, or of every interface when dev is null.
int ipv6_addr_flush_global(const char *dev);
// Adds addr/prefix (0..128) to dev.
int ipv6_addr_add(const char *dev, const char *addr, int prefix);
// Adds the route dst/prefix through dev with metric (main table).
int ipv6_route_add(const char *dst, int prefix, const char *dev, int metric);
// addr with its last 16-bit group set to 1 (the ::1 host of a prefix), in the usual short form; ""
// when addr is not an IPv6 address.
std::string ipv6_prefix_host1(const char *addr);
// addr in the usual short form; "" when it is not an IPv6 address.
std::string ipv6_normalise(const char *addr);

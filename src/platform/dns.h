// The DNS servers the router knows, and the resolver files.
#pragma once

#include <string>
#include <vector>

// DNS servers: the user's static ones (wan_dns) first, then the learned ones (wan_get_dns, and with
// ipv6 set also ipv6_get_dns), each address once. Words that are not addresses, and 0.0.0.0, are left
// out (logged).
std::vector<std::string> get_dns_list(int ipv6 = 0);
// Writes the resolver files: /tmp/resolv.dnsmasq holds one "nameserver <ip>" per upstream server (the
// file dnsmasq reads); /tmp/resolv.conf holds "nameserver 127.0.0.1" when dnsmasq answers DNS
// (dnsmasq_enable "1" and dns_dnsmasq not "0"), else the upstream list, and none known gives
// "nameserver 127.0.0.1" so local lookups still work. A "search <domain>" line comes first when
// wan_get_domain (else wan_domain, else lan_domain) is a valid domain. Returns 0 on success.
int dns_to_resolv(void);


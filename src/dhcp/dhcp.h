// DHCP, DNS and IPv6 for the LAN: dnsmasq, the DHCPv6 client and server, router advertisements, the
// DHCP forwarder and the IGMP proxy.
#pragma once

// dnsmasq, restart_dns, dns_clear_resolv
void start_dnsmasq(void);
void stop_dnsmasq(void);
void restart_dnsmasq(void);

// dhcp6c, dhcp6s, radvd
void stop_dhcp6c(void);
void stop_dhcp6s(void);
void stop_radvd(void);

// dhcpfwd, igmprt
void stop_dhcpfwd(void);
void stop_igmprt(void);

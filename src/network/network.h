// What other folders call of the LAN side: the MAC addresses of the LAN and WAN, the hosts file.
#pragma once

void set_lan_hwaddr(const char *ifname);
// buf holds at least 18 bytes; "" when no MAC is known.
void get_wan_hwaddr(char *buf);
void get_wan_hwaddr_swapped(char *buf);
void write_hosts_file(void);
void add_hosts_entry(const char *name, const char *ip, int with_domain);

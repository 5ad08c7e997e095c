// Per-interface and per-bridge settings as the board and NVRAM give them, and MAC/netmask arithmetic.
// Nothing here changes the kernel.
#pragma once

#include <string>

// Spanning tree settings of a bridge: its `bridges` entry (fields 1 STP, 4 forward delay, 5 max age),
// and for the LAN bridge without an entry lan_stp ("0" off). STP type is the entry's text ("Off",
// "STP", "RSTP", ...), "STP" or "Off" for the LAN bridge.
std::string getBridgeSTPType(const char *br);
int getBridgeSTP(const char *br);           // 1 on, 0 off
int getBridgeMaxAge(const char *br);        // seconds, default 20
int getBridgeForwardDelay(const char *br);  // seconds, default 15

// MTU and transmit queue length of an interface: <if>_mtu (default "1500") and <if>_txq (default
// "1000"). A stored value that is not a number in range gives "" with a log line: the caller leaves
// the setting out.
std::string getMTU(const char *ifname);
std::string getTXQ(const char *ifname);

// The board's wireless device ("wlan0" when it has a radio, else "").
std::string get_wdev(void);
// The radio instance of an interface: "wl1", "wlan1", "wlan1.2" give 1; -1 when it names no radio.
int get_wl_instance(const char *ifname);

// The board's own MAC: et0macaddr_safe, else et0macaddr, else the MAC of ixp0; "" when none is known.
std::string getSystemMac(void);
// MAC arithmetic on "xx:xx:xx:xx:xx:xx" text (the 48-bit number, carry across bytes). False, mac
// unchanged, when it is not a MAC.
bool MAC_ADD(std::string &mac);
bool MAC_SUB(std::string &mac);

// Prefix length of a dotted netmask; -1 when it is not a contiguous IPv4 netmask.
int getmask(const char *netmask);

// The six logical switch ports 0..5 (5 the CPU port) replaced by the board's physical ports.
void getPortMapping(int map[6]);
// The switch device: the first of eth0, eth1, eth2 with /proc/switch/<dev>/enable, else "eth0".
std::string get_switch_dev(void);

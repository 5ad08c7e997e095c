// Per-interface and per-bridge settings as the board and NVRAM give them, and MAC/netmask arithmetic.
// Nothing here changes the kernel.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Spanning tree settings of a bridge: its `bridges` entry (fields 1 STP, 4 forward delay, 5 max age),
// and for the LAN bridge without an entry lan_stp ("0" off). STP type is the entry's text ("Off",
// "STP", "RSTP", ...), "STP" or "Off" for the LAN bridge.
std::string getBridgeSTPType(const char *br);
int getBridgeSTP(const char *br);           // 1 on, 0 off
int getBridgeMaxAge(const char *br);        // seconds, default 20
int getBridgeForwardDelay(const char *br);  // seconds, default 15

// MTU and transmit queue length of an interface: <if>_mtu (default 1500) and <if>_txq (default
// 1000). A stored value that is not a number in range gives nothing with a log line: the caller
// leaves the setting out.
std::optional<long> interface_mtu(const char *ifname);
std::optional<long> interface_txq(const char *ifname);
// The same as the text of a command's argument; "" for nothing.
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

// One `bridges` entry: a user bridge. -1: absent, the kernel's value stays. An entry without a name
// or STP field ends the list; one whose name is not an interface name is left out; a setting that
// does not parse takes its default (logged).
struct bridges_entry {
  std::string name, stp;  // stp: "Off" turns spanning tree off, any other type on
  int prio = -1, mtu = -1, forward_delay = 15, max_age = 20;
};
std::vector<bridges_entry> read_bridges(const char *tag);

// One bridgesif entry: a port of a user bridge and its settings. -1: the field is absent and the
// kernel's value stays. An entry whose bridge or port is not an interface name is left out; a
// setting that does not parse is absent (logged).
struct bridgesif_entry {
  std::string bridge, port;
  int prio = -1, hairpin = -1, stp = -1, cost = -1;
};
// The bridgesif list; tag names the service in the log lines, null reads it quietly.
std::vector<bridgesif_entry> read_bridgesif(const char *tag);

// <if>_bridged: 1 (also when unset or empty) makes the interface a bridge port; 0 gives it its own
// address.
bool port_bridged(const char *ifname);

// A stored IPv4 address or netmask: the value, or null when it is unset or empty (quietly) or not a
// dotted quad (logged under tag).
const char *ipv4_setting(const char *tag, const char *key);

// The bridge an interface is configured to join, known before it is bridged: its bridgesif entry,
// else the LAN bridge (lan_ifname, "br0" when unset). An interface that no bridge claims gives null:
// the WAN interface (wan_ifname), one with <if>_bridged "0", a bridge itself, and a name that is not
// a valid interface name. buf holds at least 16 bytes.
const char *getBridge(const char *ifname, char *buf);
std::string getBridge(const char *ifname);  // "" for none

// The radio interface in station mode ("sta", "apsta", "wdssta", "wdssta_mtik") and in client-bridge
// mode ("wet", "apstawet"), taken from wlan<i>_mode over the board's radios; null when none.
const char *getSTA(void);
const char *getWET(void);
// How many of the kernel's interfaces work as client bridges (<if>_mode "wet"), virtual ones too.
int has_client_bridge(void);

// The current WAN interface into buf (at least 16 bytes): the PPP interface for the dial-up
// protocols, the station interface in station mode, else wan_ifname. "" when there is none.
const char *safe_get_wan_face(char *buf);
std::string safe_get_wan_face(void);
// The WAN address: the WAN interface's own, else wan_ipaddr; "0.0.0.0" when there is none.
std::string get_wan_ipaddr(void);


// Board identity and radio capabilities. Each answer comes from the system and can be overridden by
// the environment (the sandbox uses this to be any board):
//   RC_BOARD_BRAND    numeric board identifier (getRouterBrand)
//   RC_BOARD_NAME     board name (getRouterName)
//   RC_BOARD_RADIOS   number of radios (getdevicecount)
//   RC_BOARD_CPUS     number of CPUs (getcpucount)
//   RC_BOARD_NOMAC80211  blank-separated interfaces that are not nl80211 radios
//   RC_BOARD_LEDDIR   folder used instead of /sys/class/leds (led_control)
//   RC_BOARD_HWTYPE   hardware-type number (check_hw_type)
//   RC_BOARD_NOWBOOT  1 when the boot loader is the kind that cannot carry port priorities
// Without an override: the board identifier is 0 (a generic board); the name is NVRAM ZO_BOARD, else
// /proc/device-tree/model, else "generic"; radios are the entries of /sys/class/ieee80211; CPUs are
// the online processors.
#pragma once

int getRouterBrand(void);  // numeric board identifier

// The board identifiers that change what a service does, named by what they change.
enum board_id : int {
  board_generic = 0,
  board_single_port = 10511,    // no ixp1: ixp0 is the WAN port
  board_spi_switch = 11023,     // a KS8995M switch on SPI
  board_mac_repair = 15895,     // et0macaddr may be stored without separators
  board_vlan2_et0_a = 18199,    // VLAN 2 is on et0
  board_vlan2_et0_b = 23318,    // VLAN 2 is on et0
  board_two_radios_a = 43797,   // two radios that the radio count does not show
  board_two_radios_b = 46106,   // two radios that the radio count does not show
  board_wan_system_mac = 48409, // the WAN keeps the system MAC
};

// What the board has, for services that ask.
bool board_has_ixp1(void);              // a second on-chip port (the WAN port)
bool board_has_spi_switch(void);        // the KS8995M switch on SPI
bool board_may_store_bare_mac(void);    // et0macaddr possibly without separators
bool board_has_vlan2_on_et0(void);
bool board_wan_keeps_system_mac(void);
int board_radio_count(void);            // radios, including those getdevicecount does not show
const char *getRouterName(void);
int getdevicecount(void);  // radios
// Hardware-type number of the board's radio chipset family; 0 when the board reports none.
int check_hw_type(void);
// 1 when the board boots through a loader that does not support per-port priorities.
int check_now_boot(void);
int getcpucount(void);
// An nl80211 radio interface: not listed (itself or its radio "wlanN" for "wlanN.k") in
// RC_BOARD_NOMAC80211, and /sys/class/net/<if>/phy80211 exists or the name is wlanN or wlanN.k (an
// interface not created yet is judged by its name).
int is_mac80211(const char *ifname);
// LEDs by number as the board's LED driver knows them (1 diagnostics, 4 connected, 6 VPN, ...);
// state 0 off, 1 on. LED n is the LED class device "led<n>" (/sys/class/leds/led<n>/brightness,
// written 0, or its max_brightness for on); a board without that LED makes it a no-op. A direct
// write: no program runs.
void led_control(int led, int state);

// Sets the process time zone (TZ, inherited by programs started later) from the NVRAM key
// time_zone, a POSIX TZ text or zone name; empty unsets TZ; a value with a line break is ignored.
void update_timezone(void);

// Board identity and radio capabilities. Each answer comes from the system and can be overridden by
// the environment (the sandbox uses this to be any board):
//   RC_BOARD_BRAND    numeric board identifier (getRouterBrand)
//   RC_BOARD_NAME     board name (getRouterName)
//   RC_BOARD_RADIOS   number of radios (getdevicecount)
//   RC_BOARD_CPUS     number of CPUs (getcpucount)
//   RC_BOARD_NOMAC80211  blank-separated interfaces that are not nl80211 radios
//   RC_BOARD_LEDDIR   folder used instead of /sys/class/leds (led_control)
// Without an override: the board identifier is 0 (a generic board); the name is NVRAM ZO_BOARD, else
// /proc/device-tree/model, else "generic"; radios are the entries of /sys/class/ieee80211; CPUs are
// the online processors.
#pragma once

int getRouterBrand(void);  // numeric board identifier
const char *getRouterName(void);
int getdevicecount(void);  // radios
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

// Board identity and radio capabilities. Each answer comes from the system and can be overridden by
// the environment (the sandbox uses this to be any board):
//   RC_BOARD_BRAND    numeric board identifier (getRouterBrand)
//   RC_BOARD_NAME     board name (getRouterName)
//   RC_BOARD_RADIOS   number of radios (getdevicecount)
//   RC_BOARD_CPUS     number of CPUs (getcpucount)
//   RC_BOARD_NOMAC80211  blank-separated interfaces that are not nl80211 radios
#pragma once

int getRouterBrand(void);  // numeric board identifier
const char *getRouterName(void);
int getdevicecount(void);  // radios
int getcpucount(void);
int is_mac80211(const char *ifname);
// LEDs by number as the board's LED driver knows them (1 diagnostics, 4 connected, 6 VPN, ...);
// state 0 off, 1 on. Written to /proc/sys/... where the board has the LED, else a no-op.
void led_control(int led, int state);

// Sets the process time zone (TZ) from the NVRAM key time_zone.
void update_timezone(void);

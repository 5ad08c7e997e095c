// Radios outside nl80211: the wireless extensions' private requests of their drivers.
#pragma once

#include <cstddef>

// A private request op of the driver of ifname with a buffer of len bytes (in and out). Returns the
// number of bytes the driver filled (at most len), or -1 when the request failed.
int do80211priv(const char *ifname, int op, void *data, size_t len);

// The board is a client device (CPE) whose first radio is a station, never an access point. The
// environment variable RC_BOARD_CPE=1 says so (the sandbox's stand-in board); otherwise it is not.
bool iscpe(void);
// The radio of ifname carries a card that needs the power fix (EMP cards): the radios "wlan<n>" the
// environment variable RC_BOARD_EMP lists (blank-separated); otherwise none.
bool isEMP(const char *ifname);

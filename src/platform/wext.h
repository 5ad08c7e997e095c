// Radios outside nl80211: the wireless extensions' private requests of their drivers.
#pragma once

#include <cstddef>

// A private request op of the driver of ifname with a buffer of len bytes (in and out). Returns the
// number of bytes the driver filled (at most len), or -1 when the request failed.
int do80211priv(const char *ifname, int op, void *data, size_t len);

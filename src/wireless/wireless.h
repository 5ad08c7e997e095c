// The wireless services: radio drivers, interface configuration, the authenticator files and daemons,
// teardown and the authenticator watchdog. What the rest of rc calls; the folder's own parts are in
// wireless/internal.h.
#pragma once

// ---- drivers.cpp ----
int detect_pci_drivers(void);
int detect_usb_drivers(void);

// Which kernel modules the devices present ask for: each device's modalias in sysfs matched against
// the aliases of the running kernel's module tree (the kernel's hardware views move with
// RC_BOARD_HWDIR, as the other board queries do).
#pragma once

#include <optional>
#include <string>
#include <vector>

// The folder of the running kernel's modules (/lib/modules/<release>), or "" when it has none.
std::string module_tree(void);

// The modules that a device on `bus` ("pci", "usb", "sdio", ...) matches, names with '-' written
// as '_', sorted and unique; nullopt when the kernel's alias list cannot be read, so the caller
// cannot tell which modules fit.
std::optional<std::vector<std::string>> modules_for_devices(const char *bus);

// The modalias patterns of modules.alias match with shell wildcards.
bool modalias_matches(const std::string &pattern, const std::string &alias);

// A module name as the alias list writes it, for comparison: '-' and '_' are the same to the kernel.
std::string module_key(std::string name);

// True when a device that carries a radio sits on a bus where its driver may still be bringing it
// up: a PCI network controller of the wireless class, or an SDIO function.
bool radio_device_present(void);

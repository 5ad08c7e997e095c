// Board queries and file-system listing used by the settings fill-in and the boot-time upgrade.
// Like the other board queries, each answer can be overridden by the environment:
//   RC_BOARD_HWTYPE   hardware-type number (check_hw_type)
//   RC_BOARD_NOWBOOT  1 when the boot loader is the kind that cannot carry port priorities
#pragma once

#include <string>
#include <vector>

// Hardware-type number of the board's radio chipset family; 0 when the board reports none.
int check_hw_type(void);
// 1 when the board boots through a loader that does not support per-port priorities.
int check_now_boot(void);
// The names in a folder, sorted byte-wise, without "." and ".."; empty when it cannot be read.
std::vector<std::string> dir_entries_sorted(const char *path);

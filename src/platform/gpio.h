// GPIO pins through the kernel's sysfs interface: /sys/class/gpio, or the folder the environment
// variable RC_BOARD_GPIODIR names (the sandbox's stand-in board). A direct read or write, no program.
#pragma once

// 0 or 1; -1 when the pin cannot be read. A pin not exported yet is exported first.
int get_gpio(int pin);
// Makes the pin an output and sets it (value non-zero: 1); 0, or -1 when it cannot be written.
int set_gpio(int pin, int value);

// Compiler attributes the platform's declarations carry.
#pragma once

// A printf-style format at argument f, its values from argument a (0: a va_list): the compiler checks
// every format against its values.
#define RC_PRINTF(f, a) __attribute__((format(printf, f, a)))

// A function another subsystem may define: its address is null while no object of the build does.
#define RC_WEAK __attribute__((weak))

// Compiler attributes the platform's declarations carry.
#pragma once

// A printf-style format at argument f, its values from argument a (0: a va_list): the compiler checks
// every format against its values.
#define RC_PRINTF(f, a) __attribute__((format(printf, f, a)))

// A function another subsystem may define: its address is null while no object of the build does.
#define RC_WEAK __attribute__((weak))

// Constants a run that changes nothing reads, put beside the C library's start-up constants
// (src/startup.ld): left among the program's other texts they would cost a page fault for each
// 64 KiB window of them that such a run touches.
#define RC_STARTUP_CONST __attribute__((section(".rodata.startup_path.rc")))

// Standard input, output and error onto /dev/null, for a process that outlives the caller that
// waits on its pipes. Header-only: the sandbox's recording stand-in shares it without linking rc's
// platform library.
#pragma once

#include <fcntl.h>
#include <unistd.h>

inline void null_stdio() {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
}

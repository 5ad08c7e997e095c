// rc's entry: the names daemons call it by, the board's own programs, then the dispatcher.
#include <cstring>

#include "platform/process.h"
#include "services/services.h"
#include "sysinit/sysinit.h"
#include "wan/ppp.h"

int main(int argc, char **argv) {
  use_standard_path();
  const char *slash = argc >= 1 && argv[0] ? strrchr(argv[0], '/') : nullptr;
  const char *prog = slash ? slash + 1 : argc >= 1 && argv[0] ? argv[0] : "";
  // Most runs are rc under its own name: told at once, without reading the names of the links
  // (texts elsewhere in the program, each page of them a fault for a run that does nothing).
  bool plain = prog[0] == 'r' && prog[1] == 'c' && prog[2] == '\0';
  int r = 0;
  if (!plain) {
    // The PPP redial daemon is rc started under the name redial (/tmp/ppp/redial links here).
    if (!strcmp(prog, "redial")) return redial_main(argc, argv);
    if (boot_program_main(argc, argv, r)) return r == -1 ? 255 : r;
  }
  r = rc_dispatch(argc, argv);
  return r == -1 ? 255 : r;
}

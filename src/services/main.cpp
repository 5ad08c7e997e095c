#include <cstring>

#include "platform/process.h"
#include "services/services.h"
#include "sysinit/sysinit.h"
#include "wan/ppp.h"

int main(int argc, char **argv) {
  use_standard_path();
  // The PPP redial daemon is rc started under the name redial (/tmp/ppp/redial links here).
  if (argc >= 1 && argv[0]) {
    const char *slash = strrchr(argv[0], '/');
    if (!strcmp(slash ? slash + 1 : argv[0], "redial")) return redial_main(argc, argv);
  }
  int r = 0;
  if (!boot_program_main(argc, argv, r)) r = rc_dispatch(argc, argv);
  return r == -1 ? 255 : r;
}

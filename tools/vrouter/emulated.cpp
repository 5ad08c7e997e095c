// /sbin/rc (and /usr/sbin/nvram) of a virtual router that runs the target's binaries: every run, under
// whatever name a daemon or a script calls it (/tmp/dhcpc, ip-up, startservice), goes through the
// emulator with that name as the program's own argv[0]. Registering the emulator with binfmt_misc
// would do the same, but for the whole host.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#ifndef RC_EMULATOR
#define RC_EMULATOR "/usr/bin/qemu-mips"
#endif

int main(int argc, char **argv) {
  std::vector<char *> args;
  args.push_back(const_cast<char *>(RC_EMULATOR));
  args.push_back(const_cast<char *>("-0"));
  args.push_back(argc > 0 && argv[0] ? argv[0] : const_cast<char *>(RC_EMULATED_NAME));
  args.push_back(const_cast<char *>(RC_EMULATED_PROGRAM));
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(RC_EMULATOR, args.data());
  fprintf(stderr, "%s: cannot run %s: %s\n", RC_EMULATED_NAME, RC_EMULATOR, strerror(errno));
  return 127;
}

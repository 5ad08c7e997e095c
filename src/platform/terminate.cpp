// What an exception nobody catches prints before the program aborts. The C++ runtime's own handler
// demangles the type's name, and its demangler is a twentieth of the binary; the message of the
// exception says what went wrong as well.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {
void say(const char *s) {
  // Nothing more can be done about a failed write on the way to abort().
  if (write(STDERR_FILENO, s, strlen(s)) < 0) return;
}
}  // namespace

namespace __gnu_cxx {
void __verbose_terminate_handler() {
  say("terminate called");
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception &x) {
      say(" after an exception: ");
      say(x.what());
    } catch (...) {
      say(" after an exception");
    }
  }
  say("\n");
  abort();
}
}  // namespace __gnu_cxx

// What rc does where the C++ runtime would throw: say why, as the runtime's own handler says it for
// an exception nobody catches, and abort. Nothing in rc catches an exception (its code is built
// without them), so a throw could only ever end in that handler; the unwinder, the personality
// routine, the exception classes and the strings they carry would be 30 to 50 KB of the binary for
// nothing. These definitions stand in for the runtime's members of the same names (its demangler
// too, which its handler would use on the type's name), so the runtime's own are never linked.
//
// rc runs one thread: the guards of function-local statics need no lock.
//
// The C library's own stdio is built for thread cancellation: its functions carry clean-ups that
// name the unwinder's resume entry and the C personality routine. Only an unwinder ever enters
// such a clean-up, and with nothing that throws, no cancellation and no backtrace, rc has none: the
// two names resolve to these, which no run reaches.
//
// The sanitizers' builds link the runtime's shared libraries, whose throws and unwinder stay: there
// only the handler is ours (RC_OWN_THROWS is not set).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <unistd.h>

namespace {

void say(const char *s) {
  // Nothing more can be done about a failed write on the way to abort().
  if (write(STDERR_FILENO, s, strlen(s)) < 0) return;
}

[[maybe_unused]] [[noreturn]] void uncaught(const char *what) {
  say("terminate called after an exception: ");
  say(what);
  say("\n");
  abort();
}

[[maybe_unused]] void *allocate(size_t n) { return malloc(n ? n : 1); }

}  // namespace

#ifndef RC_OWN_THROWS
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
#else
// With nothing thrown, nothing is ever in flight when terminate is called.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  say("terminate called\n");
  abort();
}
}  // namespace __gnu_cxx

void *operator new(size_t n) {
  if (void *p = allocate(n)) return p;
  uncaught("std::bad_alloc");
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return allocate(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return allocate(n); }

namespace std {
void __throw_bad_alloc() { uncaught("std::bad_alloc"); }
void __throw_bad_array_new_length() { uncaught("std::bad_array_new_length"); }
void __throw_bad_cast() { uncaught("std::bad_cast"); }
void __throw_bad_typeid() { uncaught("std::bad_typeid"); }
void __throw_bad_exception() { uncaught("std::bad_exception"); }
void __throw_bad_function_call() { uncaught("bad_function_call"); }
void __throw_logic_error(const char *s) { uncaught(s); }
void __throw_domain_error(const char *s) { uncaught(s); }
void __throw_invalid_argument(const char *s) { uncaught(s); }
void __throw_length_error(const char *s) { uncaught(s); }
void __throw_out_of_range(const char *s) { uncaught(s); }
void __throw_runtime_error(const char *s) { uncaught(s); }
void __throw_range_error(const char *s) { uncaught(s); }
void __throw_overflow_error(const char *s) { uncaught(s); }
void __throw_underflow_error(const char *s) { uncaught(s); }
void __throw_out_of_range_fmt(const char *fmt, ...) {
  char what[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(what, sizeof(what), fmt, ap);
  va_end(ap);
  uncaught(what);
}
}  // namespace std

extern "C" {
[[noreturn]] void _Unwind_Resume(void *) { uncaught("an unwinding without an unwinder"); }
int __gcc_personality_v0(int, int, unsigned long long, void *, void *) {
  uncaught("an unwinding without an unwinder");
}
}

// A failed assertion (the C library's start-up has a few; release builds of rc none of their own):
// the library's own report goes through its wide-character printf, which nothing else in rc needs.
extern "C" [[noreturn]] void __assert_fail(const char *assertion, const char *file, unsigned int line,
                                           const char *function) noexcept {
  char text[512];
  const char *prog = program_invocation_short_name;
  snprintf(text, sizeof(text), "%s%s%s:%u: %s%sAssertion `%s' failed.\n", prog, prog[0] ? ": " : "", file, line,
           function ? function : "", function ? ": " : "", assertion);
  say(text);
  abort();
}

// The guard of a function-local static: byte 0 set once it is initialised, byte 1 while it is.
namespace __cxxabiv1 {
extern "C" {
int __cxa_guard_acquire(__guard *g) {
  auto *b = reinterpret_cast<unsigned char *>(g);
  if (b[0]) return 0;
  if (b[1]) uncaught("__gnu_cxx::recursive_init_error");
  b[1] = 1;
  return 1;
}
void __cxa_guard_release(__guard *g) {
  auto *b = reinterpret_cast<unsigned char *>(g);
  b[1] = 0;
  b[0] = 1;
}
void __cxa_guard_abort(__guard *g) { reinterpret_cast<unsigned char *>(g)[1] = 0; }
}
}  // namespace __cxxabiv1
#endif

// What runs when std::terminate is reached inside the provider. The C++
// runtime's own handler prints the exception's demangled type, and with it
// comes the whole demangler: about 48 KB of a DLL that is meant to stay small.
// Nothing should ever get here (no exception leaves an entry), so a plain
// line for the debugger and an abort say enough; the crash address and the
// .debug file tell the rest.
#include <windows.h>

#include <cstdlib>

namespace __gnu_cxx {

// Defined here, the runtime's version (and the demangler it needs) is not
// linked in: the linker takes an archive member only for a missing symbol.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl51-cpp): the runtime's own name
[[noreturn]] void __verbose_terminate_handler() {
  ::OutputDebugStringA("brevlin: error: std::terminate called; the process is ended\n");
  std::abort();
}

}  // namespace __gnu_cxx

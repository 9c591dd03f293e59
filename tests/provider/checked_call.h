// Calls a host entry with 32-bit words in the host's calling convention and
// reports whether the entry removed exactly its own arguments from the stack.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "os/abi.h"
#include "os/os.h"

namespace testsupport {

struct CheckedResult {
  HostWord value;      // the integer or pointer result
  float real;          // the floating-point result, when asked for
  bool stackBalanced;  // the entry removed exactly the arguments pushed
};

// Whether this platform can tell a wrong calling convention from the stack
// (natively there is only one).
extern const bool kChecksStack;

CheckedResult CallChecked(os::Proc entry, std::initializer_list<HostWord> args,
                          bool realResult = false);

// COM of the calling thread, where there is COM (Windows): whether start-up
// and shut-down leave it as they found it.
extern const bool kHasCom;
// CoInitializeEx with a single-threaded apartment: S_OK (0), S_FALSE (1) or
// the failure; undone by UninitializeCom when it succeeded.
std::int32_t InitializeSingleThreadedCom();
void UninitializeCom();

}  // namespace testsupport

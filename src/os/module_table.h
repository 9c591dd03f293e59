// The native substitute for the Windows loader: modules that live in the
// process are entered here by name, each with its named exports and its load
// notification, and os::LoadLibraryW / GetModuleHandleW / GetProcAddress /
// FreeLibrary then behave on them as the Windows loader does on DLLs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/os.h"

namespace os {

// The library's load notification (instance, reason, reserved), as a DLL
// entry point receives it: reasons 0 process detach, 1 process attach,
// 2 thread attach, 3 thread detach. Returning 0 to the attach refuses the load.
using LoadNotification = std::int32_t (*)(Module instance, std::uint32_t reason, void* reserved);

struct ModuleExport {
  const char* name;
  Proc address;
};

// Enters a module, or replaces what an earlier call entered under the same
// name (names compare case-insensitively). The export table is copied. A
// module that is currently loaded keeps its reference count.
void RegisterModule(const char16_t* name, const ModuleExport* exports, std::size_t exportCount,
                    LoadNotification notification);

// The module's current reference count (0 when not loaded or not entered).
int ModuleReferenceCount(const char16_t* name);

}  // namespace os

// The Windows loader, called as it is. Module names are wide; char16_t and
// wchar_t have the same representation on Windows.
#include <windows.h>

#include "os/os.h"

namespace os {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

static const wchar_t* Wide(const char16_t* name) { return reinterpret_cast<const wchar_t*>(name); }

Module LoadLibraryW(const char16_t* name) { return ::LoadLibraryW(Wide(name)); }

Module GetModuleHandleW(const char16_t* name) { return ::GetModuleHandleW(Wide(name)); }

Proc GetProcAddress(Module module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Proc>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool FreeLibrary(Module module) {
  return module != nullptr && ::FreeLibrary(static_cast<HMODULE>(module)) != 0;
}

}  // namespace os

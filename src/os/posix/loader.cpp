// The loader over the in-process module table. Its rules are those of the
// Windows loader for DLLs: the first reference sends the process attach, a
// refused attach fails the load (and, like the C runtime's start-up code,
// sends the detach once before giving up), the last FreeLibrary sends the
// process detach, and GetModuleHandleW answers only for loaded modules.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/module_table.h"
#include "os/os.h"

namespace os {
namespace {

struct NativeModule {
  std::u16string name;
  std::vector<std::string> exportNames;
  std::vector<Proc> exportAddresses;
  LoadNotification notification = nullptr;
  int references = 0;
};

struct ModuleTable {
  // Re-entrant: a load notification loads and frees other modules.
  std::recursive_mutex mutex;
  // Entries are never removed, so a module handle stays a valid address.
  std::vector<std::unique_ptr<NativeModule>> modules;
};

ModuleTable& Table() {
  static ModuleTable table;
  return table;
}

char16_t FoldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

bool SameName(const std::u16string& a, const char16_t* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == 0 || FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return b[i] == 0;
}

NativeModule* Find(const char16_t* name) {
  if (name == nullptr) return nullptr;
  for (auto& module : Table().modules) {
    if (SameName(module->name, name)) return module.get();
  }
  return nullptr;
}

NativeModule* FromHandle(Module handle) {
  for (auto& module : Table().modules) {
    if (module.get() == handle && module->references > 0) return module.get();
  }
  return nullptr;
}

}  // namespace

void RegisterModule(const char16_t* name, const ModuleExport* exports, std::size_t exportCount,
                    LoadNotification notification) {
  std::lock_guard lock(Table().mutex);
  NativeModule* module = Find(name);
  if (module == nullptr) {
    Table().modules.push_back(std::make_unique<NativeModule>());
    module = Table().modules.back().get();
    module->name = name;
  }
  module->exportNames.clear();
  module->exportAddresses.clear();
  for (std::size_t i = 0; i < exportCount; ++i) {
    module->exportNames.emplace_back(exports[i].name);
    module->exportAddresses.push_back(exports[i].address);
  }
  module->notification = notification;
}

int ModuleReferenceCount(const char16_t* name) {
  std::lock_guard lock(Table().mutex);
  const NativeModule* module = Find(name);
  return module != nullptr ? module->references : 0;
}

Module LoadLibraryW(const char16_t* name) {
  std::lock_guard lock(Table().mutex);
  NativeModule* module = Find(name);
  if (module == nullptr) return nullptr;
  if (++module->references > 1) return module;
  if (module->notification != nullptr && module->notification(module, 1, nullptr) == 0) {
    module->notification(module, 0, nullptr);
    module->references = 0;
    return nullptr;
  }
  return module;
}

Module GetModuleHandleW(const char16_t* name) {
  std::lock_guard lock(Table().mutex);
  NativeModule* module = Find(name);
  return module != nullptr && module->references > 0 ? module : nullptr;
}

Proc GetProcAddress(Module handle, const char* name) {
  std::lock_guard lock(Table().mutex);
  const NativeModule* module = FromHandle(handle);
  if (module == nullptr || name == nullptr) return nullptr;
  for (std::size_t i = 0; i < module->exportNames.size(); ++i) {
    // Export names compare exactly, as GetProcAddress does.
    if (module->exportNames[i] == name) return module->exportAddresses[i];
  }
  return nullptr;
}

bool FreeLibrary(Module handle) {
  std::lock_guard lock(Table().mutex);
  NativeModule* module = FromHandle(handle);
  if (module == nullptr) return false;
  if (--module->references == 0 && module->notification != nullptr) {
    module->notification(module, 0, nullptr);
  }
  return true;
}

}  // namespace os

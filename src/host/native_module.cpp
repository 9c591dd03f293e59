// Natively the host library is an entry of the in-process module table
// named "Mss32.dll"; which exports it shows depends on the variant selected.
#include <vector>

#include "host/client.h"
#include "host/exports.h"
#include "os/module_table.h"

namespace host {
namespace {

template <typename Function>
os::ModuleExport Export(const char* name, Function* function) {
  return {name, reinterpret_cast<os::Proc>(function)};
}

std::int32_t Notification(os::Module, std::uint32_t reason, void*) {
  // A freshly loaded host library knows nothing, and an unloaded one runs
  // no timers.
  if (reason == 0 || reason == 1) ResetHostState();
  return 1;
}

void EnterModuleTable(Variant variant) {
  const bool zero = variant == Variant::kZeroProviderHandle;
  std::vector<os::ModuleExport> exports;
  exports.push_back(zero ? Export("RIB_alloc_provider_handle", &RIB_alloc_no_provider_handle)
                         : Export("RIB_alloc_provider_handle", &RIB_alloc_provider_handle));
  if (variant != Variant::kWithoutLibraryHandle) {
    exports.push_back(
        zero ? Export("_RIB_provider_library_handle@0", &RIB_no_provider_library_handle)
             : Export("_RIB_provider_library_handle@0", &RIB_provider_library_handle));
  }
  exports.push_back(Export("RIB_register_interface", &RIB_register_interface));
  exports.push_back(Export("RIB_unregister_interface", &RIB_unregister_interface));
  exports.push_back(Export("_AIL_register_timer@4", &AIL_register_timer));
  exports.push_back(Export("_AIL_set_timer_user@8", &AIL_set_timer_user));
  exports.push_back(Export("_AIL_set_timer_frequency@8", &AIL_set_timer_frequency));
  exports.push_back(Export("_AIL_start_timer@4", &AIL_start_timer));
  if (variant != Variant::kWithoutStopTimer) {
    exports.push_back(Export("_AIL_stop_timer@4", &AIL_stop_timer));
  }
  exports.push_back(Export("_AIL_release_timer_handle@4", &AIL_release_timer_handle));
  if (variant != Variant::kWithoutGetPreference) {
    exports.push_back(Export("_AIL_get_preference@4", &AIL_get_preference));
  }
  exports.push_back(Export(kControlExport, &BrevlinHostControl));
  os::RegisterModule(u"Mss32.dll", exports.data(), exports.size(), &Notification);
}

[[maybe_unused]] const bool entered = (EnterModuleTable(Variant::kComplete), true);

}  // namespace

os::Module LoadHostLibrary(Variant variant) {
  // A loaded host library keeps the exports it was loaded with.
  if (os::GetModuleHandleW(u"Mss32.dll") == nullptr) EnterModuleTable(variant);
  return os::LoadLibraryW(u"Mss32.dll");
}

os::Module LoadProviderLibrary(Flavour) {
  // Natively only the flavour linked into the program is in the table.
  return os::LoadLibraryW(u"Brevlin.m3d");
}

}  // namespace host

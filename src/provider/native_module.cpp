// Natively the library is not loaded from disk: it enters itself into the
// in-process module table, where os::LoadLibraryW finds it by name.
#include "os/module_table.h"
#include "provider/host_volume.h"
#include "provider/provider.h"

namespace provider {
namespace {

// A real load starts from zeroed process-wide values; the module table keeps
// this library in the process, so each attach begins by restoring them.
std::int32_t NativeLoadNotification(os::Module instance, std::uint32_t reason, void* reserved) {
  if (reason == 1) ResetProcessState();
  return LoadNotification(instance, reason, reserved);
}

bool EnterModuleTable() {
  static const os::ModuleExport kExports[] = {
      {"_RIB_Main@8", reinterpret_cast<os::Proc>(&RIB_Main)}};
  // The classic-host build has no exports at all.
  os::RegisterModule(u"Brevlin.m3d", kExports, kNewerHost ? 1 : 0, &NativeLoadNotification);
  return true;
}

[[maybe_unused]] const bool entered = EnterModuleTable();

}  // namespace
}  // namespace provider

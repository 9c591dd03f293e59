// Binding to the host library, registration, unbinding, the load
// notification and RIB_Main.
#include "os/log.h"
#include "provider/host_entry_points.h"
#include "provider/host_volume.h"
#include "provider/provider.h"

namespace provider {

HostWord providerHandle = 0;

namespace {

template <typename Function>
void Resolve(Function& field, const char* name) {
  field = reinterpret_cast<Function>(os::GetProcAddress(hostEntryPoints.hostModule, name));
  if (field == nullptr) os::Log(os::LogLevel::kError, "Mss32.dll has no %s", name);
}

}  // namespace

void Unbind() {
  if (hostEntryPoints.hostModule == nullptr) return;
  const os::Module module = hostEntryPoints.hostModule;
  hostEntryPoints = provider::HostEntryPoints{};
  os::FreeLibrary(module);
}

HostWord Register() {
  auto& host = hostEntryPoints;
  // A second registration (RIB_Main after the attach did it) takes one more
  // reference; only one is released at detach, as the host expects.
  host.hostModule = os::LoadLibraryW(u"Mss32.dll");
  if (host.hostModule == nullptr) {
    os::Log(os::LogLevel::kError, "LoadLibraryW(Mss32.dll) failed");
    Unbind();
    return 0;
  }
  // Every look-up is made before anything is tested.
  Resolve(host.RIB_alloc_provider_handle, "RIB_alloc_provider_handle");
  Resolve(host.RIB_provider_library_handle, "_RIB_provider_library_handle@0");
  Resolve(host.RIB_register_interface, "RIB_register_interface");
  Resolve(host.RIB_unregister_interface, "RIB_unregister_interface");
  Resolve(host.AIL_register_timer, "_AIL_register_timer@4");
  Resolve(host.AIL_set_timer_user, "_AIL_set_timer_user@8");
  Resolve(host.AIL_set_timer_frequency, "_AIL_set_timer_frequency@8");
  Resolve(host.AIL_start_timer, "_AIL_start_timer@4");
  Resolve(host.AIL_stop_timer, "_AIL_stop_timer@4");
  Resolve(host.AIL_release_timer_handle, "_AIL_release_timer_handle@4");
  Resolve(host.AIL_get_preference, "_AIL_get_preference@4");

  const bool haveHandleSource =
      host.RIB_alloc_provider_handle != nullptr || host.RIB_provider_library_handle != nullptr;
  const bool haveRest =
      host.RIB_register_interface != nullptr && host.RIB_unregister_interface != nullptr &&
      host.AIL_register_timer != nullptr && host.AIL_set_timer_user != nullptr &&
      host.AIL_set_timer_frequency != nullptr && host.AIL_start_timer != nullptr &&
      host.AIL_stop_timer != nullptr && host.AIL_release_timer_handle != nullptr &&
      host.AIL_get_preference != nullptr;
  if (!haveHandleSource || !haveRest) {
    Unbind();
    return 0;
  }

  const HostWord handle = host.RIB_provider_library_handle != nullptr
                              ? host.RIB_provider_library_handle()
                              : host.RIB_alloc_provider_handle(0);
  // The host library stays bound: detach (or the start-up code's detach
  // after a refused attach) releases it.
  if (handle == 0) {
    os::Log(os::LogLevel::kError, "the host gave no provider handle");
    return 0;
  }

  // The host copies what it keeps, so the records live only for the call.
  {
    provider::InterfaceEntry entries[kSampleServicesCount];
    BuildSampleServices(entries);
    host.RIB_register_interface(handle, kSampleServicesName,
                                static_cast<std::int32_t>(kSampleServicesCount), entries);
  }
  {
    provider::InterfaceEntry entries[kAudioServicesCount];
    BuildAudioServices(entries);
    host.RIB_register_interface(handle, kAudioServicesName,
                                static_cast<std::int32_t>(kAudioServicesCount), entries);
  }
  os::Log(os::LogLevel::kInfo, "registered with the host as provider 0x%lX",
          static_cast<unsigned long>(handle));
  return handle;
}

// After a refused attach the C runtime's DLL start-up code of mingw-w64 calls
// this notification once more with the process detach (seen under Wine: the
// call comes from the start-up code right after the refused attach, and the
// loader's own detach does not reach us), so the refusal path below does not
// run the detach itself. Natively the module table's loader does the same.
// Detach is safe to repeat: a second one finds nothing bound.
std::int32_t LoadNotification(os::Module, std::uint32_t reason, void*) {
  switch (reason) {
    case 1: {
      // The log's file is started here, so that it always belongs to this load.
      os::StartLog(kNewerHost ? "Brevlin " BREVLIN_VERSION " (newer-host build) loaded"
                              : "Brevlin " BREVLIN_VERSION " (classic-host build) loaded");
      const os::Module host = os::GetModuleHandleW(u"Mss32.dll");
      if (host == nullptr ||
          os::GetProcAddress(host, "_RIB_provider_library_handle@0") == nullptr) {
        // The newer host registers the provider through RIB_Main instead.
        os::Log(os::LogLevel::kInfo, "no host library with a provider handle is loaded yet");
        return 1;
      }
      providerHandle = Register();
      return providerHandle != 0 ? 1 : 0;
    }
    case 0:
      if (providerHandle != 0 && provider::hostEntryPoints.RIB_unregister_interface != nullptr) {
        provider::hostEntryPoints.RIB_unregister_interface(providerHandle, nullptr, 0, nullptr);
      }
      Unbind();
      return 1;
    default:
      return 1;
  }
}

}  // namespace provider

extern "C" std::int32_t HOSTCALL RIB_Main(HostWord, std::int32_t up) {
  if (up != 0) provider::providerHandle = provider::Register();
  return 1;
}

// The provider layer: binding to the host library, registration of the two
// interfaces, the load notification and the provider-level host entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/abi.h"
#include "os/os.h"
#include "provider/host_entry_points.h"

namespace provider {

inline constexpr std::size_t kSampleServicesCount = 27;
inline constexpr std::size_t kAudioServicesCount = 43;
inline constexpr const char* kSampleServicesName = "MSS 3D sample services";
inline constexpr const char* kAudioServicesName = "MSS 3D audio services";
inline constexpr const char* kProviderName = "DirectSound3D Hardware Support";

// The handle under which the host knows this library; 0 means not registered.
extern HostWord providerHandle;

// Fill a caller-provided array with the interface's entry records.
void BuildSampleServices(provider::InterfaceEntry (&entries)[kSampleServicesCount]);
void BuildAudioServices(provider::InterfaceEntry (&entries)[kAudioServicesCount]);

// Binds to the host library and registers both interfaces; returns the
// provider handle, 0 on failure.
HostWord Register();
// Forgets every host entry point and releases the host library reference.
void Unbind();

// The library's load notification: reason 0 process detach, 1 process
// attach, 2 and 3 thread attach and detach. Returns 0 to refuse the load.
std::int32_t LoadNotification(os::Module instance, std::uint32_t reason, void* reserved);

// Returns every process-wide value to what a fresh load of the library
// starts with (used where the library is not really reloaded).
void ResetProcessState();

}  // namespace provider

extern "C" {
// The newer host's way in (exported only by the newer-host build).
std::int32_t HOSTCALL RIB_Main(HostWord providerModule, std::int32_t up);

// ---- Provider-level entries -----------------------------------------------
std::int32_t HOSTCALL M3D_startup();
std::int32_t HOSTCALL M3D_shutdown();
const char* HOSTCALL M3D_error();
HostWord HOSTCALL PROVIDER_query_attribute(std::int32_t token);
std::int32_t HOSTCALL M3D_set_provider_preference(std::int32_t token, const void* value);
HostWord HOSTCALL M3D_3D_sample_query_attribute(HostWord sample, std::int32_t token);
std::int32_t HOSTCALL M3D_3D_set_sample_preference(HostWord sample, std::int32_t token,
                                                   const void* value);
void HOSTCALL M3D_set_3D_speaker_type(std::int32_t speakerType);
std::int32_t HOSTCALL M3D_3D_speaker_type();
}

// The host library's functions that the provider resolves by name when it
// registers (HostEntryPoints), and the host's callback types. The provider
// layer fills the record, and carries out the engine's timer requests
// through it (provider/engine_services.h).
#pragma once

#include <cstdint>

#include "os/abi.h"
#include "os/os.h"

namespace provider {

// Host timer handle (HTIMER): a 32-bit value, 0 meaning none.
using HostTimer = std::int32_t;
using TimerCallback = void(HOSTCALL*)(HostWord user);
// The game's end-of-sample callback, with the value it gave with it.
using EndOfSampleCallback = void(HOSTCALL*)(HostWord value);

struct InterfaceEntry;

struct HostEntryPoints {
  os::Module hostModule;
  HostWord(HOSTCDECL* RIB_alloc_provider_handle)(std::int32_t module);
  HostWord(HOSTCALL* RIB_provider_library_handle)();
  std::int32_t(HOSTCDECL* RIB_register_interface)(HostWord provider, const char* interfaceName,
                                                  std::int32_t entryCount,
                                                  const InterfaceEntry* entries);
  std::int32_t(HOSTCDECL* RIB_unregister_interface)(HostWord provider, const char* interfaceName,
                                                    std::int32_t entryCount,
                                                    const InterfaceEntry* entries);
  HostTimer(HOSTCALL* AIL_register_timer)(TimerCallback callback);
  void(HOSTCALL* AIL_set_timer_user)(HostTimer timer, HostWord user);
  void(HOSTCALL* AIL_set_timer_frequency)(HostTimer timer, std::uint32_t hertz);
  void(HOSTCALL* AIL_start_timer)(HostTimer timer);
  void(HOSTCALL* AIL_stop_timer)(HostTimer timer);
  void(HOSTCALL* AIL_release_timer_handle)(HostTimer timer);
  std::int32_t(HOSTCALL* AIL_get_preference)(std::uint32_t number);
};

// One process-wide record, all null while unbound.
inline HostEntryPoints hostEntryPoints{};

// The 16-byte record (32-bit fields on the real host) of which
// RIB_register_interface receives an array. Its field order is the host's; the
// padding the wider native pointers bring cannot be ordered away.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct InterfaceEntry {
  std::uint32_t type;  // 0 function, 1 attribute, 2 preference
  const char* name;
  HostWord token;  // function address, or a signed 32-bit token
  std::uint32_t subtype;
};

}  // namespace provider

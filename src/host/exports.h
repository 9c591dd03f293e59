// The host library's exports (the names in the comments are the decorated
// export names), and the process-wide state behind them.
#pragma once

#include "host/control.h"
#include "provider/host_entry_points.h"

namespace host {
// Back to the state of a freshly loaded host library.
void ResetHostState();
}  // namespace host

extern "C" {
HostWord HOSTCDECL RIB_alloc_provider_handle(std::int32_t module);
HostWord HOSTCALL RIB_provider_library_handle();  // _RIB_provider_library_handle@0
std::int32_t HOSTCDECL RIB_register_interface(HostWord provider, const char* interfaceName,
                                              std::int32_t entryCount,
                                              const provider::InterfaceEntry* entries);
std::int32_t HOSTCDECL RIB_unregister_interface(HostWord provider, const char* interfaceName,
                                                std::int32_t entryCount,
                                                const provider::InterfaceEntry* entries);
provider::HostTimer HOSTCALL AIL_register_timer(provider::TimerCallback callback);
void HOSTCALL AIL_set_timer_user(provider::HostTimer timer, HostWord user);
void HOSTCALL AIL_set_timer_frequency(provider::HostTimer timer, std::uint32_t hertz);
void HOSTCALL AIL_start_timer(provider::HostTimer timer);
void HOSTCALL AIL_stop_timer(provider::HostTimer timer);
void HOSTCALL AIL_release_timer_handle(provider::HostTimer timer);
std::int32_t HOSTCALL AIL_get_preference(std::uint32_t number);

// The provider-handle functions of the host variant that knows no provider.
HostWord HOSTCDECL RIB_alloc_no_provider_handle(std::int32_t module);
HostWord HOSTCALL RIB_no_provider_library_handle();

host::Control* HOSTCDECL BrevlinHostControl();
}

// The host's services to the engine (engine/host_services.h), carried out
// through the host library's own functions (provider/host_entry_points.h) in
// its calling convention, and installed in the engine when the library
// loads.
#pragma once

#include "engine/host_services.h"
#include "provider/host_entry_points.h"

namespace provider {

// The game's end-of-sample callback in the engine's keeping and back.
inline engine::EndOfSampleCallback ToEngine(EndOfSampleCallback callback) {
  return reinterpret_cast<engine::EndOfSampleCallback>(callback);
}
inline EndOfSampleCallback FromEngine(engine::EndOfSampleCallback callback) {
  return reinterpret_cast<EndOfSampleCallback>(callback);
}

const engine::HostServices& HostServices();

// Installs them in the engine while the library is loaded: every program or
// library with an entry has them (provider/entry_shell.h).
struct HostServicesInstaller {
  HostServicesInstaller() { engine::SetHostServices(&HostServices()); }
  ~HostServicesInstaller() { engine::SetHostServices(nullptr); }
  HostServicesInstaller(const HostServicesInstaller&) = delete;
  HostServicesInstaller& operator=(const HostServicesInstaller&) = delete;
};
inline const HostServicesInstaller hostServicesInstaller;

}  // namespace provider

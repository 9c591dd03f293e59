// The C++ side of the host imitation for tests and tools: loads the host
// library (of one of its variants) and a provider, finds the provider's
// registered entries by interface and name, calls them, and ticks timers.
#pragma once

#include <cstdint>

#include "host/control.h"
#include "os/abi.h"
#include "os/os.h"

namespace host {

// The host libraries tests can load: the complete one and the ones that
// lack one export or know no provider.
enum class Variant {
  kComplete,
  kWithoutGetPreference,  // no _AIL_get_preference@4
  kWithoutLibraryHandle,  // no _RIB_provider_library_handle@0
  kWithoutStopTimer,      // no _AIL_stop_timer@4
  kZeroProviderHandle,    // both provider-handle functions answer 0
};

enum class Flavour { kClassic, kNewer };

// Loads the host library of that variant as "Mss32.dll" (one counted
// reference; null if it cannot be loaded). Only one variant can be loaded at
// a time.
os::Module LoadHostLibrary(Variant variant);
// Loads the provider library of that flavour as "Brevlin.m3d" (one counted
// reference); null when the load fails or the provider refuses it.
os::Module LoadProviderLibrary(Flavour flavour);

// The loaded host library's Control, or null when none is loaded.
Control* HostControl();

// A function entry the loaded provider registered under that interface;
// null when there is none.
os::Proc FindEntry(const char* interfaceName, const char* name);

// Holds the loaded host library's lock for its lifetime (nothing when no
// host library is loaded).
class HostLockScope {
 public:
  HostLockScope() : control_(HostControl()) {
    if (control_ != nullptr) control_->EnterHostLock();
  }
  ~HostLockScope() {
    if (control_ != nullptr) control_->LeaveHostLock();
  }
  HostLockScope(const HostLockScope&) = delete;
  HostLockScope& operator=(const HostLockScope&) = delete;

 private:
  Control* control_;
};

// Calls a function entry in the host's calling convention, inside the host
// library's lock, as a real host library makes every call into a provider.
template <typename Result, typename... Args>
Result CallEntry(os::Proc entry, Args... args) {
  HostLockScope lock;
  return reinterpret_cast<Result(HOSTCALL*)(Args...)>(entry)(args...);
}

// Gives the game's end-of-sample callback to a sample through the provider's
// M3D_set_3D_EOS entry the way a host library does: the provider gets the
// host's own hand-on, which calls the game's callback inside the host's lock.
// False when no host library is loaded or its table is full.
bool SetEndOfSample(os::Proc setEndOfSample, HostWord sample, HostWord value,
                    Control::EndOfSampleCallback callback);

}  // namespace host

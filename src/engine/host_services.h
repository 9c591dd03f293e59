// What the engine asks of the host library besides being called: a timer
// for the automatic position update, and the call of the game's
// end-of-sample callback. The provider, which binds to the host library and
// knows its calling convention, supplies them (provider/engine_services.h)
// when the library loads; while the host library is not bound they do
// nothing, and a timer asked for is 0 (none).
#pragma once

#include <cstdint>

#include "os/abi.h"

namespace engine {

// Host timer handle (HTIMER): a 32-bit value, 0 meaning none.
using HostTimer = std::int32_t;

// The game's end-of-sample callback as the host gave it: the engine keeps it
// and gives it back, and has the provider call it.
struct HostCallback;
using EndOfSampleCallback = HostCallback*;

struct HostServices {
  // A new timer whose ticks call AutoUpdateTick (engine/spatial.h) with its
  // user word; 0 when the host gives none.
  HostTimer (*registerTimer)();
  void (*setTimerUser)(HostTimer timer, HostWord user);
  void (*setTimerFrequency)(HostTimer timer, std::uint32_t hertz);
  void (*startTimer)(HostTimer timer);
  void (*stopTimer)(HostTimer timer);
  void (*releaseTimer)(HostTimer timer);
  void (*callEndOfSample)(EndOfSampleCallback callback, HostWord value);
};

// Set once when the library loads, before any entry can run.
void SetHostServices(const HostServices* services);
const HostServices& Host();

}  // namespace engine

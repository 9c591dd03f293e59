// Activation and teardown of the engine, and the engine's side of the last
// shut-down.
#pragma once

#include <cstdint>

#include "audio/platform.h"
#include "engine/records.h"

namespace engine {

// What an activation gives the host.
constexpr std::int32_t kResultOk = 0;
constexpr std::int32_t kResultAlreadyStarted = 2;
constexpr std::int32_t kResultNotInitialized = 8;  // refused or failed

// Builds the engine (enable non-zero) or takes it down (zero). Host threads, no lock of the
// engine's held: it takes the host lock itself and lets it go around
// stopping the worker (engine/worker.h).
std::int32_t Activate(std::int32_t enable);

// The audio platform the engine drives; the platform's own backend unless a
// test installs another (only while the engine is inactive).
void SetAudioPlatform(audio::Platform* platform);

// Host timers that a teardown took out of their records (every slot's and
// the listener's automatic update). The caller stops and releases them once
// it holds no lock: the host's timer functions wait for a tick in progress
// and may take the host's own lock, which a thread calling an entry holds.
struct TakenTimers {
  HostTimer timers[kSlotCount + 1];
  int count;
};
// The last shut-down's teardown: that of M3D_activate(0) when the engine is
// active, and the listener's automatic update taken out in any case. Host
// threads only.
void TearDownAtShutdown(TakenTimers& taken);
void StopTakenTimers(const TakenTimers& taken);

}  // namespace engine

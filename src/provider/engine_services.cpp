/*
 * Carries the engine's timer requests to the host, and the host's timer ticks and the game's
 * end-of-sample callbacks the other way. The timer functions look in hostEntryPoints at each call,
 * so once Unbind has emptied it they do nothing and RegisterTimer gives 0.
 */
#include "provider/engine_services.h"

#include "engine/spatial.h"

namespace provider {
namespace {

void HOSTCALL AutoUpdateTick(HostWord user) { engine::AutoUpdateTick(user); }

engine::HostTimer RegisterTimer() {
  const HostEntryPoints& host = hostEntryPoints;
  return host.AIL_register_timer != nullptr ? host.AIL_register_timer(&AutoUpdateTick) : 0;
}
void SetTimerUser(engine::HostTimer timer, HostWord user) {
  if (hostEntryPoints.AIL_set_timer_user != nullptr) {
    hostEntryPoints.AIL_set_timer_user(timer, user);
  }
}
void SetTimerFrequency(engine::HostTimer timer, std::uint32_t hertz) {
  if (hostEntryPoints.AIL_set_timer_frequency != nullptr) {
    hostEntryPoints.AIL_set_timer_frequency(timer, hertz);
  }
}
void StartTimer(engine::HostTimer timer) {
  if (hostEntryPoints.AIL_start_timer != nullptr) hostEntryPoints.AIL_start_timer(timer);
}
void StopTimer(engine::HostTimer timer) {
  if (hostEntryPoints.AIL_stop_timer != nullptr) hostEntryPoints.AIL_stop_timer(timer);
}
void ReleaseTimer(engine::HostTimer timer) {
  if (hostEntryPoints.AIL_release_timer_handle != nullptr) {
    hostEntryPoints.AIL_release_timer_handle(timer);
  }
}
// The cast back to the callback's own type must come before the call, or the wrong calling
// convention would be used. The callback must not be null.
void CallEndOfSample(engine::EndOfSampleCallback callback, HostWord value) {
  FromEngine(callback)(value);
}

// Being constexpr, the table is filled before any dynamic initialiser runs,
// hostServicesInstaller's included. The order matters: start, stop and release share a signature,
// so a swap would compile.
constexpr engine::HostServices kServices{&RegisterTimer,  &SetTimerUser, &SetTimerFrequency,
                                         &StartTimer,     &StopTimer,    &ReleaseTimer,
                                         &CallEndOfSample};

}  // namespace

const engine::HostServices& HostServices() { return kServices; }

}  // namespace provider

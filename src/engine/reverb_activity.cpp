#include "engine/reverb_activity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include "engine/spatial.h"
#include "os/clock.h"

namespace engine {

namespace {

// What the policy knows of one slot, beside the slot table so that the
// records keep their layout. Reset at every activation.
struct Activity {
  bool enabled = true;  // effect 0 as the policy last left it
  // Started or resumed, and neither stopped nor destroyed since.
  bool running = false;
  // Buffers given to the current voice, and how many of them the engine has
  // finished. The voice feeds the reverb only while some are left.
  std::uint32_t submitted = 0;
  std::atomic<std::uint32_t> ended{0};
  bool silenceSeen = false;
  std::uint64_t silentSince = 0;
  // The tail of the parameters last applied, and the longest tail applied
  // since the reverb was last enabled: sound that entered under earlier
  // parameters may still be ringing.
  // Until the first parameters are noted the tail is unknown: such a reverb
  // is never retired once it has run.
  std::uint32_t tail = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t longestTail = std::numeric_limits<std::uint32_t>::max();
};

Activity activity[kSlotCount];
std::atomic<bool> policyOn{true};
std::atomic<ReverbClock> clockOverride{nullptr};

Activity* ActivityOf(const SampleSlot& slot) {
  const SampleSlot* const table = engineState.slots;
  if (table == nullptr) return nullptr;
  const std::ptrdiff_t index = &slot - table;
  if (index < 0 || index >= kSlotCount) return nullptr;
  return &activity[index];
}

std::uint64_t Now() {
  const ReverbClock replaced = clockOverride.load(std::memory_order_relaxed);
  return replaced != nullptr ? replaced() : os::MonotonicMilliseconds();
}

bool Sounding(const SampleSlot& slot, const Activity& state) {
  return slot.sourceVoice != nullptr && state.running &&
         state.submitted != state.ended.load(std::memory_order_acquire);
}

void Enable(SampleSlot& slot, Activity& state) {
  state.silenceSeen = false;
  if (state.enabled || slot.reverbSubmix == nullptr) return;
  audioPlatform->EnableEffect(slot.reverbSubmix, 0, 0);
  state.enabled = true;
  state.longestTail = state.tail;
}

void Disable(SampleSlot& slot, Activity& state) {
  if (!state.enabled || slot.reverbSubmix == nullptr) return;
  audioPlatform->DisableEffect(slot.reverbSubmix, 0, 0);
  state.enabled = false;
}

}  // namespace

std::uint32_t ReverbTailMilliseconds(const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters) {
  constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();
  const double decay = static_cast<double>(parameters.DecayTime);
  if (!std::isfinite(decay)) return kNever;
  // A negative decay is no decay at all; the delays still pass.
  const double tail = static_cast<double>(parameters.ReflectionsDelay) +
                      static_cast<double>(parameters.ReverbDelay) +
                      1.5 * std::max(decay, 0.0) * 1000.0;
  if (tail >= static_cast<double>(kNever)) return kNever;
  return static_cast<std::uint32_t>(std::ceil(tail));
}

void ReverbActivityActivated() {
  SpatialLockGuard guard;
  SampleSlot* const table = engineState.slots;
  for (int i = 0; i < kSlotCount; ++i) {
    Activity& state = activity[i];
    const std::uint32_t tail = state.tail;
    state.enabled = true;
    state.running = false;
    state.submitted = 0;
    state.ended.store(0, std::memory_order_relaxed);
    state.silenceSeen = false;
    state.tail = tail;
    state.longestTail = tail;
    if (table != nullptr && policyOn.load(std::memory_order_relaxed)) Disable(table[i], state);
  }
}

void NoteReverbParameters(SampleSlot& slot, const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters) {
  SpatialLockGuard guard;
  Activity* const state = ActivityOf(slot);
  if (state == nullptr) return;
  state->tail = ReverbTailMilliseconds(parameters);
  state->longestTail = std::max(state->longestTail, state->tail);
  // What is still ringing now rings on under the new parameters: the
  // silence counts again from here.
  state->silenceSeen = false;
}

void BeforeVoiceStarts(SampleSlot& slot) {
  SpatialLockGuard guard;
  Activity* const state = ActivityOf(slot);
  if (state == nullptr) return;
  ++state->submitted;
  state->running = true;
  if (policyOn.load(std::memory_order_relaxed)) Enable(slot, *state);
}

void BeforeVoiceResumes(SampleSlot& slot) {
  SpatialLockGuard guard;
  Activity* const state = ActivityOf(slot);
  if (state == nullptr) return;
  state->running = true;
  if (policyOn.load(std::memory_order_relaxed)) Enable(slot, *state);
}

void NoteVoiceStopped(SampleSlot& slot) {
  SpatialLockGuard guard;
  if (Activity* const state = ActivityOf(slot)) state->running = false;
}

void NoteVoiceGone(SampleSlot& slot) {
  SpatialLockGuard guard;
  Activity* const state = ActivityOf(slot);
  if (state == nullptr) return;
  // No callback comes for a destroyed voice, so its counts start afresh.
  state->running = false;
  state->submitted = 0;
  state->ended.store(0, std::memory_order_relaxed);
}

void NoteBufferEnded(SampleSlot& slot) {
  if (Activity* const state = ActivityOf(slot))
    state->ended.fetch_add(1, std::memory_order_acq_rel);
}

void RetireIdleReverbs() {
  if (!policyOn.load(std::memory_order_relaxed)) return;
  SpatialLockGuard guard;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  bool haveNow = false;
  std::uint64_t now = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    Activity& state = activity[i];
    if (!state.enabled) continue;
    SampleSlot& slot = table[i];
    if (Sounding(slot, state)) {
      state.silenceSeen = false;
      continue;
    }
    if (!haveNow) {
      now = Now();
      haveNow = true;
    }
    // The silence is taken to begin when a pass first sees it, never earlier
    // than it really began.
    if (!state.silenceSeen) {
      state.silenceSeen = true;
      state.silentSince = now;
      continue;
    }
    const std::uint64_t wait =
        static_cast<std::uint64_t>(state.longestTail) + kReverbRetireMarginMilliseconds;
    if (now - state.silentSince > wait) Disable(slot, state);
  }
}

void SetReverbActivityPolicy(bool on) {
  SpatialLockGuard guard;
  policyOn.store(on, std::memory_order_relaxed);
  if (on) return;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  for (int i = 0; i < kSlotCount; ++i) Enable(table[i], activity[i]);
}

bool ReverbActivityPolicy() { return policyOn.load(std::memory_order_relaxed); }

void SetReverbClock(ReverbClock replacement) {
  clockOverride.store(replacement, std::memory_order_relaxed);
}

bool ReverbRunning(const SampleSlot& slot) {
  SpatialLockGuard guard;
  const Activity* const state = ActivityOf(slot);
  return state != nullptr && state->enabled;
}

}  // namespace engine

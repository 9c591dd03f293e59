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

std::atomic<bool> policyOn{true};
std::atomic<ReverbClock> clockOverride{nullptr};
// The engine's own thread is inside the voice callback (BufferEndScope).
thread_local int insideVoiceCallback = 0;

constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

// The engine's thread counts ended buffers while host threads read them.
std::uint32_t EndedBuffers(ReverbActivity& state) {
  return std::atomic_ref<std::uint32_t>(state.ended).load(std::memory_order_acquire);
}

std::uint64_t Now() {
  const ReverbClock replaced = clockOverride.load(std::memory_order_relaxed);
  return replaced != nullptr ? replaced() : os::MonotonicMilliseconds();
}

// Whether the slot's voice can be feeding its reverb right now.
bool Sounding(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  return slot.sourceVoice != nullptr && state.running != 0 &&
         state.submitted != EndedBuffers(state);
}

std::uint32_t TailOf(const ReverbActivity& state) { return state.tailKnown ? state.tail : kNever; }

void Enable(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  state.silenceSeen = 0;
  if (!state.disabled || slot.reverbSubmix == nullptr) return;
  audioPlatform->EnableEffect(slot.reverbSubmix, 0, 0);
  state.disabled = 0;
  state.longestTail = TailOf(state);
}

void Disable(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  if (state.disabled || slot.reverbSubmix == nullptr) return;
  audioPlatform->DisableEffect(slot.reverbSubmix, 0, 0);
  state.disabled = 1;
}

bool PolicyOn() { return policyOn.load(std::memory_order_relaxed); }

}  // namespace

std::uint32_t ReverbTailMilliseconds(const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters) {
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
  if (!PolicyOn()) return;
  SpatialLockGuard guard;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  // Nothing has entered them: there is no tail to wait for.
  for (int i = 0; i < kSlotCount; ++i) Disable(table[i]);
}

void NoteReverbParameters(SampleSlot& slot, const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters) {
  SpatialLockGuard guard;
  ReverbActivity& state = slot.reverbActivity;
  const bool first = !state.tailKnown;
  state.tail = ReverbTailMilliseconds(parameters);
  state.tailKnown = 1;
  state.longestTail = first ? state.tail : std::max(state.longestTail, state.tail);
  // What still rings now rings on under the new parameters: the silence
  // counts again from here.
  state.silenceSeen = 0;
}

void BeforeVoiceStarts(SampleSlot& slot) {
  SpatialLockGuard guard;
  ++slot.reverbActivity.submitted;
  slot.reverbActivity.running = 1;
  if (PolicyOn()) Enable(slot);
  RetireIdleReverbs();
}

void BeforeVoiceResumes(SampleSlot& slot) {
  SpatialLockGuard guard;
  slot.reverbActivity.running = 1;
  if (PolicyOn()) Enable(slot);
}

void NoteVoiceStopped(SampleSlot& slot) {
  SpatialLockGuard guard;
  slot.reverbActivity.running = 0;
}

void NoteVoiceGone(SampleSlot& slot) {
  SpatialLockGuard guard;
  // No callback comes for a destroyed voice, so the counts start afresh.
  ReverbActivity& state = slot.reverbActivity;
  state.running = 0;
  state.submitted = 0;
  std::atomic_ref<std::uint32_t>(state.ended).store(0, std::memory_order_release);
}

BufferEndScope::BufferEndScope(SampleSlot& slot) {
  std::atomic_ref<std::uint32_t>(slot.reverbActivity.ended).fetch_add(1, std::memory_order_acq_rel);
  ++insideVoiceCallback;
}

BufferEndScope::~BufferEndScope() { --insideVoiceCallback; }

void RetireIdleReverbs() {
  if (!PolicyOn() || insideVoiceCallback != 0) return;
  SpatialLockGuard guard;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  bool haveNow = false;
  std::uint64_t now = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    SampleSlot& slot = table[i];
    ReverbActivity& state = slot.reverbActivity;
    if (state.disabled) continue;
    if (Sounding(slot)) {
      state.silenceSeen = 0;
      continue;
    }
    if (!haveNow) {
      now = Now();
      haveNow = true;
    }
    // The silence is taken to begin when a pass first sees it, which is
    // never earlier than it really began.
    if (!state.silenceSeen) {
      state.silenceSeen = 1;
      state.silentSince = now;
      continue;
    }
    const std::uint32_t longest = state.tailKnown ? state.longestTail : kNever;
    if (longest == kNever) continue;
    const std::uint64_t wait = std::uint64_t{longest} + kReverbRetireMarginMilliseconds;
    if (now - state.silentSince > wait) Disable(slot);
  }
}

void SetReverbActivityPolicy(bool on) {
  SpatialLockGuard guard;
  policyOn.store(on, std::memory_order_relaxed);
  if (on) return;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  for (int i = 0; i < kSlotCount; ++i) Enable(table[i]);
}

bool ReverbActivityPolicy() { return PolicyOn(); }

void SetReverbClock(ReverbClock replacement) {
  clockOverride.store(replacement, std::memory_order_relaxed);
}

bool ReverbRunning(const SampleSlot& slot) {
  SpatialLockGuard guard;
  return slot.reverbSubmix != nullptr && !slot.reverbActivity.disabled;
}

}  // namespace engine

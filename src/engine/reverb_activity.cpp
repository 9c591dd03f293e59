#include "engine/reverb_activity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include "engine/locks.h"
#include "os/clock.h"

namespace engine {

namespace {

std::atomic<bool> policyOn{true};
std::atomic<ReverbClock> clockOverride{nullptr};
// Voice callbacks in progress on the engine's thread, and whether this
// thread is inside one (BufferEndScope).
std::atomic<int> callbacksInProgress{0};
thread_local int insideVoiceCallback = 0;

constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

std::atomic_ref<std::uint32_t> Field(std::uint32_t& field) {
  return std::atomic_ref<std::uint32_t>(field);
}

std::uint64_t Now() {
  const ReverbClock replaced = clockOverride.load(std::memory_order_relaxed);
  return replaced != nullptr ? replaced() : os::MonotonicMilliseconds();
}

// Whether the slot's voice can be feeding its reverb right now.
bool Sounding(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  bool haveVoice = false;
  {
    SlotLockGuard lock;
    haveVoice = slot.sourceVoice != nullptr;
  }
  return haveVoice && Field(state.running).load() != 0 &&
         Field(state.submitted).load() != Field(state.ended).load();
}

std::uint32_t TailOf(ReverbActivity& state) {
  return Field(state.tailKnown).load() != 0 ? Field(state.tail).load() : kNever;
}

void Enable(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  Field(state.silenceSeen).store(0);
  if (Field(state.disabled).load() == 0 || slot.reverbSubmix == nullptr) return;
  audioPlatform->EnableEffect(slot.reverbSubmix, 0, 0);
  Field(state.longestTail).store(TailOf(state));
  Field(state.disabled).store(0);
}

// Host threads only (under the host lock). A start on the engine's thread
// may meet it halfway: either this sees the callback in progress and leaves
// the reverb alone, or the start sees `retiring` and leaves a request to
// switch the reverb on again, which this or the start itself carries out.
void Retire(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  if (slot.reverbSubmix == nullptr) return;
  Field(state.retiring).store(1);
  if (callbacksInProgress.load() != 0 || Sounding(slot)) {
    Field(state.retiring).store(0);
    return;
  }
  audioPlatform->DisableEffect(slot.reverbSubmix, 0, 0);
  Field(state.disabled).store(1);
  Field(state.retiring).store(0);
  if (Field(state.reenable).exchange(0) != 0) Enable(slot);
}

// Before a voice is started: its reverb runs from now on. The engine thread
// does not wait for a retirement pass under way: whichever of the two takes
// the request back switches the reverb on.
void Engage(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  if (insideVoiceCallback != 0 && Field(state.retiring).load() != 0) {
    Field(state.reenable).store(1);
    if (Field(state.retiring).load() != 0) return;
    if (Field(state.reenable).exchange(0) == 0) return;
  }
  Enable(slot);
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
  HostLockGuard guard;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  // Nothing has entered them: there is no tail to wait for.
  for (int i = 0; i < kSlotCount; ++i) Retire(table[i]);
}

void NoteReverbParameters(SampleSlot& slot, const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters) {
  ReverbActivity& state = slot.reverbActivity;
  const std::uint32_t tail = ReverbTailMilliseconds(parameters);
  const bool first = Field(state.tailKnown).exchange(1) == 0;
  Field(state.tail).store(tail);
  const std::uint32_t longest = Field(state.longestTail).load();
  Field(state.longestTail).store(first ? tail : std::max(longest, tail));
  // What still rings now rings on under the new parameters: the silence
  // counts again from here.
  Field(state.silenceSeen).store(0);
}

void BeforeVoiceStarts(SampleSlot& slot) {
  HostLockGuard guard;
  Field(slot.reverbActivity.submitted).fetch_add(1);
  Field(slot.reverbActivity.running).store(1);
  if (PolicyOn()) Engage(slot);
  RetireIdleReverbs();
}

void BeforeVoiceResumes(SampleSlot& slot) {
  HostLockGuard guard;
  Field(slot.reverbActivity.running).store(1);
  if (PolicyOn()) Engage(slot);
}

void NoteVoiceStopped(SampleSlot& slot) { Field(slot.reverbActivity.running).store(0); }

void NoteVoiceGone(SampleSlot& slot) {
  // No callback comes for a destroyed voice, so the counts start afresh.
  ReverbActivity& state = slot.reverbActivity;
  Field(state.running).store(0);
  Field(state.submitted).store(0);
  Field(state.ended).store(0);
}

BufferEndScope::BufferEndScope(SampleSlot& slot) {
  ++insideVoiceCallback;
  callbacksInProgress.fetch_add(1);
  Field(slot.reverbActivity.ended).fetch_add(1);
}

BufferEndScope::~BufferEndScope() {
  callbacksInProgress.fetch_sub(1);
  --insideVoiceCallback;
}

void RetireIdleReverbs() {
  if (!PolicyOn() || insideVoiceCallback != 0) return;
  HostLockGuard guard;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  bool haveNow = false;
  std::uint64_t now = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    SampleSlot& slot = table[i];
    ReverbActivity& state = slot.reverbActivity;
    if (Field(state.disabled).load() != 0) continue;
    if (Sounding(slot)) {
      Field(state.silenceSeen).store(0);
      continue;
    }
    if (!haveNow) {
      now = Now();
      haveNow = true;
    }
    // The silence is taken to begin when a pass first sees it, which is
    // never earlier than it really began.
    if (Field(state.silenceSeen).exchange(1) == 0) {
      state.silentSince = now;
      continue;
    }
    const std::uint32_t longest =
        Field(state.tailKnown).load() != 0 ? Field(state.longestTail).load() : kNever;
    if (longest == kNever) continue;
    const std::uint64_t wait = std::uint64_t{longest} + kReverbRetireMarginMilliseconds;
    if (now - state.silentSince > wait) Retire(slot);
  }
}

void SetReverbActivityPolicy(bool on) {
  HostLockGuard guard;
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
  // atomic_ref wants a modifiable object even for a load.
  std::uint32_t& disabled = const_cast<std::uint32_t&>(slot.reverbActivity.disabled);
  return slot.reverbSubmix != nullptr && Field(disabled).load() == 0;
}

}  // namespace engine

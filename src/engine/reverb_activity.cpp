#include "engine/reverb_activity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include "engine/locks.h"
#include "engine/reverb.h"
#include "engine/reverb_groups.h"
#include "os/clock.h"

namespace engine {

namespace {

std::atomic<bool> policyOn{true};
std::atomic<ReverbClock> clockOverride{nullptr};
// Voice callbacks in progress on the engine's thread (BufferEndScope).
std::atomic<int> callbacksInProgress{0};
// Something waits for a pass: a regroup, room reverbs or an attach.
std::atomic<bool> requests{false};
std::atomic<bool> roomReverbsWanted{false};

constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

// Leaves word for the next host-thread entry (engine/locks.h), once.
void Request() {
  if (!requests.exchange(true)) ServeReverbRequestsLater();
}

std::atomic_ref<std::uint32_t> Field(std::uint32_t& field) {
  return std::atomic_ref<std::uint32_t>(field);
}

int GroupOf(SampleSlot& slot) { return std::atomic_ref<std::int32_t>(slot.reverbGroup).load(); }

std::uint64_t Now() {
  const ReverbClock replaced = clockOverride.load(std::memory_order_relaxed);
  return replaced != nullptr ? replaced() : os::MonotonicMilliseconds();
}

bool PolicyOn() { return policyOn.load(std::memory_order_relaxed); }

// Whether the slot's voice can be feeding its group's reverb right now.
// Under the slot lock.
bool Sounding(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  return slot.sourceVoice != nullptr && Field(state.running).load() != 0 &&
         Field(state.submitted).load() != Field(state.ended).load();
}

bool AnySounding(int group) {
  SlotLockGuard lock;
  SampleSlot* const table = engineState.slots;
  for (int i = 0; i < kSlotCount; ++i) {
    if (GroupOf(table[i]) == group && Sounding(table[i])) return true;
  }
  return false;
}

// Host threads only (under the host lock). A start on the engine's thread
// may meet it halfway: either this sees the callback in progress and leaves
// the group alone, or the start sees `retiring` and leaves word to attach it
// again at once.
void Detach(int index) {
  ReverbGroup& group = engineState.reverbGroups[index];
  Field(group.retiring).store(1);
  if (callbacksInProgress.load() != 0 || AnySounding(index)) {
    Field(group.retiring).store(0);
    return;
  }
  audio::Voice* const submix = GroupSubmix(index);
  // Output first: nothing leaves it once its chain is gone.
  const audio::XAUDIO2_VOICE_SENDS nowhere{0, nullptr};
  audioPlatform->SetOutputVoices(submix, &nowhere);
  audioPlatform->SetEffectChain(submix, nullptr);
  Field(group.detached).store(1);
  Field(group.retiring).store(0);
  if (Field(group.attachWanted).exchange(0) != 0) AttachGroup(index);
}

// Before a voice is started: its group's reverb runs from now on.
void Engage(SampleSlot& slot) {
  const int index = GroupOf(slot);
  ReverbGroup& group = engineState.reverbGroups[index];
  if (!OnEngineThread()) {
    AttachGroup(index);
    group.silenceSeen = 0;
    return;
  }
  if (Field(group.retiring).load() != 0 || Field(group.detached).load() != 0) {
    Field(group.attachWanted).store(1);
    Request();
  }
}

}  // namespace

// What the engine's thread asked for.
void ServeReverbRequests() {
  if (!requests.load() || !requests.exchange(false)) return;
  HostLockGuard guard;
  if (engineState.slots == nullptr) return;
  if (roomReverbsWanted.exchange(false)) UpdateRoomReverbs();
  SampleSlot* const table = engineState.slots;
  for (int i = 0; i < kSlotCount; ++i) {
    if (Field(table[i].reverbActivity.regroupWanted).exchange(0) != 0) UpdateSlotReverb(table[i]);
  }
  for (int i = 0; i < kSlotCount; ++i) {
    if (Field(engineState.reverbGroups[i].attachWanted).exchange(0) != 0) AttachGroup(i);
  }
}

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
  HostLockGuard guard;
  if (engineState.slots == nullptr) return;
  ResetReverbGroups();
  if (!PolicyOn()) return;
  // Nothing has entered them: there is no tail to wait for.
  for (int i = 0; i < kSlotCount; ++i) Detach(i);
}

void NoteReverbParameters(ReverbGroup& group,
                          const audio::XAUDIO2FX_REVERB_PARAMETERS& parameters) {
  const std::uint32_t tail = ReverbTailMilliseconds(parameters);
  const bool first = group.tailKnown == 0;
  group.tailKnown = 1;
  group.tail = tail;
  group.longestTail = first ? tail : std::max(group.longestTail, tail);
  // What still rings now rings on under the new parameters: the silence
  // counts again from here.
  group.silenceSeen = 0;
}

void AttachGroup(int index) {
  ReverbGroup& group = engineState.reverbGroups[index];
  if (Field(group.detached).load() == 0) return;
  audio::Voice* const submix = GroupSubmix(index);
  // As activation made it: the reverb enabled, one channel, output to the
  // mastering voice. The chain first, so nothing unprocessed reaches the
  // output.
  audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{engineState.slots[index].reverbEffect, 1, 1};
  const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
  audioPlatform->SetEffectChain(submix, &chain);
  audioPlatform->SetEffectParameters(submix, 0, &group.parameters, sizeof group.parameters, 0);
  group.tailKnown = 0;
  NoteReverbParameters(group, group.parameters);
  audioPlatform->SetOutputVoices(submix, nullptr);
  Field(group.detached).store(0);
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
  callbacksInProgress.fetch_add(1);
  Field(slot.reverbActivity.ended).fetch_add(1);
}

BufferEndScope::~BufferEndScope() { callbacksInProgress.fetch_sub(1); }

void WantRegroup(SampleSlot& slot) {
  Field(slot.reverbActivity.regroupWanted).store(1);
  Request();
}

void WantRoomReverbs() {
  roomReverbsWanted.store(true);
  Request();
}

void RetireIdleReverbs() {
  if (OnEngineThread()) return;
  HostLockGuard guard;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  // Also here, should the deferred work have had no room to record them.
  ServeReverbRequests();
  if (!PolicyOn()) return;
  // One look at the slots: which groups have one sounding.
  std::uint64_t sounding = 0;
  {
    SlotLockGuard lock;
    for (int i = 0; i < kSlotCount; ++i) {
      if (Sounding(table[i])) sounding |= std::uint64_t{1} << GroupOf(table[i]);
    }
  }
  bool haveNow = false;
  std::uint64_t now = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    ReverbGroup& group = engineState.reverbGroups[i];
    if (Field(group.detached).load() != 0) continue;
    if ((sounding >> i & 1) != 0) {
      group.silenceSeen = 0;
      continue;
    }
    if (!haveNow) {
      now = Now();
      haveNow = true;
    }
    // The silence is taken to begin when a pass first sees it, which is
    // never earlier than it really began.
    if (group.silenceSeen == 0) {
      group.silenceSeen = 1;
      group.silentSince = now;
      continue;
    }
    const std::uint32_t longest = group.tailKnown != 0 ? group.longestTail : kNever;
    if (longest == kNever) continue;
    const std::uint64_t wait = std::uint64_t{longest} + kReverbRetireMarginMilliseconds;
    if (now - group.silentSince > wait) Detach(i);
  }
}

void SetReverbActivityPolicy(bool on) {
  HostLockGuard guard;
  policyOn.store(on, std::memory_order_relaxed);
  if (on || engineState.slots == nullptr) return;
  for (int i = 0; i < kSlotCount; ++i) AttachGroup(i);
}

bool ReverbActivityPolicy() { return PolicyOn(); }

void SetReverbClock(ReverbClock replacement) {
  clockOverride.store(replacement, std::memory_order_relaxed);
}

bool ReverbRunning(const SampleSlot& slot) {
  // atomic_ref wants a modifiable object even for a load.
  SampleSlot& readable = const_cast<SampleSlot&>(slot);
  if (engineState.slots == nullptr || slot.reverbSubmix == nullptr) return false;
  return Field(engineState.reverbGroups[GroupOf(readable)].detached).load() == 0;
}

}  // namespace engine

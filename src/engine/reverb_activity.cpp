#include "engine/reverb_activity.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include "engine/headphones.h"
#include "engine/locks.h"
#include "engine/reverb_groups.h"
#include "engine/room_layout.h"
#include "engine/spatial.h"

namespace engine {

namespace {

std::atomic<bool> policyOn{true};
std::atomic<ReverbClock> clockOverride{nullptr};
// Buffer-end reports in progress on the engine thread (BufferEndScope).
std::atomic<int> callbacksInProgress{0};

constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();

int GroupOf(const SampleSlot& slot) { return slot.reverbGroup.load(); }

// Time in rendered audio: the platform's processing passes, each a fixed
// length of sound, counted on its engine thread. A render that runs faster
// or slower than real time (offline, or a machine that falls behind) then
// retires an idle reverb after the same stretch of sound, and the same
// scene always gives the same output; a paused engine counts no silence.
class PassCounter final : public audio::IXAudio2EngineCallback {
 public:
  void AUDIOCALL OnProcessingPassStart() override {
    passes.fetch_add(1, std::memory_order_relaxed);
  }
  void AUDIOCALL OnProcessingPassEnd() override {}
  void AUDIOCALL OnCriticalError(audio::HRESULT) override {}
  std::uint64_t Milliseconds() const {
    return passes.load(std::memory_order_relaxed) * audio::kProcessingPassMilliseconds;
  }

 private:
  // Never reset: each engine's passes follow the last one's, so the clock
  // only goes forward.
  std::atomic<std::uint64_t> passes{0};
};
PassCounter passCounter;

std::uint64_t Now() {
  const ReverbClock replaced = clockOverride.load(std::memory_order_relaxed);
  return replaced != nullptr ? replaced() : passCounter.Milliseconds();
}

bool PolicyOn() { return policyOn.load(std::memory_order_relaxed); }

// Whether the slot's voice can be feeding its group's reverb right now.
// Under the slot lock.
bool Sounding(SampleSlot& slot) {
  ReverbActivity& state = slot.reverbActivity;
  return slot.sourceVoice != nullptr && state.running.load() != 0 &&
         state.submitted.load() != state.ended.load();
}

bool AnySounding(int group) {
  SlotLockGuard lock;
  SampleSlot* const table = engineState.slots;
  for (int i = 0; i < kSlotCount; ++i) {
    if (GroupOf(table[i]) == group && Sounding(table[i])) return true;
  }
  return false;
}

// The silence a pass measures: the clock is read once a pass, when first
// needed.
class PassClock {
 public:
  std::uint64_t Read() {
    if (!known) {
      now = Now();
      known = true;
    }
    return now;
  }

 private:
  bool known = false;
  std::uint64_t now = 0;
};

// Whether an attached submix has been silent for longer than its tail (and
// the margin). The silence is taken to begin when a pass first sees it,
// which is never earlier than it really began. Host threads.
bool SilentPastTail(SubmixActivity& activity, bool sounding, std::uint32_t tail, PassClock& clock)
    BREVLIN_REQUIRES(theHostLock) {
  if (activity.detached.load() != 0) return false;
  if (sounding) {
    activity.silenceSeen = 0;
    return false;
  }
  if (activity.silenceSeen == 0) {
    activity.silenceSeen = 1;
    activity.silentSince = clock.Read();
    return false;
  }
  if (tail == kNever) return false;
  const std::uint64_t wait = std::uint64_t{tail} + kReverbRetireMarginMilliseconds;
  return clock.Read() - activity.silentSince > wait;
}

// Host threads only (under the host lock). A buffer's end in progress (or
// the voice sounding) leaves the submix alone. `takeOff` makes the platform
// calls and marks the submix detached.
template <typename Sounding, typename TakeOff>
void DetachSubmix(SubmixActivity& activity, Sounding sounding, TakeOff takeOff)
    BREVLIN_REQUIRES(theHostLock) {
  activity.retiring.store(1);
  if (callbacksInProgress.load() != 0 || sounding()) {
    activity.retiring.store(0);
    return;
  }
  takeOff();
  // The silence seen so far is over: once attached again, a pass measures
  // afresh, even if the voice that comes is over before the pass sees it.
  activity.silenceSeen = 0;
  activity.retiring.store(0);
}

// Before a voice that feeds the submix is started: it runs from now on.
template <typename PutBack>
void EngageSubmix(SubmixActivity& activity, PutBack putBack) BREVLIN_REQUIRES(theHostLock) {
  putBack();
  activity.silenceSeen = 0;
}

const audio::XAUDIO2_VOICE_SENDS kNowhere{0, nullptr};

// The reverbs give the 5.1 room (engine/room_layout.h).
bool SurroundReverb() { return engineState.roomLayout.reverbChannels == kRoomSurroundChannels; }

void Detach(int index) BREVLIN_REQUIRES(theHostLock) {
  ReverbGroup& group = engineState.reverbGroups[index];
  DetachSubmix(
      group.activity, [&] { return AnySounding(index); },
      [&] {
        audio::Voice* const submix = GroupSubmix(index);
        // Output first: nothing leaves it once its chain is gone.
        audioPlatform->SetOutputVoices(submix, &kNowhere);
        if (SurroundReverb()) {
          // A chain that turns one channel into six cannot leave its voice;
          // disabled, the reverb only passes its silent input on.
          audioPlatform->DisableEffect(submix, 0, 0);
        } else {
          audioPlatform->SetEffectChain(submix, nullptr);
        }
        group.activity.detached.store(1);
      });
}

// Under the slot lock.
bool Binaural(const SampleSlot& slot) { return slot.binaural && slot.sourceVoice != nullptr; }

// A new binaural submix for a voice whose own went while it idled, and the
// voice's sends to it and its reverb; the spatial update then puts the
// levels, filters and direction back. Should the voice be replaced
// meanwhile, or another thread attach first, the new submix goes again.
// Host threads, under the host lock.
void AttachBinaural(SampleSlot& slot) {
  SubmixActivity& activity = slot.binauralActivity;
  audio::Voice* voice = nullptr;
  {
    SlotLockGuard lock;
    if (!slot.binaural || activity.detached.load() == 0) return;
    voice = slot.sourceVoice;
  }
  if (voice == nullptr) return;
  audio::Voice* const submix = NewBinauralSubmix();
  if (submix == nullptr) return;
  bool kept = false;
  audio::XAUDIO2_SEND_DESCRIPTOR sendList[2];
  audio::XAUDIO2_VOICE_SENDS sends{};
  {
    SlotLockGuard lock;
    if (slot.sourceVoice == voice && activity.detached.load() != 0 &&
        activity.retiring.load() == 0) {
      slot.binauralSubmix = submix;
      sends = SendsOf(slot, sendList);
      // Not yet for the spatial update: the voice does not send to it yet.
      activity.retiring.store(1);
      kept = true;
    }
  }
  if (!kept) {
    audioPlatform->DestroyVoice(submix);
    return;
  }
  audioPlatform->SetOutputVoices(voice, &sends);
  activity.detached.store(0);
  activity.retiring.store(0);
  UpdateSlot(slot);
}

// The voice sends to its reverb alone, and its binaural submix is destroyed.
void DetachBinaural(SampleSlot& slot) BREVLIN_REQUIRES(theHostLock) {
  audio::Voice* voice = nullptr;
  audio::Voice* submix = nullptr;
  {
    SlotLockGuard lock;
    voice = slot.sourceVoice;
    submix = slot.binauralSubmix;
  }
  if (voice == nullptr || submix == nullptr) return;
  DetachSubmix(
      slot.binauralActivity,
      [&] {
        SlotLockGuard lock;
        return Sounding(slot);
      },
      [&] {
        audio::XAUDIO2_SEND_DESCRIPTOR sendList[2];
        audio::XAUDIO2_VOICE_SENDS sends{};
        bool ours = false;
        {
          SlotLockGuard lock;
          // A voice bound meanwhile came with a submix of its own.
          ours = slot.sourceVoice == voice && slot.binauralSubmix == submix;
          if (ours) {
            slot.binauralSubmix = nullptr;
            sends = SendsOf(slot, sendList);
            slot.binauralActivity.detached.store(1);
          }
        }
        if (!ours) return;
        audioPlatform->SetOutputVoices(voice, &sends);
        audioPlatform->DestroyVoice(submix);
      });
}

// Before a voice is started: its group's reverb and its binaural submix run
// from now on.
void Engage(SampleSlot& slot) BREVLIN_REQUIRES(theHostLock) {
  const int index = GroupOf(slot);
  EngageSubmix(engineState.reverbGroups[index].activity,
               [&]() BREVLIN_REQUIRES(theHostLock) { AttachGroup(index); });
  bool binaural = false;
  {
    SlotLockGuard lock;
    binaural = Binaural(slot);
  }
  if (!binaural) return;
  EngageSubmix(slot.binauralActivity, [&] { AttachBinaural(slot); });
}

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

void CountProcessingPasses(audio::Engine* engine) {
  // The engine keeps it until it is released at teardown.
  audioPlatform->RegisterForCallbacks(engine, &passCounter);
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
  group.activity.silenceSeen = 0;
}

void AttachGroup(int index) {
  ReverbGroup& group = engineState.reverbGroups[index];
  if (group.activity.detached.load() == 0) return;
  audio::Voice* const submix = GroupSubmix(index);
  // As activation made it: the reverb enabled, output to the mastering
  // voice as the room layout has it. The reverb first, so nothing
  // unprocessed reaches the output.
  if (SurroundReverb()) {
    // Kept in its chain while detached: enabled again, it carries on from
    // what it held 90 dB down when it was detached.
    audioPlatform->SetEffectParameters(submix, 0, &group.parameters, sizeof group.parameters, 0);
    audioPlatform->EnableEffect(submix, 0, 0);
  } else {
    // FAudio, and so Wine's XAudio2, builds a reverb's delay lines anew each
    // time the reverb is put in a chain and never frees the ones it had
    // (some 840 KB at 48 kHz): so each attach puts in a new reverb, and the
    // old one, which no chain holds, goes. Should none be made, the old one
    // serves.
    audio::Effect*& effect = engineState.slots[index].reverbEffect;
    audio::Effect* fresh = nullptr;
    if (!audio::Failed(audioPlatform->CreateReverb(&fresh)) && fresh != nullptr) {
      audioPlatform->ReleaseEffect(effect);
      effect = fresh;
    }
    audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{effect, 1, 1};
    const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
    audioPlatform->SetEffectChain(submix, &chain);
    audioPlatform->SetEffectParameters(submix, 0, &group.parameters, sizeof group.parameters, 0);
  }
  group.tailKnown = 0;
  NoteReverbParameters(group, group.parameters);
  audioPlatform->SetOutputVoices(submix, nullptr);
  RouteRoom(submix);
  group.activity.detached.store(0);
}

void BeforeVoiceStarts(SampleSlot& slot) {
  HostLockGuard guard;
  slot.reverbActivity.submitted.fetch_add(1);
  slot.reverbActivity.running.store(1);
  if (PolicyOn()) Engage(slot);
  RetireIdleReverbs();
}

void BeforeVoiceResumes(SampleSlot& slot) {
  HostLockGuard guard;
  slot.reverbActivity.running.store(1);
  if (PolicyOn()) Engage(slot);
}

void NoteVoiceStopped(SampleSlot& slot) { slot.reverbActivity.running.store(0); }

void NoteVoiceGone(SampleSlot& slot) {
  // No callback comes for a destroyed voice, so the counts start afresh.
  ReverbActivity& state = slot.reverbActivity;
  state.running.store(0);
  state.submitted.store(0);
  state.ended.store(0);
}

BufferEndScope::BufferEndScope(SampleSlot& slot) {
  callbacksInProgress.fetch_add(1);
  slot.reverbActivity.ended.fetch_add(1);
}

BufferEndScope::~BufferEndScope() { callbacksInProgress.fetch_sub(1); }

void RetireIdleReverbs() {
  HostLockGuard guard;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return;
  if (!PolicyOn()) return;
  // One look at the slots: which groups have one sounding, and which
  // slots' voices are sounding.
  std::uint64_t sounding = 0;
  std::uint64_t voicesSounding = 0;
  std::uint64_t binaural = 0;
  {
    SlotLockGuard lock;
    for (int i = 0; i < kSlotCount; ++i) {
      if (Binaural(table[i])) binaural |= std::uint64_t{1} << i;
      if (!Sounding(table[i])) continue;
      sounding |= std::uint64_t{1} << GroupOf(table[i]);
      voicesSounding |= std::uint64_t{1} << i;
    }
  }
  PassClock clock;
  for (int i = 0; i < kSlotCount; ++i) {
    ReverbGroup& group = engineState.reverbGroups[i];
    const std::uint32_t longest = group.tailKnown != 0 ? group.longestTail : kNever;
    if (SilentPastTail(group.activity, (sounding >> i & 1) != 0, longest, clock)) Detach(i);
  }
  const std::uint32_t binauralTail = BinauralTailMilliseconds();
  for (int i = 0; i < kSlotCount && binaural != 0; ++i) {
    if ((binaural >> i & 1) == 0) continue;
    if (SilentPastTail(table[i].binauralActivity, (voicesSounding >> i & 1) != 0, binauralTail,
                       clock))
      DetachBinaural(table[i]);
  }
}

void SetReverbActivityPolicy(bool on) {
  HostLockGuard guard;
  policyOn.store(on, std::memory_order_relaxed);
  if (on || engineState.slots == nullptr) return;
  for (int i = 0; i < kSlotCount; ++i) {
    AttachGroup(i);
    AttachBinaural(engineState.slots[i]);
  }
}

bool ReverbActivityPolicy() { return PolicyOn(); }

void SetReverbClock(ReverbClock replacement) {
  clockOverride.store(replacement, std::memory_order_relaxed);
}

bool ReverbRunning(const SampleSlot& slot) {
  if (engineState.slots == nullptr || slot.reverbSubmix == nullptr) return false;
  return engineState.reverbGroups[GroupOf(slot)].activity.detached.load() == 0;
}

bool BinauralRunning(const SampleSlot& slot) {
  SlotLockGuard lock;
  return engineState.slots != nullptr && slot.binauralSubmix != nullptr;
}

void NoteBinauralSubmix(SampleSlot& slot) { slot.binauralActivity.detached.store(0); }

audio::Voice* LiveBinauralSubmix(const SampleSlot& slot) {
  return slot.binauralActivity.retiring.load() == 0 ? slot.binauralSubmix : nullptr;
}

}  // namespace engine

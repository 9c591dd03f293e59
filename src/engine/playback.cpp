// Sample slots and playback control: handing out slots, binding data to a
// source voice, starting, stopping and ending it, and reporting the end of a
// sample to the host. The locks and the threads that meet here are described
// in engine/locks.h.
#include "engine/playback.h"

#include <cstdint>

#include "engine/diagnostics.h"
#include "engine/headphones.h"
#include "engine/locks.h"
#include "engine/path_filters.h"
#include "engine/reverb_activity.h"
#include "engine/reverb_groups.h"
#include "engine/spatial.h"
#include "engine/worker.h"

namespace engine {

namespace {

// More slots than this already playing the same data refuse one more.
constexpr int kSameDataLimit = 3;

// One callback object per source voice, so that a buffer end can tell
// whether its voice is still the slot's: a report in progress may name a
// voice that was just taken out of its slot, and its ends are no news by
// then. Room for every slot's voice and twice as many more waiting to be
// destroyed; a bind finding none free is refused.
constexpr int kCallbackCount = 3 * kSlotCount;

class XAudio2Callback final : public audio::IXAudio2VoiceCallback {
 public:
  void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t) override {}
  void AUDIOCALL OnVoiceProcessingPassEnd() override {}
  void AUDIOCALL OnStreamEnd() override {}
  void AUDIOCALL OnBufferStart(void*) override {}
  void AUDIOCALL OnBufferEnd(void* context) override {
    // The context is the slot that submitted the buffer; the table outlives
    // every voice, so it is still there. The host hears of the end from the
    // engine's worker: here, inside the platform's mixing, the game's code
    // could neither make nor change voices, and a host thread inside the
    // host's lock may be waiting for this very report to finish.
    SampleSlot* slot = static_cast<SampleSlot*>(context);
    {
      SlotLockGuard lock;
      if (voice == nullptr || slot->sourceVoice != voice) return;
      BufferEndScope reverbNote(*slot);
      slot->status = kSlotDone;
      ++slot->endReports;
    }
    WakeEngineWorker();
  }
  void AUDIOCALL OnLoopEnd(void*) override {}
  // On the platform's engine thread: kept, and written by the worker.
  void AUDIOCALL OnVoiceError(void*, audio::HRESULT error) override {
    ReportFromEngineThread(os::LogLevel::kError, "a voice reported an error: 0x%08lX",
                           static_cast<unsigned long>(static_cast<std::uint32_t>(error)));
    WakeEngineWorker();
  }

  // Under the slot lock. `taken` while the platform may call it; `voice`
  // once the creation has handed it out.
  bool taken = false;
  audio::Voice* voice = nullptr;
};

XAudio2Callback callbacks[kCallbackCount];

// Under the slot lock.
XAudio2Callback* TakeCallback() {
  for (XAudio2Callback& callback : callbacks) {
    if (!callback.taken) {
      callback.taken = true;
      callback.voice = nullptr;
      return &callback;
    }
  }
  return nullptr;
}

void ReturnCallback(XAudio2Callback* callback) {
  SlotLockGuard lock;
  callback->taken = false;
  callback->voice = nullptr;
}

// The loop fields of the buffer about to be submitted. The host's loop block
// is a byte range; XAudio2 wants a start and a length in frames that lie
// inside the submitted data, and refuses the whole buffer otherwise (the
// sample would then never play nor end).
void SetLoopRegion(SampleSlot& slot) {
  audio::XAUDIO2_BUFFER& buffer = slot.buffer;
  const std::int64_t blockAlign = slot.sourceFormat.nBlockAlign;
  if (blockAlign == 0) return;  // no data bound: nothing is submitted
  const std::int64_t frames = buffer.AudioBytes / blockAlign;
  // A negative loop start is taken as the start of the data.
  const std::int64_t loopStart = slot.loopStart > 0 ? slot.loopStart : 0;
  const std::int64_t loopEnd = slot.loopEnd;
  std::int64_t begin = loopStart / blockAlign;
  // An end at or before the start loops to the end of the data.
  std::int64_t length = loopEnd > loopStart ? (loopEnd - loopStart) / blockAlign : 0;
  if (begin >= frames) {
    // A loop that starts past the data loops the whole of it.
    begin = 0;
    length = 0;
  } else if (length > frames - begin) {
    length = frames - begin;
  }
  // In 32-bit arithmetic, as the host means it: the most negative count wraps.
  buffer.LoopCount = slot.loopCount != 0 ? static_cast<std::uint32_t>(slot.loopCount) - 1u
                                         : audio::XAUDIO2_LOOP_INFINITE;
  if (buffer.LoopCount == 0) {
    // Played once there is no loop, and XAudio2 refuses a loop region then.
    begin = 0;
    length = 0;
  }
  buffer.LoopBegin = static_cast<std::uint32_t>(begin);
  buffer.LoopLength = static_cast<std::uint32_t>(length);
}

void SetStatus(SampleSlot& slot, audio::Voice* voice, SlotStatus status) {
  SlotLockGuard lock;
  if (slot.sourceVoice == voice) slot.status = status;
}

// Starts a voice that was made ready under the slot lock. Should it no
// longer be the slot's by then, it is stopped again, so that it never
// sounds outside its slot.
void StartVoice(SampleSlot& slot, audio::Voice* voice) {
  audioPlatform->Start(voice, 0, 0);
  bool stillTheSlots = true;
  {
    SlotLockGuard lock;
    stillTheSlots = slot.sourceVoice == voice;
  }
  if (!stillTheSlots) audioPlatform->Stop(voice, 0, 0);
}

void DestroySubmix(audio::Voice* submix) {
  if (submix != nullptr) audioPlatform->DestroyVoice(submix);
}

// The voice of a slot that is being ended, or of a bind that lost to
// another: stopped and destroyed, then the binaural submix it sent to.
// Host lock held.
void DiscardVoice(audio::Voice* voice, audio::Voice* binauralSubmix) BREVLIN_REQUIRES(theHostLock) {
  if (voice != nullptr) {
    audioPlatform->Stop(voice, 0, 0);
    DestroySourceVoice(voice);
  }
  DestroySubmix(binauralSubmix);
}

// The one place a slot's source voice is made: its format, its callback, its
// sends (the direct sound to the binaural submix or the mastering voice,
// the reverb to its group's submix) and its effect chain, the path filters.
// Null when the platform refuses it.
audio::Voice* CreateSlotVoice(const audio::WAVEFORMATEX& format, XAudio2Callback* callback,
                              audio::Voice* binauralSubmix, audio::Voice* reverbSend) {
  audio::XAUDIO2_SEND_DESCRIPTOR sendList[2] = {
      {kSourceSendFlags, binauralSubmix != nullptr ? binauralSubmix : engineState.masteringVoice},
      {kSourceSendFlags, reverbSend},
  };
  const audio::XAUDIO2_VOICE_SENDS sends{reverbSend != nullptr ? 2u : 1u, sendList};
  // Without a binaural submix and a reverb, the voice sends to the mastering
  // voice alone, as a voice made without a send list does.
  const bool plain = binauralSubmix == nullptr && reverbSend == nullptr;
  // Every voice has its path filters (engine/path_filters.h); none without.
  const PathChain paths;
  if (paths.Chain() == nullptr) return nullptr;
  audio::Voice* voice = nullptr;
  const audio::HRESULT hr = audioPlatform->CreateSourceVoice(
      engineState.xaudio2, &voice, &format, 0, usable::kMaxFrequencyRatio, callback,
      plain ? nullptr : &sends, paths.Chain());
  if (audio::Failed(hr) || voice == nullptr) return nullptr;
  PrimePathFilters(voice);
  return voice;
}

}  // namespace

void DestroySourceVoice(audio::Voice* voice) {
  // Found while the voice still exists: once it is gone the platform may
  // hand its address to the next voice made, on the engine thread too.
  XAudio2Callback* owner = nullptr;
  {
    SlotLockGuard lock;
    for (XAudio2Callback& callback : callbacks) {
      if (callback.taken && callback.voice == voice) {
        owner = &callback;
        break;
      }
    }
  }
  audioPlatform->DestroyVoice(voice);
  // No report comes from a destroyed voice: its callback is free again.
  if (owner != nullptr) ReturnCallback(owner);
}

void EndSlot(SampleSlot& slot) {
  audio::Voice* voice = nullptr;
  audio::Voice* binauralSubmix = nullptr;
  {
    SlotLockGuard lock;
    voice = slot.sourceVoice;
    slot.sourceVoice = nullptr;
    binauralSubmix = slot.binauralSubmix;
    slot.binaural = false;
    slot.binauralSubmix = nullptr;
    if (voice != nullptr) NoteVoiceGone(slot);
    slot.sourceFormat = audio::WAVEFORMATEX{};
    slot.buffer = audio::XAUDIO2_BUFFER{};
    slot.sampleData = nullptr;
    slot.sampleLength = 0;
    slot.status = kSlotDone;
    // An end the host has not heard of yet is no news once the host itself
    // has ended the sample.
    slot.endReports = 0;
  }
  DiscardVoice(voice, binauralSubmix);
}

HostWord AllocateSample() {
  SlotLockGuard lock;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr || engineState.masteringVoice == nullptr) return 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (table[i].status == kSlotFree) {
      table[i].status = kSlotDone;
      return HandleOf(&table[i]);
    }
  }
  return 0;
}

std::int32_t ActiveSampleCount() {
  SlotLockGuard lock;
  const SampleSlot* const table = engineState.slots;
  if (table == nullptr) return 0;
  std::int32_t count = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (table[i].status != kSlotFree) ++count;
  }
  return count;
}

void EndSample(SampleSlot& slot) { EndSlot(slot); }

void ReleaseSample(SampleSlot& slot) {
  // A timer left running would keep moving a slot that someone else may
  // already have been handed.
  StopAutoUpdate(slot.autoUpdateTimer);
  EndSlot(slot);
  // Every default and the free status at once, so that an allocation on
  // another thread never hands out a half-reset slot.
  // The slot marker stays as activation wrote it: handle tests read it
  // without the slot lock.
  SlotLockGuard lock;
  slot.sourceFormat = audio::WAVEFORMATEX{};
  slot.position = Vector3{0.0f, 0.0f, 0.0f};
  slot.face = Vector3{0.0f, 0.0f, 1.0f};
  slot.up = Vector3{0.0f, 1.0f, 0.0f};
  slot.velocity = Vector3{0.0f, 0.0f, 0.0f};
  slot.playbackRate = 0;
  slot.volume = 0;
  slot.volumeGain = 0.0f;
  slot.loopStart = 0;
  slot.loopEnd = 0;
  slot.loopCount = 0;
  slot.maximumDistance = 0.0f;
  slot.minimumDistance = 1.0f;
  slot.coneInnerAngle = 360.0f;
  slot.coneOuterAngle = 0.0f;
  slot.coneOuterVolume = 0;
  slot.coneOuterGain = 0.0f;
  slot.autoUpdateTimer = 0;
  slot.endOfSampleValue = 0;
  slot.endOfSampleCallback = nullptr;
  slot.endReports = 0;
  slot.occlusion = 0.0f;
  slot.obstruction = 0.0f;
  slot.effectsLevel = 0.0f;
  slot.usable = UsableSpatial{};
  slot.sourceVoice = nullptr;
  slot.binaural = false;
  slot.binauralSubmix = nullptr;
  slot.buffer = audio::XAUDIO2_BUFFER{};
  slot.status = kSlotFree;
}

std::int32_t SetSampleData(SampleSlot& slot, const HostSoundRecord* sound) {
  EndSlot(slot);
  RetireIdleReverbs();
  if (sound == nullptr) return 0;
  if (sound->formatCode != 1 || sound->channelCount != 1) return 0;
  const auto* data = static_cast<const std::uint8_t*>(sound->data);
  const std::uint32_t length = sound->dataLength;

  XAudio2Callback* callback = nullptr;
  {
    SlotLockGuard lock;
    int samePlaying = 0;
    const SampleSlot* const table = engineState.slots;
    for (int i = 0; i < kSlotCount; ++i) {
      if (table[i].status == kSlotPlaying && table[i].sampleData == data) ++samePlaying;
    }
    if (samePlaying > kSameDataLimit) return 0;
    callback = TakeCallback();
    if (callback == nullptr) return 0;
  }

  audio::WAVEFORMATEX format{};
  format.wFormatTag = 1;
  format.nChannels = static_cast<std::uint16_t>(sound->channelCount);
  format.nSamplesPerSec = sound->sampleRate;
  format.nBlockAlign = static_cast<std::uint16_t>(2 * format.nChannels);
  format.nAvgBytesPerSec = format.nBlockAlign * sound->sampleRate;
  format.wBitsPerSample = 16;
  format.cbSize = 0;

  audio::Voice* const binauralSubmix = NewBinauralSubmix();
  audio::Voice* const voice =
      CreateSlotVoice(format, callback, binauralSubmix, ReverbSendForNewVoice(slot));
  if (voice == nullptr) {
    DestroySubmix(binauralSubmix);
    ReturnCallback(callback);
    return 0;
  }
  audio::Voice* lost = nullptr;
  audio::Voice* lostSubmix = nullptr;
  {
    SlotLockGuard lock;
    callback->voice = voice;
    // Ended above, and no other entry runs meanwhile (the host lock); a
    // voice found there all the same loses to this bind.
    lost = slot.sourceVoice;
    lostSubmix = slot.binauralSubmix;
    if (lost != nullptr) NoteVoiceGone(slot);
    slot.sourceFormat = format;
    slot.sourceVoice = voice;
    slot.binaural = binauralSubmix != nullptr;
    slot.binauralSubmix = binauralSubmix;
    NoteBinauralSubmix(slot);
    slot.buffer = audio::XAUDIO2_BUFFER{};
    slot.buffer.pAudioData = data;
    slot.buffer.AudioBytes = length;
    slot.buffer.pContext = &slot;
    slot.sampleData = data;
    slot.sampleLength = length;
    slot.status = kSlotStopped;
  }
  DiscardVoice(lost, lostSubmix);
  return 1;
}

void StartSample(SampleSlot& slot) {
  audio::Voice* voice = nullptr;
  audio::XAUDIO2_BUFFER buffer{};
  {
    SlotLockGuard lock;
    voice = slot.sourceVoice;
    if (voice == nullptr || slot.buffer.pAudioData == nullptr) return;
    SetLoopRegion(slot);
    buffer = slot.buffer;
  }
  BeforeVoiceStarts(slot);
  audioPlatform->SubmitSourceBuffer(voice, &buffer, nullptr);
  UpdateSlot(slot);
  // Playing before the voice runs: an end of buffer can then only follow it.
  SetStatus(slot, voice, kSlotPlaying);
  StartVoice(slot, voice);
}

void ResumeSample(SampleSlot& slot) {
  audio::Voice* voice = nullptr;
  {
    SlotLockGuard lock;
    voice = slot.sourceVoice;
    if (voice == nullptr || slot.buffer.pAudioData == nullptr) return;
  }
  BeforeVoiceResumes(slot);
  UpdateSlot(slot);
  SetStatus(slot, voice, kSlotPlaying);
  StartVoice(slot, voice);
}

void StopSample(SampleSlot& slot) {
  audio::Voice* voice = nullptr;
  {
    SlotLockGuard lock;
    voice = slot.sourceVoice;
    if (voice == nullptr) return;
  }
  audioPlatform->Stop(voice, 0, 0);
  SlotLockGuard lock;
  if (slot.sourceVoice != voice) return;
  NoteVoiceStopped(slot);
  slot.status = kSlotStopped;
}

std::uint32_t SampleStatus(SampleSlot& slot) {
  SlotLockGuard lock;
  return slot.status;
}

void SetSampleVolume(SampleSlot& slot, std::uint32_t volume, float gain) {
  {
    SlotLockGuard lock;
    slot.volume = volume;
    slot.volumeGain = gain;
  }
  UpdateSlot(slot);
}

std::uint32_t SampleVolume(SampleSlot& slot) {
  SlotLockGuard lock;
  return slot.volume;
}

void SetSamplePlaybackRate(SampleSlot& slot, std::int32_t rate) {
  {
    SlotLockGuard lock;
    if (slot.buffer.pAudioData == nullptr) return;
    slot.playbackRate = rate;
  }
  UpdateSlot(slot);
}

std::int32_t SamplePlaybackRate(SampleSlot& slot) {
  SlotLockGuard lock;
  return slot.playbackRate;
}

void SetSampleOffset(SampleSlot& slot, std::uint32_t offset) {
  SlotLockGuard lock;
  if (slot.sampleData == nullptr) return;
  // Past the end there is nothing to play; the unsigned byte count would wrap.
  if (offset > slot.sampleLength) return;
  slot.buffer.pAudioData = slot.sampleData + offset;
  slot.buffer.AudioBytes = slot.sampleLength - offset;
}

std::uint32_t SampleOffset(SampleSlot& slot) {
  SlotLockGuard lock;
  if (slot.sampleData == nullptr) return 0;
  return static_cast<std::uint32_t>(slot.buffer.pAudioData - slot.sampleData);
}

std::uint32_t SampleLength(SampleSlot& slot) {
  SlotLockGuard lock;
  return slot.sampleLength;
}

void SetSampleLoopCount(SampleSlot& slot, std::int32_t count) {
  SlotLockGuard lock;
  slot.loopCount = count;
}

std::int32_t SampleLoopCount(SampleSlot& slot) {
  SlotLockGuard lock;
  return slot.loopCount;
}

void SetSampleLoopBlock(SampleSlot& slot, std::int32_t loopStart, std::int32_t loopEnd) {
  SlotLockGuard lock;
  slot.loopStart = loopStart;
  slot.loopEnd = loopEnd;
}

EndOfSampleCallback SetEndOfSample(SampleSlot& slot, HostWord value, EndOfSampleCallback callback) {
  SlotLockGuard lock;
  const EndOfSampleCallback previous = slot.endOfSampleCallback;
  slot.endOfSampleValue = value;
  slot.endOfSampleCallback = callback;
  return previous;
}

HostWord OpenListener() { return ListenerHandle(); }
HostWord OpenObject() { return 0; }
void CloseObject(HostWord) {}

}  // namespace engine

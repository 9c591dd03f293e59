// Sample slots and playback control: handing out slots, binding data to a
// source voice, starting, stopping and ending it, and reporting the end of a
// sample to the host.
//
// Two locks meet here. The slot lock guards the statuses, the sample data
// pointers that the same-data scan compares, and the host's end-of-sample
// callback; no audio call is made while it is held. The spatial lock guards
// what the spatial update reads, the source voice's lifetime among it, so
// that a listener change on one thread never touches a voice that another
// thread is destroying. The slot lock is never taken while the spatial lock
// is held.
#include <cstdint>

#include "engine/entries.h"
#include "engine/headphones.h"
#include "engine/reverb_activity.h"
#include "engine/slot_lock.h"
#include "engine/spatial.h"

using namespace engine;

namespace engine {

namespace {

constexpr float kMaxFrequencyRatio = 2.0f;
// More slots than this already playing the same data refuse one more.
constexpr int kSameDataLimit = 3;

class XAudio2Callback final : public audio::IXAudio2VoiceCallback {
 public:
  void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t) override {}
  void AUDIOCALL OnVoiceProcessingPassEnd() override {}
  void AUDIOCALL OnStreamEnd() override {}
  void AUDIOCALL OnBufferStart(void*) override {}
  void AUDIOCALL OnBufferEnd(void* context) override {
    // The context is the slot that submitted the buffer; its voice is
    // destroyed before the slot goes away, so it is still there.
    SampleSlot* slot = static_cast<SampleSlot*>(context);
    BufferEndScope reverbNote(*slot);
    SlotLockGuard lock;
    const EndOfSampleCallback callback = slot->endOfSampleCallback;
    slot->status = kSlotDone;
    if (callback != nullptr) {
      // The host may call entries from here; they must not wait for a host
      // thread that is itself waiting for this one inside the platform.
      EngineCallbackScope onCallbackThread;
      callback(slot->endOfSampleValue);
    }
  }
  void AUDIOCALL OnLoopEnd(void*) override {}
  void AUDIOCALL OnVoiceError(void*, audio::HRESULT) override {}
};

XAudio2Callback voiceCallback;

void SetStatus(SampleSlot& slot, SlotStatus status) {
  SlotLockGuard lock;
  slot.status = status;
}

// The loop fields of the buffer about to be submitted. The host's loop block
// is a byte range; XAudio2 wants a start and a length in frames that lie
// inside the submitted data, and refuses the whole buffer otherwise (the
// sample would then never play nor end).
void SetLoopRegion(SampleSlot& slot) {
  audio::XAUDIO2_BUFFER& buffer = slot.buffer;
  const std::int64_t blockAlign = slot.sourceFormat.nBlockAlign;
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

// Starts the voice that was prepared under the spatial lock, unless another
// thread ended or re-bound the slot meanwhile.
void StartVoice(SampleSlot& slot, audio::Voice* voice) {
  SpatialLockGuard guard;
  if (slot.sourceVoice == voice) audioPlatform->Start(voice, 0, 0);
}

// Ends a slot: the voice goes, the data is forgotten, the status is done.
void EndSlot(SampleSlot& slot) {
  {
    SpatialLockGuard guard;
    if (audio::Voice* voice = slot.sourceVoice) {
      audioPlatform->Stop(voice, 0, 0);
      audioPlatform->DestroyVoice(voice);
      slot.sourceVoice = nullptr;
      NoteVoiceGone(slot);
    }
    slot.sourceFormat = audio::WAVEFORMATEX{};
    slot.buffer = audio::XAUDIO2_BUFFER{};
  }
  SlotLockGuard lock;
  slot.sampleData = nullptr;
  slot.sampleLength = 0;
  slot.status = kSlotDone;
}

}  // namespace

}  // namespace engine

extern "C" {

HostWord HOSTCALL M3D_allocate_3D_sample_handle() {
  if (engineState.masteringVoice == nullptr) return 0;
  SlotLockGuard lock;
  SampleSlot* const table = engineState.slots;
  if (table == nullptr) return 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (table[i].status == kSlotFree) {
      table[i].status = kSlotDone;
      return HandleOf(&table[i]);
    }
  }
  return 0;
}

std::int32_t HOSTCALL M3D_active_3D_sample_count() {
  SlotLockGuard lock;
  const SampleSlot* const table = engineState.slots;
  if (table == nullptr) return 0;
  std::int32_t count = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (table[i].status != kSlotFree) ++count;
  }
  return count;
}

void HOSTCALL M3D_end_3D_sample(HostWord sample) {
  if (SampleSlot* slot = FindSlot(sample)) EndSlot(*slot);
}

void HOSTCALL M3D_release_3D_sample_handle(HostWord sample) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  // A timer left running would keep moving a slot that someone else may
  // already have been handed.
  StopAutoUpdate(slot->autoUpdateTimer);
  EndSlot(*slot);
  {
    // Field by field: the status and the sample data belong to the slot lock.
    SpatialLockGuard guard;
    slot->slotMarker = 1;
    slot->sourceFormat = audio::WAVEFORMATEX{};
    slot->position = Vector3{0.0f, 0.0f, 0.0f};
    slot->face = Vector3{0.0f, 0.0f, 1.0f};
    slot->up = Vector3{0.0f, 1.0f, 0.0f};
    slot->velocity = Vector3{0.0f, 0.0f, 0.0f};
    slot->playbackRate = 0;
    slot->volume = HostVolume{};
    slot->loopStart = 0;
    slot->loopEnd = 0;
    slot->loopCount = 0;
    slot->maximumDistance = 0.0f;
    slot->minimumDistance = 1.0f;
    slot->coneInnerAngle = 360.0f;
    slot->coneOuterAngle = 0.0f;
    slot->coneOuterVolume = 0;
    slot->autoUpdateTimer = 0;
    slot->endOfSampleValue = 0;
    slot->endOfSampleCallback = nullptr;
    slot->occlusion = 0.0f;
    slot->obstruction = 0.0f;
    slot->effectsLevel = 0.0f;
    slot->sourceVoice = nullptr;
    slot->buffer = audio::XAUDIO2_BUFFER{};
  }
  // Free only once every default is in place, so that an allocation on
  // another thread never hands out a half-reset slot.
  SetStatus(*slot, kSlotFree);
}

std::int32_t HOSTCALL M3D_set_3D_sample_data(HostWord sample, const HostSoundRecord* sound) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return 0;
  EndSlot(*slot);
  RetireIdleReverbs();
  if (sound == nullptr) return 0;
  if (sound->formatCode != 1 || sound->channelCount != 1) return 0;
  const auto* data = static_cast<const std::uint8_t*>(sound->data);
  const std::uint32_t length = sound->dataLength;

  int samePlaying = 0;
  {
    SlotLockGuard lock;
    const SampleSlot* const table = engineState.slots;
    for (int i = 0; i < kSlotCount; ++i) {
      if (table[i].status == kSlotPlaying && table[i].sampleData == data) ++samePlaying;
    }
  }
  if (samePlaying > kSameDataLimit) return 0;

  audio::WAVEFORMATEX format{};
  format.wFormatTag = 1;
  format.nChannels = static_cast<std::uint16_t>(sound->channelCount);
  format.nSamplesPerSec = sound->sampleRate;
  format.nBlockAlign = static_cast<std::uint16_t>(2 * format.nChannels);
  format.nAvgBytesPerSec = format.nBlockAlign * sound->sampleRate;
  format.wBitsPerSample = 16;
  format.cbSize = 0;

  audio::XAUDIO2_SEND_DESCRIPTOR sendList[2] = {
      {audio::XAUDIO2_SEND_USEFILTER, engineState.masteringVoice},
      {audio::XAUDIO2_SEND_USEFILTER, slot->reverbSubmix},
  };
  const audio::XAUDIO2_VOICE_SENDS sends{2, sendList};

  {
    SpatialLockGuard guard;
    slot->sourceFormat = format;
    audio::Voice* voice = nullptr;
    audio::Effect* const binaural = NewHeadphonesEffect();
    audio::XAUDIO2_EFFECT_DESCRIPTOR effect{binaural, 1, audio::kBinauralChannels};
    const audio::XAUDIO2_EFFECT_CHAIN chain{1, &effect};
    const audio::HRESULT hr = audioPlatform->CreateSourceVoice(
        engineState.xaudio2, &voice, &slot->sourceFormat, 0, kMaxFrequencyRatio, &voiceCallback,
        slot->reverbSubmix != nullptr ? &sends : nullptr, binaural != nullptr ? &chain : nullptr);
    slot->sourceVoice = audio::Failed(hr) ? nullptr : voice;
    AfterVoiceCreation(*slot, binaural, !audio::Failed(hr));
    if (audio::Failed(hr)) {
      slot->sourceFormat = audio::WAVEFORMATEX{};
      return 0;
    }
    slot->buffer.pAudioData = data;
    slot->buffer.AudioBytes = length;
    slot->buffer.pContext = slot;
  }
  {
    SlotLockGuard lock;
    slot->sampleData = data;
    slot->sampleLength = length;
    slot->status = kSlotStopped;
  }
  return 1;
}

void HOSTCALL M3D_start_3D_sample(HostWord sample) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  audio::Voice* voice = nullptr;
  {
    SpatialLockGuard guard;
    voice = slot->sourceVoice;
    if (voice == nullptr || slot->buffer.pAudioData == nullptr) return;
    BeforeVoiceStarts(*slot);
    SetLoopRegion(*slot);
    audioPlatform->SubmitSourceBuffer(voice, &slot->buffer, nullptr);
    UpdateSlot(*slot);
  }
  // Playing before the voice runs: an end of buffer can then only follow it.
  SetStatus(*slot, kSlotPlaying);
  StartVoice(*slot, voice);
}

void HOSTCALL M3D_resume_3D_sample(HostWord sample) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  audio::Voice* voice = nullptr;
  {
    SpatialLockGuard guard;
    voice = slot->sourceVoice;
    if (voice == nullptr || slot->buffer.pAudioData == nullptr) return;
    BeforeVoiceResumes(*slot);
    UpdateSlot(*slot);
  }
  SetStatus(*slot, kSlotPlaying);
  StartVoice(*slot, voice);
}

void HOSTCALL M3D_stop_3D_sample(HostWord sample) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  {
    SpatialLockGuard guard;
    audio::Voice* voice = slot->sourceVoice;
    if (voice == nullptr) return;
    audioPlatform->Stop(voice, 0, 0);
    NoteVoiceStopped(*slot);
  }
  SetStatus(*slot, kSlotStopped);
}

std::uint32_t HOSTCALL M3D_3D_sample_status(HostWord sample) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return 0;
  SlotLockGuard lock;
  return slot->status;
}

void HOSTCALL M3D_set_3D_sample_volume(HostWord sample, HostVolume volume) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  SpatialLockGuard guard;
  slot->volume = volume;
  UpdateSlot(*slot);
}

HostVolume HOSTCALL M3D_3D_sample_volume(HostWord sample) {
  const SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return HostVolume{};
  SpatialLockGuard guard;
  return slot->volume;
}

void HOSTCALL M3D_set_3D_sample_playback_rate(HostWord sample, std::int32_t rate) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  SpatialLockGuard guard;
  if (slot->buffer.pAudioData == nullptr) return;
  slot->playbackRate = rate;
  UpdateSlot(*slot);
}

std::int32_t HOSTCALL M3D_3D_sample_playback_rate(HostWord sample) {
  const SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return 0;
  SpatialLockGuard guard;
  return slot->playbackRate;
}

void HOSTCALL M3D_set_3D_sample_offset(HostWord sample, std::uint32_t offset) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr || slot->sampleData == nullptr) return;
  // Past the end there is nothing to play; the unsigned byte count would wrap.
  if (offset > slot->sampleLength) return;
  slot->buffer.pAudioData = slot->sampleData + offset;
  slot->buffer.AudioBytes = slot->sampleLength - offset;
}

std::uint32_t HOSTCALL M3D_3D_sample_offset(HostWord sample) {
  const SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr || slot->sampleData == nullptr) return 0;
  return static_cast<std::uint32_t>(slot->buffer.pAudioData - slot->sampleData);
}

std::uint32_t HOSTCALL M3D_3D_sample_length(HostWord sample) {
  const SampleSlot* slot = FindSlot(sample);
  return slot != nullptr ? slot->sampleLength : 0;
}

void HOSTCALL M3D_set_3D_sample_loop_count(HostWord sample, std::int32_t count) {
  if (SampleSlot* slot = FindSlot(sample)) slot->loopCount = count;
}

std::int32_t HOSTCALL M3D_3D_sample_loop_count(HostWord sample) {
  const SampleSlot* slot = FindSlot(sample);
  return slot != nullptr ? slot->loopCount : 0;
}

void HOSTCALL M3D_set_3D_sample_loop_block(HostWord sample, std::int32_t loopStart,
                                           std::int32_t loopEnd) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return;
  slot->loopStart = loopStart;
  slot->loopEnd = loopEnd;
}

EndOfSampleCallback HOSTCALL M3D_set_3D_EOS(HostWord value, HostWord sample,
                                            EndOfSampleCallback callback) {
  SampleSlot* slot = FindSlot(sample);
  if (slot == nullptr) return nullptr;
  const EndOfSampleCallback previous = slot->endOfSampleCallback;
  slot->endOfSampleValue = value;
  slot->endOfSampleCallback = callback;
  return previous;
}

HostWord HOSTCALL M3D_3D_open_listener() { return ListenerHandle(); }
HostWord HOSTCALL M3D_3D_open_object() { return 0; }
void HOSTCALL M3D_3D_close_object(HostWord) {}

}  // extern "C"

// Sample playback: handing out slots, binding data, starting, stopping and
// ending samples, and their playback settings. Host threads, host lock held
// (the entries of provider/audio_services.cpp); slot functions take the slot
// that the sample handle names.
#pragma once

#include <cstdint>

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// The host's description of a sound (fields 32-bit on the real host).
struct HostSoundRecord {
  std::int32_t formatCode;  // 1 = PCM
  const void* data;
  std::uint32_t dataLength;  // bytes
  std::uint32_t sampleRate;  // Hz
  std::uint32_t unused;
  std::uint32_t channelCount;
};

// A free slot's handle, marked in use; 0 when none is free or no engine is
// active.
HostWord AllocateSample();
// Slots in use.
std::int32_t ActiveSampleCount();
void EndSample(SampleSlot& slot) BREVLIN_REQUIRES(theHostLock);
// Ends the slot, stops its automatic update and gives it back with every
// default.
void ReleaseSample(SampleSlot& slot) BREVLIN_REQUIRES(theHostLock);
// 1 when the sound is bound to a new voice of the slot, 0 when it is refused.
std::int32_t SetSampleData(SampleSlot& slot, const HostSoundRecord* sound)
    BREVLIN_REQUIRES(theHostLock);
void StartSample(SampleSlot& slot);
void ResumeSample(SampleSlot& slot);
void StopSample(SampleSlot& slot);
std::uint32_t SampleStatus(SampleSlot& slot);
// A volume is the host's own word, kept as it came and given back by the
// getter, and the gain it stands for, which the entries make of it.
void SetSampleVolume(SampleSlot& slot, std::uint32_t volume, float gain);
std::uint32_t SampleVolume(SampleSlot& slot);
void SetSamplePlaybackRate(SampleSlot& slot, std::int32_t rate);
std::int32_t SamplePlaybackRate(SampleSlot& slot);
void SetSampleOffset(SampleSlot& slot, std::uint32_t offset);
std::uint32_t SampleOffset(SampleSlot& slot);
std::uint32_t SampleLength(SampleSlot& slot);
void SetSampleLoopCount(SampleSlot& slot, std::int32_t count);
std::int32_t SampleLoopCount(SampleSlot& slot);
void SetSampleLoopBlock(SampleSlot& slot, std::int32_t loopStart, std::int32_t loopEnd);
// The callback the worker hands the slot's ends to; returns the one before.
EndOfSampleCallback SetEndOfSample(SampleSlot& slot, HostWord value, EndOfSampleCallback callback);
// The listener's handle; objects other than the listener are not kept.
HostWord OpenListener();
HostWord OpenObject();
void CloseObject(HostWord object);

// Ends a slot: its voice is stopped, taken out and destroyed, the data is
// forgotten, the status is done. Host lock held.
void EndSlot(SampleSlot& slot) BREVLIN_REQUIRES(theHostLock);

// Destroys a source voice that is out of its slot. Host threads only, with
// the host lock held and the slot lock not held.
void DestroySourceVoice(audio::Voice* voice) BREVLIN_REQUIRES(theHostLock)
    BREVLIN_EXCLUDES(theSlotLock);

}  // namespace engine

// Room reverb: the room type, the effects level of each sample, and the
// reverb block every slot gets (engine/reverb_groups.h finds it a reverb).
#include "engine/reverb.h"

#include <cmath>

#include "engine/locks.h"
#include "engine/reverb_groups.h"

namespace engine {
namespace {

// Truncation toward zero of the equaliser exponent, limited to -8 below. A
// value beyond what an int holds (a ratio of 0 or not a number) is taken as
// far below, where the x86 conversion's "integer indefinite" also lands.
int EqualiserStep(double value) {
  if (!(value > -9.0)) return -8;
  if (value >= 0.0) return 0;
  const int step = static_cast<int>(value);
  return step < -8 ? -8 : step;
}

std::uint8_t LowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The block of a preset at an effects level.
audio::XAUDIO2FX_REVERB_PARAMETERS SlotBlock(const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS& preset,
                                             float effectsLevel) {
  audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS parameters = preset;
  parameters.Room = RoomLevelForEffectsLevel(effectsLevel);
  audio::XAUDIO2FX_REVERB_PARAMETERS native;
  ReverbConvertI3DL2ToNative(&parameters, &native);
  return native;
}

}  // namespace

const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS* FindReverbPreset(std::int32_t roomType) {
  if (roomType < 0 || roomType >= kReverbPresetCount) return nullptr;
  return &kReverbPresets[roomType];
}

void ReverbConvertI3DL2ToNative(const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS* i3dl2,
                                audio::XAUDIO2FX_REVERB_PARAMETERS* native) {
  const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS& in = *i3dl2;
  audio::XAUDIO2FX_REVERB_PARAMETERS out{};
  out.WetDryMix = in.WetDryMix;

  float reflections = in.ReflectionsDelay * 1000.0f;
  if (reflections >= 300.0f) {
    reflections = 299.0f;
  } else if (!(reflections >= 1.0f)) {
    reflections = 1.0f;
  }
  out.ReflectionsDelay = static_cast<std::uint32_t>(reflections);

  float reverb = in.ReverbDelay * 1000.0f;
  if (reverb >= 85.0f) reverb = 84.0f;
  out.ReverbDelay = LowByte(static_cast<int>(reverb));

  out.RearDelay = 5;
  out.PositionLeft = 6;
  out.PositionRight = 6;
  out.PositionMatrixLeft = 27;
  out.PositionMatrixRight = 27;
  out.EarlyDiffusion = LowByte(static_cast<int>(in.Diffusion * 15.0f / 100.0f));
  out.LateDiffusion = out.EarlyDiffusion;
  out.LowEQCutoff = 4;
  out.HighEQCutoff = 6;
  out.RoomFilterFreq = in.HFReference;
  out.RoomFilterMain = static_cast<float>(in.Room) / 100.0f;
  out.RoomFilterHF = static_cast<float>(in.RoomHF) / 100.0f;
  out.ReflectionsGain = static_cast<float>(in.Reflections) / 100.0f;
  out.ReverbGain = static_cast<float>(in.Reverb) / 100.0f;

  const double exponent = std::log10(static_cast<double>(in.DecayHFRatio));
  if (in.DecayHFRatio >= 1.0f) {
    const int step = EqualiserStep(exponent * -4.0);
    out.LowEQGain = LowByte(step < 0 ? step + 8 : 8);
    out.HighEQGain = 8;
    out.DecayTime = in.DecayTime * in.DecayHFRatio;
  } else {
    const int step = EqualiserStep(exponent * 4.0);
    out.LowEQGain = 8;
    out.HighEQGain = LowByte(step < 0 ? step + 8 : 8);
    out.DecayTime = in.DecayTime;
  }
  out.Density = in.Density;
  out.RoomSize = 100.0f;
  *native = out;
}

std::int32_t RoomLevelForEffectsLevel(float effectsLevel) {
  const double level = effectsLevel;
  if (!(level > 0.0001)) return -10000;
  if (level >= 0.9999) return 0;
  // 2000 x log10(level) by way of log2, in this order: the last digit of the
  // truncation depends on it (0.1 gives -1999).
  return static_cast<std::int32_t>(std::log(1.0 / level) / std::log(2.0) * 0.3010299956639812 *
                                   (-2000.0));
}

void ApplyReverb(SampleSlot& slot, const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS& i3dl2) {
  if (slot.reverbSubmix == nullptr) return;
  ReverbConvertI3DL2ToNative(&i3dl2, &slot.reverbParameters);
  audioPlatform->SetEffectParameters(slot.reverbSubmix, 0, &slot.reverbParameters,
                                     sizeof slot.reverbParameters, 0);
}

void UpdateSlotReverb(SampleSlot& slot) {
  std::int32_t roomType = 0;
  float effectsLevel = 0.0f;
  {
    SlotLockGuard lock;
    roomType = engineState.roomType;
    effectsLevel = slot.effectsLevel;
  }
  // A room type outside the table is kept for the host but changes no reverb.
  const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS* preset = FindReverbPreset(roomType);
  if (preset == nullptr) return;
  AssignSlotReverb(slot, SlotBlock(*preset, effectsLevel));
}

void UpdateRoomReverbs() {
  HostLockGuard guard;
  // The statuses and levels are read under the slot lock (the engine
  // thread writes them); the reverbs are set outside it, as every audio
  // call is.
  bool inUse[kSlotCount];
  audio::XAUDIO2FX_REVERB_PARAMETERS blocks[kSlotCount];
  {
    SlotLockGuard lock;
    SampleSlot* const table = engineState.slots;
    const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS* preset = FindReverbPreset(engineState.roomType);
    if (table == nullptr || preset == nullptr) return;
    for (int i = 0; i < kSlotCount; ++i) {
      inUse[i] = table[i].status != kSlotFree;
      if (inUse[i]) blocks[i] = SlotBlock(*preset, table[i].effectsLevel);
    }
  }
  AssignRoomReverbs(blocks, inUse);
}

std::int32_t RoomType() {
  SlotLockGuard lock;
  return engineState.roomType;
}

void SetRoomType(std::int32_t roomType) {
  {
    SlotLockGuard lock;
    engineState.roomType = roomType;
  }
  UpdateRoomReverbs();
}

void SetSampleEffectsLevel(SampleSlot& slot, float level) {
  // A level within 0.0001 of -1 stands for full level.
  if (std::fabs(level + 1.0f) < 0.0001f) level = 1.0f;
  {
    SlotLockGuard lock;
    slot.effectsLevel = level;
  }
  UpdateSlotReverb(slot);
}

float SampleEffectsLevel(SampleSlot& slot) {
  SlotLockGuard lock;
  return slot.effectsLevel;
}

}  // namespace engine

// Room reverb: the I3DL2 preset table that the room type indexes, the
// conversion of I3DL2 parameters to the reverb's native block, and the
// per-slot reverb update.
#pragma once

#include <cstdint>

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

inline constexpr int kReverbPresetCount = 23;

// The standard I3DL2 environments, indexed by room type (0 generic ... 22 underwater).
extern const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS kReverbPresets[kReverbPresetCount];

// The preset of a room type; null for a room type outside the table.
const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS* FindReverbPreset(std::int32_t roomType);

// The XAudio2 SDK's published conversion, to the last truncation.
void ReverbConvertI3DL2ToNative(const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS* i3dl2,
                                audio::XAUDIO2FX_REVERB_PARAMETERS* native);

// The preset's room level (millibels) for an effects level: 2000 x log10,
// truncated toward zero; 0 from 0.9999 up; -10000 at 0.0001 and below.
std::int32_t RoomLevelForEffectsLevel(float effectsLevel);

// Gives the slot the current room type's preset at the slot's effects level
// (engine/reverb_groups.h finds the reverb that has it). A room type outside
// the table leaves the reverb as it is.
void UpdateSlotReverb(SampleSlot& slot);
// The same for every slot in use, after a room-type change.
void UpdateRoomReverbs();

// The room type and a sample's effects level, as the host sets and reads
// them. Host threads, host lock held (the entries of
// provider/sample_services.cpp).
std::int32_t RoomType();
void SetRoomType(std::int32_t roomType);
void SetSampleEffectsLevel(SampleSlot& slot, float level);
float SampleEffectsLevel(SampleSlot& slot);

// Activation: sets a reverb block on the slot's own submix (effect 0, applied
// at once) and keeps it as the slot's reverb block.
void ApplyReverb(SampleSlot& slot, const audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS& i3dl2);

}  // namespace engine

// Binaural rendering for headphones. While it is on, each source voice has
// a binaural submix of its own, made and destroyed with it: one channel in,
// the headphones effect in its chain, the two ears out to the mastering
// voice. The voice stays mono and sends to it and to its reverb group alike
// (one channel each, as without headphones, so the reverb hears exactly the
// same); the distance and cone gain and the direct low-pass go on the send
// to the submix, the direction to the submix's effect. An idle submix is
// detached (engine/reverb_activity.h), since FAudio runs a submix's chain
// and mixes its output every quantum, silent or not.
#pragma once

#include <cstdint>

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// Activation, after the mastering voice: on when the player asked for it and
// the device has two channels (on more channels the speakers already
// surround the player).
void ChooseHeadphones(bool wanted, std::uint32_t deviceChannels, std::uint32_t mixingRate);

// For a source voice about to be created: its binaural submix, attached and
// facing ahead, or null (off, or the platform has no effect at this rate:
// the voice then renders as without headphones).
audio::Voice* NewBinauralSubmix();

// Where a slot's voice sends its direct sound: its binaural submix, or the
// mastering voice. Under the slot lock.
audio::Voice* DirectSendOf(const SampleSlot& slot);

// How long the binaural submix keeps sounding after its input stops.
std::uint32_t BinauralTailMilliseconds();

// The spatial update's send to the binaural submix and its direction, from
// X3DAudio's results for a source at that position.
void SendBinaural(audio::Voice* voice, audio::Voice* submix, const Vector3& position,
                  const audio::X3DAUDIO_LISTENER& listener,
                  const audio::X3DAUDIO_DSP_SETTINGS& dsp);

}  // namespace engine

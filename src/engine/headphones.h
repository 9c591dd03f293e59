// Binaural rendering for headphones. While it is on, each source voice has
// a binaural submix of its own, made and destroyed with it: two channels,
// the headphones effect in its chain (it hears the first and puts the two
// ears in their place), out to the mastering voice. The voice stays mono,
// without an effect, and sends to the reverb exactly as without headphones,
// so the reverb hears the same; its send to the submix carries the distance
// and cone gain and the direct low-pass, the submix's effect the direction.
// FAudio runs a submix's chain every quantum, silent or not, and mixes its
// output when it has one: an idle submix loses both (engine/reverb_activity.h),
// which an effect that kept the channel count is what allows.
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
// the voice then renders as without headphones). Any thread that makes
// voices.
audio::Voice* NewBinauralSubmix();
// The effect of a binaural submix (null for any other voice), for its chain
// to be put back. Host threads.
audio::Effect* BinauralEffectOf(const audio::Voice* submix);
// A voice was destroyed: if it was a binaural submix, its effect goes too.
// Host threads, slot lock not held.
void ForgetBinauralSubmix(const audio::Voice* voice);

// Where a slot's voice sends its direct sound: its binaural submix, or the
// mastering voice. Under the slot lock.
audio::Voice* DirectSendOf(const SampleSlot& slot);

// How long the binaural submix keeps sounding after its input stops.
std::uint32_t BinauralTailMilliseconds();

// The spatial update's send to the binaural submix and, while the effect
// is in its chain, the direction, from X3DAudio's results for a source at
// that position.
void SendBinaural(audio::Voice* voice, audio::Voice* submix, bool effectIn, const Vector3& position,
                  const audio::X3DAUDIO_LISTENER& listener,
                  const audio::X3DAUDIO_DSP_SETTINGS& dsp);

}  // namespace engine

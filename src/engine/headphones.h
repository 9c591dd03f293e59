// Binaural rendering for headphones. A source voice made while it is on
// renders binaurally: it sends to a binaural submix of its own, one channel
// with the headphones effect in its chain (the two ears out to the mastering
// voice through FAudio's fast two-to-two mixer). The voice is as without
// headphones, its path filters in its chain (engine/path_filters.h), and
// sends its reverb channel to the reverb exactly as without them, so the
// reverb hears the same; its direct channel goes to the submix with the
// distance and cone gain, the submix's effect adds the direction.
//
// FAudio runs a submix's effect chain every quantum, silent or not and with
// an output or not, and an effect that turns one channel into two may not
// leave its voice: so an idle binaural submix is destroyed, the voice's
// sends going to the reverb alone meanwhile, and a new one is made before
// the voice is started or resumed (engine/reverb_activity.h).
#pragma once

#include <cstdint>

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// Activation, after the mastering voice: on when the player asked for it and
// the device has two channels (on more channels the speakers already
// surround the player).
void ChooseHeadphones(bool wanted, std::uint32_t deviceChannels, std::uint32_t mixingRate);

// A binaural submix, facing ahead, or null (off, or the platform has no
// effect at this rate: a voice about to be made then renders as without
// headphones). Any thread that makes voices.
audio::Voice* NewBinauralSubmix();

// The send list of the slot's voice: its direct sound (its binaural submix,
// the mastering voice, or nothing for a binaural voice whose submix is
// gone) and its reverb, in `list`. Under the slot lock.
audio::XAUDIO2_VOICE_SENDS SendsOf(const SampleSlot& slot,
                                   audio::XAUDIO2_SEND_DESCRIPTOR (&list)[2]);

// How long the binaural submix keeps sounding after its input stops.
std::uint32_t BinauralTailMilliseconds();

// The spatial update's send to the binaural submix and the direction, from
// X3DAudio's results for a source at that position.
void SendBinaural(audio::Voice* voice, audio::Voice* submix, const Vector3& position,
                  const audio::X3DAUDIO_LISTENER& listener,
                  const audio::X3DAUDIO_DSP_SETTINGS& dsp);

}  // namespace engine

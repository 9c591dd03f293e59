// Binaural rendering for headphones. A source voice created while it is on
// carries the headphones effect, whose three output channels are the left
// and right ear and the dry signal: the mastering voice hears the ears with
// the distance and cone gain, the reverb hears the dry signal as it always
// does, and the effect is told the source's direction.
#pragma once

#include "audio/types.h"
#include "engine/records.h"

namespace engine {

// Activation, after the mastering voice: on when the player asked for it and
// the device has two channels (on more channels the speakers already
// surround the player).
void ChooseHeadphones(bool wanted, std::uint32_t deviceChannels, std::uint32_t mixingRate);

// For a source voice about to be created: a new headphones effect, or null
// (off, or the platform has none at this rate: the voice then renders as
// without headphones).
audio::Effect* NewHeadphonesEffect();

// A source voice was just created with the effect (voice null: it was
// not). The caller's reference goes (the voice keeps its own). True when
// the voice renders binaurally.
bool AfterVoiceCreation(audio::Voice* voice, audio::Effect* effect);

// The spatial update's send to the mastering voice and direction for a
// binaural voice, from X3DAudio's results for a source at that position.
void SendBinaural(audio::Voice* voice, audio::Voice* master, const Vector3& position,
                  const audio::X3DAUDIO_LISTENER& listener,
                  const audio::X3DAUDIO_DSP_SETTINGS& dsp);

}  // namespace engine

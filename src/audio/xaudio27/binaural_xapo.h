// The headphones effect for XAudio2 2.7 (see binaural_xapo.cpp).
#pragma once

#include <cstdint>

#include "audio/types.h"

namespace audio::xaudio27 {

// A new effect (its IUnknown, one reference) rendering at the mixing rate;
// null when there are no filters for that rate or no memory.
Effect* CreateBinauralXapo(std::uint32_t mixingRate);

}  // namespace audio::xaudio27

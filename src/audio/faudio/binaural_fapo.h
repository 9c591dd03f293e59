// The headphones effect for FAudio (see binaural_fapo.cpp).
#pragma once

#include <cstdint>

#include "audio/types.h"

struct FAPO;

namespace audio::faudio {

// A new effect with one reference, rendering at the mixing rate; null when
// there are no filters for that rate or no memory.
FAPO* CreateBinauralFapo(std::uint32_t mixingRate);

}  // namespace audio::faudio

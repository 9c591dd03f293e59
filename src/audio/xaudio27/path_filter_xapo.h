// The path filter effect for XAudio2 2.7 (audio/paths/path_filter_effect.h).
#pragma once

#include "audio/types.h"

namespace audio::xaudio27 {

// A new effect (its IUnknown, one reference); null when there is no memory.
Effect* CreatePathFilterXapo();

}  // namespace audio::xaudio27

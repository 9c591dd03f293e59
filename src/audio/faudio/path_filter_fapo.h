// The path filter effect for FAudio (audio/paths/path_filter_effect.h).
#pragma once

struct FAPO;

namespace audio::faudio {

// A new effect with one reference; null when there is no memory.
FAPO* CreatePathFilterFapo();

}  // namespace audio::faudio

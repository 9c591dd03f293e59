// Placeholder until activation is built: the engine never becomes active.
#include "engine/entries.h"

extern "C" std::int32_t HOSTCALL M3D_activate(std::int32_t) { return 8; }

namespace engine {
void SetAudioPlatform(audio::Platform*) {}
}  // namespace engine

// Placeholder until room reverb is built: the answers for a handle that is not a slot.
#include "engine/entries.h"

using namespace engine;

extern "C" {
std::int32_t HOSTCALL M3D_3D_room_type() { return engineState.roomType; }
void HOSTCALL M3D_set_3D_room_type(std::int32_t roomType) { engineState.roomType = roomType; }
void HOSTCALL M3D_set_3D_sample_effects_level(HostWord, float) {}
float HOSTCALL M3D_3D_sample_effects_level(HostWord) { return 0.0f; }
}

// Placeholder until spatial positioning is built: the answers for a handle that is not a slot.
#include "engine/entries.h"

using namespace engine;

extern "C" {
void HOSTCALL M3D_set_3D_sample_obstruction(HostWord, float) {}
float HOSTCALL M3D_3D_sample_obstruction(HostWord) { return 0.0f; }
void HOSTCALL M3D_set_3D_sample_occlusion(HostWord, float) {}
float HOSTCALL M3D_3D_sample_occlusion(HostWord) { return 0.0f; }
void HOSTCALL M3D_set_3D_sample_cone(HostWord, float, float, std::int32_t) {}
void HOSTCALL M3D_3D_sample_cone(HostWord, float*, float*, std::int32_t*) {}
void HOSTCALL M3D_set_3D_sample_distances(HostWord, float, float) {}
void HOSTCALL M3D_3D_sample_distances(HostWord, float*, float*) {}
void HOSTCALL M3D_set_3D_position(HostWord, float, float, float) {}
void HOSTCALL M3D_set_3D_velocity(HostWord, float, float, float, float) {}
void HOSTCALL M3D_set_3D_velocity_vector(HostWord, float, float, float) {}
void HOSTCALL M3D_set_3D_orientation(HostWord, float, float, float, float, float, float) {}
void HOSTCALL M3D_3D_position(HostWord, float*, float*, float*) {}
void HOSTCALL M3D_3D_velocity(HostWord, float*, float*, float*) {}
void HOSTCALL M3D_3D_orientation(HostWord, float*, float*, float*, float*, float*, float*) {}
void HOSTCALL M3D_3D_update_position(HostWord, float) {}
void HOSTCALL M3D_3D_auto_update_position(HostWord, std::int32_t) {}
}

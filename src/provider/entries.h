// The host's entries of the two interfaces that reach the engine, which the
// provider registers in its two entry tables (provider/tables.cpp): the 3D
// sample services (provider/sample_services.cpp) and the 3D audio services
// (provider/audio_services.cpp). Every one is in the host's calling
// convention and goes through the shell of provider/entry_shell.h: none
// lets an exception escape.
#pragma once

#include <cstdint>

#include "engine/activation.h"
#include "engine/playback.h"
#include "engine/records.h"
#include "os/abi.h"
#include "provider/host_entry_points.h"
#include "provider/host_volume.h"

extern "C" {
// ---- MSS 3D sample services ----------------------------------------------
std::int32_t HOSTCALL M3D_3D_room_type();
// No handle is involved and this layer checks no range: the number reaches the engine as the host
// gave it.
void HOSTCALL M3D_set_3D_room_type(std::int32_t roomType);
void HOSTCALL M3D_set_3D_sample_effects_level(HostWord sample, float level);
// A refused call returns 0, which the caller cannot tell from a level of 0.
float HOSTCALL M3D_3D_sample_effects_level(HostWord sample);
// The value comes before the sample, the reverse of the order in which the definition hands them
// to the engine. Both are HostWord, so the compiler accepts a call with the two swapped.
provider::EndOfSampleCallback HOSTCALL M3D_set_3D_EOS(HostWord value, HostWord sample,
                                                      provider::EndOfSampleCallback callback);
void HOSTCALL M3D_set_3D_sample_obstruction(HostWord sample, float obstruction);
float HOSTCALL M3D_3D_sample_obstruction(HostWord sample);
void HOSTCALL M3D_set_3D_sample_occlusion(HostWord sample, float occlusion);
float HOSTCALL M3D_3D_sample_occlusion(HostWord sample);
// The outer volume is an integer in both builds, unlike the HostVolume of
// M3D_set_3D_sample_volume, which changes type with the host.
void HOSTCALL M3D_set_3D_sample_cone(HostWord sample, float innerAngle, float outerAngle,
                                     std::int32_t outerVolume);
// For a handle that names nothing the engine is not called, so the three outputs stay as the
// caller left them.
void HOSTCALL M3D_3D_sample_cone(HostWord sample, float* innerAngle, float* outerAngle,
                                 std::int32_t* outerVolume);

// ---- MSS 3D audio services -----------------------------------------------
std::int32_t HOSTCALL M3D_activate(std::int32_t enable);
HostWord HOSTCALL M3D_allocate_3D_sample_handle();
void HOSTCALL M3D_release_3D_sample_handle(HostWord sample);
void HOSTCALL M3D_start_3D_sample(HostWord sample);
void HOSTCALL M3D_stop_3D_sample(HostWord sample);
void HOSTCALL M3D_resume_3D_sample(HostWord sample);
void HOSTCALL M3D_end_3D_sample(HostWord sample);
std::int32_t HOSTCALL M3D_set_3D_sample_data(HostWord sample, const engine::HostSoundRecord* sound);
// The parameter's type follows the build: a gain of 1 is 127 on the classic host and 1.0 on the
// newer one. Both types are 4 bytes wide, which host_volume.h asserts.
void HOSTCALL M3D_set_3D_sample_volume(HostWord sample, HostVolume volume);
void HOSTCALL M3D_set_3D_sample_playback_rate(HostWord sample, std::int32_t rate);
void HOSTCALL M3D_set_3D_sample_offset(HostWord sample, std::uint32_t offset);
void HOSTCALL M3D_set_3D_sample_loop_count(HostWord sample, std::int32_t count);
void HOSTCALL M3D_set_3D_sample_loop_block(HostWord sample, std::int32_t loopStart,
                                           std::int32_t loopEnd);
std::uint32_t HOSTCALL M3D_3D_sample_status(HostWord sample);
// Gives back the host's own value rather than one worked out from the gain, so 100 on the classic
// host returns as 100 with no rounding through 100/127.
HostVolume HOSTCALL M3D_3D_sample_volume(HostWord sample);
std::int32_t HOSTCALL M3D_3D_sample_playback_rate(HostWord sample);
std::uint32_t HOSTCALL M3D_3D_sample_offset(HostWord sample);
std::uint32_t HOSTCALL M3D_3D_sample_length(HostWord sample);
std::int32_t HOSTCALL M3D_3D_sample_loop_count(HostWord sample);
// The maximum comes first, here and in the getter. Both are floats, so swapped arguments still
// compile.
void HOSTCALL M3D_set_3D_sample_distances(HostWord sample, float maximum, float minimum);
void HOSTCALL M3D_3D_sample_distances(HostWord sample, float* maximum, float* minimum);
std::int32_t HOSTCALL M3D_active_3D_sample_count();
HostWord HOSTCALL M3D_3D_open_listener();
HostWord HOSTCALL M3D_3D_open_object();
// Closes the listener and objects alike (the host's tables name it twice).
void HOSTCALL M3D_3D_close_object(HostWord object);
void HOSTCALL M3D_set_3D_position(HostWord object, float x, float y, float z);
// Takes a magnitude beside the three components, while M3D_3D_velocity has three outputs and none
// for the magnitude.
void HOSTCALL M3D_set_3D_velocity(HostWord object, float dx, float dy, float dz, float magnitude);
void HOSTCALL M3D_set_3D_velocity_vector(HostWord object, float dx, float dy, float dz);
void HOSTCALL M3D_set_3D_orientation(HostWord object, float faceX, float faceY, float faceZ,
                                     float upX, float upY, float upZ);
void HOSTCALL M3D_3D_position(HostWord object, float* x, float* y, float* z);
void HOSTCALL M3D_3D_velocity(HostWord object, float* dx, float* dy, float* dz);
void HOSTCALL M3D_3D_orientation(HostWord object, float* faceX, float* faceY, float* faceZ,
                                 float* upX, float* upY, float* upZ);
void HOSTCALL M3D_3D_update_position(HostWord object, float interval);
void HOSTCALL M3D_3D_auto_update_position(HostWord object, std::int32_t enable);
}

// The 3D audio services that reach the engine: activation, the samples'
// playback and 3D settings, and the listener and objects.
#include "engine/activation.h"
#include "engine/playback.h"
#include "engine/spatial.h"
#include "provider/entries.h"
#include "provider/entry_shell.h"
#include "provider/host_volume.h"

using provider::HostEntry;

extern "C" {

// Like the entries below, this one hands its arguments to one engine function through HostEntry.
// __func__ has to be written in the entry itself, because inside a shared helper it would give the
// helper's name. Only this entry names a second template argument, engine::kResultNotInitialized;
// the others leave it at its default.
std::int32_t HOSTCALL M3D_activate(std::int32_t enable) {
  return HostEntry<&engine::Activate, engine::kResultNotInitialized>(__func__, enable);
}

// HostWord serves for samples and for objects alike, so the compiler does not notice a sample
// handle passed where an object belongs.
HostWord HOSTCALL M3D_allocate_3D_sample_handle() {
  return HostEntry<&engine::AllocateSample>(__func__);
}

// Returning a void expression is legal C++, and it compiles only while HostEntry gives void for
// this engine function. If that gained a result, the build would stop here rather than drop it
// silently.
void HOSTCALL M3D_release_3D_sample_handle(HostWord sample) {
  return HostEntry<&engine::ReleaseSample>(__func__, sample);
}

void HOSTCALL M3D_start_3D_sample(HostWord sample) {
  return HostEntry<&engine::StartSample>(__func__, sample);
}

void HOSTCALL M3D_stop_3D_sample(HostWord sample) {
  return HostEntry<&engine::StopSample>(__func__, sample);
}

void HOSTCALL M3D_resume_3D_sample(HostWord sample) {
  return HostEntry<&engine::ResumeSample>(__func__, sample);
}

void HOSTCALL M3D_end_3D_sample(HostWord sample) {
  return HostEntry<&engine::EndSample>(__func__, sample);
}

// The caller gets a result here, unlike from the other M3D_set_3D_sample functions. The record
// pointer goes on unread, null included.
std::int32_t HOSTCALL M3D_set_3D_sample_data(HostWord sample,
                                             const engine::HostSoundRecord* sound) {
  return HostEntry<&engine::SetSampleData>(__func__, sample, sound);
}

// The volume is passed on twice, as the host's word and as a gain. M3D_3D_sample_volume converts
// from a word as well, so no gain has to be turned back into a host volume.
void HOSTCALL M3D_set_3D_sample_volume(HostWord sample, HostVolume volume) {
  return HostEntry<&engine::SetSampleVolume>(__func__, sample, HostVolumeWord(volume),
                                             HostVolumeToGain(volume));
}

void HOSTCALL M3D_set_3D_sample_playback_rate(HostWord sample, std::int32_t rate) {
  return HostEntry<&engine::SetSamplePlaybackRate>(__func__, sample, rate);
}

void HOSTCALL M3D_set_3D_sample_offset(HostWord sample, std::uint32_t offset) {
  return HostEntry<&engine::SetSampleOffset>(__func__, sample, offset);
}

void HOSTCALL M3D_set_3D_sample_loop_count(HostWord sample, std::int32_t count) {
  return HostEntry<&engine::SetSampleLoopCount>(__func__, sample, count);
}

// Both bounds are signed and passed on unchecked, start before end, so a negative or reversed pair
// reaches HostEntry as the caller gave it.
void HOSTCALL M3D_set_3D_sample_loop_block(HostWord sample, std::int32_t loopStart,
                                           std::int32_t loopEnd) {
  return HostEntry<&engine::SetSampleLoopBlock>(__func__, sample, loopStart, loopEnd);
}

std::uint32_t HOSTCALL M3D_3D_sample_status(HostWord sample) {
  return HostEntry<&engine::SampleStatus>(__func__, sample);
}

// The conversion stands outside HostEntry, so it applies to whatever word HostEntry returns.
HostVolume HOSTCALL M3D_3D_sample_volume(HostWord sample) {
  return HostVolumeOfWord(HostEntry<&engine::SampleVolume>(__func__, sample));
}

std::int32_t HOSTCALL M3D_3D_sample_playback_rate(HostWord sample) {
  return HostEntry<&engine::SamplePlaybackRate>(__func__, sample);
}

std::uint32_t HOSTCALL M3D_3D_sample_offset(HostWord sample) {
  return HostEntry<&engine::SampleOffset>(__func__, sample);
}

std::uint32_t HOSTCALL M3D_3D_sample_length(HostWord sample) {
  return HostEntry<&engine::SampleLength>(__func__, sample);
}

std::int32_t HOSTCALL M3D_3D_sample_loop_count(HostWord sample) {
  return HostEntry<&engine::SampleLoopCount>(__func__, sample);
}

// The maximum comes first, here and in M3D_3D_sample_distances. Both are floats, so a swapped pair
// would still compile.
void HOSTCALL M3D_set_3D_sample_distances(HostWord sample, float maximum, float minimum) {
  return HostEntry<&engine::SetSampleDistances>(__func__, sample, maximum, minimum);
}

void HOSTCALL M3D_3D_sample_distances(HostWord sample, float* maximum, float* minimum) {
  return HostEntry<&engine::SampleDistances>(__func__, sample, maximum, minimum);
}

std::int32_t HOSTCALL M3D_active_3D_sample_count() {
  return HostEntry<&engine::ActiveSampleCount>(__func__);
}

HostWord HOSTCALL M3D_3D_open_listener() { return HostEntry<&engine::OpenListener>(__func__); }

HostWord HOSTCALL M3D_3D_open_object() { return HostEntry<&engine::OpenObject>(__func__); }

void HOSTCALL M3D_3D_close_object(HostWord object) {
  return HostEntry<&engine::CloseObject>(__func__, object);
}

void HOSTCALL M3D_set_3D_position(HostWord object, float x, float y, float z) {
  return HostEntry<&engine::SetObjectPosition>(__func__, object, x, y, z);
}

// Direction and magnitude travel separately: 1, 0, 0 with magnitude 5 goes on as those four
// numbers, and nothing is multiplied here. M3D_3D_velocity has three outputs, so the magnitude
// cannot be read back by itself.
void HOSTCALL M3D_set_3D_velocity(HostWord object, float dx, float dy, float dz, float magnitude) {
  return HostEntry<&engine::SetObjectVelocity>(__func__, object, dx, dy, dz, magnitude);
}

void HOSTCALL M3D_set_3D_velocity_vector(HostWord object, float dx, float dy, float dz) {
  return HostEntry<&engine::SetObjectVelocityVector>(__func__, object, dx, dy, dz);
}

// The face vector comes first, then the up vector, and M3D_3D_orientation uses the same order.
// Neither length nor angle is checked here.
void HOSTCALL M3D_set_3D_orientation(HostWord object, float faceX, float faceY, float faceZ,
                                     float upX, float upY, float upZ) {
  return HostEntry<&engine::SetObjectOrientation>(__func__, object, faceX, faceY, faceZ, upX, upY,
                                                  upZ);
}

void HOSTCALL M3D_3D_position(HostWord object, float* x, float* y, float* z) {
  return HostEntry<&engine::ObjectPosition>(__func__, object, x, y, z);
}

void HOSTCALL M3D_3D_velocity(HostWord object, float* dx, float* dy, float* dz) {
  return HostEntry<&engine::ObjectVelocity>(__func__, object, dx, dy, dz);
}

void HOSTCALL M3D_3D_orientation(HostWord object, float* faceX, float* faceY, float* faceZ,
                                 float* upX, float* upY, float* upZ) {
  return HostEntry<&engine::ObjectOrientation>(__func__, object, faceX, faceY, faceZ, upX, upY,
                                               upZ);
}

// The interval goes on unscaled, so its unit is the one the engine function expects.
void HOSTCALL M3D_3D_update_position(HostWord object, float interval) {
  return HostEntry<&engine::UpdateObjectPosition>(__func__, object, interval);
}

// The flag is passed as the full integer, not reduced to 0 or 1. The periodic calls come in
// separately, through AutoUpdateTick in engine_services.cpp.
void HOSTCALL M3D_3D_auto_update_position(HostWord object, std::int32_t enable) {
  return HostEntry<&engine::AutoUpdateObjectPosition>(__func__, object, enable);
}

}  // extern "C"

// The 3D sample services that reach the engine: the room type, and each
// sample's effects level, end-of-sample callback, obstruction, occlusion and
// cone.
#include "engine/playback.h"
#include "engine/reverb.h"
#include "engine/spatial.h"
#include "provider/engine_services.h"
#include "provider/entries.h"
#include "provider/entry_shell.h"
#include "provider/host_volume.h"

using provider::FromEngine;
using provider::HostEntry;
using provider::ToEngine;

extern "C" {

// Without parameters the shell's First is void, so no handle is resolved and the name passed here
// serves only the report of an exception.
std::int32_t HOSTCALL M3D_3D_room_type() { return HostEntry<&engine::RoomType>(__func__); }

void HOSTCALL M3D_set_3D_room_type(std::int32_t roomType) {
  // Returning the call is legal in a void entry because HostEntry's result type is the engine
  // function's, here void as well.
  return HostEntry<&engine::SetRoomType>(__func__, roomType);
}

void HOSTCALL M3D_set_3D_sample_effects_level(HostWord sample, float level) {
  return HostEntry<&engine::SetSampleEffectsLevel>(__func__, sample, level);
}

float HOSTCALL M3D_3D_sample_effects_level(HostWord sample) {
  return HostEntry<&engine::SampleEffectsLevel>(__func__, sample);
}

provider::EndOfSampleCallback HOSTCALL M3D_set_3D_EOS(HostWord value, HostWord sample,
                                                      provider::EndOfSampleCallback callback) {
  // The sample moves to the front because the shell resolves the first argument after the name.
  // ToEngine runs before HostEntry is entered and FromEngine after it has returned, so both work
  // outside the host lock and outside the shell's catch.
  return FromEngine(
      HostEntry<&engine::SetEndOfSample>(__func__, sample, value, ToEngine(callback)));
}

void HOSTCALL M3D_set_3D_sample_obstruction(HostWord sample, float obstruction) {
  return HostEntry<&engine::SetSampleObstruction>(__func__, sample, obstruction);
}

float HOSTCALL M3D_3D_sample_obstruction(HostWord sample) {
  return HostEntry<&engine::SampleObstruction>(__func__, sample);
}

void HOSTCALL M3D_set_3D_sample_occlusion(HostWord sample, float occlusion) {
  return HostEntry<&engine::SetSampleOcclusion>(__func__, sample, occlusion);
}

float HOSTCALL M3D_3D_sample_occlusion(HostWord sample) {
  return HostEntry<&engine::SampleOcclusion>(__func__, sample);
}

void HOSTCALL M3D_set_3D_sample_cone(HostWord sample, float innerAngle, float outerAngle,
                                     std::int32_t outerVolume) {
  // The outer volume goes in twice, as the host's integer and as a gain. On the classic host 127
  // gives 1.0 and 64 gives about 0.504; on the newer host 1 gives 1.0.
  return HostEntry<&engine::SetSampleCone>(__func__, sample, innerAngle, outerAngle, outerVolume,
                                           ConeLevelToGain(outerVolume));
}

void HOSTCALL M3D_3D_sample_cone(HostWord sample, float* innerAngle, float* outerAngle,
                                 std::int32_t* outerVolume) {
  // The pointers are handed on as they came; nothing at this layer tests them for null.
  return HostEntry<&engine::SampleCone>(__func__, sample, innerAngle, outerAngle, outerVolume);
}

}  // extern "C"

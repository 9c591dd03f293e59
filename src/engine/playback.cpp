// Placeholder until sample playback is built: the answers for a handle that is not a slot.
#include "engine/entries.h"

using namespace engine;

extern "C" {
EndOfSampleCallback HOSTCALL M3D_set_3D_EOS(HostWord, HostWord, EndOfSampleCallback) {
  return nullptr;
}
HostWord HOSTCALL M3D_allocate_3D_sample_handle() { return 0; }
void HOSTCALL M3D_release_3D_sample_handle(HostWord) {}
void HOSTCALL M3D_start_3D_sample(HostWord) {}
void HOSTCALL M3D_stop_3D_sample(HostWord) {}
void HOSTCALL M3D_resume_3D_sample(HostWord) {}
void HOSTCALL M3D_end_3D_sample(HostWord) {}
std::int32_t HOSTCALL M3D_set_3D_sample_data(HostWord, const HostSoundRecord*) { return 0; }
void HOSTCALL M3D_set_3D_sample_volume(HostWord, HostVolume) {}
void HOSTCALL M3D_set_3D_sample_playback_rate(HostWord, std::int32_t) {}
void HOSTCALL M3D_set_3D_sample_offset(HostWord, std::uint32_t) {}
void HOSTCALL M3D_set_3D_sample_loop_count(HostWord, std::int32_t) {}
void HOSTCALL M3D_set_3D_sample_loop_block(HostWord, std::int32_t, std::int32_t) {}
std::uint32_t HOSTCALL M3D_3D_sample_status(HostWord) { return 0; }
HostVolume HOSTCALL M3D_3D_sample_volume(HostWord) { return 0; }
std::int32_t HOSTCALL M3D_3D_sample_playback_rate(HostWord) { return 0; }
std::uint32_t HOSTCALL M3D_3D_sample_offset(HostWord) { return 0; }
std::uint32_t HOSTCALL M3D_3D_sample_length(HostWord) { return 0; }
std::int32_t HOSTCALL M3D_3D_sample_loop_count(HostWord) { return 0; }
std::int32_t HOSTCALL M3D_active_3D_sample_count() { return 0; }
HostWord HOSTCALL M3D_3D_open_listener() { return ListenerHandle(); }
HostWord HOSTCALL M3D_3D_open_object() { return 0; }
void HOSTCALL M3D_3D_close_object(HostWord) {}
}

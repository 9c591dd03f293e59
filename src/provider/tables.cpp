// The two interfaces' entry records, row by row. The subtypes are the
// host's codes for the kind of an attribute's value; they are passed through.
#include "provider/entries.h"
#include "provider/provider.h"

namespace provider {
namespace {

// These three values are the codes of InterfaceEntry::type, which the host reads, so they cannot
// be renumbered.
constexpr std::uint32_t kFunction = 0;
constexpr std::uint32_t kAttribute = 1;
constexpr std::uint32_t kPreference = 2;

// Accepts a function of any signature and keeps only its address. The compiler therefore cannot
// notice a row whose name and function do not belong together, or a signature that differs from
// the one the host calls.
template <typename Function>
InterfaceEntry Entry(const char* name, Function* function) {
  return {kFunction, name, reinterpret_cast<HostWord>(function), 0};
}

// Makes an attribute or preference row, where the token field holds a number instead of an
// address.
InterfaceEntry Token(std::uint32_t type, const char* name, std::int32_t token,
                     std::uint32_t subtype) {
  // Going through intptr_t extends the sign before the value becomes a HostWord: -100 keeps its
  // upper bits set at any pointer width, and cutting it to 32 bits gives -100 again.
  return {type, name, static_cast<HostWord>(static_cast<std::intptr_t>(token)), subtype};
}

}  // namespace

// Fills exactly 27 records: 6 attributes, 6 preferences and 15 functions. A row added or removed
// here needs the same change in kSampleServicesCount, since nothing checks the index against the
// array's size.
void BuildSampleServices(InterfaceEntry (&e)[kSampleServicesCount]) {
  // The six reverb names appear twice, once as attributes and once as
  // preferences, with the same tokens and subtypes.
  static constexpr struct {
    // The records copy this pointer, not the text. It points to a string literal, so it stays
    // valid after the function returns.
    const char* name;
    std::int32_t token;
    std::uint32_t subtype;
  } kReverb[] = {{"Reverb time", 1, 4},   {"Predelay time", 2, 4},
                 {"Damping", 3, 4},       {"Environment selection", 4, 2},
                 {"Effect volume", 5, 4}, {"Reverb Quality", 6, 2}};
  std::size_t i = 0;
  // Rows 0 to 5 are the attributes, rows 6 to 11 the preferences, and the functions start at row
  // 12.
  for (const auto& r : kReverb) e[i++] = Token(kAttribute, r.name, r.token, r.subtype);
  for (const auto& r : kReverb) e[i++] = Token(kPreference, r.name, r.token, r.subtype);
  e[i++] = Entry("M3D_3D_room_type", &M3D_3D_room_type);
  e[i++] = Entry("M3D_set_3D_room_type", &M3D_set_3D_room_type);
  e[i++] = Entry("M3D_set_3D_sample_effects_level", &M3D_set_3D_sample_effects_level);
  e[i++] = Entry("M3D_3D_sample_effects_level", &M3D_3D_sample_effects_level);
  e[i++] = Entry("M3D_set_3D_EOS", &M3D_set_3D_EOS);
  // This row and the next three lead to functions in provider/lifecycle.cpp that answer without
  // the engine: the query returns 0 and the preference setter -1 whatever they are given, and the
  // speaker type is only stored and read back.
  e[i++] = Entry("M3D_3D_sample_query_attribute", &M3D_3D_sample_query_attribute);
  e[i++] = Entry("M3D_3D_set_sample_preference", &M3D_3D_set_sample_preference);
  e[i++] = Entry("M3D_set_3D_speaker_type", &M3D_set_3D_speaker_type);
  e[i++] = Entry("M3D_3D_speaker_type", &M3D_3D_speaker_type);
  e[i++] = Entry("M3D_set_3D_sample_obstruction", &M3D_set_3D_sample_obstruction);
  e[i++] = Entry("M3D_3D_sample_obstruction", &M3D_3D_sample_obstruction);
  e[i++] = Entry("M3D_set_3D_sample_occlusion", &M3D_set_3D_sample_occlusion);
  e[i++] = Entry("M3D_3D_sample_occlusion", &M3D_3D_sample_occlusion);
  e[i++] = Entry("M3D_set_3D_sample_cone", &M3D_set_3D_sample_cone);
  e[i++] = Entry("M3D_3D_sample_cone", &M3D_3D_sample_cone);
}

// Fills exactly 43 records, 3 attributes and 40 functions, and is tied to kAudioServicesCount in
// the same way.
void BuildAudioServices(InterfaceEntry (&e)[kAudioServicesCount]) {
  std::size_t i = 0;
  // The tokens of these three rows must match the ones PROVIDER_query_attribute compares with:
  // -100 returns the address of the provider's name, -101 the version and 0 the limit of 64
  // samples.
  e[i++] = Token(kAttribute, "Name", -100, 7);
  e[i++] = Token(kAttribute, "Version", -101, 3);
  e[i++] = Token(kAttribute, "Maximum supported samples", 0, 2);
  e[i++] = Entry("PROVIDER_query_attribute", &PROVIDER_query_attribute);
  e[i++] = Entry("M3D_startup", &M3D_startup);
  e[i++] = Entry("M3D_error", &M3D_error);
  e[i++] = Entry("M3D_shutdown", &M3D_shutdown);
  e[i++] = Entry("M3D_set_provider_preference", &M3D_set_provider_preference);
  e[i++] = Entry("M3D_activate", &M3D_activate);
  e[i++] = Entry("M3D_allocate_3D_sample_handle", &M3D_allocate_3D_sample_handle);
  e[i++] = Entry("M3D_release_3D_sample_handle", &M3D_release_3D_sample_handle);
  e[i++] = Entry("M3D_start_3D_sample", &M3D_start_3D_sample);
  e[i++] = Entry("M3D_stop_3D_sample", &M3D_stop_3D_sample);
  e[i++] = Entry("M3D_resume_3D_sample", &M3D_resume_3D_sample);
  e[i++] = Entry("M3D_end_3D_sample", &M3D_end_3D_sample);
  e[i++] = Entry("M3D_set_3D_sample_data", &M3D_set_3D_sample_data);
  // HostVolume changes this function's signature between the builds, but the row keeps only name
  // and address, so it reads the same for both hosts.
  e[i++] = Entry("M3D_set_3D_sample_volume", &M3D_set_3D_sample_volume);
  e[i++] = Entry("M3D_set_3D_sample_playback_rate", &M3D_set_3D_sample_playback_rate);
  e[i++] = Entry("M3D_set_3D_sample_offset", &M3D_set_3D_sample_offset);
  e[i++] = Entry("M3D_set_3D_sample_loop_count", &M3D_set_3D_sample_loop_count);
  e[i++] = Entry("M3D_set_3D_sample_loop_block", &M3D_set_3D_sample_loop_block);
  e[i++] = Entry("M3D_3D_sample_status", &M3D_3D_sample_status);
  e[i++] = Entry("M3D_3D_sample_volume", &M3D_3D_sample_volume);
  e[i++] = Entry("M3D_3D_sample_playback_rate", &M3D_3D_sample_playback_rate);
  e[i++] = Entry("M3D_3D_sample_offset", &M3D_3D_sample_offset);
  e[i++] = Entry("M3D_3D_sample_length", &M3D_3D_sample_length);
  e[i++] = Entry("M3D_3D_sample_loop_count", &M3D_3D_sample_loop_count);
  e[i++] = Entry("M3D_set_3D_sample_distances", &M3D_set_3D_sample_distances);
  e[i++] = Entry("M3D_3D_sample_distances", &M3D_3D_sample_distances);
  e[i++] = Entry("M3D_active_3D_sample_count", &M3D_active_3D_sample_count);
  e[i++] = Entry("M3D_3D_open_listener", &M3D_3D_open_listener);
  // The listener has no close function of its own: this name and M3D_3D_close_object share one
  // address, so the 40 function rows hold 39 different functions. A refused handle is reported
  // under the function's own name, whichever row the host called through.
  e[i++] = Entry("M3D_3D_close_listener", &M3D_3D_close_object);
  e[i++] = Entry("M3D_3D_open_object", &M3D_3D_open_object);
  e[i++] = Entry("M3D_3D_close_object", &M3D_3D_close_object);
  e[i++] = Entry("M3D_set_3D_position", &M3D_set_3D_position);
  e[i++] = Entry("M3D_set_3D_velocity", &M3D_set_3D_velocity);
  e[i++] = Entry("M3D_set_3D_velocity_vector", &M3D_set_3D_velocity_vector);
  e[i++] = Entry("M3D_set_3D_orientation", &M3D_set_3D_orientation);
  e[i++] = Entry("M3D_3D_position", &M3D_3D_position);
  e[i++] = Entry("M3D_3D_velocity", &M3D_3D_velocity);
  e[i++] = Entry("M3D_3D_orientation", &M3D_3D_orientation);
  e[i++] = Entry("M3D_3D_update_position", &M3D_3D_update_position);
  e[i++] = Entry("M3D_3D_auto_update_position", &M3D_3D_auto_update_position);
}

}  // namespace provider

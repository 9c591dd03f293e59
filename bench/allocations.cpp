// Heap allocations inside the host's sample, spatial and listener entries,
// natively on FAudio: each entry of a sound's life runs on an active engine
// while this program counts every heap request made on the calling thread,
// and tells the engine's own from the platform's (those made inside a
// platform call). bench/targets.sh runs it; the engine's must be none.
//
// Usage: brevlin_allocations [headphones]   (headphones: with them on)
//
// Output: one line per entry, "entry NAME: engine E, platform P", then
// "engine total E" and "platform total P".
#include <malloc.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "provider/entries.h"
#include "scenes.h"
#include "support/forwarding_platform.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

thread_local bool recording = false;
thread_local int platformDepth = 0;
thread_local int engineRequests = 0;
thread_local int platformRequests = 0;

void Note() {
  if (!recording) return;
  if (platformDepth > 0) {
    ++platformRequests;
  } else {
    ++engineRequests;
  }
}

// Tells the platform's work from the engine's.
class AttributingPlatform final : public audiotest::ForwardingPlatform {
  void Entering() override { ++platformDepth; }
  void Leaving() override { --platformDepth; }
};

struct Entry {
  const char* name;
  std::function<void()> call;
};

}  // namespace

// Every heap request of the process comes through these (the C++ run time's
// operator new and FAudio's allocations among them).
extern "C" {
void* malloc(std::size_t size) {
  Note();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  Note();
  return __libc_realloc(block, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  Note();
  *block = __libc_memalign(alignment, size);
  return *block != nullptr ? 0 : 12;
}
}

int main(int argc, char** argv) {
  const bench::Session session("brevlin-allocations");
  if (argc > 1 && std::string(argv[1]) == "headphones") bench::WantHeadphones();
  AttributingPlatform platform;
  engine::SetAudioPlatform(&platform);
  bench::ActiveEngine active;
  const HostWord listener = M3D_3D_open_listener();
  HostWord slot = 0;
  HostWord other = M3D_allocate_3D_sample_handle();
  const std::vector<std::int16_t>& tone = bench::Tone(0);
  const std::vector<std::int16_t>& otherTone = bench::Tone(1);
  const engine::HostSoundRecord sound{
      1, tone.data(), static_cast<std::uint32_t>(tone.size() * 2), 22050, 0, 1};
  const engine::HostSoundRecord otherSound{
      1, otherTone.data(), static_cast<std::uint32_t>(otherTone.size() * 2), 22050, 0, 1};
  M3D_set_3D_sample_data(other, &otherSound);
  M3D_set_3D_sample_effects_level(other, 1.0f);
  M3D_start_3D_sample(other);

  // A sound's life, in the order a game goes through it.
  const std::vector<Entry> entries = {
      {"allocate_3D_sample_handle", [&] { slot = M3D_allocate_3D_sample_handle(); }},
      {"set_3D_sample_data", [&] { M3D_set_3D_sample_data(slot, &sound); }},
      {"set_3D_sample_volume", [&] { M3D_set_3D_sample_volume(slot, 100); }},
      {"set_3D_sample_playback_rate", [&] { M3D_set_3D_sample_playback_rate(slot, 22050); }},
      {"set_3D_sample_loop_count", [&] { M3D_set_3D_sample_loop_count(slot, 0); }},
      {"set_3D_sample_loop_block", [&] { M3D_set_3D_sample_loop_block(slot, 0, 20000); }},
      {"set_3D_sample_offset", [&] { M3D_set_3D_sample_offset(slot, 0); }},
      {"set_3D_sample_effects_level (new level)",
       [&] { M3D_set_3D_sample_effects_level(slot, 0.5f); }},
      {"set_3D_sample_effects_level (level in use)",
       [&] { M3D_set_3D_sample_effects_level(slot, 1.0f); }},
      {"set_3D_sample_distances", [&] { M3D_set_3D_sample_distances(slot, 100.0f, 2.0f); }},
      {"set_3D_sample_cone", [&] { M3D_set_3D_sample_cone(slot, 90.0f, 180.0f, 64); }},
      {"set_3D_sample_occlusion", [&] { M3D_set_3D_sample_occlusion(slot, 0.25f); }},
      {"set_3D_sample_obstruction", [&] { M3D_set_3D_sample_obstruction(slot, 0.25f); }},
      {"set_3D_position", [&] { M3D_set_3D_position(slot, 1.0f, 0.0f, 2.0f); }},
      {"set_3D_velocity", [&] { M3D_set_3D_velocity(slot, 1.0f, 0.0f, 0.0f, 0.01f); }},
      {"set_3D_velocity_vector", [&] { M3D_set_3D_velocity_vector(slot, 0.0f, 0.0f, 0.01f); }},
      {"set_3D_orientation",
       [&] { M3D_set_3D_orientation(slot, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f); }},
      {"start_3D_sample", [&] { M3D_start_3D_sample(slot); }},
      {"listener set_3D_position", [&] { M3D_set_3D_position(listener, 0.5f, 0.0f, 0.0f); }},
      {"listener set_3D_velocity_vector",
       [&] { M3D_set_3D_velocity_vector(listener, 0.01f, 0.0f, 0.0f); }},
      {"listener set_3D_orientation",
       [&] { M3D_set_3D_orientation(listener, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f); }},
      {"set_3D_room_type", [&] { M3D_set_3D_room_type(8); }},
      {"3D_sample_status", [&] { M3D_3D_sample_status(slot); }},
      {"stop_3D_sample", [&] { M3D_stop_3D_sample(slot); }},
      {"resume_3D_sample", [&] { M3D_resume_3D_sample(slot); }},
      {"end_3D_sample", [&] { M3D_end_3D_sample(slot); }},
      {"release_3D_sample_handle", [&] { M3D_release_3D_sample_handle(slot); }},
  };
  std::vector<int> engineCounts(entries.size());
  std::vector<int> platformCounts(entries.size());
  // Twice: the first round may meet what is done once per process.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      engineRequests = 0;
      platformRequests = 0;
      recording = true;
      entries[i].call();
      recording = false;
      engineCounts[i] += engineRequests;
      platformCounts[i] += platformRequests;
    }
    M3D_set_3D_room_type(0);
  }
  int engineTotal = 0;
  int platformTotal = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::printf("entry %s: engine %d, platform %d\n", entries[i].name, engineCounts[i],
                platformCounts[i]);
    engineTotal += engineCounts[i];
    platformTotal += platformCounts[i];
  }
  std::printf("engine total %d\nplatform total %d\n", engineTotal, platformTotal);
  M3D_end_3D_sample(other);
  M3D_release_3D_sample_handle(other);
  return 0;
}

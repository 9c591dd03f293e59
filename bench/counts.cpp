// Instruction counts of one scene, for bench/targets.sh, which runs this
// under callgrind with collection off at the start. Collection is switched on
// only around what the scene measures: inside each mixing quantum (on the
// engine thread) for a mix, around the calls themselves for an entry. The
// program prints how many units it measured ("units N": audio seconds or
// calls); the instruction count comes from callgrind.
//
//   brevlin_counts mix-engine SOUNDING LEVELS [HEADPHONES [CHANNELS [ONE-CHANNEL-ROOM]]]
//                                               an active engine (1: headphones on) on
//                                               a device of CHANNELS (0: the default),
//                                               1: with the one-channel room of stereo
//   brevlin_counts finished HEADPHONES          one slot played once and long over
//   brevlin_counts mix-bare VOICES REVERBS      the bare platform
//   brevlin_counts spatial | spatial-bare       one slot's spatial update, or the
//                                               same platform calls made directly
//   brevlin_counts spatial64 | listener64       64 voiced slots: one update each,
//                                               or one listener update
//   brevlin_counts activation | activation-bare activation and teardown
//   brevlin_counts level-new | level-in-use     an effects level that needs a new
//                                               group (attached then), or joins
//                                               one in use
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "audio/faudio/render_tap.h"
#include "engine/records.h"
#include "engine/room_layout.h"
#include "provider/entries.h"
#include "scenes.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BREVLIN_TOGGLE_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define BREVLIN_TOGGLE_COLLECT() ((void)0)
#endif

namespace {

std::atomic<bool> measuring{false};
std::atomic<std::uint64_t> measuredFrames{0};
std::atomic<std::uint64_t> quanta{0};
thread_local bool collecting = false;

void BeforeQuantum(void*) {
  if (!measuring.load()) return;
  collecting = true;
  BREVLIN_TOGGLE_COLLECT();
}

void AfterQuantum(void*, const float*, std::uint32_t frames, std::uint32_t) {
  if (collecting) {
    BREVLIN_TOGGLE_COLLECT();
    collecting = false;
    measuredFrames.fetch_add(frames);
  }
  quanta.fetch_add(1);
}

void WaitForQuanta(std::uint64_t count) {
  const std::uint64_t until = quanta.load() + count;
  while (quanta.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Audio seconds of mixing, after the scene has settled for a while.
double MeasureMix(std::uint32_t rate, double seconds) {
  WaitForQuanta(20);
  measuring.store(true);
  const auto wanted = static_cast<std::uint64_t>(seconds * rate);
  while (measuredFrames.load() < wanted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  measuring.store(false);
  WaitForQuanta(2);
  return static_cast<double>(measuredFrames.load()) / rate;
}

template <typename Calls>
double MeasureCalls(int count, Calls calls) {
  calls(count / 10 + 1);  // first calls resolve symbols and warm caches
  BREVLIN_TOGGLE_COLLECT();
  calls(count);
  BREVLIN_TOGGLE_COLLECT();
  return count;
}

int Argument(int argc, char** argv, int index) { return argc > index ? std::atoi(argv[index]) : 0; }

double Run(const std::string& scene, int argc, char** argv) {
  constexpr double kSeconds = 0.5;
  if (scene == "mix-engine") {
    if (Argument(argc, argv, 4) != 0) bench::WantHeadphones();
    audio::faudio::UseOfflineDevice(static_cast<std::uint32_t>(Argument(argc, argv, 5)));
    engine::SetSurroundRoom(Argument(argc, argv, 6) == 0);
    bench::ActiveEngine active;
    active.Play(Argument(argc, argv, 2), Argument(argc, argv, 3));
    // A listener update, as the host makes every frame: it also retires reverbs.
    M3D_set_3D_position(M3D_3D_open_listener(), 0.0f, 0.0f, 0.0f);
    return MeasureMix(bench::ActiveEngine::MixingRate(), kSeconds);
  }
  if (scene == "finished") {
    if (Argument(argc, argv, 2) != 0) bench::WantHeadphones();
    bench::ActiveEngine active;
    const HostWord slot = active.Bind(0, 1.0f);
    M3D_set_3D_sample_loop_count(slot, 1);
    M3D_start_3D_sample(slot);
    // The one-second tone and its effect's tail; then the listener updates
    // that see the reverb silent and, past its tail, retire it, as the host's
    // frames would.
    const HostWord listener = M3D_3D_open_listener();
    WaitForQuanta(150);
    M3D_set_3D_position(listener, 0.0f, 0.0f, 0.0f);
    WaitForQuanta(400);
    M3D_set_3D_position(listener, 0.0f, 0.0f, 0.0f);
    return MeasureMix(bench::ActiveEngine::MixingRate(), kSeconds);
  }
  if (scene == "mix-bare") {
    bench::BarePlatform bare(Argument(argc, argv, 2), Argument(argc, argv, 3));
    return MeasureMix(bare.rate, kSeconds);
  }
  if (scene == "spatial") {
    bench::ActiveEngine active;
    active.Play(1);
    const HostWord slot = active.slots[0];
    return MeasureCalls(2000, [&](int count) {
      float x = 1.0f;
      for (int i = 0; i < count; ++i, x = -x) M3D_set_3D_position(slot, x, 0.0f, 2.0f);
    });
  }
  if (scene == "spatial-bare") {
    bench::ActiveEngine active;
    active.Play(1);
    const engine::SampleSlot& slot = *reinterpret_cast<engine::SampleSlot*>(active.slots[0]);
    return MeasureCalls(2000, [&](int count) {
      float x = 1.0f;
      for (int i = 0; i < count; ++i, x = -x) {
        bench::BareSpatialCalls(slot.sourceVoice, slot.reverbSend, x);
      }
    });
  }
  if (scene == "spatial64" || scene == "listener64") {
    bench::ActiveEngine active;
    active.Play(engine::kSlotCount);
    const HostWord listener = M3D_3D_open_listener();
    const bool each = scene == "spatial64";
    return MeasureCalls(40, [&](int count) {
      float x = 0.1f;
      for (int i = 0; i < count; ++i, x = -x) {
        if (each) {
          for (const HostWord slot : active.slots) M3D_set_3D_position(slot, x, 0.0f, 2.0f);
        } else {
          M3D_set_3D_position(listener, x, 0.0f, 0.0f);
        }
      }
    });
  }
  if (scene == "level-new" || scene == "level-in-use") {
    bench::ActiveEngine active;
    constexpr int kSlots = 48;
    for (int i = 0; i < kSlots; ++i) active.Bind(i, 1.0f);
    const bool fresh = scene == "level-new";
    int next = 0;
    if (!fresh) M3D_set_3D_sample_effects_level(active.slots[kSlots - 1], 0.5f);
    return MeasureCalls(40, [&](int count) {
      for (int i = 0; i < count; ++i, ++next) {
        const float level = fresh ? 0.9f - 0.01f * static_cast<float>(next) : 0.5f;
        M3D_set_3D_sample_effects_level(active.slots[static_cast<std::size_t>(next)], level);
      }
    });
  }
  if (scene == "activation") {
    return MeasureCalls(4, [](int count) {
      for (int i = 0; i < count; ++i) {
        if (M3D_activate(1) != 0) std::exit(1);
        M3D_activate(0);
      }
    });
  }
  if (scene == "activation-bare") {
    return MeasureCalls(4, [](int count) {
      for (int i = 0; i < count; ++i) bench::BareEngine bare(engine::kSlotCount);
    });
  }
  std::fprintf(stderr, "unknown scene %s\n", scene.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCENE [ARGUMENTS]\n", argv[0]);
    return 2;
  }
  const bench::Session session("brevlin-counts");
  audio::faudio::SetRenderTap(&BeforeQuantum, &AfterQuantum, nullptr);
  const double units = Run(argv[1], argc, argv);
  audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
  std::printf("units %.6f\n", units);
  return 0;
}

// What mixing costs with the engine active, and what the host's busiest
// calls cost, natively on FAudio, in wall-clock time. The engine mixes as
// fast as it can into SDL's disk driver; a real-time factor is audio mixed
// per second of wall time. Each comparison is measured in the same run, side
// by side with the bare platform doing the necessary work (bench/scenes.h):
//   - an active engine with 0, 8 and 64 sounding slots at one effects level
//     and 8 at 8 levels, against 8 or 64 voices with 1 or 8 reverbs;
//   - 64 sounding slots with headphones on, against real time itself;
//   - the spatial update of one slot against the platform calls it makes;
//   - a listener update with 64 voiced slots against 64 spatial updates;
//   - activation and teardown against the bare platform creations.
// bench/ratios.py runs this and prints the ratios against their targets;
// bench/targets.sh counts the same in instructions.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "audio/faudio/render_tap.h"
#include "engine/records.h"
#include "engine/room_layout.h"
#include "provider/entries.h"
#include "scenes.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> mixedFrames{0};

void CountMixed(void*, const float*, std::uint32_t frames, std::uint32_t) {
  mixedFrames.fetch_add(frames, std::memory_order_relaxed);
}

// Mixes for a while and reports how much faster than real time it went.
void MeasureMixing(benchmark::State& state, std::uint32_t mixingRate) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double rate = mixingRate;
  double audioSeconds = 0.0;
  double wallSeconds = 0.0;
  for (auto _ : state) {
    const std::uint64_t startFrames = mixedFrames.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t frames = mixedFrames.load() - startFrames;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(wall);
    audioSeconds += static_cast<double>(frames) / rate;
    wallSeconds += wall;
  }
  state.counters["x_realtime"] = wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0;
}

void MixActiveEngine(benchmark::State& state, int sounding, int levels) {
  bench::ActiveEngine active;
  active.Play(sounding, levels);
  // A listener update, as the host makes every frame: it also retires reverbs.
  M3D_set_3D_position(M3D_3D_open_listener(), 0.0f, 0.0f, 0.0f);
  MeasureMixing(state, bench::ActiveEngine::MixingRate());
}

void BM_RealTimeFactor(benchmark::State& state) {
  MixActiveEngine(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_RealTimeFactor)
    ->ArgNames({"sounding", "levels"})
    ->Args({0, 1})
    ->Args({8, 1})
    ->Args({64, 1})
    ->Args({8, 8})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The same with headphones on: every source voice carries the binaural effect.
void BM_RealTimeFactorHeadphones(benchmark::State& state) {
  const bench::HeadphonesOn headphones;
  MixActiveEngine(state, static_cast<int>(state.range(0)), 1);
}
BENCHMARK(BM_RealTimeFactorHeadphones)
    ->ArgNames({"sounding"})
    ->Args({64})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// On a 5.1 device, with its 5.1 room (room51 1) or with the one-channel room
// of stereo devices (0).
void BM_RealTimeFactorSurround(benchmark::State& state) {
  audio::faudio::UseOfflineDevice(6);
  engine::SetSurroundRoom(state.range(1) != 0);
  MixActiveEngine(state, static_cast<int>(state.range(0)), 1);
  engine::SetSurroundRoom(true);
  audio::faudio::UseOfflineDevice(2);
}
BENCHMARK(BM_RealTimeFactorSurround)
    ->ArgNames({"sounding", "room51"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

void BM_RealTimeFactorBare(benchmark::State& state) {
  bench::BarePlatform bare(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  MeasureMixing(state, bare.rate);
}
BENCHMARK(BM_RealTimeFactorBare)
    ->ArgNames({"voices", "reverbs"})
    ->Args({0, 0})
    ->Args({8, 1})
    ->Args({64, 1})
    ->Args({8, 8})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// One slot's spatial update, through a host entry.
void BM_SpatialUpdate(benchmark::State& state) {
  bench::ActiveEngine active;
  active.Play(1);
  const HostWord slot = active.slots[0];
  float x = 1.0f;
  for (auto _ : state) {
    M3D_set_3D_position(slot, x, 0.0f, 2.0f);
    x = -x;
  }
}
BENCHMARK(BM_SpatialUpdate);

// The same platform calls with the same arguments, made directly.
void BM_SpatialUpdateBareCalls(benchmark::State& state) {
  bench::ActiveEngine active;
  active.Play(1);
  engine::SampleSlot& slot = *reinterpret_cast<engine::SampleSlot*>(active.slots[0]);
  float x = 1.0f;
  for (auto _ : state) {
    bench::BareSpatialCalls(slot.sourceVoice, slot.reverbSend, x);
    x = -x;
  }
}
BENCHMARK(BM_SpatialUpdateBareCalls);

// With every slot holding a voice (and sounding): one listener update, or one
// spatial update of each slot.
void BM_ListenerUpdate64(benchmark::State& state) {
  bench::ActiveEngine active;
  active.Play(engine::kSlotCount);
  const HostWord listener = M3D_3D_open_listener();
  float x = 0.1f;
  for (auto _ : state) {
    M3D_set_3D_position(listener, x, 0.0f, 0.0f);
    x = -x;
  }
}
BENCHMARK(BM_ListenerUpdate64)->Unit(benchmark::kMicrosecond);

void BM_SpatialUpdate64(benchmark::State& state) {
  bench::ActiveEngine active;
  active.Play(engine::kSlotCount);
  float x = 0.1f;
  for (auto _ : state) {
    for (const HostWord slot : active.slots) M3D_set_3D_position(slot, x, 0.0f, 2.0f);
    x = -x;
  }
}
BENCHMARK(BM_SpatialUpdate64)->Unit(benchmark::kMicrosecond);

void BM_ActivationAndTeardown(benchmark::State& state) {
  for (auto _ : state) {
    if (M3D_activate(1) != 0) state.SkipWithError("activation failed");
    M3D_activate(0);
  }
}
BENCHMARK(BM_ActivationAndTeardown)->Unit(benchmark::kMillisecond);

void BM_ActivationAndTeardownBare(benchmark::State& state) {
  for (auto _ : state) bench::BareEngine bare(engine::kSlotCount);
}
BENCHMARK(BM_ActivationAndTeardownBare)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const bench::Session session("brevlin-bench");
  audio::faudio::SetRenderTap(nullptr, &CountMixed, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
  return 0;
}

// What mixing costs with the engine active, and what the host's busiest
// calls cost, natively on FAudio. The engine mixes as fast as it can into
// SDL's disk driver; a real-time factor is audio mixed per second of wall
// time. Each comparison is measured in the same run, side by side:
//   - an active engine with 0, 8 and 64 sounding slots, reverb activity
//     policy on and off, against 8 voices and 8 reverbs on the bare platform;
//   - the spatial update of one slot against the bare platform calls it makes;
//   - a listener update with 64 voiced slots;
//   - activation and teardown.
// bench/ratios.py runs this and prints the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "audio/platform.h"
#include "engine/entries.h"
#include "engine/records.h"
#include "engine/reverb.h"
#include "engine/reverb_activity.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> mixedFrames{0};

void CountMixed(void*, const float*, std::uint32_t frames, std::uint32_t) {
  mixedFrames.fetch_add(frames, std::memory_order_relaxed);
}

// One second of a tone at 22050 Hz, looped by the slots that play it.
std::vector<std::int16_t> Tone(double hertz) {
  std::vector<std::int16_t> samples(22050);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(
        8000.0 * std::sin(2.0 * 3.141592653589793 * hertz * static_cast<double>(i) / 22050.0));
  }
  return samples;
}
// One tone per slot: the engine refuses a fifth slot playing the same data.
const std::vector<std::vector<std::int16_t>> kTones = [] {
  std::vector<std::vector<std::int16_t>> tones;
  for (int i = 0; i < engine::kSlotCount; ++i) tones.push_back(Tone(220.0 + 15.0 * i));
  return tones;
}();

std::uint32_t ClampRate(std::uint32_t rate) {
  return rate < 20000 ? 20000 : (rate > 48000 ? 48000 : rate);
}

// Mixes for a while and reports how much faster than real time it went.
void MeasureMixing(benchmark::State& state, std::uint32_t mixingRate) {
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

// An active engine whose slots play their tones around the listener.
struct ActiveEngine {
  std::vector<HostWord> slots;

  explicit ActiveEngine(bool policy) {
    engine::SetReverbActivityPolicy(policy);
    if (M3D_activate(1) != 0) {
      std::fprintf(stderr, "activation failed\n");
      std::exit(1);
    }
  }
  ~ActiveEngine() {
    M3D_activate(0);
    engine::SetReverbActivityPolicy(true);
  }
  HostWord Bind(int index) {
    const HostWord slot = M3D_allocate_3D_sample_handle();
    const std::vector<std::int16_t>& tone = kTones[static_cast<std::size_t>(index)];
    const engine::HostSoundRecord sound{
        1, tone.data(), static_cast<std::uint32_t>(tone.size() * 2), 22050, 0, 1};
    if (M3D_set_3D_sample_data(slot, &sound) != 1) {
      std::fprintf(stderr, "binding failed\n");
      std::exit(1);
    }
    M3D_set_3D_sample_volume(slot, 127);
    M3D_set_3D_sample_effects_level(slot, 1.0f);
    const float angle = static_cast<float>(index) * 0.7f;
    M3D_set_3D_position(slot, 3.0f * std::cos(angle), 0.0f, 3.0f * std::sin(angle));
    slots.push_back(slot);
    return slot;
  }
  void Play(int count) {
    for (int i = 0; i < count; ++i) M3D_start_3D_sample(Bind(i));
  }
};

void BM_RealTimeFactor(benchmark::State& state) {
  ActiveEngine active(state.range(1) != 0);
  active.Play(static_cast<int>(state.range(0)));
  // A listener update, as the host makes every frame: it also retires reverbs.
  M3D_set_3D_position(M3D_3D_open_listener(), 0.0f, 0.0f, 0.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MeasureMixing(state,
                ClampRate(engine::engineState.deviceDetails.OutputFormat.Format.nSamplesPerSec));
}
BENCHMARK(BM_RealTimeFactor)
    ->ArgNames({"sounding", "policy"})
    ->ArgsProduct({{0, 8, 64}, {1, 0}})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// The engine's voices report to a callback; so do these, which do nothing.
class QuietCallback final : public audio::IXAudio2VoiceCallback {
 public:
  void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t) override {}
  void AUDIOCALL OnVoiceProcessingPassEnd() override {}
  void AUDIOCALL OnStreamEnd() override {}
  void AUDIOCALL OnBufferStart(void*) override {}
  void AUDIOCALL OnBufferEnd(void*) override {}
  void AUDIOCALL OnLoopEnd(void*) override {}
  void AUDIOCALL OnVoiceError(void*, audio::HRESULT) override {}
};
QuietCallback quietCallback;

// 8 voices and 8 reverbs and nothing else, on the bare platform: what 8
// sounding slots cannot cost less than. The voices are made as the engine
// makes its own: their own tones, a callback, both sends filtered.
struct BarePlatform {
  audio::Platform& platform = audio::DefaultPlatform();
  audio::Engine* engine = nullptr;
  audio::Voice* master = nullptr;
  std::vector<audio::Effect*> effects;
  std::vector<audio::Voice*> submixes;
  std::vector<audio::Voice*> sources;
  std::uint32_t rate = 0;

  explicit BarePlatform(int count) {
    platform.CreateEngine(&engine);
    platform.Initialize(engine, 0, 0xFFFFFFFFu);
    audio::XAUDIO2_DEVICE_DETAILS details{};
    platform.GetDeviceDetails(engine, 0, &details);
    rate = ClampRate(details.OutputFormat.Format.nSamplesPerSec);
    platform.CreateMasteringVoice(engine, &master, 0, rate, 0, 0, nullptr);
    audio::XAUDIO2FX_REVERB_PARAMETERS native{};
    engine::ReverbConvertI3DL2ToNative(&engine::kReverbPresets[0], &native);
    const audio::WAVEFORMATEX format{1, 1, 22050, 44100, 2, 16, 0};
    const float levels[2] = {0.5f, 0.5f};
    const float reverbLevel = 1.0f;
    for (int i = 0; i < count; ++i) {
      audio::Effect* effect = nullptr;
      platform.CreateReverb(&effect);
      audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{effect, 1, 1};
      const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
      audio::Voice* submix = nullptr;
      platform.CreateSubmixVoice(engine, &submix, 1, rate, 0, 0, nullptr, &chain);
      platform.SetEffectParameters(submix, 0, &native, sizeof native, 0);
      audio::XAUDIO2_SEND_DESCRIPTOR sendList[2] = {{audio::XAUDIO2_SEND_USEFILTER, master},
                                                    {audio::XAUDIO2_SEND_USEFILTER, submix}};
      const audio::XAUDIO2_VOICE_SENDS sends{2, sendList};
      audio::Voice* source = nullptr;
      platform.CreateSourceVoice(engine, &source, &format, 0, 2.0f, &quietCallback, &sends,
                                 nullptr);
      const std::vector<std::int16_t>& tone = kTones[static_cast<std::size_t>(i)];
      audio::XAUDIO2_BUFFER buffer{};
      buffer.AudioBytes = static_cast<std::uint32_t>(tone.size() * 2);
      buffer.pAudioData = reinterpret_cast<const std::uint8_t*>(tone.data());
      buffer.LoopCount = audio::XAUDIO2_LOOP_INFINITE;
      platform.SetOutputMatrix(source, master, 1, 2, levels, 0);
      platform.SetOutputMatrix(source, submix, 1, 1, &reverbLevel, 0);
      platform.SubmitSourceBuffer(source, &buffer, nullptr);
      platform.Start(source, 0, 0);
      effects.push_back(effect);
      submixes.push_back(submix);
      sources.push_back(source);
    }
  }
  ~BarePlatform() {
    for (audio::Voice* source : sources) platform.DestroyVoice(source);
    for (audio::Voice* submix : submixes) platform.DestroyVoice(submix);
    for (audio::Effect* effect : effects) platform.ReleaseEffect(effect);
    platform.DestroyVoice(master);
    platform.ReleaseEngine(engine);
  }
};

void BM_RealTimeFactorBareVoicesAndReverbs(benchmark::State& state) {
  BarePlatform bare(static_cast<int>(state.range(0)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  MeasureMixing(state, bare.rate);
}
BENCHMARK(BM_RealTimeFactorBareVoicesAndReverbs)
    ->ArgName("voices")
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// One slot's spatial update, through a host entry.
void BM_SpatialUpdate(benchmark::State& state) {
  ActiveEngine active(true);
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
  ActiveEngine active(true);
  active.Play(1);
  engine::SampleSlot& slot = *reinterpret_cast<engine::SampleSlot*>(active.slots[0]);
  audio::Platform& platform = audio::DefaultPlatform();
  engine::EngineState& engineState = engine::engineState;
  audio::X3DAUDIO_CONE cone{6.2831855f, 6.2831855f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  audio::X3DAUDIO_DISTANCE_CURVE_POINT points[2] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  audio::X3DAUDIO_DISTANCE_CURVE curve{points, 2};
  audio::X3DAUDIO_EMITTER emitter{};
  emitter.pCone = &cone;
  emitter.OrientFront = {0.0f, 0.0f, 1.0f};
  emitter.OrientTop = {0.0f, 1.0f, 0.0f};
  emitter.ChannelCount = 1;
  emitter.pReverbCurve = &curve;
  emitter.CurveDistanceScaler = 1.0f;
  audio::X3DAUDIO_DSP_SETTINGS& dsp = engineState.dspSettings;
  float x = 1.0f;
  for (auto _ : state) {
    emitter.Position = {x, 0.0f, 2.0f};
    x = -x;
    platform.X3DAudioCalculate(&engineState.x3dInstance, &engine::listenerRecord.x3dListener,
                               &emitter, 61, &dsp);
    platform.SetOutputMatrix(slot.sourceVoice, engineState.masteringVoice, 1, dsp.DstChannelCount,
                             dsp.pMatrixCoefficients, 0);
    const float reverb = dsp.ReverbLevel * 3.0f;
    platform.SetOutputMatrix(slot.sourceVoice, slot.reverbSubmix, 1, 1, &reverb, 0);
    platform.SetFrequencyRatio(slot.sourceVoice, 0.5f * dsp.DopplerFactor, 0);
    platform.SetVolume(slot.sourceVoice, 1.0f, 0);
    const audio::XAUDIO2_FILTER_PARAMETERS direct{0, dsp.LPFDirectCoefficient, 1.0f};
    platform.SetOutputFilterParameters(slot.sourceVoice, engineState.masteringVoice, &direct, 0);
    const audio::XAUDIO2_FILTER_PARAMETERS wet{0, dsp.LPFReverbCoefficient, 1.0f};
    platform.SetOutputFilterParameters(slot.sourceVoice, slot.reverbSubmix, &wet, 0);
  }
}
BENCHMARK(BM_SpatialUpdateBareCalls);

// A listener move with every slot holding a voice (and sounding): 64 spatial
// updates and, with the policy on, one retirement pass.
void BM_ListenerUpdate64(benchmark::State& state) {
  ActiveEngine active(state.range(0) != 0);
  active.Play(engine::kSlotCount);
  const HostWord listener = M3D_3D_open_listener();
  float x = 0.1f;
  for (auto _ : state) {
    M3D_set_3D_position(listener, x, 0.0f, 0.0f);
    x = -x;
  }
}
BENCHMARK(BM_ListenerUpdate64)->ArgName("policy")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ActivationAndTeardown(benchmark::State& state) {
  engine::SetReverbActivityPolicy(state.range(0) != 0);
  for (auto _ : state) {
    if (M3D_activate(1) != 0) state.SkipWithError("activation failed");
    M3D_activate(0);
  }
  engine::SetReverbActivityPolicy(true);
}
BENCHMARK(BM_ActivationAndTeardown)
    ->ArgName("policy")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Written nowhere and unpaced: FAudio mixes as fast as the processor allows.
  audio::faudio::UseOfflineDevice();
  // Activation reads (and may write) the settings file in the current
  // directory; keep that out of the caller's.
  std::error_code ignored;
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path(ignored) / ("brevlin-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch, ignored);
  std::filesystem::current_path(scratch, ignored);
  audio::faudio::SetRenderTap(nullptr, &CountMixed, nullptr);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
  std::filesystem::current_path(std::filesystem::temp_directory_path(ignored), ignored);
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}

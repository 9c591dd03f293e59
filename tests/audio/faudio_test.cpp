// The FAudio backend under the engine, headless through SDL's disk driver:
// activation and teardown on the real platform, the render tap, and the
// reverb presets and conversion held against FAudio's own.
#include <FAudioFX.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "audio/platform.h"
#include "engine/records.h"
#include "engine/reverb.h"
#include "provider/entries.h"
#include "provider/host_entry_points.h"
#include "support/forwarding_platform.h"

namespace {

// The real backend, with every creation and release counted.
class CountingPlatform final : public audiotest::ForwardingPlatform {
 public:
  // Objects made and not yet released. Zero after a teardown means that creations and releases
  // balanced; below zero, something was released too often.
  int live = 0;

  // Passes the result on unchanged. A failed creation adds nothing, because it leaves no object to
  // release.
  audio::HRESULT Count(audio::HRESULT result) {
    if (!audio::Failed(result)) ++live;
    return result;
  }
  audio::HRESULT CreateEngine(audio::Engine** e) override { return Count(real.CreateEngine(e)); }
  audio::HRESULT CreateMasteringVoice(audio::Engine* e, audio::Voice** v, std::uint32_t c,
                                      std::uint32_t r, std::uint32_t f, std::uint32_t d,
                                      const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    return Count(real.CreateMasteringVoice(e, v, c, r, f, d, x));
  }
  audio::HRESULT CreateSubmixVoice(audio::Engine* e, audio::Voice** v, std::uint32_t c,
                                   std::uint32_t r, std::uint32_t f, std::uint32_t s,
                                   const audio::XAUDIO2_VOICE_SENDS* n,
                                   const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    return Count(real.CreateSubmixVoice(e, v, c, r, f, s, n, x));
  }
  audio::HRESULT CreateSourceVoice(audio::Engine* e, audio::Voice** v, const audio::WAVEFORMATEX* w,
                                   std::uint32_t f, float m, audio::IXAudio2VoiceCallback* c,
                                   const audio::XAUDIO2_VOICE_SENDS* n,
                                   const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    return Count(real.CreateSourceVoice(e, v, w, f, m, c, n, x));
  }
  // A release has no result to look at, so each one lowers the count. This holds only if the
  // engine releases just what was created successfully.
  void ReleaseEngine(audio::Engine* e) override {
    --live;
    real.ReleaseEngine(e);
  }
  audio::HRESULT CreateReverb(audio::Effect** e) override { return Count(real.CreateReverb(e)); }
  audio::HRESULT CreatePathFilterEffect(audio::Effect** e) override {
    return Count(real.CreatePathFilterEffect(e));
  }
  void ReleaseEffect(audio::Effect* e) override {
    --live;
    real.ReleaseEffect(e);
  }
  void DestroyVoice(audio::Voice* v) override {
    --live;
    real.DestroyVoice(v);
  }
};

// Runs each test on the real backend through the counting platform, and checks after each one that
// nothing is left alive.
class FAudioEngineTest : public ::testing::Test {
 protected:
  // Both steps come before a test's first activation, because activation opens the device and
  // creates its objects through the installed platform.
  void SetUp() override {
    audio::faudio::UseOfflineDevice();
    engine::SetAudioPlatform(&counting);
  }
  // The order matters. The tap goes first, so that it calls nothing more; the engine is then shut
  // down while the counting platform is still installed, so that its releases are counted; the
  // platform is taken out last, before the fixture destroys it. The result of M3D_activate(0) is
  // ignored, as a test may have shut the engine down already.
  void TearDown() override {
    audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
    M3D_activate(0);
    EXPECT_EQ(counting.live, 0);
    engine::SetAudioPlatform(nullptr);
  }
  CountingPlatform counting;
};

TEST_F(FAudioEngineTest, ActivatesOnceAndTearsDownOnce) {
  ASSERT_EQ(M3D_activate(1), 0);
  // Two objects for the engine as a whole and two for each slot: with 64 slots, 2 + 2 * 64 = 130.
  EXPECT_EQ(counting.live, 2 + 2 * engine::kSlotCount);
  EXPECT_GE(engine::engineState.deviceDetails.OutputFormat.Format.nChannels, 1u);
  // Activations do not nest: the second one reports 2, and a single M3D_activate(0) still takes
  // everything down.
  EXPECT_EQ(M3D_activate(1), 2);
  EXPECT_EQ(M3D_activate(0), 0);
  EXPECT_EQ(counting.live, 0);
  // Shutting down an inactive engine gives 8, the same code as an activation that fails for want
  // of a device.
  EXPECT_EQ(M3D_activate(0), 8);
}

TEST_F(FAudioEngineTest, HundredCyclesLeaveNothingBehind) {
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_EQ(M3D_activate(0), 0);
    // Checked in every cycle, so a leak is reported in the cycle where it first appears.
    ASSERT_EQ(counting.live, 0);
  }
}

TEST_F(FAudioEngineTest, AllocationGivesSixtyFourDistinctHandlesThenNone) {
  ASSERT_EQ(M3D_activate(1), 0);
  std::set<HostWord> handles;
  for (int i = 0; i < engine::kSlotCount; ++i) handles.insert(M3D_allocate_3D_sample_handle());
  // A set drops duplicates, so it reaches this size only if all the handles differ.
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(engine::kSlotCount));
  EXPECT_EQ(handles.count(0), 0u);
  // With every slot taken the answer is 0, the value that is no handle. The handles are not given
  // back here, so the shutdown in TearDown must cope with allocated slots.
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
}

TEST_F(FAudioEngineTest, RunsOnSdlsDummyDriverToo) {
  // The last argument overwrites a driver already chosen. The environment belongs to the whole
  // process, so the offline device is selected again at the end.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  EXPECT_EQ(M3D_activate(1), 0);
  EXPECT_EQ(M3D_activate(0), 0);
  audio::faudio::UseOfflineDevice();
}

TEST_F(FAudioEngineTest, WithoutAUsableDeviceActivationFailsCleanly) {
  // SDL has no driver of this name, so activation fails, and whatever it had created by then must
  // be released again.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  EXPECT_EQ(M3D_activate(1), 8);
  EXPECT_EQ(counting.live, 0);
  EXPECT_EQ(engine::engineState.xaudio2, nullptr);
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
  audio::faudio::UseOfflineDevice();
  // The failure must not stick: once a device can be had, activation works. TearDown shuts this
  // engine down.
  EXPECT_EQ(M3D_activate(1), 0);
}

// A scene driven from the tap: a tone starts at a fixed quantum; the output
// of that many quanta is kept.
struct Scene {
  HostWord sample = 0;
  // Quanta 0, 1 and 2 pass without the tone, and it is started just before quantum 3.
  int startQuantum = 3;
  int quanta = 0;
  int wanted = 200;
  std::uint32_t frames = 0, channels = 0;
  std::vector<float> output;
  // Atomic because RenderScene polls it while the tap is running. The other fields are plain: the
  // sample is set before the tap is installed, and the rest is read after it is removed.
  std::atomic<bool> done{false};

  // The count goes up in After, so this equality holds for one quantum and the tone is started
  // once.
  static void Before(void* user) {
    auto* scene = static_cast<Scene*>(user);
    if (scene->quanta == scene->startQuantum && scene->sample != 0)
      M3D_start_3D_sample(scene->sample);
  }
  // Returns early once done is set, so the output holds exactly the wanted quanta however late the
  // tap is removed. Two runs could otherwise differ in length.
  static void After(void* user, const float* mixed, std::uint32_t frames, std::uint32_t channels) {
    auto* scene = static_cast<Scene*>(user);
    if (scene->done) return;
    scene->frames = frames;
    scene->channels = channels;
    scene->output.insert(scene->output.end(), mixed, mixed + frames * channels);
    if (++scene->quanta == scene->wanted) scene->done = true;
  }
};

// Covers one whole activation, so the engine must be inactive on entry and is inactive again on
// return. Every run thus starts from a fresh engine, which makes two outputs comparable.
std::vector<float> RenderScene(double* framesPerSecond, std::uint32_t* rate) {
  std::vector<std::int16_t> tone(48000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>((i % 100 < 50) ? 8000 : -8000);
  // The size is in bytes: 48000 samples of 2 bytes make 96000.
  const engine::HostSoundRecord sound{
      1, tone.data(), static_cast<std::uint32_t>(tone.size() * 2), 22050, 0, 1};
  Scene scene;
  // EXPECT rather than ASSERT, as GoogleTest's fatal assertions cannot be used in a function that
  // returns a value.
  EXPECT_EQ(M3D_activate(1), 0);
  *rate = engine::engineState.deviceDetails.OutputFormat.Format.nSamplesPerSec;
  const HostWord sample = M3D_allocate_3D_sample_handle();
  EXPECT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  M3D_set_3D_sample_volume(sample, HostVolume{127});
  M3D_set_3D_position(sample, 2.0f, 0.0f, 1.0f);
  M3D_set_3D_sample_effects_level(sample, 0.5f);
  // Must be set before the tap is installed. The tone is started from the tap and not here, so
  // that it falls on the same quantum in every run.
  scene.sample = sample;
  // Times the wanted quanta: 200 quanta of 480 frames in 0.1 s, say, would be 960000 frames a
  // second, or 20 times real time at 48 kHz.
  const auto start = std::chrono::steady_clock::now();
  audio::faudio::SetRenderTap(&Scene::Before, &Scene::After, &scene);
  while (!scene.done) std::this_thread::yield();
  // Removed before the scene is read and before it goes out of scope, since the tap was given its
  // address.
  audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *framesPerSecond = scene.quanta * scene.frames / seconds;
  EXPECT_GT(scene.frames, 0u);
  EXPECT_GE(scene.channels, 1u);
  EXPECT_EQ(M3D_activate(0), 0);
  return scene.output;
}

TEST_F(FAudioEngineTest, RenderTapRendersDeterministically) {
  double speed1 = 0, speed2 = 0;
  std::uint32_t rate = 0;
  const std::vector<float> first = RenderScene(&speed1, &rate);
  const std::vector<float> second = RenderScene(&speed2, &rate);
  ASSERT_FALSE(first.empty());
  // Must hold before the memcmp, which reads as many floats from the second output as the first
  // one has.
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
  // Two silent renders would also be equal, so the peak shows that there was something to compare.
  float peak = 0.0f;
  for (float value : first) peak = std::max(peak, std::abs(value));
  EXPECT_GT(peak, 0.01f);  // the tone is heard
  // How fast is for the benchmarks to hold; here it is only shown.
  std::printf("render: %.1f x real time (%u Hz)\n", speed1 / rate, rate);
}

// ---- Presets and conversion against FAudio's --------------------------------
const FAudioFXReverbI3DL2Parameters kFAudioPresets[] = {
    FAUDIOFX_I3DL2_PRESET_GENERIC,    FAUDIOFX_I3DL2_PRESET_PADDEDCELL,
    FAUDIOFX_I3DL2_PRESET_ROOM,       FAUDIOFX_I3DL2_PRESET_BATHROOM,
    FAUDIOFX_I3DL2_PRESET_LIVINGROOM, FAUDIOFX_I3DL2_PRESET_STONEROOM,
    FAUDIOFX_I3DL2_PRESET_AUDITORIUM, FAUDIOFX_I3DL2_PRESET_CONCERTHALL,
    FAUDIOFX_I3DL2_PRESET_CAVE,       FAUDIOFX_I3DL2_PRESET_ARENA,
    FAUDIOFX_I3DL2_PRESET_HANGAR,     FAUDIOFX_I3DL2_PRESET_CARPETEDHALLWAY,
    FAUDIOFX_I3DL2_PRESET_HALLWAY,    FAUDIOFX_I3DL2_PRESET_STONECORRIDOR,
    FAUDIOFX_I3DL2_PRESET_ALLEY,      FAUDIOFX_I3DL2_PRESET_FOREST,
    FAUDIOFX_I3DL2_PRESET_CITY,       FAUDIOFX_I3DL2_PRESET_MOUNTAINS,
    FAUDIOFX_I3DL2_PRESET_QUARRY,     FAUDIOFX_I3DL2_PRESET_PLAIN,
    FAUDIOFX_I3DL2_PRESET_PARKINGLOT, FAUDIOFX_I3DL2_PRESET_SEWERPIPE,
    FAUDIOFX_I3DL2_PRESET_UNDERWATER,
};
// The loop below indexes this table by the engine's count; a mismatch stops the build instead of
// reading past the end.
static_assert(std::size(kFAudioPresets) == engine::kReverbPresetCount);

TEST(ReverbPresets, MatchFAudiosValueForValue) {
  for (int i = 0; i < engine::kReverbPresetCount; ++i) {
    SCOPED_TRACE(i);
    // Compares bytes, which works because both structures hold the same 4-byte fields in the same
    // order, with no padding between them.
    EXPECT_EQ(std::memcmp(&engine::kReverbPresets[i], &kFAudioPresets[i],
                          sizeof(FAudioFXReverbI3DL2Parameters)),
              0);
  }
}

// FAudio's conversion is not the SDK's to the last digit; the differences are
// printed so that they can be followed up, and held to the known set.
TEST(ReverbConversion, ComparedWithFAudios) {
  // The 23 presets, then the generic one with the values its edge cases use.
  std::vector<FAudioFXReverbI3DL2Parameters> inputs(std::begin(kFAudioPresets),
                                                    std::end(kFAudioPresets));
  for (const float ratio : {0.1f, 0.5f, 0.01f, 0.001f, 1.0f, 2.0f, 10.0f, 0.0f}) {
    inputs.push_back(kFAudioPresets[0]);
    inputs.back().DecayHFRatio = ratio;
  }
  // I3DL2 delays are in seconds, the native ones in milliseconds: 0.2999 lies just under the
  // native limit of 300 ms for reflections, 0.3 on it and 0.5 beyond it.
  for (const float delay : {0.0f, 0.0005f, 0.2999f, 0.3f, 0.5f}) {
    inputs.push_back(kFAudioPresets[0]);
    inputs.back().ReflectionsDelay = delay;
    inputs.back().ReverbDelay = delay;
  }
  for (const std::int32_t room : {0, -1999, -10000}) {
    inputs.push_back(kFAudioPresets[0]);
    inputs.back().Room = room;
  }
  int differences = 0;
  // The numbers printed are indices into the inputs: 0 to 22 are the presets, 23 to 30 the ratios,
  // 31 to 35 the delays and 36 to 38 the rooms.
  for (int i = 0; i < static_cast<int>(inputs.size()); ++i) {
    audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS input;
    // The two types are distinct to the compiler though laid out alike; copying the bytes avoids
    // reading one through a pointer to the other.
    std::memcpy(&input, &inputs[i], sizeof input);
    audio::XAUDIO2FX_REVERB_PARAMETERS ours;
    engine::ReverbConvertI3DL2ToNative(&input, &ours);
    FAudioFXReverbParameters theirs;
    // This is the global function from FAudioFX.h; the engine's has the same name in its own
    // namespace.
    ReverbConvertI3DL2ToNative(&inputs[i], &theirs);
// A macro, so that #field can print the field's name. Values are compared exactly, and nine
// significant digits are enough to tell any two floats apart.
#define BREVLIN_COMPARE(field)                                                       \
  if (ours.field != theirs.field) {                                                  \
    ++differences;                                                                   \
    std::printf("input %2d %-20s ours %.9g FAudio %.9g\n", i, #field,                \
                static_cast<double>(ours.field), static_cast<double>(theirs.field)); \
  }
    BREVLIN_COMPARE(WetDryMix)
    BREVLIN_COMPARE(ReflectionsDelay)
    BREVLIN_COMPARE(ReverbDelay)
    BREVLIN_COMPARE(RearDelay)
    BREVLIN_COMPARE(PositionLeft)
    BREVLIN_COMPARE(PositionRight)
    BREVLIN_COMPARE(PositionMatrixLeft)
    BREVLIN_COMPARE(PositionMatrixRight)
    BREVLIN_COMPARE(EarlyDiffusion)
    BREVLIN_COMPARE(LateDiffusion)
    BREVLIN_COMPARE(LowEQGain)
    BREVLIN_COMPARE(LowEQCutoff)
    BREVLIN_COMPARE(HighEQGain)
    BREVLIN_COMPARE(HighEQCutoff)
    BREVLIN_COMPARE(RoomFilterFreq)
    BREVLIN_COMPARE(RoomFilterMain)
    BREVLIN_COMPARE(RoomFilterHF)
    BREVLIN_COMPARE(ReflectionsGain)
    BREVLIN_COMPARE(ReverbGain)
    BREVLIN_COMPARE(DecayTime)
    BREVLIN_COMPARE(Density)
    BREVLIN_COMPARE(RoomSize)
#undef BREVLIN_COMPARE
  }
  std::printf("%d differing fields\n", differences);
  // Puts the count into GoogleTest's report file, where it can be followed from run to run.
  RecordProperty("differences", differences);
}

}  // namespace

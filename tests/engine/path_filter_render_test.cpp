// One voice alone through the engine's path filter effect sounds as the
// same voice did with its low-passes in send filters: the engine renders a
// still, occluded noise source with its reverb on FAudio, then the test
// makes a voice of its own the old way (mono, both sends filtered) with the
// very levels and filter frequencies the engine's spatial update gave, and
// renders it at the same quanta. Alone on its destinations, a send filter
// acts on that one voice, so both must agree sample for sample.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "engine/records.h"
#include "os/scratch_dir.h"
#include "provider/entries.h"
#include "support/forwarding_platform.h"

namespace {

constexpr std::uint32_t kSoundRate = 22050;
constexpr std::uint32_t kFrames = 24000;

// What the engine gave its one source voice, kept as it went by.
class Recording final : public audiotest::ForwardingPlatform {
 public:
  audio::HRESULT SetOutputMatrix(audio::Voice* v, audio::Voice* d, std::uint32_t s, std::uint32_t c,
                                 const float* l, std::uint32_t o) override {
    {
      std::lock_guard guard(lock);
      (d == engine::engineState.masteringVoice ? direct : reverb).assign(l, l + s * c);
    }
    return real.SetOutputMatrix(v, d, s, c, l, o);
  }
  audio::HRESULT SetEffectParameters(audio::Voice* v, std::uint32_t i, const void* p,
                                     std::uint32_t n, std::uint32_t o) override {
    if (n == sizeof(audio::PathFilterParameters)) {
      std::lock_guard guard(lock);
      filters = *static_cast<const audio::PathFilterParameters*>(p);
    } else if (n == sizeof(audio::XAUDIO2FX_REVERB_PARAMETERS)) {
      std::lock_guard guard(lock);
      room = *static_cast<const audio::XAUDIO2FX_REVERB_PARAMETERS*>(p);
    }
    return real.SetEffectParameters(v, i, p, n, o);
  }
  std::mutex lock;
  std::vector<float> direct, reverb;
  audio::PathFilterParameters filters{};
  audio::XAUDIO2FX_REVERB_PARAMETERS room{};
};

// Renders from the first quantum on: `start` before it, then the output's
// first frames.
class Capture {
 public:
  std::vector<float> Run(std::function<void()> start) {
    begin = std::move(start);
    frames.clear();
    done = std::promise<void>();
    std::future<void> rendered = done.get_future();
    audio::faudio::SetRenderTap(&Before, &After, this);
    EXPECT_EQ(rendered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
    return frames;
  }

 private:
  static void Before(void* user) {
    auto* self = static_cast<Capture*>(user);
    if (self->begin) {
      self->begin();
      self->begin = nullptr;
    }
  }
  static void After(void* user, const float* output, std::uint32_t count, std::uint32_t channels) {
    auto* self = static_cast<Capture*>(user);
    if (self->frames.size() >= 2 * kFrames) return;
    for (std::uint32_t i = 0; i < count && self->frames.size() < 2 * kFrames; ++i) {
      self->frames.push_back(output[i * channels]);
      self->frames.push_back(output[i * channels + (channels > 1 ? 1 : 0)]);
    }
    if (self->frames.size() >= 2 * kFrames) self->done.set_value();
  }
  std::function<void()> begin;
  std::vector<float> frames;
  std::promise<void> done;
};

TEST(PathFilterRender, OneVoiceSoundsAsWithTheSendFilters) {
  audio::faudio::UseOfflineDevice();
  brevlin_test::ScratchDir dir{"Game"};
  std::filesystem::create_directory("System");
  brevlin_test::WriteBytes(std::filesystem::path("System") / "Quorrel.ini",
                           "[PARAMETERS]\nReverbVolume=3.0\n");
  // Noise, so that every frequency passes through the filters.
  std::vector<std::int16_t> noise(kSoundRate);
  std::uint32_t seed = 12345;
  for (std::int16_t& sample : noise) {
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) - 32768) / 4;
  }
  const engine::HostSoundRecord sound{
      1, noise.data(), static_cast<std::uint32_t>(noise.size() * 2), kSoundRate, 0, 1};

  Recording recording;
  engine::SetAudioPlatform(&recording);
  ASSERT_EQ(M3D_activate(1), 0);
  const HostWord slot = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(slot, &sound), 1);
  M3D_set_3D_sample_volume(slot, kNewerHost ? HostVolume(1.0f) : 127);
  M3D_set_3D_sample_effects_level(slot, 1.0f);
  M3D_set_3D_position(slot, 3.0f, 0.0f, 2.0f);
  M3D_set_3D_sample_occlusion(slot, 0.4f);
  const std::uint32_t rate = engine::engineState.mixingRate;
  Capture capture;
  const std::vector<float> effectRoute = capture.Run([&] { M3D_start_3D_sample(slot); });
  ASSERT_EQ(M3D_activate(0), 0);
  engine::SetAudioPlatform(nullptr);

  // The levels of the effect's two channels, each on its own channel.
  ASSERT_EQ(recording.direct.size(), 4u);
  ASSERT_EQ(recording.reverb.size(), 2u);
  EXPECT_EQ(recording.direct[1], 0.0f);
  EXPECT_EQ(recording.direct[3], 0.0f);
  EXPECT_EQ(recording.reverb[0], 0.0f);
  const float direct[2] = {recording.direct[0], recording.direct[2]};
  const float reverbLevel = recording.reverb[1];
  EXPECT_GT(recording.filters.direct, 0.1f);
  EXPECT_LT(recording.filters.direct, 0.9f) << "occluded: a real low-pass";

  // The old route, with the platform alone.
  audio::Platform& platform = audio::DefaultPlatform();
  audio::Engine* engine = nullptr;
  ASSERT_EQ(platform.CreateEngine(&engine), 0);
  platform.Initialize(engine, 0, 0xFFFFFFFFu);
  audio::Voice* master = nullptr;
  ASSERT_EQ(platform.CreateMasteringVoice(engine, &master, 0, rate, 0, 0, nullptr), 0);
  audio::Effect* reverb = nullptr;
  ASSERT_EQ(platform.CreateReverb(&reverb), 0);
  audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{reverb, 1, 1};
  const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
  audio::Voice* submix = nullptr;
  ASSERT_EQ(platform.CreateSubmixVoice(engine, &submix, 1, rate, 0, 0, nullptr, &chain), 0);
  platform.ReleaseEffect(reverb);
  platform.SetEffectParameters(submix, 0, &recording.room, sizeof recording.room, 0);
  audio::XAUDIO2_SEND_DESCRIPTOR sendList[2] = {{audio::XAUDIO2_SEND_USEFILTER, master},
                                                {audio::XAUDIO2_SEND_USEFILTER, submix}};
  const audio::XAUDIO2_VOICE_SENDS sends{2, sendList};
  const audio::WAVEFORMATEX format{1, 1, kSoundRate, 2 * kSoundRate, 2, 16, 0};
  audio::Voice* voice = nullptr;
  ASSERT_EQ(platform.CreateSourceVoice(engine, &voice, &format, 0, 2.0f, nullptr, &sends, nullptr),
            0);
  platform.SetOutputMatrix(voice, master, 1, 2, direct, 0);
  platform.SetOutputMatrix(voice, submix, 1, 1, &reverbLevel, 0);
  const audio::XAUDIO2_FILTER_PARAMETERS directFilter{audio::LowPassFilter,
                                                      recording.filters.direct, 1.0f};
  const audio::XAUDIO2_FILTER_PARAMETERS reverbFilter{audio::LowPassFilter,
                                                      recording.filters.reverb, 1.0f};
  platform.SetOutputFilterParameters(voice, master, &directFilter, 0);
  platform.SetOutputFilterParameters(voice, submix, &reverbFilter, 0);
  audio::XAUDIO2_BUFFER buffer{};
  buffer.AudioBytes = sound.dataLength;
  buffer.pAudioData = reinterpret_cast<const std::uint8_t*>(noise.data());
  buffer.LoopCount = audio::XAUDIO2_LOOP_INFINITE;
  platform.SubmitSourceBuffer(voice, &buffer, nullptr);
  const std::vector<float> sendRoute = capture.Run([&] { platform.Start(voice, 0, 0); });
  platform.DestroyVoice(voice);
  platform.DestroyVoice(submix);
  platform.DestroyVoice(master);
  platform.ReleaseEngine(engine);

  ASSERT_EQ(effectRoute.size(), sendRoute.size());
  double largest = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < effectRoute.size(); ++i) {
    largest = std::max(largest, double{std::fabs(effectRoute[i] - sendRoute[i])});
    peak = std::max(peak, double{std::fabs(sendRoute[i])});
  }
  EXPECT_GT(peak, 0.05) << "the scene is heard";
  EXPECT_LT(largest, 1e-4) << "largest difference (peak " << peak << ")";
}

}  // namespace

// Headphones rendered on FAudio through the whole engine: where a source is
// heard, that a moving one does not click, and that the reverb hears the
// same with headphones as without. The scene runs on the render tap, so
// every rendering sees its calls at the same quanta.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "engine/records.h"
#include "os/scratch_dir.h"
#include "provider/entries.h"
#include "support/ear_measures.h"
#include "support/forwarding_platform.h"

namespace {

using audiotest::kPi;

constexpr std::uint32_t kSoundRate = 22050;

using audiotest::Ears;

// Moves the source before a quantum; the quantum's first frame is given.
using Motion = std::function<void(HostWord sample, std::uint64_t frame, std::uint32_t rate)>;

// Sends nothing from the sources but to the reverbs (neither to the
// mastering voice nor to a binaural submix): the output is then what the
// reverbs make of them.
class ReverbOnlyPlatform : public audiotest::ForwardingPlatform {
 public:
  bool muteDirect = false;
  audio::HRESULT CreateSourceVoice(audio::Engine* e, audio::Voice** v, const audio::WAVEFORMATEX* w,
                                   std::uint32_t f, float m, audio::IXAudio2VoiceCallback* c,
                                   const audio::XAUDIO2_VOICE_SENDS* n,
                                   const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    const audio::HRESULT result = real.CreateSourceVoice(e, v, w, f, m, c, n, x);
    if (result >= 0) sources.insert(*v);
    return result;
  }
  audio::HRESULT SetOutputMatrix(audio::Voice* v, audio::Voice* d, std::uint32_t s, std::uint32_t n,
                                 const float* levels, std::uint32_t o) override {
    if (!muteDirect || ToReverb(d) || sources.count(v) == 0)
      return real.SetOutputMatrix(v, d, s, n, levels, o);
    const std::vector<float> silence(std::size_t{s} * n, 0.0f);
    return real.SetOutputMatrix(v, d, s, n, silence.data(), o);
  }
  std::set<audio::Voice*> sources;

 private:
  static bool ToReverb(const audio::Voice* destination) {
    const engine::SampleSlot* const table = engine::engineState.slots;
    for (int i = 0; table != nullptr && i < engine::kSlotCount; ++i) {
      if (table[i].reverbSubmix == destination) return true;
    }
    return false;
  }
};

class HeadphonesRender : public ::testing::Test {
 protected:
  void SetUp() override {
    audio::faudio::UseOfflineDevice();
    std::filesystem::create_directory("System");
    engine::SetAudioPlatform(&platform);
  }
  void TearDown() override {
    audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
    M3D_activate(0);
    engine::SetAudioPlatform(nullptr);
  }

  // Plays the sound from the first quantum on, moved before each quantum,
  // and keeps the first frames of the output.
  Ears Render(const char* settings, const std::vector<std::int16_t>& sound, const Motion& move,
              std::uint32_t frames, std::uint32_t soundRate = kSoundRate) {
    brevlin_test::WriteBytes(std::filesystem::path("System") / "Quorrel.ini",
                             std::string("[PARAMETERS]\n") + settings);
    EXPECT_EQ(M3D_activate(1), 0);
    EXPECT_EQ(engine::engineState.deviceDetails.OutputFormat.Format.nChannels, 2u);
    captured = Ears{};
    captured.rate = engine::engineState.mixingRate;
    wanted = frames;
    motion = move;
    rendered = 0;
    slot = M3D_allocate_3D_sample_handle();
    const engine::HostSoundRecord record{
        1, sound.data(), static_cast<std::uint32_t>(sound.size() * 2), soundRate, 0, 1};
    EXPECT_EQ(M3D_set_3D_sample_data(slot, &record), 1);
    M3D_set_3D_sample_volume(slot, 127);
    M3D_set_3D_sample_effects_level(slot, 1.0f);
    move(slot, 0, captured.rate);
    done = std::promise<void>();
    std::future<void> rendering = done.get_future();
    audio::faudio::SetRenderTap(&Before, &After, this);
    EXPECT_EQ(rendering.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
    EXPECT_EQ(M3D_activate(0), 0);
    return captured;
  }

  static void Before(void* user) {
    auto* self = static_cast<HeadphonesRender*>(user);
    if (self->rendered >= self->wanted) return;
    if (self->rendered == 0) M3D_start_3D_sample(self->slot);
    self->motion(self->slot, self->rendered, self->captured.rate);
  }
  static void After(void* user, const float* output, std::uint32_t frames, std::uint32_t channels) {
    auto* self = static_cast<HeadphonesRender*>(user);
    if (self->rendered >= self->wanted) return;
    for (std::uint32_t i = 0; i < frames && self->rendered < self->wanted; ++i) {
      self->captured.left.push_back(output[i * channels]);
      self->captured.right.push_back(output[i * channels + (channels > 1 ? 1 : 0)]);
      ++self->rendered;
    }
    if (self->rendered >= self->wanted) self->done.set_value();
  }

  brevlin_test::ScratchDir dir{"Game"};
  ReverbOnlyPlatform platform;
  Ears captured;
  Motion motion;
  std::uint32_t wanted = 0;
  std::uint32_t rendered = 0;
  HostWord slot = 0;
  std::promise<void> done;
};

Motion At(float x, float y, float z) {
  return [=](HostWord sample, std::uint64_t frame, std::uint32_t) {
    if (frame == 0) M3D_set_3D_position(sample, x, y, z);
  };
}

// One click, then silence: the output is the chain's impulse response.
std::vector<std::int16_t> Click() {
  std::vector<std::int16_t> sound(2205, 0);
  sound[100] = 32000;
  return sound;
}

// The response around its loudest sample, in both ears alike.
Ears Response(const Ears& ears) {
  std::size_t peak = 0;
  for (std::size_t i = 0; i < ears.left.size(); ++i) {
    const float at = std::max(std::fabs(ears.left[i]), std::fabs(ears.right[i]));
    if (at > std::max(std::fabs(ears.left[peak]), std::fabs(ears.right[peak]))) peak = i;
  }
  const std::size_t first = peak > 64 ? peak - 64 : 0;
  const std::size_t last = std::min(ears.left.size(), first + 256);
  return Ears{{ears.left.begin() + first, ears.left.begin() + last},
              {ears.right.begin() + first, ears.right.begin() + last},
              ears.rate};
}

constexpr char kDryHeadphones[] = "ReverbVolume=0\nHeadphones=1\n";

TEST_F(HeadphonesRender, SidesReachTheNearEarFirstFrontAndBackOnlyDifferInSpectrum) {
  struct Place {
    const char* name;
    float x, z;
    Ears ears;
  } places[] = {{"right", 2.0f, 0.0f, {}},
                {"left", -2.0f, 0.0f, {}},
                {"front", 0.0f, 2.0f, {}},
                {"back", 0.0f, -2.0f, {}}};
  for (Place& place : places) {
    place.ears = Response(Render(kDryHeadphones, Click(), At(place.x, 0.0f, place.z), 4096));
  }
  audiotest::ExpectSide(places[0].ears, 1.0);
  audiotest::ExpectSide(places[1].ears, -1.0);
  audiotest::ExpectFrontAndBackDifferOnlyInSpectrum(places[2].ears, places[3].ears, 0.02);
}

// A 500 Hz tone circling the listener once a second, moved before every
// quantum, does not click (see StepsOf500HzTone). At the mixing rate:
// resampled, the tone would bring images near 22 kHz whose steps are the
// resampler's, not ours.
TEST_F(HeadphonesRender, ACirclingSourceDoesNotClick) {
  constexpr std::uint32_t kToneRate = 48000;
  std::vector<std::int16_t> tone(kToneRate * 3);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(
        12000.0 * std::sin(2.0 * kPi * 500.0 * static_cast<double>(i) / kToneRate));
  }
  const Motion circle = [](HostWord moved, std::uint64_t frame, std::uint32_t rate) {
    const double turn = 2.0 * kPi * static_cast<double>(frame) / rate;
    M3D_set_3D_position(moved, static_cast<float>(2.0 * std::sin(turn)), 0.0f,
                        static_cast<float>(2.0 * std::cos(turn)));
  };
  const Ears heard = Render(kDryHeadphones, tone, circle, 96000, kToneRate);
  ASSERT_EQ(heard.rate, kToneRate);
  // After the first 20 ms, in which the tone starts from silence.
  for (const std::vector<float>* ear : {&heard.left, &heard.right}) {
    const audiotest::Steps steps = audiotest::StepsOf500HzTone(*ear, heard.rate / 50, heard.rate);
    EXPECT_GT(steps.peak, 0.01);
    EXPECT_LT(steps.largest, steps.bound) << "peak " << steps.peak;
  }
}

// With the direct sound muted, the output is the reverb's alone: the same,
// sample for sample, with headphones and without.
TEST_F(HeadphonesRender, TheReverbHearsTheSameWithHeadphones) {
  platform.muteDirect = true;
  std::vector<std::int16_t> noise(kSoundRate);
  std::uint32_t state = 12345;
  for (std::int16_t& value : noise) {
    state = state * 1664525u + 1013904223u;
    value = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) - 32768);
  }
  const Ears with = Render("ReverbVolume=3.0\nHeadphones=1\n", noise, At(1.0f, 0.5f, 2.0f), 48000);
  const Ears without =
      Render("ReverbVolume=3.0\nHeadphones=0\n", noise, At(1.0f, 0.5f, 2.0f), 48000);
  EXPECT_GT(audiotest::Energy(with.left), 1.0);
  EXPECT_EQ(with.left, without.left);
  EXPECT_EQ(with.right, without.right);
}

}  // namespace

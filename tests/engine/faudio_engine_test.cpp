// Playback and positioning on the real native platform: FAudio's mixing and
// F3DAudio's calculation, headless through SDL's disk driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "audio/platform.h"
#include "engine/records.h"
#include "provider/entries.h"
#include "provider/host_entry_points.h"
#include "support/forwarding_platform.h"

namespace {

using namespace std::chrono_literals;

// The real backend, keeping the last direct-send matrix and frequency ratio
// that each voice was given.
class WatchingPlatform final : public audiotest::ForwardingPlatform {
 public:
  std::vector<float> LastMatrix(audio::Voice* voice) {
    std::lock_guard guard(lock);
    return matrices[voice];
  }
  float LastRatio(audio::Voice* voice) {
    std::lock_guard guard(lock);
    return ratios[voice];
  }

  audio::HRESULT SetOutputMatrix(audio::Voice* v, audio::Voice* d, std::uint32_t s, std::uint32_t c,
                                 const float* l, std::uint32_t o) override {
    if (d == master) {
      std::lock_guard guard(lock);
      matrices[v].assign(l, l + s * c);
    }
    return real.SetOutputMatrix(v, d, s, c, l, o);
  }
  audio::HRESULT SubmitSourceBuffer(audio::Voice* v, const audio::XAUDIO2_BUFFER* b,
                                    const void* w) override {
    submitResults.push_back(real.SubmitSourceBuffer(v, b, w));
    return submitResults.back();
  }
  audio::HRESULT SetFrequencyRatio(audio::Voice* v, float r, std::uint32_t o) override {
    {
      std::lock_guard guard(lock);
      ratios[v] = r;
    }
    return real.SetFrequencyRatio(v, r, o);
  }

  std::vector<audio::HRESULT> submitResults;

 private:
  std::mutex lock;
  std::map<audio::Voice*, std::vector<float>> matrices;
  std::map<audio::Voice*, float> ratios;
};

// The mixed output's energy per channel, summed on the engine thread.
struct Meter {
  std::mutex lock;
  std::vector<double> energy;
  std::uint64_t frames = 0;

  static void After(void* user, const float* output, std::uint32_t frameCount,
                    std::uint32_t channels) {
    auto* meter = static_cast<Meter*>(user);
    std::lock_guard guard(meter->lock);
    meter->energy.resize(channels);
    for (std::uint32_t i = 0; i < frameCount; ++i) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        meter->energy[c] +=
            static_cast<double>(output[i * channels + c]) * output[i * channels + c];
      }
    }
    meter->frames += frameCount;
  }
  void Reset() {
    std::lock_guard guard(lock);
    energy.assign(energy.size(), 0.0);
    frames = 0;
  }
  // Waits until at least this many frames were mixed since the last reset.
  std::vector<double> Measure(std::uint64_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard guard(lock);
        if (frames >= wanted) return energy;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the engine mixed too little";
    return {};
  }
};

std::atomic<HostWord> endValue{0};
std::atomic<int> endCount{0};
std::atomic<bool> endOnOtherThread{false};
std::thread::id testThread;
void HOSTCALL RecordEnd(HostWord value) {
  endValue = value;
  endOnOtherThread = std::this_thread::get_id() != testThread;
  ++endCount;
}
// Gives the engine thread up to 10 s to report an end.
void WaitForAnEnd() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (endCount == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

class FAudioEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio::faudio::UseOfflineDevice();
    testThread = std::this_thread::get_id();
    endCount = 0;
    engine::SetAudioPlatform(&platform);
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_GE(engine::engineState.deviceDetails.OutputFormat.Format.nChannels, 2);
    // A 441 Hz tone at 22050 Hz, one second.
    tone.resize(22050);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<std::int16_t>(
          12000.0 * std::sin(2.0 * 3.141592653589793 * 441.0 * static_cast<double>(i) / 22050.0));
    }
    sound = {1, tone.data(), static_cast<std::uint32_t>(tone.size() * 2), 22050, 0, 1};
  }
  void TearDown() override {
    audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
    M3D_activate(0);
    engine::SetAudioPlatform(nullptr);
  }
  HostWord Tone() {
    const HostWord sample = M3D_allocate_3D_sample_handle();
    EXPECT_NE(sample, 0u);
    EXPECT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
    M3D_set_3D_sample_volume(sample, kNewerHost ? HostVolume(1.0f) : HostVolume(127));
    return sample;
  }
  audio::Voice* VoiceOf(HostWord sample) {
    return reinterpret_cast<engine::SampleSlot*>(sample)->sourceVoice;
  }

  WatchingPlatform platform;
  // Outlives the tap, which the fixture removes before the engine goes.
  Meter meter;
  std::vector<std::int16_t> tone;
  engine::HostSoundRecord sound{};
};

TEST_F(FAudioEngineTest, ASourceOnTheRightIsLouderOnTheRight) {
  audio::faudio::SetRenderTap(nullptr, &Meter::After, &meter);
  const HostWord sample = Tone();
  // Without reverb, which reaches both ears alike.
  M3D_set_3D_sample_effects_level(sample, 0.0f);
  for (float side : {5.0f, -5.0f}) {
    SCOPED_TRACE(side > 0 ? "right" : "left");
    M3D_set_3D_position(sample, side, 0, 0);
    M3D_start_3D_sample(sample);
    // Two rows of the path filters' two channels: the reverb path's column
    // reaches neither speaker.
    const std::vector<float> matrix = platform.LastMatrix(VoiceOf(sample));
    ASSERT_EQ(matrix.size(), 4u);
    EXPECT_EQ(matrix[1], 0.0f);
    EXPECT_EQ(matrix[3], 0.0f);
    if (side > 0) {
      EXPECT_GT(matrix[2], matrix[0]);
    } else {
      EXPECT_GT(matrix[0], matrix[2]);
    }
    // Let what was mixed before the move leave the output first.
    std::this_thread::sleep_for(50ms);
    meter.Reset();
    const std::vector<double> energy = meter.Measure(11025);
    ASSERT_GE(energy.size(), 2u);
    if (side > 0) {
      EXPECT_GT(energy[1], 4.0 * energy[0]);
    } else {
      EXPECT_GT(energy[0], 4.0 * energy[1]);
    }
    M3D_stop_3D_sample(sample);
  }
}

// The emitter's Doppler scaler is 0, for which the platform computes no
// shift: motion leaves the ratio at what the playback rate makes it.
TEST_F(FAudioEngineTest, TheFrequencyRatioFollowsThePlaybackRate) {
  const HostWord sample = Tone();
  M3D_set_3D_sample_playback_rate(sample, 22050);
  M3D_set_3D_position(sample, 0, 0, 20);
  M3D_start_3D_sample(sample);
  EXPECT_FLOAT_EQ(platform.LastRatio(VoiceOf(sample)), 1.0f);
  M3D_set_3D_velocity_vector(sample, 0, 0, -0.05f);  // 50 units a second toward the listener
  EXPECT_FLOAT_EQ(platform.LastRatio(VoiceOf(sample)), 1.0f);
  M3D_set_3D_sample_playback_rate(sample, 11025);
  EXPECT_FLOAT_EQ(platform.LastRatio(VoiceOf(sample)), 0.5f);
  M3D_set_3D_sample_playback_rate(sample, 0);
  EXPECT_FLOAT_EQ(platform.LastRatio(VoiceOf(sample)), 1.0f);
}

TEST_F(FAudioEngineTest, AShortSamplePlaysToItsEndAndTellsTheHost) {
  std::vector<std::int16_t> blip(1102, 1000);
  engine::HostSoundRecord shortSound{1, blip.data(), 2204, 22050, 0, 1};
  const HostWord sample = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &shortSound), 1);
  M3D_set_3D_sample_loop_count(sample, 1);
  M3D_set_3D_sample_loop_block(sample, 200, 800);  // no loop when played once
  M3D_set_3D_EOS(77, sample, &RecordEnd);
  M3D_start_3D_sample(sample);
  ASSERT_FALSE(platform.submitResults.empty());
  EXPECT_FALSE(audio::Failed(platform.submitResults.back()));
  WaitForAnEnd();
  ASSERT_EQ(endCount, 1);
  EXPECT_EQ(endValue, 77u);
  EXPECT_TRUE(endOnOtherThread);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
}

TEST_F(FAudioEngineTest, ALoopRegionPlaysItsCountAndEnds) {
  std::vector<std::int16_t> blip(2000, 1000);
  engine::HostSoundRecord shortSound{1, blip.data(), 4000, 22050, 0, 1};
  const HostWord sample = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &shortSound), 1);
  M3D_set_3D_sample_loop_count(sample, 3);
  // Runs past the data: cut at its end rather than refused.
  M3D_set_3D_sample_loop_block(sample, 1000, 9000);
  M3D_set_3D_EOS(5, sample, &RecordEnd);
  M3D_start_3D_sample(sample);
  ASSERT_FALSE(platform.submitResults.empty());
  EXPECT_FALSE(audio::Failed(platform.submitResults.back()));
  WaitForAnEnd();
  EXPECT_EQ(endCount, 1);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
}

}  // namespace

namespace {

// The host may start the next sound from its end-of-sample callback, on the
// engine thread, while its own threads keep moving the listener.
std::atomic<int> chained{0};
HostWord chainSample = 0;
void HOSTCALL StartAgain(HostWord) {
  if (++chained < 20) M3D_start_3D_sample(chainSample);
}

TEST_F(FAudioEngineTest, TheHostMayStartSamplesFromItsEndOfSampleCallback) {
  std::vector<std::int16_t> blip(300, 1000);
  engine::HostSoundRecord shortSound{1, blip.data(), 600, 22050, 0, 1};
  // As many playing the same data as may.
  for (int i = 0; i < 4; ++i) {
    const HostWord other = Tone();
    M3D_start_3D_sample(other);
  }
  chainSample = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(chainSample, &shortSound), 1);
  M3D_set_3D_sample_loop_count(chainSample, 1);
  M3D_set_3D_EOS(0, chainSample, &StartAgain);
  chained = 0;
  M3D_start_3D_sample(chainSample);
  const HostWord listener = M3D_3D_open_listener();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  float x = 0;
  while (chained < 20 && std::chrono::steady_clock::now() < deadline) {
    M3D_set_3D_position(listener, x, 0, 0);
    x += 0.01f;
  }
  EXPECT_EQ(chained, 20);
}

}  // namespace

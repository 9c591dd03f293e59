// Reverbs that are switched off while their slots are silent must not change
// a single sample: the same scene rendered on FAudio with the reverb activity
// policy on and off gives the same output. The scene runs on the render tap
// around each mixing quantum, so both renderings see every call at the same
// quantum, and silence is timed by the rendered frames, so reverbs retire at
// the earliest moment the policy allows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "engine/entries.h"
#include "engine/records.h"
#include "engine/reverb_activity.h"

namespace {

std::vector<std::int16_t> Tone(double hertz, double seconds) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(22050 * seconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(
        12000.0 * std::sin(2.0 * 3.141592653589793 * hertz * static_cast<double>(i) / 22050.0));
  }
  return samples;
}

// The rendered frames, as the policy's clock.
std::atomic<std::uint64_t> renderedFrames{0};
std::atomic<std::uint32_t> renderRate{48000};
std::uint64_t RenderedMilliseconds() { return renderedFrames.load() * 1000 / renderRate.load(); }

struct Rendering {
  std::vector<float> output;
  std::uint32_t channels = 0;
  // What the policy had running at a few moments of the scene.
  bool burstReverbBeforeRestart = true;
  bool burstReverbAfterRestart = false;
  bool loopReverbWhileStopped = true;
  bool loopReverbAfterResume = false;
};

class Scene {
 public:
  static constexpr double kSeconds = 7.0;

  Scene() {
    sounds.push_back(Tone(330.0, 0.3));  // a burst, played once
    sounds.push_back(Tone(440.0, 1.0));  // looped
    sounds.push_back(Tone(550.0, 1.0));  // cut off by an end
  }

  Rendering Render(bool policy) {
    engine::SetReverbActivityPolicy(policy);
    EXPECT_EQ(M3D_activate(1), 0);
    rate = engine::engineState.deviceDetails.OutputFormat.Format.nSamplesPerSec;
    rate = rate < 20000 ? 20000 : (rate > 48000 ? 48000 : rate);
    renderRate = rate;
    renderedFrames = 0;
    slots.clear();
    for (std::size_t i = 0; i < sounds.size(); ++i) {
      const HostWord slot = M3D_allocate_3D_sample_handle();
      const engine::HostSoundRecord sound{
          1, sounds[i].data(), static_cast<std::uint32_t>(sounds[i].size() * 2), 22050, 0, 1};
      EXPECT_EQ(M3D_set_3D_sample_data(slot, &sound), 1);
      M3D_set_3D_sample_volume(slot, 127);
      M3D_set_3D_sample_effects_level(slot, 1.0f);
      M3D_set_3D_sample_loop_count(slot, i == 1 ? 0 : 1);
      M3D_set_3D_position(slot, static_cast<float>(i) - 1.0f, 0.0f, 2.0f);
      slots.push_back(slot);
    }
    rendering = Rendering{};
    quantum = 0;
    for (bool& event : fired) event = false;
    stopped = false;
    {
      std::lock_guard guard(lock);
      finished = false;
    }
    audio::faudio::SetRenderTap(&Before, &After, this);
    {
      std::unique_lock guard(lock);
      EXPECT_TRUE(done.wait_for(guard, std::chrono::seconds(60), [this] { return finished; }));
    }
    audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
    EXPECT_EQ(M3D_activate(0), 0);
    engine::SetReverbActivityPolicy(true);
    return rendering;
  }

 private:
  double Seconds() const {
    return static_cast<double>(renderedFrames.load()) / static_cast<double>(rate);
  }
  // True in the first quantum at or after the moment, once per rendering.
  bool At(int event, double seconds) {
    if (fired[event] || Seconds() < seconds) return false;
    fired[event] = true;
    return true;
  }

  // The engine's thread, before each quantum: the host's calls of the scene.
  static void Before(void* user) {
    auto* scene = static_cast<Scene*>(user);
    if (scene->stopped) return;
    const HostWord burst = scene->slots[0];
    const HostWord loop = scene->slots[1];
    const HostWord cut = scene->slots[2];
    if (scene->quantum++ == 0) {
      M3D_start_3D_sample(burst);
      M3D_start_3D_sample(loop);
      M3D_start_3D_sample(cut);
    }
    // The host moves its listener every frame; that is where reverbs retire.
    const float sway = static_cast<float>(std::sin(scene->Seconds()));
    M3D_set_3D_position(M3D_3D_open_listener(), 0.2f * sway, 0.0f, 0.0f);
    auto slotOf = [](HostWord handle) -> engine::SampleSlot& {
      return *reinterpret_cast<engine::SampleSlot*>(handle);
    };
    if (scene->At(0, 0.15)) M3D_end_3D_sample(cut);
    if (scene->At(1, 1.0)) M3D_stop_3D_sample(loop);
    if (scene->At(2, 1.5)) M3D_set_3D_sample_effects_level(burst, 0.5f);  // during its tail
    if (scene->At(3, 3.9)) {
      scene->rendering.burstReverbBeforeRestart = engine::ReverbRunning(slotOf(burst));
      scene->rendering.loopReverbWhileStopped = engine::ReverbRunning(slotOf(loop));
    }
    if (scene->At(4, 4.0)) M3D_start_3D_sample(burst);
    if (scene->At(5, 4.3)) M3D_resume_3D_sample(loop);
    if (scene->At(6, 4.4)) {
      scene->rendering.burstReverbAfterRestart = engine::ReverbRunning(slotOf(burst));
      scene->rendering.loopReverbAfterResume = engine::ReverbRunning(slotOf(loop));
    }
    if (scene->At(7, 5.0)) M3D_stop_3D_sample(loop);
  }

  static void After(void* user, const float* output, std::uint32_t frames, std::uint32_t channels) {
    auto* scene = static_cast<Scene*>(user);
    if (scene->stopped) return;
    scene->rendering.channels = channels;
    scene->rendering.output.insert(scene->rendering.output.end(), output,
                                   output + std::size_t{frames} * channels);
    renderedFrames += frames;
    if (scene->Seconds() >= kSeconds) {
      scene->stopped = true;
      std::lock_guard guard(scene->lock);
      scene->finished = true;
      scene->done.notify_all();
    }
  }

  std::vector<std::vector<std::int16_t>> sounds;
  std::vector<HostWord> slots;
  std::uint32_t rate = 48000;
  Rendering rendering;
  int quantum = 0;
  bool fired[8] = {};
  std::atomic<bool> stopped{false};
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

double Energy(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) sum += samples[i] * samples[i];
  return sum;
}

TEST(ReverbActivityRender, TheOutputIsTheSameWithAndWithoutThePolicy) {
  audio::faudio::UseOfflineDevice();
  engine::SetReverbClock(&RenderedMilliseconds);

  Scene scene;
  const Rendering with = scene.Render(true);
  const Rendering without = scene.Render(false);
  engine::SetReverbClock(nullptr);

  // The policy really switched reverbs off and on again during the scene.
  EXPECT_FALSE(with.burstReverbBeforeRestart);
  EXPECT_FALSE(with.loopReverbWhileStopped);
  EXPECT_TRUE(with.burstReverbAfterRestart);
  EXPECT_TRUE(with.loopReverbAfterResume);
  EXPECT_TRUE(without.burstReverbBeforeRestart);
  EXPECT_TRUE(without.loopReverbWhileStopped);

  ASSERT_EQ(with.channels, without.channels);
  ASSERT_GT(with.channels, 0u);
  ASSERT_EQ(with.output.size(), without.output.size());
  const std::size_t perSecond = std::size_t{renderRate.load()} * with.channels;
  // There is something to compare: the scene sounds, and a reverb tail rings
  // on after the loop is stopped at 1 s.
  EXPECT_GT(Energy(without.output, 0, perSecond), 1.0);
  EXPECT_GT(Energy(without.output, perSecond + perSecond / 10, 2 * perSecond), 1e-3);

  double largest = 0.0;
  double worst = 0.0;
  std::size_t worstAt = 0;
  for (std::size_t i = 0; i < with.output.size(); ++i) {
    largest = std::fmax(largest, std::fabs(without.output[i]));
    const double difference = std::fabs(static_cast<double>(with.output[i]) - without.output[i]);
    if (difference > worst) {
      worst = difference;
      worstAt = i;
    }
  }
  RecordProperty("largest_sample", std::to_string(largest));
  RecordProperty("largest_difference", std::to_string(worst));
  // A reverb is switched off 1.5 decay times after its input stopped, when
  // what it still holds is 90 dB below what entered it; that remnant, and
  // nothing else, may differ. Relative to the loudest sample of the scene
  // that stays below -94 dB.
  EXPECT_LE(worst, 2e-5 * largest)
      << "at " << static_cast<double>(worstAt / with.channels) / renderRate.load()
      << " s; largest sample " << largest;
}

}  // namespace

// Neither detaching reverbs while their slots are silent nor sharing one
// reverb among the slots with one block may change what is heard: the same
// scene rendered on FAudio with the reverb activity policy on and off, or
// with shared reverbs and with one reverb per slot, gives the same output.
// The scene runs on the render tap around each mixing quantum, so both
// renderings see every call at the same quantum, and silence is timed by the
// rendered frames, so reverbs retire at the earliest moment the policy allows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "engine/records.h"
#include "engine/reverb_activity.h"
#include "engine/reverb_groups.h"
#include "engine/room_layout.h"
#include "provider/entries.h"
#include "support/forwarding_platform.h"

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
  // The submixes the slots' voices sent their reverb to.
  std::set<audio::Voice*> reverbSends;
};

// Sounds bound to slots at the given effects levels, and a script that the
// engine thread runs before each quantum: the host's calls of the scene.
class Scene {
 public:
  using Script = std::function<void(Scene&)>;

  Scene(std::vector<std::vector<std::int16_t>> sceneSounds, std::vector<float> sceneLevels,
        double sceneSeconds, Script sceneScript)
      : sounds(std::move(sceneSounds)),
        levels(std::move(sceneLevels)),
        seconds(sceneSeconds),
        script(std::move(sceneScript)) {}

  Rendering Render(bool policy, bool sharing) {
    engine::SetReverbActivityPolicy(policy);
    engine::SetReverbSharing(sharing);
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
      M3D_set_3D_sample_effects_level(slot, levels[i]);
      M3D_set_3D_sample_loop_count(slot, 1);
      M3D_set_3D_position(slot, static_cast<float>(i % 3) - 1.0f, 0.0f, 2.0f);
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
    for (const HostWord slot : slots) rendering.reverbSends.insert(SlotOf(slot).reverbSend);
    EXPECT_EQ(M3D_activate(0), 0);
    engine::SetReverbActivityPolicy(true);
    engine::SetReverbSharing(true);
    return rendering;
  }

  // For the script.
  double Seconds() const {
    return static_cast<double>(renderedFrames.load()) / static_cast<double>(rate);
  }
  // True in the first quantum at or after the moment, once per rendering.
  bool At(int event, double moment) {
    if (fired[event] || Seconds() < moment) return false;
    fired[event] = true;
    return true;
  }
  static engine::SampleSlot& SlotOf(HostWord handle) {
    return *reinterpret_cast<engine::SampleSlot*>(handle);
  }
  std::vector<HostWord> slots;
  Rendering rendering;
  int quantum = 0;

 private:
  static void Before(void* user) {
    auto* scene = static_cast<Scene*>(user);
    if (scene->stopped) return;
    // The host moves its listener every frame; that is where reverbs retire.
    const float sway = static_cast<float>(std::sin(scene->Seconds()));
    M3D_set_3D_position(M3D_3D_open_listener(), 0.2f * sway, 0.0f, 0.0f);
    scene->script(*scene);
    ++scene->quantum;
  }

  static void After(void* user, const float* output, std::uint32_t frames, std::uint32_t channels) {
    auto* scene = static_cast<Scene*>(user);
    if (scene->stopped) return;
    scene->rendering.channels = channels;
    scene->rendering.output.insert(scene->rendering.output.end(), output,
                                   output + std::size_t{frames} * channels);
    renderedFrames += frames;
    if (scene->Seconds() >= scene->seconds) {
      scene->stopped = true;
      std::lock_guard guard(scene->lock);
      scene->finished = true;
      scene->done.notify_all();
    }
  }

  std::vector<std::vector<std::int16_t>> sounds;
  std::vector<float> levels;
  double seconds;
  Script script;
  std::uint32_t rate = 48000;
  bool fired[8] = {};
  std::atomic<bool> stopped{false};
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
};

// A burst played once, a loop stopped and resumed, and a sound cut off by an
// end; with `levelChange`, the burst's effects level changes during its tail.
Scene PolicyScene(std::vector<float> levels, bool levelChange) {
  return Scene({Tone(330.0, 0.3), Tone(440.0, 1.0), Tone(550.0, 1.0)}, std::move(levels), 7.0,
               [levelChange](Scene& scene) {
                 const HostWord burst = scene.slots[0];
                 const HostWord loop = scene.slots[1];
                 const HostWord cut = scene.slots[2];
                 if (scene.quantum == 0) {
                   M3D_set_3D_sample_loop_count(loop, 0);
                   M3D_start_3D_sample(burst);
                   M3D_start_3D_sample(loop);
                   M3D_start_3D_sample(cut);
                 }
                 Rendering& seen = scene.rendering;
                 if (scene.At(0, 0.15)) M3D_end_3D_sample(cut);
                 if (scene.At(1, 1.0)) M3D_stop_3D_sample(loop);
                 if (levelChange && scene.At(2, 1.5)) M3D_set_3D_sample_effects_level(burst, 0.5f);
                 if (scene.At(3, 3.9)) {
                   seen.burstReverbBeforeRestart = engine::ReverbRunning(Scene::SlotOf(burst));
                   seen.loopReverbWhileStopped = engine::ReverbRunning(Scene::SlotOf(loop));
                 }
                 if (scene.At(4, 4.0)) M3D_start_3D_sample(burst);
                 if (scene.At(5, 4.3)) M3D_resume_3D_sample(loop);
                 if (scene.At(6, 4.4)) {
                   seen.burstReverbAfterRestart = engine::ReverbRunning(Scene::SlotOf(burst));
                   seen.loopReverbAfterResume = engine::ReverbRunning(Scene::SlotOf(loop));
                 }
                 if (scene.At(7, 5.0)) M3D_stop_3D_sample(loop);
               });
}

double Energy(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to && i < samples.size(); ++i) sum += samples[i] * samples[i];
  return sum;
}

// FAudio applies a filtered send's low-pass to everything its destination has
// gathered so far in the quantum, not to that send alone, as XAudio2 does: of
// the voices sharing a reverb, each earlier one's send is filtered again by
// every later one's filter. Shared and separate reverbs then differ by
// FAudio's doing, not the engine's. This platform leaves the sends to
// submixes unfiltered, so that the comparison sees the engine's routing and
// levels alone.
class UnfilteredReverbSends final : public audiotest::ForwardingPlatform {
 public:
  audio::HRESULT CreateSourceVoice(audio::Engine* e, audio::Voice** v, const audio::WAVEFORMATEX* w,
                                   std::uint32_t f, float m, audio::IXAudio2VoiceCallback* c,
                                   const audio::XAUDIO2_VOICE_SENDS* n,
                                   const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    Unfiltered sends(n, master);
    return real.CreateSourceVoice(e, v, w, f, m, c, sends.Get(), x);
  }
  audio::HRESULT SetOutputVoices(audio::Voice* v, const audio::XAUDIO2_VOICE_SENDS* n) override {
    Unfiltered sends(n, master);
    return real.SetOutputVoices(v, sends.Get());
  }
  audio::HRESULT SetOutputFilterParameters(audio::Voice* v, audio::Voice* d,
                                           const audio::XAUDIO2_FILTER_PARAMETERS* p,
                                           std::uint32_t o) override {
    return d == master ? real.SetOutputFilterParameters(v, d, p, o) : 0;
  }

 private:
  struct Unfiltered {
    Unfiltered(const audio::XAUDIO2_VOICE_SENDS* sends, audio::Voice* master) : given(sends) {
      if (sends == nullptr) return;
      list.assign(sends->pSends, sends->pSends + sends->SendCount);
      for (audio::XAUDIO2_SEND_DESCRIPTOR& send : list) {
        if (send.pOutputVoice != master) send.Flags = 0;
      }
      copy = {static_cast<std::uint32_t>(list.size()), list.data()};
    }
    const audio::XAUDIO2_VOICE_SENDS* Get() const { return given != nullptr ? &copy : nullptr; }
    const audio::XAUDIO2_VOICE_SENDS* given;
    std::vector<audio::XAUDIO2_SEND_DESCRIPTOR> list;
    audio::XAUDIO2_VOICE_SENDS copy{};
  };
};

// The largest difference between two renderings, against their loudest sample.
struct Difference {
  double largestSample = 0.0;
  double worst = 0.0;
  double worstSeconds = 0.0;
};
Difference Compare(const Rendering& a, const Rendering& b) {
  Difference d;
  EXPECT_EQ(a.channels, b.channels);
  EXPECT_GT(a.channels, 0u);
  EXPECT_EQ(a.output.size(), b.output.size());
  if (a.channels == 0 || a.output.size() != b.output.size()) return d;
  for (std::size_t i = 0; i < a.output.size(); ++i) {
    d.largestSample = std::fmax(d.largestSample, std::fabs(b.output[i]));
    const double difference = std::fabs(static_cast<double>(a.output[i]) - b.output[i]);
    if (difference > d.worst) {
      d.worst = difference;
      d.worstSeconds = static_cast<double>(i / a.channels) / renderRate.load();
    }
  }
  return d;
}

class ReverbRender : public ::testing::Test {
 protected:
  void SetUp() override {
    audio::faudio::UseOfflineDevice();
    engine::SetReverbClock(&RenderedMilliseconds);
  }
  void TearDown() override { engine::SetReverbClock(nullptr); }
  std::size_t PerSecond(const Rendering& r) const {
    return std::size_t{renderRate.load()} * r.channels;
  }
};

TEST_F(ReverbRender, TheOutputIsTheSameWithAndWithoutThePolicy) {
  Scene scene = PolicyScene({1.0f, 1.0f, 1.0f}, true);
  const Rendering with = scene.Render(true, true);
  const Rendering without = scene.Render(false, true);

  // The policy really detached reverbs and attached them again during the scene.
  EXPECT_FALSE(with.burstReverbBeforeRestart);
  EXPECT_FALSE(with.loopReverbWhileStopped);
  EXPECT_TRUE(with.burstReverbAfterRestart);
  EXPECT_TRUE(with.loopReverbAfterResume);
  EXPECT_TRUE(without.burstReverbBeforeRestart);
  EXPECT_TRUE(without.loopReverbWhileStopped);

  // There is something to compare: the scene sounds, and a reverb tail rings
  // on after the loop is stopped at 1 s.
  const std::size_t perSecond = PerSecond(without);
  EXPECT_GT(Energy(without.output, 0, perSecond), 1.0);
  EXPECT_GT(Energy(without.output, perSecond + perSecond / 10, 2 * perSecond), 1e-3);

  const Difference d = Compare(with, without);
  RecordProperty("largest_sample", std::to_string(d.largestSample));
  RecordProperty("largest_difference", std::to_string(d.worst));
  // A reverb is detached 1.5 decay times after its input stopped, when what
  // it still holds is 90 dB below what entered it; that remnant, and nothing
  // else, may differ. Relative to the loudest sample of the scene that stays
  // below -94 dB.
  EXPECT_LE(d.worst, 2e-5 * d.largestSample)
      << "at " << d.worstSeconds << " s; largest sample " << d.largestSample;
}

// Slots at one level share a reverb; the sum of their sends through it is
// what their own reverbs would have given, up to float rounding.
TEST_F(ReverbRender, SharedReverbsSoundLikeOneReverbPerSlot) {
  UnfilteredReverbSends platform;
  engine::SetAudioPlatform(&platform);
  Scene scene = PolicyScene({1.0f, 1.0f, 0.5f}, false);
  const Rendering shared = scene.Render(true, true);
  const Rendering own = scene.Render(true, false);
  engine::SetAudioPlatform(nullptr);
  EXPECT_EQ(shared.reverbSends.size(), 2u);
  EXPECT_EQ(own.reverbSends.size(), 3u);
  EXPECT_GT(Energy(own.output, PerSecond(own) + PerSecond(own) / 10, 2 * PerSecond(own)), 1e-3);
  const Difference d = Compare(shared, own);
  RecordProperty("largest_difference", std::to_string(d.worst));
  EXPECT_LE(d.worst, 1e-4 * d.largestSample)
      << "at " << d.worstSeconds << " s; largest sample " << d.largestSample;
}

// Three slots at three levels, one after the other: each tail has its own
// room level (2000 x log10 of the level, in millibels), shared or not.
TEST_F(ReverbRender, EachEffectsLevelKeepsItsOwnRoomLevel) {
  constexpr double kStarts[3] = {0.0, 2.5, 5.0};
  const std::vector<std::int16_t> burst = Tone(330.0, 0.3);
  Scene scene({burst, burst, burst}, {1.0f, 0.5f, 0.1f}, 7.5, [&kStarts](Scene& s) {
    for (int i = 0; i < 3; ++i) {
      if (s.At(i, kStarts[i])) M3D_start_3D_sample(s.slots[static_cast<std::size_t>(i)]);
    }
  });
  const Rendering shared = scene.Render(true, true);
  const Rendering own = scene.Render(true, false);
  EXPECT_EQ(shared.reverbSends.size(), 3u);
  const Difference d = Compare(shared, own);
  EXPECT_LE(d.worst, 1e-4 * d.largestSample) << "at " << d.worstSeconds << " s";

  // After each burst only its reverb sounds.
  double tail[3];
  const std::size_t perSecond = PerSecond(shared);
  for (int i = 0; i < 3; ++i) {
    const auto from =
        static_cast<std::size_t>((kStarts[i] + 0.35) * static_cast<double>(perSecond));
    const auto to = static_cast<std::size_t>((kStarts[i] + 2.3) * static_cast<double>(perSecond));
    tail[i] = Energy(shared.output, from, to);
  }
  ASSERT_GT(tail[0], 1e-4);
  // Room levels -602 and -1999 millibels: -6.02 and -19.99 dB of energy.
  EXPECT_NEAR(10.0 * std::log10(tail[1] / tail[0]), -6.02, 1.0);
  EXPECT_NEAR(10.0 * std::log10(tail[2] / tail[0]), -19.99, 1.0);
}

// FAudio's 8-channel device calls itself 0xFF (a front centre pair); this
// one says 0x63F, the 7.1 of Windows and of Wine, whose extra pair is at the
// sides.
class SevenOneSurround final : public audiotest::ForwardingPlatform {
 public:
  audio::HRESULT GetDeviceDetails(audio::Engine* e, std::uint32_t i,
                                  audio::XAUDIO2_DEVICE_DETAILS* d) override {
    const audio::HRESULT result = real.GetDeviceDetails(e, i, d);
    if (!audio::Failed(result)) d->OutputFormat.dwChannelMask = 0x63F;
    return result;
  }
};

// A device of more channels for one test: SDL reads the count when FAudio
// opens the device at activation.
class SurroundDevice {
 public:
  explicit SurroundDevice(std::uint32_t channels) { audio::faudio::UseOfflineDevice(channels); }
  ~SurroundDevice() { audio::faudio::UseOfflineDevice(2); }
  SurroundDevice(const SurroundDevice&) = delete;
  SurroundDevice& operator=(const SurroundDevice&) = delete;
};

// The 5.1 room's reverbs cannot leave their chain, so a detached one is only
// disabled there and carries on, when enabled again, from what it held 90 dB
// down: heard against the reverbs running throughout, no different.
TEST_F(ReverbRender, TheOutputIsTheSameWithAndWithoutThePolicyOnA51Device) {
  const SurroundDevice device(6);
  Scene scene = PolicyScene({1.0f, 1.0f, 1.0f}, true);
  const Rendering with = scene.Render(true, true);
  const Rendering without = scene.Render(false, true);
  ASSERT_EQ(with.channels, 6u);
  EXPECT_FALSE(with.burstReverbBeforeRestart);
  EXPECT_TRUE(with.burstReverbAfterRestart);
  const std::size_t perSecond = PerSecond(without);
  EXPECT_GT(Energy(without.output, perSecond + perSecond / 10, 2 * perSecond), 1e-3);
  const Difference d = Compare(with, without);
  RecordProperty("largest_difference", std::to_string(d.worst));
  EXPECT_LE(d.worst, 2e-5 * d.largestSample)
      << "at " << d.worstSeconds << " s; largest sample " << d.largestSample;
}

// On 7.1 the rears play in the rear pair and, 6 dB lower, in the side pair;
// the front pair keeps its level, centre and LFE stay silent.
TEST_F(ReverbRender, OnSevenOneTheRearsAlsoFeedTheSidesAtHalfTheirLevel) {
  const SurroundDevice device(8);
  SevenOneSurround platform;
  engine::SetAudioPlatform(&platform);
  const std::vector<std::int16_t> burst = Tone(330.0, 0.3);
  Scene scene({burst}, {1.0f}, 2.5, [](Scene& s) {
    if (s.quantum == 0) M3D_start_3D_sample(s.slots[0]);
  });
  const Rendering seven = scene.Render(true, true);
  engine::SetAudioPlatform(nullptr);
  ASSERT_EQ(seven.channels, 8u);
  ASSERT_EQ(engine::engineState.roomLayout.reverbChannels, engine::kRoomSurroundChannels);
  // The tail, after the burst (0.3 s): channel by channel.
  double energy[8] = {};
  const std::size_t from = PerSecond(seven) * 4 / 10;
  for (std::size_t i = from; i < seven.output.size(); ++i) {
    energy[i % 8] += static_cast<double>(seven.output[i]) * seven.output[i];
  }
  const double front = (energy[0] + energy[1]) / 2;
  ASSERT_GT(front, 1e-4);
  const auto relative = [&](int c) {
    return 10.0 * std::log10(std::fmax(energy[c], 1e-30) / front);
  };
  for (const int rear : {4, 5}) EXPECT_NEAR(relative(rear), 0.0, 6.0) << rear;
  // The sides carry the rears' very signal at half its level.
  EXPECT_NEAR(relative(6) - relative(4), -6.02, 0.01);
  EXPECT_NEAR(relative(7) - relative(5), -6.02, 0.01);
  EXPECT_LT(relative(2), -90.0);
  EXPECT_LT(relative(3), -90.0);
}

}  // namespace

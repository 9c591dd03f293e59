// A value that is not a number, or not finite, from the host must not reach
// the mix. Two looping tones rendered on FAudio through the whole engine: the
// first is given an infinite place, then one that is not a number, then a
// finite one again; later the listener gets an infinite place and its own
// back. Every sample stays finite, the second tone keeps its level, the
// first is heard again, and the reverb the first feeds still rings after
// both have ended. The scene runs on the render tap, quantum by quantum, so
// every rendering is the same.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "audio/faudio/render_tap.h"
#include "engine/records.h"
#include "provider/entries.h"
#include "provider/host_volume.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<std::int16_t> Tone(double hertz) {
  // A whole number of periods in the loop, so that looping adds no click.
  std::vector<std::int16_t> samples(22050);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(
        8000.0 * std::sin(2.0 * kPi * hertz * static_cast<double>(i) / 22050.0));
  }
  return samples;
}

// The scene's host calls, made before each quantum on the engine thread,
// and the output gathered after it.
struct Rendering {
  std::function<void(double seconds)> script;
  double seconds = 0.0;
  std::uint32_t rate = 48000;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
  std::vector<float> output;
  bool stopped = false;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;

  double Now() const { return static_cast<double>(frames) / rate; }

  static void Before(void* user) {
    auto* r = static_cast<Rendering*>(user);
    if (!r->stopped) r->script(r->Now());
  }
  static void After(void* user, const float* out, std::uint32_t count, std::uint32_t channelCount) {
    auto* r = static_cast<Rendering*>(user);
    if (r->stopped) return;
    r->channels = channelCount;
    r->output.insert(r->output.end(), out, out + std::size_t{count} * channelCount);
    r->frames += count;
    if (r->Now() >= r->seconds) {
      r->stopped = true;
      std::lock_guard guard(r->lock);
      r->finished = true;
      r->done.notify_all();
    }
  }

  void Run() {
    audio::faudio::SetRenderTap(&Before, &After, this);
    {
      std::unique_lock guard(lock);
      EXPECT_TRUE(done.wait_for(guard, std::chrono::seconds(60), [this] { return finished; }));
    }
    audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
  }
};

// The level of one frequency over a stretch of the output, all channels
// together: a Hann-windowed single-bin transform.
double ToneLevel(const Rendering& r, double hertz, double from, double to) {
  const auto first = static_cast<std::size_t>(from * r.rate);
  const auto last = static_cast<std::size_t>(to * r.rate);
  const std::size_t length = last - first;
  double energy = 0.0;
  for (std::uint32_t c = 0; c < r.channels; ++c) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double window =
          0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(length));
      const double s = r.output[(first + i) * r.channels + c] * window;
      const double phase = 2.0 * kPi * hertz * static_cast<double>(i) / r.rate;
      re += s * std::cos(phase);
      im += s * std::sin(phase);
    }
    energy += re * re + im * im;
  }
  return std::sqrt(energy) / static_cast<double>(length);
}

double Rms(const Rendering& r, double from, double to) {
  const auto first = static_cast<std::size_t>(from * r.rate) * r.channels;
  const auto last = static_cast<std::size_t>(to * r.rate) * r.channels;
  double sum = 0.0;
  for (std::size_t i = first; i < last; ++i) sum += double{r.output[i]} * r.output[i];
  return std::sqrt(sum / static_cast<double>(last - first));
}

double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

constexpr double kFirstHertz = 440.0;
constexpr double kSecondHertz = 1000.0;

TEST(BadValuesRender, NeitherAnInfiniteNorANaNPlaceSilencesTheMixOrItsReverb) {
  ASSERT_EQ(M3D_activate(1), 0);
  const std::vector<std::int16_t> first = Tone(kFirstHertz);
  const std::vector<std::int16_t> second = Tone(kSecondHertz);
  const engine::HostSoundRecord firstSound{1, first.data(), 44100, 22050, 0, 1};
  const engine::HostSoundRecord secondSound{1, second.data(), 44100, 22050, 0, 1};
  const HostWord a = M3D_allocate_3D_sample_handle();
  const HostWord b = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(a, &firstSound), 1);
  ASSERT_EQ(M3D_set_3D_sample_data(b, &secondSound), 1);
  const HostVolume full = kNewerHost ? HostVolume(1.0f) : HostVolume(127);
  for (const HostWord s : {a, b}) {
    M3D_set_3D_sample_volume(s, full);
    M3D_set_3D_sample_loop_count(s, 0);
  }
  // The first feeds a reverb; the second has none, so its level is its
  // direct sound alone.
  M3D_set_3D_sample_effects_level(a, 1.0f);
  M3D_set_3D_sample_effects_level(b, 0.0f);
  M3D_set_3D_position(a, -2.0f, 0.0f, 2.0f);
  M3D_set_3D_position(b, 2.0f, 0.0f, 2.0f);
  const HostWord listener = M3D_3D_open_listener();

  Rendering r;
  r.seconds = 3.4;
  r.rate = engine::engineState.deviceDetails.OutputFormat.Format.nSamplesPerSec;
  r.rate = r.rate < 20000 ? 20000 : (r.rate > 48000 ? 48000 : r.rate);
  bool fired[7] = {};
  auto at = [&](int event, double now, double moment) {
    if (fired[event] || now < moment) return false;
    fired[event] = true;
    return true;
  };
  r.script = [&](double now) {
    if (at(0, now, 0.0)) {
      M3D_start_3D_sample(a);
      M3D_start_3D_sample(b);
    }
    if (at(1, now, 0.5)) M3D_set_3D_position(a, kInf, 0.0f, 0.0f);
    if (at(2, now, 1.0)) M3D_set_3D_position(a, kNaN, kNaN, kNaN);
    if (at(3, now, 1.5)) M3D_set_3D_position(a, -2.0f, 0.0f, 2.0f);
    if (at(4, now, 2.0)) M3D_set_3D_position(listener, kInf, 0.0f, -kInf);
    if (at(5, now, 2.3)) M3D_set_3D_position(listener, 0.0f, 0.0f, 0.0f);
    if (at(6, now, 2.8)) {
      M3D_end_3D_sample(a);
      M3D_end_3D_sample(b);
    }
  };
  r.Run();
  EXPECT_EQ(M3D_activate(0), 0);
  ASSERT_GT(r.channels, 0u);
  ASSERT_GE(r.Now(), r.seconds);

  std::size_t notFinite = 0;
  for (const float s : r.output) {
    if (!std::isfinite(s)) ++notFinite;
  }
  std::printf("samples not finite: %zu of %zu\n", notFinite, r.output.size());
  ASSERT_EQ(notFinite, 0u);

  // The second tone, in tenths of a second, against its level before the
  // first was given a bad place: within 1 dB until it ends.
  const double before = ToneLevel(r, kSecondHertz, 0.2, 0.5);
  ASSERT_GT(before, 0.01);
  for (double from = 0.5; from + 0.1 <= 2.8; from += 0.1) {
    const double level = ToneLevel(r, kSecondHertz, from, from + 0.1);
    EXPECT_LT(std::fabs(Decibels(level / before)), 1.0)
        << "the second tone at " << from << " s: " << Decibels(level / before) << " dB";
  }
  // The first is heard again at its finite place, as loud as before.
  const double firstBefore = ToneLevel(r, kFirstHertz, 0.2, 0.5);
  const double firstAfter = ToneLevel(r, kFirstHertz, 1.6, 1.9);
  ASSERT_GT(firstBefore, 0.01);
  EXPECT_LT(std::fabs(Decibels(firstAfter / firstBefore)), 1.0)
      << "the first tone after its bad places: " << Decibels(firstAfter / firstBefore) << " dB";
  // Both ended at 2.8 s: what is left is the first one's reverb, still
  // ringing, and dying away.
  const double tailEarly = Rms(r, 2.85, 3.0);
  const double tailLate = Rms(r, 3.2, 3.35);
  EXPECT_GT(tailEarly, 1e-3) << "no reverb after the sources ended";
  EXPECT_GT(tailLate, 1e-5) << "the reverb stopped ringing";
  EXPECT_LT(tailLate, tailEarly);
}

}  // namespace

// A sample played through the provider as the host drives it: the host
// library and Brevlin.m3d loaded, the engine activated on the platform's own
// audio, entries called through the registered tables.
//
// The capture cases check what was heard. They run only when the test runner
// keeps the output (BREVLIN_CAPTURE names the file the sound device writes):
// each plays one tone, takes the engine down so that the device closes the
// file, and then reads it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host_calls.h"
#include "os/os.h"
#include "provider/entries.h"
#include "provider/host_volume.h"
#include "support/ear_measures.h"

namespace {

using namespace std::chrono_literals;

using provider_test::Entry;
using provider_test::kAudio;
using provider_test::kFlavour;
using provider_test::kSample;
constexpr std::uint32_t kRate = 22050;

using HostSound = engine::HostSoundRecord;

std::atomic<int> endCount{0};
std::atomic<HostWord> endValue{0};
std::atomic<bool> endOnOtherThread{false};
std::thread::id testThread;
void HOSTCALL RecordEnd(HostWord value) {
  endValue = value;
  endOnOtherThread = std::this_thread::get_id() != testThread;
  ++endCount;
}

std::vector<std::int16_t> Tone(double hertz, double seconds, double amplitude,
                               std::uint32_t rate = kRate) {
  return provider_test::Tone(hertz, seconds, amplitude, rate);
}

class PlaybackThroughTheProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    testThread = std::this_thread::get_id();
    endCount = 0;
    host_ = host::LoadHostLibrary(host::Variant::kComplete);
    ASSERT_NE(host_, nullptr);
    provider_ = host::LoadProviderLibrary(kFlavour);
    ASSERT_NE(provider_, nullptr);
    ASSERT_EQ(Entry<std::int32_t>(kAudio, "M3D_startup"), 0);
    ASSERT_EQ(Entry<std::int32_t>(kAudio, "M3D_activate", std::int32_t{1}), 0);
    active_ = true;
  }
  void TearDown() override {
    Deactivate();
    if (provider_ != nullptr) {
      Entry<std::int32_t>(kAudio, "M3D_shutdown");
      os::FreeLibrary(provider_);
    }
    if (host_ != nullptr) os::FreeLibrary(host_);
  }
  void Deactivate() {
    if (active_) {
      EXPECT_EQ(Entry<std::int32_t>(kAudio, "M3D_activate", std::int32_t{0}), 0);
    }
    active_ = false;
  }

  HostWord Bind(const std::vector<std::int16_t>& samples, std::uint32_t rate = kRate) {
    sound_ =
        HostSound{1, samples.data(), static_cast<std::uint32_t>(samples.size() * 2), rate, 0, 1};
    const auto sample = Entry<HostWord>(kAudio, "M3D_allocate_3D_sample_handle");
    EXPECT_NE(sample, 0u);
    EXPECT_EQ(Entry<std::int32_t>(kAudio, "M3D_set_3D_sample_data", sample,
                                  static_cast<const HostSound*>(&sound_)),
              1);
    return sample;
  }
  void SetVolume(HostWord sample, float gain) {
    if constexpr (kNewerHost) {
      Entry<void>(kAudio, "M3D_set_3D_sample_volume", sample, gain);
    } else {
      Entry<void>(kAudio, "M3D_set_3D_sample_volume", sample,
                  static_cast<std::int32_t>(std::lround(gain * 127.0f)));
    }
  }
  std::uint32_t Status(HostWord sample) {
    return Entry<std::uint32_t>(kAudio, "M3D_3D_sample_status", sample);
  }

  os::Module host_ = nullptr;
  os::Module provider_ = nullptr;
  bool active_ = false;
  HostSound sound_{};
};

TEST_F(PlaybackThroughTheProvider, AShortSampleEndsAndTellsTheHost) {
  const std::vector<std::int16_t> blip = Tone(440, 0.1, 0.3);
  const HostWord sample = Bind(blip);
  EXPECT_EQ(Status(sample), 8u);
  SetVolume(sample, 1.0f);
  Entry<void>(kAudio, "M3D_set_3D_sample_loop_count", sample, std::int32_t{1});
  Entry<void>(kAudio, "M3D_set_3D_sample_loop_block", sample, std::int32_t{200}, std::int32_t{800});
  // Handed on by the host library inside its lock, as a real host does.
  ASSERT_TRUE(host::SetEndOfSample(host::FindEntry(kSample, "M3D_set_3D_EOS"), sample,
                                   HostWord{1234}, &RecordEnd));
  Entry<void>(kAudio, "M3D_start_3D_sample", sample);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (endCount == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(endCount, 1) << "no end of sample reported";
  EXPECT_EQ(endValue, 1234u);
  EXPECT_TRUE(endOnOtherThread);
  EXPECT_EQ(Status(sample), 2u);
  // Played again, it ends again.
  Entry<void>(kAudio, "M3D_start_3D_sample", sample);
  while (endCount == 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(endCount, 2);
}

// ---- Captured output ----------------------------------------------------------

struct Capture {
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<std::vector<double>> samples;  // per channel, in -1..1
  // 32-bit samples that are not finite floats (read as silence).
  std::size_t notFinite = 0;
};

std::uint32_t Read32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Read16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The device's file as a Windows path (the runner names a Unix one).
std::string CapturePath() {
  const char* unix = std::getenv("BREVLIN_CAPTURE");
  if (unix == nullptr || unix[0] == '\0') return {};
  std::string path = unix;
  if (path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path) c = c == '/' ? '\\' : c;
  }
  return path;
}

bool ReadCapture(const std::string& path, Capture& capture) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
  std::size_t at = 12;
  std::uint16_t format = 0, bits = 0;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = Read32(&bytes[at + 4]);
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
      format = Read16(&bytes[at + 8]);
      capture.channels = Read16(&bytes[at + 10]);
      capture.rate = Read32(&bytes[at + 12]);
      bits = Read16(&bytes[at + 22]);
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      // A file the device did not finish may carry no length: read to its end.
      std::size_t end = bytes.size();
      if (size != 0 && size != 0xFFFFFFFFu && at + 8 + size < end) end = at + 8 + size;
      if (capture.channels == 0) return false;
      capture.samples.assign(capture.channels, {});
      const std::size_t width = bits / 8u;
      if (width != 2 && width != 4) return false;
      const std::size_t frameBytes = capture.channels * width;
      // Read while the program still plays, the header is ALSA's own, which
      // labels float samples as integer PCM (cmake/wine-run.sh mends it only
      // afterwards); 32-bit samples are floats when every one reads as a
      // plausible one.
      bool floats = format == 3;
      if (width == 4 && format == 1) {
        floats = true;
        for (std::size_t p = at + 8; p + 4 <= end && floats; p += 4) {
          float f;
          std::memcpy(&f, &bytes[p], 4);
          // A mix gone wrong is floats that are not numbers.
          floats = !std::isfinite(f) || std::fabs(f) <= 4.0f;
        }
      }
      for (std::size_t p = at + 8; p + frameBytes <= end; p += frameBytes) {
        for (std::uint32_t c = 0; c < capture.channels; ++c) {
          const unsigned char* s = &bytes[p + c * width];
          double value = 0;
          if (width == 2) {
            value = static_cast<std::int16_t>(Read16(s)) / 32768.0;
          } else if (floats) {
            float f;
            std::memcpy(&f, s, 4);
            value = f;
            if (!std::isfinite(f)) {
              ++capture.notFinite;
              value = 0.0;
            }
          } else {
            value = static_cast<std::int32_t>(Read32(s)) / 2147483648.0;
          }
          capture.samples[c].push_back(value);
        }
      }
      return true;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

double Rms(const std::vector<double>& samples) {
  double sum = 0;
  for (double s : samples) sum += s * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

class CapturedOutput : public PlaybackThroughTheProvider {
 protected:
  void SetUp() override {
    path_ = CapturePath();
    if (path_.empty()) GTEST_SKIP() << "the output is not being kept (BREVLIN_CAPTURE)";
    PlaybackThroughTheProvider::SetUp();
  }
  // Plays a looping tone for a while with the given settings, takes the
  // engine down and reads back what the device was given. Without reverb
  // unless effects is given.
  Capture Play(double hertz, float x, float z, float gain, float occlusion, float effects = 0.0f) {
    const std::vector<std::int16_t> tone = Tone(hertz, 1.0, 0.5);
    const HostWord sample = Bind(tone);
    SetVolume(sample, gain);
    Entry<void>(kAudio, "M3D_set_3D_position", sample, x, 0.0f, z);
    Entry<void>(kSample, "M3D_set_3D_sample_occlusion", sample, occlusion);
    // Without reverb: the room's sound reaches both ears alike and would mask
    // where the direct sound comes from.
    Entry<void>(kSample, "M3D_set_3D_sample_effects_level", sample, effects);
    // Loop count 0: the tone loops until it is ended.
    Entry<void>(kAudio, "M3D_start_3D_sample", sample);
    std::this_thread::sleep_for(1500ms);
    Entry<void>(kAudio, "M3D_end_3D_sample", sample);
    Deactivate();
    Capture capture;
    EXPECT_TRUE(ReadCapture(path_, capture)) << path_;
    return capture;
  }
  std::string path_;
};

TEST_F(CapturedOutput, AToneOnTheRightIsLouderOnTheRight) {
  const Capture capture = Play(440, 3.0f, 0.0f, 1.0f, 0.0f);
  ASSERT_GE(capture.channels, 2u);
  const double left = Rms(capture.samples[0]), right = Rms(capture.samples[1]);
  EXPECT_GT(right, 0.01);
  EXPECT_GT(right, 1.5 * left) << "left " << left << " right " << right;
}

TEST_F(CapturedOutput, AToneOnTheLeftIsLouderOnTheLeft) {
  const Capture capture = Play(440, -3.0f, 0.0f, 1.0f, 0.0f);
  ASSERT_GE(capture.channels, 2u);
  const double left = Rms(capture.samples[0]), right = Rms(capture.samples[1]);
  EXPECT_GT(left, 0.01);
  EXPECT_GT(left, 1.5 * right) << "left " << left << " right " << right;
}

TEST_F(CapturedOutput, VolumeZeroIsSilent) {
  const Capture capture = Play(440, 0.0f, 1.0f, 0.0f, 0.0f);
  ASSERT_GE(capture.channels, 2u);
  ASSERT_GT(capture.samples[0].size(), 0u);
  for (const std::vector<double>& channel : capture.samples) {
    double peak = 0;
    for (double s : channel) peak = std::max(peak, std::fabs(s));
    EXPECT_LT(peak, 1e-3);
  }
}

// A high tone in front of the listener is heard plainly; fully occluded, its
// low-pass filters close and it is gone.
TEST_F(CapturedOutput, FullOcclusionRemovesAHighTone) {
  const Capture capture = Play(6000, 0.0f, 1.0f, 1.0f, 1.0f);
  ASSERT_GE(capture.channels, 2u);
  EXPECT_LT(Rms(capture.samples[0]), 0.002);
  EXPECT_LT(Rms(capture.samples[1]), 0.002);
}

TEST_F(CapturedOutput, AnUnoccludedHighToneIsHeard) {
  const Capture capture = Play(6000, 0.0f, 1.0f, 1.0f, 0.0f);
  ASSERT_GE(capture.channels, 2u);
  EXPECT_GT(Rms(capture.samples[0]), 0.02);
  EXPECT_GT(Rms(capture.samples[1]), 0.02);
}

// The level of one frequency over a stretch of a capture, all channels
// together: a Hann-windowed single-bin transform.
double ToneLevel(const Capture& capture, double hertz, double from, double to) {
  const auto first = static_cast<std::size_t>(from * capture.rate);
  const auto last = std::min(static_cast<std::size_t>(to * capture.rate),
                             capture.samples.empty() ? 0 : capture.samples[0].size());
  if (last <= first) return 0.0;
  const std::size_t length = last - first;
  double energy = 0.0;
  for (const std::vector<double>& channel : capture.samples) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double x = static_cast<double>(i);
      const double window =
          0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * x / static_cast<double>(length));
      const double phase = 2.0 * 3.141592653589793 * hertz * x / capture.rate;
      re += channel[first + i] * window * std::cos(phase);
      im += channel[first + i] * window * std::sin(phase);
    }
    energy += re * re + im * im;
  }
  return std::sqrt(energy) / static_cast<double>(length);
}

double RmsOf(const Capture& capture, double from, double to) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const std::vector<double>& channel : capture.samples) {
    const auto last = std::min(static_cast<std::size_t>(to * capture.rate), channel.size());
    for (auto i = static_cast<std::size_t>(from * capture.rate); i < last; ++i, ++count) {
      sum += channel[i] * channel[i];
    }
  }
  return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

// Two looping tones; the first, which feeds a reverb, is given an infinite
// place, then one that is not a number, then a finite one; then the listener
// gets an infinite place and its own back. Nothing of it may reach the mix:
// every sample finite, the second tone steady, the first heard again and its
// reverb still ringing once both have ended.
TEST_F(CapturedOutput, ABadPlaceSilencesNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::int16_t> first = Tone(440, 1.0, 0.25);
  const std::vector<std::int16_t> second = Tone(1000, 1.0, 0.25);
  const HostWord a = Bind(first);
  const HostSound secondSound{
      1, second.data(), static_cast<std::uint32_t>(second.size() * 2), kRate, 0, 1};
  const auto b = Entry<HostWord>(kAudio, "M3D_allocate_3D_sample_handle");
  ASSERT_EQ(Entry<std::int32_t>(kAudio, "M3D_set_3D_sample_data", b, &secondSound), 1);
  const auto listener = Entry<HostWord>(kAudio, "M3D_3D_open_listener");
  for (const HostWord s : {a, b}) SetVolume(s, 1.0f);
  Entry<void>(kSample, "M3D_set_3D_sample_effects_level", a, 1.0f);
  Entry<void>(kSample, "M3D_set_3D_sample_effects_level", b, 0.0f);
  Entry<void>(kAudio, "M3D_set_3D_position", a, -2.0f, 0.0f, 2.0f);
  Entry<void>(kAudio, "M3D_set_3D_position", b, 2.0f, 0.0f, 2.0f);
  Entry<void>(kAudio, "M3D_start_3D_sample", a);
  Entry<void>(kAudio, "M3D_start_3D_sample", b);
  std::this_thread::sleep_for(700ms);
  Entry<void>(kAudio, "M3D_set_3D_position", a, inf, 0.0f, 0.0f);
  std::this_thread::sleep_for(500ms);
  Entry<void>(kAudio, "M3D_set_3D_position", a, nan, nan, nan);
  std::this_thread::sleep_for(500ms);
  Entry<void>(kAudio, "M3D_set_3D_position", a, -2.0f, 0.0f, 2.0f);
  std::this_thread::sleep_for(500ms);
  Entry<void>(kAudio, "M3D_set_3D_position", listener, inf, 0.0f, -inf);
  std::this_thread::sleep_for(300ms);
  Entry<void>(kAudio, "M3D_set_3D_position", listener, 0.0f, 0.0f, 0.0f);
  std::this_thread::sleep_for(400ms);
  Entry<void>(kAudio, "M3D_end_3D_sample", a);
  Entry<void>(kAudio, "M3D_end_3D_sample", b);
  std::this_thread::sleep_for(700ms);
  Deactivate();
  Capture capture;
  ASSERT_TRUE(ReadCapture(path_, capture)) << path_;
  ASSERT_GE(capture.channels, 2u);
  std::printf("samples not finite: %zu of %zu\n", capture.notFinite,
              capture.samples[0].size() * capture.channels);
  EXPECT_EQ(capture.notFinite, 0u);

  // Where the tones begin in the file, and where the second one ends.
  const double window = 0.1;
  double onset = -1.0;
  const double length = static_cast<double>(capture.samples[0].size()) / capture.rate;
  for (double t = 0.0; t + window < length && onset < 0; t += 0.01) {
    if (ToneLevel(capture, 1000, t, t + window) > 0.005) onset = t;
  }
  ASSERT_GE(onset, 0.0) << "the second tone was never heard";
  const double before = ToneLevel(capture, 1000, onset + 0.15, onset + 0.55);
  // Once the first one's reverb has built up.
  const double firstBefore = ToneLevel(capture, 440, onset + 0.4, onset + 0.65);
  ASSERT_GT(before, 0.005);
  ASSERT_GT(firstBefore, 0.005);
  double end = -1.0;
  for (double t = onset + 2.5; t + window < length && end < 0; t += 0.01) {
    if (ToneLevel(capture, 1000, t, t + window) < 0.1 * before) end = t;
  }
  ASSERT_GT(end, onset + 2.5) << "the second tone never ended";
  for (double t = onset + 0.15; t + window <= end - 0.05; t += window) {
    const double level = ToneLevel(capture, 1000, t, t + window);
    EXPECT_LT(std::fabs(20.0 * std::log10(level / before)), 1.0)
        << "the second tone " << t - onset << " s in: " << 20.0 * std::log10(level / before)
        << " dB";
  }
  // Back at a finite place from 1.7 s on; the listener's bad place at 2.2 s.
  const double firstAfter = ToneLevel(capture, 440, onset + 1.8, onset + 2.15);
  EXPECT_LT(std::fabs(20.0 * std::log10(firstAfter / firstBefore)), 1.0)
      << "the first tone after its bad places: " << 20.0 * std::log10(firstAfter / firstBefore)
      << " dB";
  // After the ends, the reverb that the first fed rings on.
  const double tail = RmsOf(capture, end + 0.1, end + 0.4);
  EXPECT_GT(tail, 1e-3) << "no reverb after the sources ended";
  EXPECT_LT(tail, RmsOf(capture, onset + 0.15, onset + 0.55));
}

// ---- Surround devices -------------------------------------------------------
// The runner offers a 5.1 or 7.1 device (BREVLIN_CAPTURE_CHANNELS=6 or 8);
// its file comes in ALSA's channel order: FL FR RL RR FC LFE SL SR.

std::uint32_t SurroundChannels() {
  const char* text = std::getenv("BREVLIN_CAPTURE_CHANNELS");
  return text != nullptr ? static_cast<std::uint32_t>(std::atoi(text)) : 0;
}

struct SurroundCase {
  const char* name;
  float x;
  float z;
  std::uint32_t channel;  // in ALSA's order
};

// Test listings show the case by its name.
void PrintTo(const SurroundCase& c, std::ostream* out) { *out << c.name; }

class SurroundDevice : public CapturedOutput {
 protected:
  void SetUp() override {
    if (SurroundChannels() < 6) GTEST_SKIP() << "no surround device (BREVLIN_CAPTURE_CHANNELS)";
    CapturedOutput::SetUp();
  }
};

class SurroundOutput : public SurroundDevice, public ::testing::WithParamInterface<SurroundCase> {};

// The listener faces +z with +x to the right: each position's direct sound
// is in its speaker, every other channel at least 40 dB below it.
TEST_P(SurroundOutput, PutsTheSourceInItsSpeaker) {
  const SurroundCase& c = GetParam();
  const Capture capture = Play(440, c.x, c.z, 1.0f, 0.0f);
  ASSERT_EQ(capture.channels, SurroundChannels());
  const double heard = Rms(capture.samples[c.channel]);
  EXPECT_GT(heard, 0.01);
  for (std::uint32_t other = 0; other < capture.channels; ++other) {
    if (other == c.channel) continue;
    EXPECT_LT(Rms(capture.samples[other]), 0.01 * heard) << "channel " << other;
  }
}

INSTANTIATE_TEST_SUITE_P(Positions, SurroundOutput,
                         ::testing::Values(SurroundCase{"FrontLeft", -5, 5, 0},
                                           SurroundCase{"FrontRight", 5, 5, 1},
                                           SurroundCase{"Ahead", 0, 5, 4},
                                           SurroundCase{"RearLeft", -5, -5, 2},
                                           SurroundCase{"RearRight", 5, -5, 3}),
                         [](const auto& param) { return std::string(param.param.name); });

// A source straight ahead sounds in the centre speaker only; what the front
// left and right speakers get is the room's reverb.
TEST_F(SurroundDevice, ReverbReachesTheDevice) {
  const Capture capture = Play(440, 0.0f, 20.0f, 1.0f, 0.0f, 1.0f);
  ASSERT_EQ(capture.channels, SurroundChannels());
  EXPECT_GT(Rms(capture.samples[4]), 0.001) << "the direct sound";
  EXPECT_GT(Rms(capture.samples[0]), 0.01) << "the reverb on the left";
  EXPECT_GT(Rms(capture.samples[1]), 0.01) << "the reverb on the right";
}

// A clap in a cave, straight ahead: its direct sound is in the centre, its
// tail all around. After the clap the rear pair is within 6 dB of the front
// pair, the centre and the LFE are silent, the front pair is not one signal,
// and on 7.1 the side pair carries the rears 6 dB lower.
TEST_F(SurroundDevice, TheRoomSurroundsTheListener) {
  std::vector<std::int16_t> clap(kRate * 6 / 100);
  std::uint32_t noise = 12345;
  for (std::int16_t& s : clap) {
    noise = noise * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>((static_cast<std::int32_t>(noise >> 16) - 32768) / 2);
  }
  const HostWord sample = Bind(clap);
  SetVolume(sample, 1.0f);
  Entry<void>(kAudio, "M3D_set_3D_position", sample, 0.0f, 0.0f, 3.0f);
  Entry<void>(kSample, "M3D_set_3D_room_type", std::int32_t{8});  // cave
  Entry<void>(kSample, "M3D_set_3D_sample_effects_level", sample, 1.0f);
  Entry<void>(kAudio, "M3D_set_3D_sample_loop_count", sample, std::int32_t{1});
  Entry<void>(kAudio, "M3D_start_3D_sample", sample);
  std::this_thread::sleep_for(2500ms);
  Deactivate();
  Capture capture;
  ASSERT_TRUE(ReadCapture(path_, capture)) << path_;
  ASSERT_EQ(capture.channels, SurroundChannels());
  // ALSA's order: FL FR RL RR FC LFE SL SR. The clap starts where the centre
  // first sounds; its tail from 0.2 s after that.
  const std::vector<double>& centre = capture.samples[4];
  std::size_t onset = 0;
  while (onset < centre.size() && std::fabs(centre[onset]) < 0.01) ++onset;
  const std::size_t from = onset + capture.rate / 5;
  const std::size_t to = std::min(centre.size(), onset + capture.rate * 2);
  ASSERT_LT(from + capture.rate, to) << "no clap in the capture";
  std::vector<double> energy(capture.channels, 0.0);
  double cross = 0.0;
  for (std::size_t i = from; i < to; ++i) {
    for (std::uint32_t c = 0; c < capture.channels; ++c)
      energy[c] += capture.samples[c][i] * capture.samples[c][i];
    cross += capture.samples[0][i] * capture.samples[1][i];
  }
  const double front = (energy[0] + energy[1]) / 2;
  ASSERT_GT(front, 1e-6);
  const auto relative = [&](std::uint32_t c) {
    return 10.0 * std::log10(std::max(energy[c], 1e-30) / front);
  };
  for (std::uint32_t c = 0; c < capture.channels; ++c) {
    std::printf("channel %u: %.1f dB against the front pair\n", c, relative(c));
  }
  const double correlation = cross / std::sqrt(energy[0] * energy[1]);
  std::printf("front pair correlation %.3f\n", correlation);
  EXPECT_NEAR(relative(2), 0.0, 6.0) << "rear left";
  EXPECT_NEAR(relative(3), 0.0, 6.0) << "rear right";
  EXPECT_LT(relative(4), -60.0) << "centre";
  EXPECT_LT(relative(5), -60.0) << "LFE";
  EXPECT_LT(std::fabs(correlation), 0.5);
  if (capture.channels == 8) {
    EXPECT_NEAR(relative(6) - relative(2), -6.0, 1.0) << "side left";
    EXPECT_NEAR(relative(7) - relative(3), -6.0, 1.0) << "side right";
  }
}

// ---- Headphones -------------------------------------------------------------

// Headphones=1 in a game folder's settings file of the test's own (so that
// no other test reads it), the current directory while it lives.
class HeadphonesFolder {
 public:
  explicit HeadphonesFolder(const char* settings) : previous_(std::filesystem::current_path()) {
    namespace fs = std::filesystem;
    folder_ =
        fs::temp_directory_path() /
        ("brevlin-headphones-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_ / "System");
    std::ofstream(folder_ / "System" / "Quorrel.ini") << settings;
    fs::current_path(folder_);
  }
  ~HeadphonesFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(folder_, ignored);
  }
  HeadphonesFolder(const HeadphonesFolder&) = delete;
  HeadphonesFolder& operator=(const HeadphonesFolder&) = delete;

 private:
  std::filesystem::path previous_, folder_;
};

// The captures with headphones on and no reverb.
class HeadphonesCapture : public CapturedOutput {
 protected:
  HeadphonesFolder folder_{"[PARAMETERS]\nReverbVolume=0\nHeadphones=1\n"};

  // One channel of the capture as floats.
  static std::vector<float> Ear(const Capture& capture, std::uint32_t channel) {
    return std::vector<float>(capture.samples[channel].begin(), capture.samples[channel].end());
  }

  // A click every 100 ms, 1.5 s from each place in turn with half a second
  // of silence between, in one capture; the response to the fifth click
  // from each place. The places are found by the silence, not by the time:
  // the capture's clock is the audio's, which a loaded machine delays.
  // The host's frames go on in the silence: its listener updates see the
  // voice idle and take its binaural submix away, and the next place's
  // start brings a new one.
  struct Place {
    float x, y, z;
  };

  // Where the DLL keeps a log (BREVLIN_LOG_FILE), it names the convolution
  // it chose: the eight-lane one wherever the processor has AVX, unless
  // BREVLIN_NO_AVX is set. The same bits come out of either, so only the
  // log tells which ran.
  static void ExpectTheConvolutionTheProcessorAllows() {
    const char* const path = std::getenv("BREVLIN_LOG_FILE");
    if (path == nullptr) return;
    std::ifstream in(path, std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const char* const off = std::getenv("BREVLIN_NO_AVX");
    const bool kept = off != nullptr && off[0] != '\0' && std::strcmp(off, "0") != 0;
    const bool wide = __builtin_cpu_supports("avx") && !kept;
    EXPECT_NE(log.find(wide ? "brevlin: info: headphones: the eight-lane (AVX) convolution"
                            : "brevlin: info: headphones: the four-lane (SSE) convolution"),
              std::string::npos)
        << log;
  }

  std::vector<audiotest::Ears> Clicks(std::initializer_list<Place> places) {
    std::vector<std::int16_t> clicks(kRate / 10, 0);
    clicks[100] = 30000;
    const HostWord sample = Bind(clicks);
    const auto listener = Entry<HostWord>(kAudio, "M3D_3D_open_listener");
    SetVolume(sample, 1.0f);
    for (const Place& place : places) {
      Entry<void>(kAudio, "M3D_set_3D_position", sample, place.x, place.y, place.z);
      Entry<void>(kAudio, "M3D_start_3D_sample", sample);
      std::this_thread::sleep_for(1500ms);
      Entry<void>(kAudio, "M3D_stop_3D_sample", sample);
      for (int frame = 0; frame < 5; ++frame) {
        std::this_thread::sleep_for(100ms);
        Entry<void>(kAudio, "M3D_set_3D_position", listener, 0.0f, 0.0f, 0.0f);
      }
    }
    Entry<void>(kAudio, "M3D_end_3D_sample", sample);
    Deactivate();
    ExpectTheConvolutionTheProcessorAllows();
    Capture capture;
    EXPECT_TRUE(ReadCapture(path_, capture)) << path_;
    std::vector<audiotest::Ears> responses;
    if (capture.channels < 2) return responses;
    const std::vector<float> left = Ear(capture, 0), right = Ear(capture, 1);
    const auto level = [&](std::size_t i) {
      return std::max(std::fabs(left[i]), std::fabs(right[i]));
    };
    float loudest = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) loudest = std::max(loudest, level(i));
    // Clicks are the loudest samples of their 50 ms; a gap of over 200 ms
    // starts the next place.
    const std::size_t spacing = capture.rate / 20;
    std::size_t last = 0;
    int clickOfPlace = 0;
    for (std::size_t i = 64; i + 192 < left.size(); ++i) {
      if (level(i) < 0.3f * loudest) continue;
      std::size_t peak = i;
      for (std::size_t j = i; j < i + spacing && j < left.size(); ++j) {
        if (level(j) > level(peak)) peak = j;
      }
      if (last != 0 && peak - last > 4 * spacing) clickOfPlace = 0;
      if (++clickOfPlace == 5) {
        audiotest::Ears ears;
        ears.rate = capture.rate;
        ears.left.assign(left.begin() + static_cast<std::ptrdiff_t>(peak - 64),
                         left.begin() + static_cast<std::ptrdiff_t>(peak + 192));
        ears.right.assign(right.begin() + static_cast<std::ptrdiff_t>(peak - 64),
                          right.begin() + static_cast<std::ptrdiff_t>(peak + 192));
        responses.push_back(std::move(ears));
      }
      last = peak;
      i = peak + spacing;
    }
    return responses;
  }
};

TEST_F(HeadphonesCapture, ASourceOnTheRightReachesTheRightEarFirst) {
  const std::vector<audiotest::Ears> heard = Clicks({{3.0f, 0.0f, 0.0f}});
  ASSERT_EQ(heard.size(), 1u);
  audiotest::ExpectSide(heard[0], 1.0);
}

TEST_F(HeadphonesCapture, ASourceOnTheLeftReachesTheLeftEarFirst) {
  const std::vector<audiotest::Ears> heard = Clicks({{-3.0f, 0.0f, 0.0f}});
  ASSERT_EQ(heard.size(), 1u);
  audiotest::ExpectSide(heard[0], -1.0);
}

// From the end-of-sample callback, with headphones on, the game binds new
// data to the sample that ended and starts it, and starts a second sample
// bound before: both are heard at once, from their first sample, while the
// game's threads make no entry at all. The capture holds one stretch of
// sound as long as the first tone and the longer of the two that follow.
constexpr double kFirstSeconds = 0.3;
constexpr double kNextSeconds = 0.3;
std::vector<std::int16_t> nextTone;
const HostSound* nextSound = nullptr;
HostWord endedSample = 0;
HostWord secondSample = 0;
os::Proc bindEntry = nullptr;
os::Proc startEntry = nullptr;
std::atomic<int> startsFromCallback{0};
void HOSTCALL BindAndStartOnEnd(HostWord) {
  if (startsFromCallback++ != 0) return;
  host::CallEntry<std::int32_t>(bindEntry, endedSample, nextSound);
  host::CallEntry<void>(startEntry, endedSample);
  host::CallEntry<void>(startEntry, secondSample);
}

TEST_F(HeadphonesCapture, ABindAndAStartFromTheCallbackAreHeardAtOnce) {
  const std::vector<std::int16_t> first = Tone(440, kFirstSeconds, 0.4);
  nextTone = Tone(1000, kNextSeconds, 0.4);
  const std::vector<std::int16_t> second = Tone(700, kNextSeconds, 0.4);
  static HostSound next;
  next =
      HostSound{1, nextTone.data(), static_cast<std::uint32_t>(nextTone.size() * 2), kRate, 0, 1};
  nextSound = &next;
  secondSample = Bind(second);
  endedSample = Bind(first);
  bindEntry = host::FindEntry(kAudio, "M3D_set_3D_sample_data");
  startEntry = host::FindEntry(kAudio, "M3D_start_3D_sample");
  startsFromCallback = 0;
  for (const HostWord sample : {endedSample, secondSample}) {
    SetVolume(sample, 1.0f);
    Entry<void>(kAudio, "M3D_set_3D_sample_loop_count", sample, std::int32_t{1});
    Entry<void>(kAudio, "M3D_set_3D_position", sample, 0.0f, 0.0f, 2.0f);
  }
  ASSERT_TRUE(host::SetEndOfSample(host::FindEntry(kSample, "M3D_set_3D_EOS"), endedSample, 0,
                                   &BindAndStartOnEnd));
  Entry<void>(kAudio, "M3D_start_3D_sample", endedSample);
  std::this_thread::sleep_for(1500ms);
  // The first tone's end, and the end of what its callback bound.
  EXPECT_EQ(startsFromCallback, 2);
  EXPECT_EQ(Status(endedSample), 2u);
  EXPECT_EQ(Status(secondSample), 2u);
  Deactivate();
  Capture capture;
  ASSERT_TRUE(ReadCapture(path_, capture)) << path_;
  ASSERT_GE(capture.channels, 2u);
  // The first and last sample above a tenth of the loudest: the sounds'
  // stretch, and inside it no quiet longer than the device's own gaps.
  const std::vector<float> left = Ear(capture, 0), right = Ear(capture, 1);
  float loudest = 0.0f;
  for (std::size_t i = 0; i < left.size(); ++i)
    loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
  ASSERT_GT(loudest, 0.01f);
  std::size_t begin = left.size(), end = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::max(std::fabs(left[i]), std::fabs(right[i])) < loudest / 10) continue;
    begin = std::min(begin, i);
    end = i;
  }
  ASSERT_LT(begin, end);
  const double heard = static_cast<double>(end - begin) / capture.rate;
  // Without the callback's sounds the stretch would end after the first
  // tone; a start left to the game's next entry would never come.
  EXPECT_NEAR(heard, kFirstSeconds + kNextSeconds, 0.04) << "seconds of sound";
  std::size_t longestQuiet = 0, quiet = 0;
  for (std::size_t i = begin; i <= end; ++i) {
    const bool silent = std::max(std::fabs(left[i]), std::fabs(right[i])) < loudest / 100;
    quiet = silent ? quiet + 1 : 0;
    longestQuiet = std::max(longestQuiet, quiet);
  }
  // A tone crosses zero often; the hand-over leaves at most the rest of the
  // platform's processing pass in which the first tone ended (the new sounds
  // start with the next pass) and no more.
  EXPECT_LT(static_cast<double>(longestQuiet) / capture.rate, 0.025) << "seconds of silence";
}

// Front and back: both ears get the same time and level, the pinna's band
// between 4 and 8 kHz differs.
TEST_F(HeadphonesCapture, FrontAndBackDifferOnlyInSpectrum) {
  const std::vector<audiotest::Ears> heard = Clicks({{0.0f, 0.0f, 3.0f}, {0.0f, 0.0f, -3.0f}});
  ASSERT_EQ(heard.size(), 2u);
  audiotest::ExpectFrontAndBackDifferOnlyInSpectrum(heard[0], heard[1], 0.03);
}

// A 500 Hz tone circling the listener, moved every 5 ms, does not click
// (see StepsOf500HzTone). At the device's rate: resampled, the tone would
// bring images near 22 kHz whose steps are the resampler's, not ours.
TEST_F(HeadphonesCapture, ACirclingSourceDoesNotClick) {
  const std::vector<std::int16_t> tone = Tone(500, 1.0, 0.5, 48000);
  const HostWord sample = Bind(tone, 48000);
  SetVolume(sample, 1.0f);
  Entry<void>(kAudio, "M3D_set_3D_position", sample, 0.0f, 0.0f, 2.0f);
  Entry<void>(kAudio, "M3D_start_3D_sample", sample);
  const auto start = std::chrono::steady_clock::now();
  for (auto now = start; now - start < 1500ms; now = std::chrono::steady_clock::now()) {
    const double turn = 2.0 * audiotest::kPi * std::chrono::duration<double>(now - start).count();
    Entry<void>(kAudio, "M3D_set_3D_position", sample, static_cast<float>(2.0 * std::sin(turn)),
                0.0f, static_cast<float>(2.0 * std::cos(turn)));
    std::this_thread::sleep_for(5ms);
  }
  Entry<void>(kAudio, "M3D_end_3D_sample", sample);
  Deactivate();
  Capture capture;
  ASSERT_TRUE(ReadCapture(path_, capture)) << path_;
  ASSERT_GE(capture.channels, 2u);
  // From 0.2 s to 1.2 s: well after the start, before the end. A loaded
  // machine's device misses buffers, which the capture holds as runs of
  // exact zeros (a 500 Hz tone at 48 kHz has no two zero samples in a
  // row); their edges are the device's, so each stretch between such runs
  // is measured on its own, from 1 ms after its start.
  const std::size_t first = capture.rate / 5, last = capture.rate * 12 / 10;
  const std::size_t settle = capture.rate / 1000;
  for (std::uint32_t channel = 0; channel < 2; ++channel) {
    const std::vector<float> all = Ear(capture, channel);
    ASSERT_GT(all.size(), last);
    audiotest::Steps worst;
    std::size_t measured = 0;
    for (std::size_t from = first; from < last;) {
      std::size_t end = from;
      while (end < last && !(all[end] == 0.0f && all[end + 1] == 0.0f)) ++end;
      if (end - from > 2 * settle) {
        const std::vector<float> stretch(all.begin() + static_cast<std::ptrdiff_t>(from),
                                         all.begin() + static_cast<std::ptrdiff_t>(end));
        const audiotest::Steps steps = audiotest::StepsOf500HzTone(stretch, settle, capture.rate);
        if (steps.largest / steps.bound > worst.largest / std::max(worst.bound, 1e-30))
          worst = steps;
        measured += end - from;
      }
      from = end;
      while (from < last && all[from] == 0.0f) ++from;
    }
    EXPECT_GT(measured, (last - first) / 2) << "the capture is mostly gaps";
    EXPECT_GT(worst.peak, 0.01);
    EXPECT_LT(worst.largest, worst.bound) << "peak " << worst.peak;
  }
}

// Headphones on a surround device are ignored: the source is in its
// speaker as without them.
class SurroundHeadphones : public SurroundDevice {
 protected:
  HeadphonesFolder folder_{"[PARAMETERS]\nHeadphones=1\n"};
};

TEST_F(SurroundHeadphones, AreIgnored) {
  const Capture capture = Play(440, 5.0f, 5.0f, 1.0f, 0.0f);
  ASSERT_EQ(capture.channels, SurroundChannels());
  const double heard = Rms(capture.samples[1]);
  EXPECT_GT(heard, 0.01);
  for (std::uint32_t other = 0; other < capture.channels; ++other) {
    if (other == 1) continue;
    EXPECT_LT(Rms(capture.samples[other]), 0.01 * heard) << "channel " << other;
  }
}

}  // namespace

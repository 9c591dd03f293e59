// The binaural renderer on its own: what a listener hears from where, that
// its table is the same at both rates, and that moving and stopping sources
// neither click nor run for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/hrtf/renderer.h"
#include "audio/hrtf/table.h"
#include "support/ear_measures.h"

namespace {

using audiotest::kPi;

using audio::hrtf::kOutputChannels;
using audio::hrtf::kTailFrames;
using audio::hrtf::Renderer;
using audio::hrtf::Table;

struct Direction {
  float right, up, front;
};

Direction FromAngles(double azimuthDegrees, double elevationDegrees) {
  const double azimuth = azimuthDegrees * kPi / 180.0;
  const double elevation = elevationDegrees * kPi / 180.0;
  return {static_cast<float>(std::sin(azimuth) * std::cos(elevation)),
          static_cast<float>(std::sin(elevation)),
          static_cast<float>(std::cos(azimuth) * std::cos(elevation))};
}

// The renderer's response to one unit impulse, long enough for its tail.
audiotest::Ears ImpulseResponse(std::uint32_t rate, Direction direction) {
  auto renderer = std::make_unique<Renderer>();
  EXPECT_TRUE(renderer->Start(rate));
  renderer->SetDirection(direction.right, direction.up, direction.front);
  constexpr std::uint32_t kFrames = 256;
  std::vector<float> input(kFrames, 0.0f);
  input[0] = 1.0f;
  std::vector<float> output(kFrames * kOutputChannels);
  renderer->Process(input.data(), output.data(), kFrames);
  audiotest::Ears ears;
  ears.rate = rate;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    ears.left.push_back(output[i * kOutputChannels]);
    ears.right.push_back(output[i * kOutputChannels + 1]);
  }
  return ears;
}

TEST(HrtfRenderer, RendersOnlyAtTheTablesRates) {
  auto renderer = std::make_unique<Renderer>();
  const struct {
    std::uint32_t rate;
    bool rendered;
  } cases[] = {{44100, true}, {48000, true}, {22050, false}, {96000, false}, {0, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(renderer->Start(c.rate), c.rendered) << c.rate;
    EXPECT_EQ(renderer->Rate(), c.rendered ? c.rate : 0u) << c.rate;
    // Without a table the output is silence, never garbage.
    std::vector<float> input(480, 0.5f);
    std::vector<float> output(480 * kOutputChannels, 1.0f);
    const bool silent = renderer->Process(input.data(), output.data(), 480);
    EXPECT_EQ(silent, !c.rendered) << c.rate;
    if (!c.rendered) {
      EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return v == 0.0f; }));
    }
  }
}

// A source to one side reaches that ear first and louder; the other side
// is its mirror. Front and back differ only in spectrum.
TEST(HrtfRenderer, SidesReachTheNearEarFirstFrontAndBackDifferOnlyInSpectrum) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    for (double side : {1.0, -1.0}) {
      audiotest::ExpectSide(ImpulseResponse(rate, FromAngles(90.0 * side, 0.0)), side);
    }
    audiotest::ExpectFrontAndBackDifferOnlyInSpectrum(ImpulseResponse(rate, FromAngles(0.0, 0.0)),
                                                      ImpulseResponse(rate, FromAngles(180.0, 0.0)),
                                                      0.02);
  }
}

// The 48 kHz table is the measured one resampled: each ear hears the same
// direction as late, in seconds, and as loud. The level is the power of an
// ear's response per second (its squared taps summed, times the rate), which
// a sound of the same spectrum gives at either rate.
TEST(HrtfTable, At48kHzDelaysAndLevelsMatchTheMeasuredRate) {
  const Table* const measured = audio::hrtf::FindTable(44100);
  const Table* const resampled = audio::hrtf::FindTable(48000);
  ASSERT_NE(measured, nullptr);
  ASSERT_NE(resampled, nullptr);
  const auto seconds = [](const Table& table, std::uint32_t direction, int ear) {
    return double{table.filters[direction].delays[ear]} / table.rate;
  };
  const auto level = [](const Table& table, std::uint32_t direction, int ear) {
    double sum = 0.0;
    for (float tap : table.filters[direction].taps[ear]) sum += double{tap} * tap;
    return sum * table.rate;
  };
  double largestDelayError = 0.0;
  double largestLevelError = 0.0;
  for (std::uint32_t direction = 0; direction < audio::hrtf::kDirections; ++direction) {
    for (int ear = 0; ear < 2; ++ear) {
      largestDelayError = std::max(
          largestDelayError,
          std::fabs(seconds(*resampled, direction, ear) - seconds(*measured, direction, ear)));
      largestLevelError = std::max(
          largestLevelError, std::fabs(audiotest::Decibels(level(*resampled, direction, ear) /
                                                           level(*measured, direction, ear))));
    }
    const double interaural = seconds(*measured, direction, 1) - seconds(*measured, direction, 0);
    EXPECT_NEAR(seconds(*resampled, direction, 1) - seconds(*resampled, direction, 0), interaural,
                1e-9)
        << direction;
  }
  // A nanosecond is a twenty-thousandth of a sample; a delay left in
  // measured samples would be late by a twelfth. The taps cut at 32 keep
  // all but a quarter of a decibel of any response; a filter left at the
  // measured scale would be 0.74 dB louder.
  EXPECT_LT(largestDelayError, 1e-9);
  EXPECT_LT(largestLevelError, 0.4);
}

// Nothing was measured below -40 degrees: lower sources sound as at -40.
TEST(HrtfRenderer, DirectionsBelowTheLowestRingAreClamped) {
  const audiotest::Ears below = ImpulseResponse(48000, FromAngles(30.0, -75.0));
  const audiotest::Ears lowest = ImpulseResponse(48000, FromAngles(30.0, -40.0));
  for (std::size_t i = 0; i < below.left.size(); ++i) {
    ASSERT_NEAR(below.left[i], lowest.left[i], 1e-5f) << i;
    ASSERT_NEAR(below.right[i], lowest.right[i], 1e-5f) << i;
  }
  // No direction at all, or one that is not a number, is straight ahead.
  const audiotest::Ears ahead = ImpulseResponse(48000, FromAngles(0.0, 0.0));
  for (Direction none :
       {Direction{0.0f, 0.0f, 0.0f}, Direction{NAN, 1.0f, 0.0f}, Direction{INFINITY, 0.0f, 1.0f}}) {
    const audiotest::Ears ears = ImpulseResponse(48000, none);
    EXPECT_EQ(ears.left, ahead.left);
    EXPECT_EQ(ears.right, ahead.right);
  }
}

// Where a response first reaches a tenth of its peak, in samples, between
// samples by a straight line.
double Onset(const std::vector<float>& response) {
  double peak = 0.0;
  for (float value : response) peak = std::max(peak, std::fabs(double{value}));
  for (std::size_t i = 1; i < response.size(); ++i) {
    const double after = std::fabs(double{response[i]});
    if (after >= 0.1 * peak) {
      const double before = std::fabs(double{response[i - 1]});
      return static_cast<double>(i - 1) + (0.1 * peak - before) / (after - before);
    }
  }
  return 0.0;
}

// The interaural delay moves smoothly as a source turns around the head:
// 0.63 ms over 90 degrees is 0.007 ms a degree on average. Delays rounded
// to whole samples would jump by whole samples (0.021 ms each at 48 kHz)
// within a degree; so would an ear's delay summed into the filters rather
// than interpolated on its own.
TEST(HrtfRenderer, InterauralDelayTurnsSmoothly) {
  constexpr std::uint32_t kRate = 48000;
  double previous = 0.0;
  double largestStep = 0.0;
  for (int tenth = 0; tenth <= 3600; tenth += 5) {
    const audiotest::Ears ears = ImpulseResponse(kRate, FromAngles(tenth / 10.0, 0.0));
    const double delay = (Onset(ears.right) - Onset(ears.left)) * 1000.0 / kRate;
    if (tenth > 0) largestStep = std::max(largestStep, std::fabs(delay - previous));
    previous = delay;
  }
  // Half-degree steps: 0.0035 ms on average; the filters' own onsets move
  // too, between directions measured 10 degrees apart (0.020 ms at most).
  // Delays in whole samples step by two samples somewhere (0.042 ms), where
  // both ears round the other way at once.
  EXPECT_LT(largestStep, 0.03);
}

// A tone at 500 Hz circles the listener once a second, its direction
// changed every 10 ms block as a spatial update would; it must not click
// (see StepsOf500HzTone for the bound).
TEST(HrtfRenderer, AMovingSourceDoesNotClick) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::uint32_t kBlock = 480;
  constexpr double kTone = 500.0;
  auto renderer = std::make_unique<Renderer>();
  ASSERT_TRUE(renderer->Start(kRate));
  std::vector<float> input(kBlock);
  std::vector<float> block(kBlock * kOutputChannels);
  std::vector<float> left, right;
  for (std::uint32_t b = 0; b < kRate / kBlock * 2; ++b) {
    const double turn = 360.0 * b * kBlock / kRate;
    const Direction direction = FromAngles(turn, 20.0 * std::sin(turn * kPi / 180.0));
    renderer->SetDirection(direction.right, direction.up, direction.front);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      input[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * kTone * (b * kBlock + i) / kRate));
    }
    renderer->Process(input.data(), block.data(), kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      left.push_back(block[i * kOutputChannels]);
      right.push_back(block[i * kOutputChannels + 1]);
    }
  }
  // From the second block on: the first starts the tone from silence.
  for (const std::vector<float>* ear : {&left, &right}) {
    const audiotest::Steps steps = audiotest::StepsOf500HzTone(*ear, kBlock, kRate);
    EXPECT_LT(steps.largest, steps.bound) << "peak " << steps.peak;
  }
}

// A changed direction is faded in over one block, frame by frame from the
// old filter's output to the new one's, and the block ends exactly on the
// new filter: from the next block on the output is the new direction's.
TEST(HrtfRenderer, ADirectionsCrossfadeEndsOnTheNewFilter) {
  constexpr std::uint32_t kRate = 48000;
  for (const std::uint32_t frames : {16u, 480u}) {
    SCOPED_TRACE(frames);
    std::vector<float> input(3 * frames);
    for (std::uint32_t i = 0; i < input.size(); ++i) {
      input[i] = static_cast<float>(0.5 * std::sin(0.37 * i) * std::cos(0.05 * i));
    }
    // Turned from the right to the left after the first block, and one
    // renderer at each side throughout.
    const Direction right = FromAngles(90.0, 0.0);
    const Direction left = FromAngles(-90.0, 0.0);
    std::vector<float> outputs[3];
    const Direction directions[3][2] = {{right, left}, {right, right}, {left, left}};
    for (int r = 0; r < 3; ++r) {
      auto renderer = std::make_unique<Renderer>();
      ASSERT_TRUE(renderer->Start(kRate));
      outputs[r].resize(input.size() * kOutputChannels);
      for (std::uint32_t block = 0; block < 3; ++block) {
        const Direction& d = directions[r][block == 0 ? 0 : 1];
        renderer->SetDirection(d.right, d.up, d.front);
        renderer->Process(input.data() + block * frames,
                          outputs[r].data() + block * frames * kOutputChannels, frames);
      }
    }
    const std::vector<float>& turned = outputs[0];
    const std::vector<float>& before = outputs[1];
    const std::vector<float>& after = outputs[2];
    for (std::uint32_t i = 0; i < frames * kOutputChannels; ++i) {
      const std::size_t at = frames * kOutputChannels + i;
      const float weight = static_cast<float>(i / kOutputChannels + 1) / static_cast<float>(frames);
      ASSERT_NEAR(turned[at], before[at] + (after[at] - before[at]) * weight, 1e-6f) << i;
    }
    const std::size_t lastFrame = 2 * frames * kOutputChannels - kOutputChannels;
    EXPECT_GT(std::fabs(before[lastFrame] - after[lastFrame]), 1e-3f)
        << "the two sides must differ where the fade ends";
    EXPECT_NEAR(turned[lastFrame], after[lastFrame], 1e-6f);
    EXPECT_NEAR(turned[lastFrame + 1], after[lastFrame + 1], 1e-6f);
    EXPECT_TRUE(std::equal(turned.begin() + 2 * frames * kOutputChannels, turned.end(),
                           after.begin() + 2 * frames * kOutputChannels));
  }
}

// Silence is reported once the tail has passed since the last sound, where
// in its block that sound was: at once when more has passed already.
TEST(HrtfRenderer, SilenceIsReportedATailAfterTheLastSound) {
  constexpr std::uint32_t kBlock = 128;
  for (const std::uint32_t lastSound : {kBlock - 1, kBlock - 51, 0u}) {
    SCOPED_TRACE(lastSound);
    auto renderer = std::make_unique<Renderer>();
    ASSERT_TRUE(renderer->Start(44100));
    renderer->SetDirection(1.0f, 0.0f, 0.0f);
    std::vector<float> input(kBlock, 0.0f);
    std::fill(input.begin(), input.begin() + lastSound + 1, 0.25f);
    std::vector<float> output(kBlock * kOutputChannels);
    ASSERT_FALSE(renderer->Process(input.data(), output.data(), kBlock));
    // Then one frame of nothing at a time.
    std::uint32_t quiet = kBlock - 1 - lastSound;
    while (!renderer->Process(nullptr, output.data(), 1) && quiet < 10 * kTailFrames) ++quiet;
    EXPECT_EQ(quiet, std::max(kTailFrames, kBlock - 1 - lastSound));
  }
}

// After the input stops, the filters' tail still sounds and is not cut;
// then the renderer reports silence and its output is zeros, whether it is
// given zeros or nothing.
TEST(HrtfRenderer, ReportsSilenceOnceTheTailHasDrained) {
  for (bool givenZeros : {true, false}) {
    auto renderer = std::make_unique<Renderer>();
    ASSERT_TRUE(renderer->Start(44100));
    renderer->SetDirection(1.0f, 0.0f, 0.0f);
    std::vector<float> sound(64, 0.25f);
    std::vector<float> zeros(16, 0.0f);
    std::vector<float> output(64 * kOutputChannels);
    EXPECT_FALSE(renderer->Process(sound.data(), output.data(), 64));
    std::uint32_t heard = 0;
    std::uint32_t after = 0;
    bool silent = false;
    while (!silent && after < 10 * kTailFrames) {
      silent = renderer->Process(givenZeros ? zeros.data() : nullptr, output.data(), 16);
      for (std::uint32_t i = 0; i < 16 * kOutputChannels; ++i) {
        if (output[i] != 0.0f) heard = after + i / kOutputChannels + 1;
        if (silent) {
          EXPECT_EQ(output[i], 0.0f);
        }
      }
      after += 16;
    }
    SCOPED_TRACE(givenZeros ? "zeros" : "nothing");
    EXPECT_TRUE(silent);
    // The far ear's delay and filter ring on for 30 frames or more.
    EXPECT_GT(heard, 30u);
    EXPECT_LE(after, kTailFrames + 2 * 16);
    // A direction change while silent costs nothing and is taken at once.
    renderer->SetDirection(-1.0f, 0.0f, 0.0f);
    EXPECT_TRUE(renderer->Process(nullptr, output.data(), 16));
  }
}

// Both convolutions, the eight-lane one only where the processor has AVX.
class HrtfRendererLoop : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !Renderer::HasAvx()) GTEST_SKIP() << "this processor has no AVX";
  }
  std::unique_ptr<Renderer> Make() const {
    auto renderer = std::make_unique<Renderer>();
    renderer->UseWide(GetParam());
    EXPECT_EQ(renderer->Wide(), GetParam());
    return renderer;
  }
};

// The renderer against a plain convolution with its own impulse responses,
// over blocks of uneven lengths that cross its internal steps: turns while
// sounding fade from the old response to the new over the block, a turn
// once the tail has drained is taken at once, and silence (zeros or no
// input) renders the tail and is then reported.
TEST_P(HrtfRendererLoop, MatchesAPlainConvolutionAcrossTurnsAndSilence) {
  constexpr std::uint32_t kRate = 48000;
  const Direction directions[] = {FromAngles(30.0, 0.0), FromAngles(250.0, 20.0),
                                  FromAngles(95.0, -35.0), FromAngles(180.0, 60.0)};
  std::vector<audiotest::Ears> responses;
  for (const Direction& d : directions) {
    responses.push_back(ImpulseResponse(kRate, d));
    // Nothing rings beyond the tail, so the reference need not look further.
    for (std::size_t i = kTailFrames; i < responses.back().left.size(); ++i) {
      ASSERT_EQ(responses.back().left[i], 0.0f);
      ASSERT_EQ(responses.back().right[i], 0.0f);
    }
  }
  enum Input { kSound, kZeros, kNothing };
  struct Block {
    std::uint32_t frames;
    int direction;
    Input input;
  };
  const Block blocks[] = {{1, 0, kSound},   {7, 0, kSound},    {64, 1, kSound},    {65, 1, kSound},
                          {100, 2, kSound}, {33, 2, kNothing}, {480, 3, kNothing}, {200, 0, kZeros},
                          {441, 1, kSound}, {129, 2, kSound},  {17, 2, kSound},    {96, 3, kSound}};

  auto renderer = Make();
  ASSERT_TRUE(renderer->Start(kRate));
  std::vector<float> heard;  // everything the renderer was given, silence as zeros
  int applied = 0;
  bool faded = false;
  bool cut = false;
  for (const Block& block : blocks) {
    SCOPED_TRACE(heard.size());
    const std::size_t start = heard.size();
    std::vector<float> input(block.frames, 0.0f);
    if (block.input == kSound) {
      for (std::uint32_t i = 0; i < block.frames; ++i) {
        const double t = static_cast<double>(start + i);
        input[i] = static_cast<float>(0.5 * std::sin(0.21 * t) + 0.3 * std::sin(1.7 * t));
      }
    }
    heard.insert(heard.end(), input.begin(), input.end());
    const Direction& d = directions[block.direction];
    renderer->SetDirection(d.right, d.up, d.front);
    std::vector<float> output(block.frames * kOutputChannels);
    const bool silent = renderer->Process(block.input == kNothing ? nullptr : input.data(),
                                          output.data(), block.frames);

    const bool drained = std::all_of(
        heard.begin() +
            static_cast<std::ptrdiff_t>(start - std::min<std::size_t>(start, kTailFrames)),
        heard.begin() + static_cast<std::ptrdiff_t>(start), [](float x) { return x == 0.0f; });
    if (drained && block.direction != applied) {
      applied = block.direction;
      cut = true;
    }
    const bool fading = block.direction != applied;
    faded = faded || fading;
    const bool quiet = std::all_of(input.begin(), input.end(), [](float x) { return x == 0.0f; });
    EXPECT_EQ(silent, drained && quiet);
    for (std::uint32_t i = 0; i < block.frames; ++i) {
      const std::size_t at = start + i;
      for (std::uint32_t ear = 0; ear < kOutputChannels; ++ear) {
        auto convolve = [&](int direction) {
          const std::vector<float>& h =
              ear == 0 ? responses[direction].left : responses[direction].right;
          double sum = 0.0;
          for (std::size_t m = 0; m < kTailFrames && m <= at; ++m) sum += h[m] * heard[at - m];
          return sum;
        };
        double expected = convolve(applied);
        if (fading) {
          const double weight = static_cast<double>(i + 1) / block.frames;
          expected += (convolve(block.direction) - expected) * weight;
        }
        ASSERT_NEAR(output[i * kOutputChannels + ear], expected, 1e-6) << i << " ear " << ear;
      }
    }
    applied = block.direction;
  }
  EXPECT_TRUE(faded && cut) << "the blocks must both fade and cut";
}

INSTANTIATE_TEST_SUITE_P(Loops, HrtfRendererLoop, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& loop) {
                           return loop.param ? "EightLanes" : "FourLanes";
                         });

// The two loops give the same bits, not merely close ones, so that what a
// player hears does not depend on the processor: a moving source over
// blocks of every length up to and beyond the internal step, with silence
// between.
TEST(HrtfRenderer, BothLoopsGiveTheSameBits) {
  if (!Renderer::HasAvx()) GTEST_SKIP() << "this processor has no AVX";
  constexpr std::uint32_t kRate = 44100;
  auto four = std::make_unique<Renderer>();
  auto eight = std::make_unique<Renderer>();
  four->UseWide(false);
  eight->UseWide(true);
  ASSERT_TRUE(four->Wide() == false && eight->Wide() == true);
  ASSERT_TRUE(four->Start(kRate) && eight->Start(kRate));
  std::uint32_t sample = 0;
  std::size_t compared = 0;
  for (std::uint32_t frames = 1; frames <= 600; frames += 37) {
    SCOPED_TRACE(frames);
    const Direction d = FromAngles(7.0 * frames, 40.0 * std::sin(0.1 * frames));
    std::vector<float> input(frames);
    for (float& x : input) {
      x = static_cast<float>(0.6 * std::sin(0.013 * sample) * std::sin(0.9 * sample + 0.2));
      ++sample;
    }
    const float* const given = frames % 5 == 0 ? nullptr : input.data();
    std::vector<float> outputs[2];
    bool silent[2];
    for (int r = 0; r < 2; ++r) {
      Renderer& renderer = r == 0 ? *four : *eight;
      renderer.SetDirection(d.right, d.up, d.front);
      outputs[r].resize(frames * kOutputChannels);
      silent[r] = renderer.Process(given, outputs[r].data(), frames);
    }
    EXPECT_EQ(silent[0], silent[1]);
    ASSERT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof(float)),
              0);
    compared += static_cast<std::size_t>(
        std::count_if(outputs[0].begin(), outputs[0].end(), [](float x) { return x != 0.0f; }));
  }
  EXPECT_GT(compared, 5000u) << "most of what was compared must be sound";
}

// The processor check against the compiler's own, and a new renderer takes
// the eight-lane loop wherever the processor allows it, unless told not to.
TEST(HrtfRenderer, TakesTheEightLaneLoopWhereverTheProcessorHasAvx) {
#if defined(BREVLIN_HRTF_WIDE)
  EXPECT_EQ(Renderer::HasAvx(), __builtin_cpu_supports("avx") != 0);
#endif
  const char* const off = std::getenv("BREVLIN_NO_AVX");
  const bool kept = off != nullptr && off[0] != '\0' && std::strcmp(off, "0") != 0;
  const auto renderer = std::make_unique<Renderer>();
  EXPECT_EQ(renderer->Wide(), Renderer::HasAvx() && !kept);
  std::printf("[          ] the %s convolution%s\n",
              renderer->Wide() ? "eight-lane (AVX)" : "four-lane", kept ? " (BREVLIN_NO_AVX)" : "");
}

}  // namespace

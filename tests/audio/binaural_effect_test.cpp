// The headphones effect as both platforms drive it: which formats it takes
// and what a buffer flagged silent gives.
#include "audio/hrtf/binaural_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using audio::WAVEFORMATEX;
using audio::XAPO_BUFFER_SILENT;
using audio::XAPO_BUFFER_VALID;
using audio::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS;
using audio::XAPO_PROCESS_BUFFER_PARAMETERS;
using audio::hrtf::BinauralEffect;
using audio::hrtf::kFormatUnsupported;
using audio::hrtf::kOutputChannels;

constexpr std::uint32_t kRate = 48000;
// At 48000 frames a second, 480 frames make a block of 10 ms.
constexpr std::uint32_t kFrames = 480;

WAVEFORMATEX Format(std::uint16_t channels, std::uint16_t bits) {
  // Bytes in one frame across its channels: two channels of 32 bits give 2 * 32 / 8 = 8, so the
  // byte rate below becomes 48000 * 8 = 384000.
  const auto align = static_cast<std::uint16_t>(channels * bits / 8);
  // 3 is IEEE float, 1 integer PCM.
  return WAVEFORMATEX{static_cast<std::uint16_t>(bits == 32 ? 3 : 1),
                      channels,
                      kRate,
                      kRate * align,
                      align,
                      bits,
                      0};
}

// One float channel in, two out; anything else, 16-bit samples above all,
// is refused without a suggestion, at the check and at the lock alike.
TEST(BinauralEffect, TakesOnlyFloatSamplesOfOneChannelInAndTwoOut) {
  // The input and output columns are separate because no format is good for both sides: mono float
  // passes only as input, stereo float only as output.
  const struct {
    std::uint16_t channels, bits;
    bool input, output;
  } cases[] = {{1, 32, true, false},  {2, 32, false, true}, {1, 16, false, false},
               {2, 16, false, false}, {1, 8, false, false}, {6, 32, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels of " << c.bits << " bits");
    const WAVEFORMATEX format = Format(c.channels, c.bits);
    // The suggestion starts out pointing at a real format, so the null checks below pass only if
    // the refusing call itself cleared the pointer.
    WAVEFORMATEX other = Format(1, 32);
    WAVEFORMATEX* suggestion = &other;
    EXPECT_EQ(BinauralEffect::CheckInput(&format, &suggestion), c.input ? 0 : kFormatUnsupported);
    if (!c.input) {
      EXPECT_EQ(suggestion, nullptr);
    }
    // The input check may have left the pointer null, which would let the output check pass
    // without clearing anything.
    suggestion = &other;
    EXPECT_EQ(BinauralEffect::CheckOutput(&format, &suggestion), c.output ? 0 : kFormatUnsupported);
    if (!c.output) {
      EXPECT_EQ(suggestion, nullptr);
    }
  }
  // Channel counts are right in each row, so a refusal comes from the sample size alone, tried on
  // one side at a time.
  const struct {
    std::uint16_t inputBits, outputBits;
    audio::HRESULT result;
  } locks[] = {{32, 32, 0}, {16, 32, kFormatUnsupported}, {32, 16, kFormatUnsupported}};
  for (const auto& l : locks) {
    SCOPED_TRACE(testing::Message() << l.inputBits << " bits in, " << l.outputBits << " out");
    // A new effect for each row keeps an earlier lock from influencing the next result.
    auto effect = std::make_unique<BinauralEffect>(kRate);
    ASSERT_TRUE(effect->Usable());
    const WAVEFORMATEX input = Format(1, l.inputBits);
    const WAVEFORMATEX output = Format(2, l.outputBits);
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS in{&input, kFrames};
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS out{&output, kFrames};
    EXPECT_EQ(effect->Lock(1, &in, 1, &out), l.result);
  }
}

// An effect already locked for mono float in and stereo float out, with a direction set, so a test
// can go straight to processing. Each instance carries its own history from block to block.
class Effect {
 public:
  Effect() : effect(std::make_unique<BinauralEffect>(kRate)) {
    const WAVEFORMATEX input = Format(1, 32);
    const WAVEFORMATEX output = Format(2, 32);
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS in{&input, kFrames};
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS out{&output, kFrames};
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed lock
    // is recorded and construction goes on.
    EXPECT_EQ(effect->Lock(1, &in, 1, &out), 0);
    const audio::BinauralDirection right{1.0f, 0.0f, 0.0f};
    effect->SetParameters(&right, sizeof right);
  }
  // One block; its output and whether the effect flagged it silent.
  std::vector<float> Process(std::vector<float> samples, std::uint32_t flags, bool& silent) {
    // Filled with 7 so that a sample the effect fails to write cannot pass for a zero.
    std::vector<float> output(kFrames * kOutputChannels, 7.0f);
    XAPO_PROCESS_BUFFER_PARAMETERS in{samples.data(), flags, kFrames};
    // Starts as valid with zero frames, the opposite of what the checks look for, so both the
    // silent flag and the frame count must come from the effect.
    XAPO_PROCESS_BUFFER_PARAMETERS out{output.data(), XAPO_BUFFER_VALID, 0};
    effect->Process(1, &in, 1, &out);
    EXPECT_EQ(out.ValidFrameCount, kFrames);
    silent = out.BufferFlags == XAPO_BUFFER_SILENT;
    return output;
  }

 private:
  std::unique_ptr<BinauralEffect> effect;
};

// The platform does not clear a buffer it flags silent: whatever it holds,
// it is heard as zeros, from a fresh effect and behind a sound's tail.
TEST(BinauralEffect, ABufferFlaggedSilentIsZerosWhateverItHolds) {
  const std::vector<float> junk(kFrames, 0.5f);
  // A NaN that leaked into the output would fail both comparisons below, since it equals nothing,
  // not even itself.
  const std::vector<float> nans(kFrames, std::numeric_limits<float>::quiet_NaN());
  const std::vector<float> zeros(kFrames, 0.0f);
  const std::vector<float> sound(kFrames, 0.25f);
  bool silent = false;
  for (const std::vector<float>* held : {&junk, &nans}) {
    Effect fresh;
    const std::vector<float> output = fresh.Process(*held, XAPO_BUFFER_SILENT, silent);
    EXPECT_TRUE(silent);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return v == 0.0f; }));

    // Two effects get the same sound, then one gets junk flagged silent and the other real zeros
    // marked valid. Equal output, sample for sample, shows that the flagged content was never
    // mixed into the tail.
    Effect flagged;
    Effect cleared;
    flagged.Process(sound, XAPO_BUFFER_VALID, silent);
    cleared.Process(sound, XAPO_BUFFER_VALID, silent);
    const std::vector<float> tail = cleared.Process(zeros, XAPO_BUFFER_VALID, silent);
    EXPECT_FALSE(silent) << "the sound's tail is still heard";
    EXPECT_EQ(flagged.Process(*held, XAPO_BUFFER_SILENT, silent), tail);
  }
}

}  // namespace

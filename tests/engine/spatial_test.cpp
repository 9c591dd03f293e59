// The spatial update, the listener and position updates on the recording fake.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>

#include "engine_fixture.h"

using audio::fake::CalculateResult;
using audio::fake::Call;
using audio::fake::Op;
using engine::SampleSlot;

namespace enginetest {
namespace {

// Under == a NaN is unequal even to itself, so every check of a value that may be NaN has to go
// through EXPECT_BITS. That macro compares the 32-bit patterns and so also tells 0.0 from -0.0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Exact float comparison that also tells the bits apart.
#define EXPECT_BITS(actual, expected)                                                     \
  EXPECT_EQ(std::bit_cast<std::uint32_t>(actual), std::bit_cast<std::uint32_t>(expected)) \
      << #actual << " = " << (actual) << ", expected " << (expected)

// The two builds count volume on different scales, a float where 1.0 is full and an integer where
// 127 is full. Both come out as a voice gain of 1.0, so tests that start from here can share one
// set of expected gains.
HostVolume FullVolume() { return kNewerHost ? HostVolume(1.0f) : HostVolume(127); }

// The tests share one pattern. They choose what the next calculation will return with
// fake.SetCalculateResult, call one host setter on a slot that has a voice, and read the recorded
// calls back. A setter runs the whole update before it returns, so the result has to be in place
// first. The engine's state and listener record are globals, which is why tests that alter them by
// hand often put them back.
class SpatialTest : public EngineTest {
 protected:
  // A bound, started slot at full volume; the calls recorded so far are dropped.
  HostWord PlayingSample() {
    // The volume goes in before the start, so the slot begins at gain 1.0. Clearing the record
    // comes last; otherwise the calls from binding and starting would be counted with those of the
    // test.
    const HostWord sample = BoundSample();
    M3D_set_3D_sample_volume(sample, FullVolume());
    M3D_start_3D_sample(sample);
    fake.ClearCalls();
    return sample;
  }
  // The calls of the one spatial update that the action makes.
  std::vector<Call> UpdateOf(const std::function<void()>& action) {
    // Whatever the test did before, such as setting an obstruction that ran an update of its own,
    // is dropped here, so the count below covers the action alone. The count is checked with
    // EXPECT, so the calls are returned even when it is wrong and the test can still report the
    // rest.
    fake.ClearCalls();
    action();
    const auto calls = fake.Calls();
    EXPECT_EQ(fake.Count(Op::X3DAudioCalculate), 1);
    return calls;
  }
  // The result refers into the caller's vector, so the caller has to keep that vector in a
  // variable for as long as it uses the call. Counting starts at 0 among calls of the same op.
  static const Call& Find(const std::vector<Call>& calls, Op op, int nth = 0) {
    for (const Call& call : calls) {
      // The && keeps nth from counting down on other ops. With nth = 1 and two SetOutputMatrix
      // calls, the first compares 1 with 0, fails and leaves nth at 0; the second matches and is
      // returned. In a full update that is the reverb send.
      if (call.op == op && nth-- == 0) return call;
    }
    // Static, because a reference to it is returned and must outlive the function. The failure
    // added below does not end the test, so the caller needs some call to go on reading.
    static const Call none(Op::CreateEngine);
    ADD_FAILURE() << "no call " << audio::fake::OpName(op);
    return none;
  }
};

// The direct send's matrix is X3DAudio's on the path filters' first channel,
// the reverb send's level on their second; both filters in one effect call,
// and no send filter.
TEST_F(SpatialTest, OneUpdateIsOneCalculationAndFiveVoiceCalls) {
  const HostWord sample = PlayingSample();
  audio::Voice* voice = VoiceOf(sample);
  audio::Voice* master = engine::engineState.masteringVoice;
  audio::Voice* submix = Slot(sample).reverbSubmix;
  // Neither 1.0 nor 0, so that the product with the reverb level shows in the send: 0.5 x 2.5 =
  // 1.25.
  engine::engineState.reverbVolume = 2.5f;
  CalculateResult result;
  result.matrix = {0.25f, 0.75f};
  result.reverbLevel = 0.5f;
  result.lpfDirectCoefficient = 1.0f;
  result.lpfReverbCoefficient = 0.0f;
  result.dopplerFactor = 1.0f;
  fake.SetCalculateResult(result);

  const auto calls = UpdateOf([&] { M3D_set_3D_position(sample, 1, 2, 3); });
  // One calculation and five voice calls. ASSERT rather than EXPECT, since the checks below index
  // up to calls[5]. They also fix the order: direct matrix, reverb matrix, frequency ratio,
  // volume, effect parameters.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].op, Op::X3DAudioCalculate);
  EXPECT_EQ(calls[0].flags, 61u);
  EXPECT_EQ(calls[0].instance, &engine::engineState.x3dInstance);
  EXPECT_EQ(calls[0].dspSettings.SrcChannelCount, 1u);
  EXPECT_EQ(calls[0].dspSettings.DstChannelCount, 2u);

  EXPECT_EQ(calls[1].op, Op::SetOutputMatrix);
  EXPECT_EQ(calls[1].voice, voice);
  EXPECT_EQ(calls[1].destination, master);
  EXPECT_EQ(calls[1].channels, 2u);
  EXPECT_EQ(calls[1].destinationChannels, 2u);
  // XAudio2 orders the matrix by destination, with one entry per source channel in each row. Left
  // takes 0.25 of channel 0 and nothing of channel 1, right 0.75 of channel 0 and nothing of
  // channel 1. A value in the second or fourth place would leak the reverb path's channel into the
  // direct sound.
  EXPECT_EQ(calls[1].levels, (std::vector<float>{0.25f, 0.0f, 0.75f, 0.0f}));
  // Operation set 0 is XAudio2's "commit now": the change does not wait for a later CommitChanges.
  EXPECT_EQ(calls[1].operationSet, 0u);

  EXPECT_EQ(calls[2].op, Op::SetOutputMatrix);
  EXPECT_EQ(calls[2].destination, submix);
  EXPECT_EQ(calls[2].channels, 2u);
  EXPECT_EQ(calls[2].destinationChannels, 1u);
  // The opposite of the direct send: channel 0 is shut out, and channel 1 goes to the mono submix
  // at 1.25.
  EXPECT_EQ(calls[2].levels, (std::vector<float>{0.0f, 0.5f * 2.5f}));

  EXPECT_EQ(calls[3].op, Op::SetFrequencyRatio);
  EXPECT_EQ(calls[3].value, 1.0f);
  EXPECT_EQ(calls[4].op, Op::SetVolume);
  EXPECT_EQ(calls[4].value, 1.0f);

  EXPECT_EQ(calls[5].op, Op::SetEffectParameters);
  EXPECT_EQ(calls[5].index, 0u);
  EXPECT_EQ(calls[5].parametersByteSize, sizeof(audio::PathFilterParameters));
  // The coefficients 1 and 0 were chosen because 2 x sin(coefficient x pi/6) turns them into
  // exactly 1 and 0. Different values on the two paths would also expose a swap of direct and
  // reverb.
  EXPECT_BITS(calls[5].PathFilters().direct, 1.0f);
  EXPECT_BITS(calls[5].PathFilters().reverb, 0.0f);
  EXPECT_EQ(fake.Count(Op::SetOutputFilterParameters), 0);
  EXPECT_TRUE(fake.Misuses().empty()) << fake.Misuses().front();
  for (const Call& call : calls) {
    // The calculation is a plain function call and belongs to no voice, so it is left out of the
    // check.
    if (call.op != Op::X3DAudioCalculate) {
      EXPECT_EQ(call.voice, voice);
      EXPECT_EQ(call.operationSet, 0u);
    }
  }
}

// A negative reverb volume keeps the send's size and turns its sign: the
// reverb plays with its phase inverted.
TEST_F(SpatialTest, NegativeReverbVolumeInvertsTheSend) {
  const HostWord sample = PlayingSample();
  audio::Voice* submix = Slot(sample).reverbSubmix;
  CalculateResult result;
  result.reverbLevel = 0.5f;
  fake.SetCalculateResult(result);
  // With a reverb level of 0.5 the sends are 1.5, -1.5 and 0. A limit that cut negative values to
  // 0 would fail the second pass.
  for (const float volume : {3.0f, -3.0f, 0.0f}) {
    SCOPED_TRACE(volume);
    engine::engineState.reverbVolume = volume;
    const auto calls = UpdateOf([&] { M3D_set_3D_position(sample, 1, 2, 3); });
    // Number 1 is the second matrix call of the update, the reverb send; number 0 is the direct
    // one.
    const Call& send = Find(calls, Op::SetOutputMatrix, 1);
    EXPECT_EQ(send.destination, submix);
    EXPECT_EQ(send.levels, (std::vector<float>{0.0f, 0.5f * volume}));
  }
}

TEST_F(SpatialTest, TheEmitterCarriesTheSlotsState) {
  const HostWord sample = PlayingSample();
  M3D_set_3D_position(sample, 1, 2, 3);
  M3D_set_3D_orientation(sample, 0, 0, -1, 1, 0, 0);
  M3D_set_3D_sample_distances(sample, 100, 5);
  // This form takes a direction and a speed per millisecond. (1, 0, 0.5) x 2 gives (2, 0, 1) a
  // millisecond, and X3DAudio gets it per second: (2000, 0, 1000). Being the last setter, its
  // update carries what the three before it stored.
  const auto calls = UpdateOf([&] { M3D_set_3D_velocity(sample, 1, 0, 0.5f, 2); });
  const Call& calc = Find(calls, Op::X3DAudioCalculate);
  const audio::X3DAUDIO_EMITTER& e = calc.emitter;
  EXPECT_TRUE(calc.hasEmitterCone);
  EXPECT_EQ(e.Position.x, 1.0f);
  EXPECT_EQ(e.Position.y, 2.0f);
  EXPECT_EQ(e.Position.z, 3.0f);
  EXPECT_EQ(e.OrientFront.z, -1.0f);
  EXPECT_EQ(e.OrientTop.x, 1.0f);
  EXPECT_EQ(e.Velocity.x, 2000.0f);
  EXPECT_EQ(e.Velocity.y, 0.0f);
  EXPECT_EQ(e.Velocity.z, 1000.0f);
  // The scaler is the minimum distance, the last argument of the distances setter, and not the
  // maximum of 100.
  EXPECT_EQ(e.CurveDistanceScaler, 5.0f);
  EXPECT_EQ(e.DopplerScaler, 0.0f);
  // The player's DopplerScale, as the activation read it.
  engine::engineState.dopplerScale = 1.5f;
  const auto scaled = UpdateOf([&] { M3D_set_3D_position(sample, 1, 2, 3); });
  EXPECT_EQ(Find(scaled, Op::X3DAudioCalculate).emitter.DopplerScaler, 1.5f);
  // Back to the value the first update saw, since the engine state is shared. The checks below
  // still read e, which refers to the first update's calls and not to the scaled one.
  engine::engineState.dopplerScale = 0.0f;
  EXPECT_EQ(e.InnerRadius, 0.0f);
  EXPECT_EQ(e.InnerRadiusAngle, 0.0f);
  EXPECT_EQ(e.ChannelCount, 1u);
  EXPECT_EQ(e.ChannelRadius, 0.0f);
  EXPECT_EQ(e.pChannelAzimuths, nullptr);
  EXPECT_EQ(e.pVolumeCurve, nullptr);
  EXPECT_EQ(e.pLFECurve, nullptr);
  EXPECT_EQ(e.pLPFDirectCurve, nullptr);
  EXPECT_EQ(e.pLPFReverbCurve, nullptr);
  // Two points with the same setting make a flat curve, so distance does not weaken the reverb
  // level. Without a curve of its own X3DAudio would apply a default that falls off with distance.
  ASSERT_EQ(calc.reverbCurve.size(), 2u);
  EXPECT_EQ(calc.reverbCurve[0].Distance, 0.0f);
  EXPECT_EQ(calc.reverbCurve[0].DSPSetting, 1.0f);
  EXPECT_EQ(calc.reverbCurve[1].Distance, 1.0f);
  EXPECT_EQ(calc.reverbCurve[1].DSPSetting, 1.0f);
  EXPECT_EQ(calc.emitterCone.InnerVolume, 1.0f);
  EXPECT_EQ(calc.emitterCone.InnerLPF, 1.0f);
  EXPECT_EQ(calc.emitterCone.InnerReverb, 1.0f);

  float x = 0, y = 0, z = 0;
  // The host reads velocity back in its own unit, per millisecond and with the speed multiplied
  // in: 2 and 1, not 2000 and 1000.
  M3D_3D_velocity(sample, &x, &y, &z);
  EXPECT_EQ(x, 2.0f);
  EXPECT_EQ(z, 1.0f);
  float maximum = 0, minimum = 0;
  // The maximum comes first in the getter, as in the setter; swapped pointers would show as 5 and
  // 100.
  M3D_3D_sample_distances(sample, &maximum, &minimum);
  EXPECT_EQ(maximum, 100.0f);
  EXPECT_EQ(minimum, 5.0f);
}

TEST_F(SpatialTest, VelocityIsScaledInSinglePrecision) {
  const HostWord sample = PlayingSample();
  const float dx = 0.011f;
  const float expected = dx * 1000.0f;  // the product of two floats, rounded once
  // 0.011 has no exact float, so rounding matters here: the result near 11 must match the plain
  // float product in every bit.
  const auto calls = UpdateOf([&] { M3D_set_3D_velocity_vector(sample, dx, 0, 0); });
  EXPECT_BITS(Find(calls, Op::X3DAudioCalculate).emitter.Velocity.x, expected);
}

// Degrees and a host level go in, radians and X3DAudio levels come out. For example 90 degrees is
// 90 / 180 x pi = 1.5707964. The outer angle is never below the inner one, because X3DAudio
// requires that order.
TEST_F(SpatialTest, ConeAnglesAndOuterLevel) {
  struct Case {
    float inner, outer;
    std::int32_t outerVolume;
    float innerRadians, outerRadians, outerLevel;
    // The integer level means different things in the two builds. The classic one divides by 127,
    // so 64 becomes about 0.504; the newer one takes it as the level itself, so 64 is far above
    // the limit and becomes 2. Rows with neither flag give the same result in both.
    bool newerHostOnly, classicHostOnly;
    // The outer low-pass level where it differs from the outer level.
    float outerLPF = -1.0f;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The default outer angle is 0, which is then raised to the inner one. That explains the rows
  // with NaN: (NaN, NaN) becomes 360 and 0 and ends as 360 for both, while (90, NaN) ends as 90
  // for both. In the same way 720 and -90 are first limited to 360 and 0, and then the outer angle
  // is raised to 360.
  const Case cases[] = {
      {360, 0, 0, 6.2831855f, 6.2831855f, 0.0f, false, false},  // the defaults
      {90, 45, 0, 1.5707964f, 1.5707964f, 0.0f, false, false},  // outer raised to inner
      {30, 90, 0, 30.0f / 180.0f * 3.1415927f, 1.5707964f, 0.0f, false, false},
      {0, 0, 0, 0.0f, 0.0f, 0.0f, false, false},
      {360, 360, 127, 6.2831855f, 6.2831855f, 1.0f, false, true},
      {360, 360, 64, 6.2831855f, 6.2831855f, 64.0f / 127.0f, false, true},
      {360, 360, 1, 6.2831855f, 6.2831855f, 1.0f, true, false},
      // X3DAudio's ranges: angles 0 to 2 pi, levels 0 to 2 (low-pass 0 to 1);
      // an angle that is not a number is its side's default.
      {360, 360, 64, 6.2831855f, 6.2831855f, 2.0f, true, false, 1.0f},
      {360, 360, 254, 6.2831855f, 6.2831855f, 2.0f, false, true, 1.0f},
      {360, 360, -127, 6.2831855f, 6.2831855f, 0.0f, false, false},
      {360, 360, 0x7FFFFFFF, 6.2831855f, 6.2831855f, 2.0f, false, false, 1.0f},
      {720, -90, 0, 6.2831855f, 6.2831855f, 0.0f, false, false},
      {-90, 90, 0, 0.0f, 1.5707964f, 0.0f, false, false},
      {kNaN, kNaN, 0, 6.2831855f, 6.2831855f, 0.0f, false, false},
      {90, kNaN, 0, 1.5707964f, 1.5707964f, 0.0f, false, false},
      {-inf, inf, 0, 0.0f, 6.2831855f, 0.0f, false, false},
  };
  const HostWord sample = PlayingSample();
  for (const Case& c : cases) {
    if ((c.newerHostOnly && !kNewerHost) || (c.classicHostOnly && kNewerHost)) {
      continue;
    }
    SCOPED_TRACE(::testing::Message() << c.inner << "/" << c.outer << " level " << c.outerVolume);
    const auto calls =
        UpdateOf([&] { M3D_set_3D_sample_cone(sample, c.inner, c.outer, c.outerVolume); });
    const audio::X3DAUDIO_CONE& cone = Find(calls, Op::X3DAudioCalculate).emitterCone;
    EXPECT_BITS(cone.InnerAngle, c.innerRadians);
    EXPECT_BITS(cone.OuterAngle, c.outerRadians);
    EXPECT_BITS(cone.OuterVolume, c.outerLevel);
    // A negative outerLPF marks a row that sets none, where the low-pass level equals the outer
    // level. The rows that set it are those where the outer level reaches 2 while the low-pass
    // level has to stop at 1.
    EXPECT_BITS(cone.OuterLPF, c.outerLPF >= 0.0f ? c.outerLPF : c.outerLevel);
    EXPECT_BITS(cone.OuterReverb, c.outerLevel);
    // The host gets back what it gave.
    float inner = 0, outer = 0;
    // Limiting touches only what X3DAudio receives. The slot keeps the raw angles and level, NaN
    // included, hence the comparison of bits.
    std::int32_t level = 0;
    M3D_3D_sample_cone(sample, &inner, &outer, &level);
    EXPECT_BITS(inner, c.inner);
    EXPECT_BITS(outer, c.outer);
    EXPECT_EQ(level, c.outerVolume);
  }
}

TEST_F(SpatialTest, OcclusionScalesBothFilters) {
  struct Case {
    float occlusion, coefficient, frequency;
  };
  // Computed in the steps the expected bits depend on: the product with pi/6 in float, the sine in
  // double, rounded to float, then doubled, which is exact. For 0.5 that gives about 0.518, not
  // 0.5, as the curve is not a straight line.
  const float half = 2.0f * static_cast<float>(std::sin(static_cast<double>(0.5f * 0.5235988f)));
  const float quarter =
      2.0f * static_cast<float>(std::sin(static_cast<double>(0.25f * 0.5235988f)));
  // The frequency is multiplied by 1 - occlusion, and an occlusion above 1 or not a number counts
  // as none. So 1.5 gives factor 1 and -1 gives factor 2: a coefficient of 1 is then cut back from
  // 2 to 1, while 0.25 may really double, from about 0.26 to 0.52.
  const Case cases[] = {
      {0.0f, 1.0f, 1.0f},
      {1.0f, 1.0f, 0.0f},
      {0.5f, 1.0f, 0.5f},
      // Doubled beyond 1, a filter frequency stops at the platform's top.
      {1.5f, 1.0f, 1.0f},
      {-1.0f, 1.0f, 1.0f},
      {-1.0f, 0.25f, 2.0f * quarter},
      {kNaN, 1.0f, 1.0f},
      {0.0f, 0.0f, 0.0f},
      {0.0f, 0.5f, half},
      {0.5f, 0.5f, half * 0.5f},
  };
  const HostWord sample = PlayingSample();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "occlusion " << c.occlusion << " coefficient " << c.coefficient);
    CalculateResult result;
    result.lpfDirectCoefficient = c.coefficient;
    result.lpfReverbCoefficient = c.coefficient;
    // Has to come before the setter, as the setter itself runs the calculation that returns this
    // result.
    fake.SetCalculateResult(result);
    const auto calls = UpdateOf([&] { M3D_set_3D_sample_occlusion(sample, c.occlusion); });
    const audio::PathFilterParameters filters = Find(calls, Op::SetEffectParameters).PathFilters();
    EXPECT_BITS(filters.direct, c.frequency);
    EXPECT_BITS(filters.reverb, c.frequency);
    EXPECT_BITS(M3D_3D_sample_occlusion(sample), c.occlusion);
  }
}

// The filter frequencies have the bits of 2 x sin(coefficient x pi/6) with
// the sine in double precision, however updates follow one another: a
// coefficient again, another one, the direct and the reverb send apart.
TEST_F(SpatialTest, FilterFrequenciesKeepTheirBitsWhateverCameBefore) {
  // Coefficients outside X3DAudio's 0..1 count as its nearest end (one that
  // is not a number as 1), and frequencies stay within the platform's 0..1.
  auto reference = [](float coefficient, float occlusion) {
    // Written so that a NaN fails the comparison and takes the factor 1. With the test turned
    // round, NaN would reach the subtraction and spoil the frequency.
    const float factor = occlusion <= 1.0f ? 1.0f - occlusion : 1.0f;
    // NaN is replaced before the limits, because both comparisons on the next line are false for
    // it and would let it through.
    float usable = std::isnan(coefficient) ? 1.0f : coefficient;
    usable = usable < 0.0f ? 0.0f : (usable > 1.0f ? 1.0f : usable);
    const float frequency =
        2.0f * static_cast<float>(std::sin(static_cast<double>(usable * 0.5235988f))) * factor;
    // The limit comes after the factor, since an occlusion below 0 makes the factor larger than 1.
    return frequency > 1.0f ? 1.0f : frequency;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The order matters as much as the values. Repeats follow directly (0.75, 0.75) or after
  // something else (0.75, 1, 0.75). 0.0 is followed by -0.0, which is equal under == but must give
  // a frequency of -0.0, so a result kept from the call before and looked up with == would be
  // caught.
  const float coefficients[] = {0.75f,      0.75f,      1.0f,  0.75f,  0.0f, -0.0f,     1e-40f,
                                0.3333333f, 0.5f,       0.5f,  -0.25f, 2.0f, 1e30f,     inf,
                                kNaN,       0.9999999f, 0.75f, 0.1f,   0.1f, 0.123457f, 0.75f};
  const float occlusions[] = {0.0f, 0.25f};
  const HostWord sample = PlayingSample();
  for (const float occlusion : occlusions) {
    for (std::size_t i = 0; i < std::size(coefficients); ++i) {
      // The reverb send runs through the table the other way round.
      const float direct = coefficients[i];
      // Running backwards gives the two sends different coefficients in most passes: the second
      // pairs 0.75 with 0.123457. A value carried over from one send to the other would then show.
      const float reverb = coefficients[std::size(coefficients) - 1 - i];
      SCOPED_TRACE(::testing::Message()
                   << "direct " << direct << " reverb " << reverb << " occlusion " << occlusion);
      CalculateResult result;
      result.lpfDirectCoefficient = direct;
      result.lpfReverbCoefficient = reverb;
      fake.SetCalculateResult(result);
      const auto calls = UpdateOf([&] { M3D_set_3D_sample_occlusion(sample, occlusion); });
      const audio::PathFilterParameters filters =
          Find(calls, Op::SetEffectParameters).PathFilters();
      EXPECT_BITS(filters.direct, reference(direct, occlusion));
      EXPECT_BITS(filters.reverb, reference(reverb, occlusion));
    }
  }
}

TEST_F(SpatialTest, ObstructionScalesTheVolume) {
  struct Case {
    float obstruction, gain;
  };
  // At full volume in either build.
  const Case cases[] = {{0.0f, 1.0f}, {0.25f, 0.75f}, {1.0f, 0.0f},
                        {2.0f, 1.0f}, {-1.0f, 2.0f},  {kNaN, 1.0f}};
  const HostWord sample = PlayingSample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.obstruction);
    const auto calls = UpdateOf([&] { M3D_set_3D_sample_obstruction(sample, c.obstruction); });
    EXPECT_BITS(Find(calls, Op::SetVolume).value, c.gain);
    EXPECT_BITS(M3D_3D_sample_obstruction(sample), c.obstruction);
  }
  // Replaces the NaN left by the last row. The volume setter below must then use the obstruction
  // stored in the slot: the gain is 0.5 x 0.5 = 0.25 in the newer build and 64/127 x 0.5, about
  // 0.252, in the other.
  M3D_set_3D_sample_obstruction(sample, 0.5f);
  const HostVolume half = kNewerHost ? HostVolume(0.5f) : HostVolume(64);
  const float halfGain = kNewerHost ? 0.5f : 64.0f / 127.0f;
  const auto calls = UpdateOf([&] { M3D_set_3D_sample_volume(sample, half); });
  EXPECT_BITS(Find(calls, Op::SetVolume).value, halfGain * 0.5f);
}

// A rate of 0 stands for the data's own rate, so only the Doppler factor is left. Otherwise 11025
// / 22050 = 0.5 is multiplied by it: with 1.25 the ratio is 0.625. Limits act on the result, so
// 88200, a ratio of 4, ends at 2, and a negative rate ends at 1/1024.
TEST_F(SpatialTest, FrequencyRatioIsRateOverSampleRateTimesDoppler) {
  struct Case {
    std::int32_t rate;
    float doppler, ratio;
  };
  // The data is 22050 Hz.
  const Case cases[] = {
      {0, 1.25f, 1.25f},
      {11025, 1.0f, 0.5f},
      {11025, 1.25f, 0.5f * 1.25f},
      {44100, 0.8f, 2.0f * 0.8f},
      // Beyond the platform's range, its ends; a Doppler factor that is not
      // a number or not positive changes nothing.
      {-22050, 1.0f, 1.0f / 1024.0f},
      {88200, 1.0f, 2.0f},
      {0, 1e30f, 2.0f},
      {11025, kNaN, 0.5f},
      {11025, -1.0f, 0.5f},
      {11025, 0.0f, 0.5f},
  };
  const HostWord sample = PlayingSample();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " doppler " << c.doppler);
    CalculateResult result;
    result.dopplerFactor = c.doppler;
    fake.SetCalculateResult(result);
    const auto calls = UpdateOf([&] { M3D_set_3D_sample_playback_rate(sample, c.rate); });
    EXPECT_BITS(Find(calls, Op::SetFrequencyRatio).value, c.ratio);
  }
}

TEST_F(SpatialTest, ASlotWithoutAReverbSubmixGetsNoReverbSend) {
  const HostWord sample = PlayingSample();
  // As if there were no submix to send to: the reverb send is left out, and
  // the reverb path's filter still set with the direct one.
  audio::Voice* submix = Slot(sample).reverbSend;
  Slot(sample).reverbSend = nullptr;
  const auto calls = UpdateOf([&] { M3D_set_3D_position(sample, 1, 0, 0); });
  // Restored straight after the update and before the checks, so that the slot has its send again
  // for whatever uses it next, even if a check fails.
  Slot(sample).reverbSend = submix;
  std::vector<Op> ops;
  for (const Call& call : calls) ops.push_back(call.op);
  // Five calls instead of six: only one SetOutputMatrix is left, the direct send, and the order of
  // the others does not change.
  EXPECT_EQ(ops, (std::vector<Op>{Op::X3DAudioCalculate, Op::SetOutputMatrix, Op::SetFrequencyRatio,
                                  Op::SetVolume, Op::SetEffectParameters}));
}

TEST_F(SpatialTest, SettersOnASlotWithoutAVoiceOnlyStore) {
  // Allocated but given no data, so the slot has no voice yet and there is nothing an update could
  // act on.
  const HostWord sample = M3D_allocate_3D_sample_handle();
  M3D_set_3D_position(sample, 1, 2, 3);
  M3D_set_3D_velocity(sample, 1, 0, 0, 2);
  // Replaces the velocity stored just above, so the start below must show 1000 a second and not
  // 2000.
  M3D_set_3D_velocity_vector(sample, 1, 0, 0);
  M3D_set_3D_orientation(sample, 1, 0, 0, 0, 0, 1);
  M3D_set_3D_sample_distances(sample, 100, 5);
  M3D_set_3D_sample_cone(sample, 90, 45, 64);
  M3D_set_3D_sample_occlusion(sample, 0.5f);
  M3D_set_3D_sample_obstruction(sample, 0.25f);
  M3D_set_3D_sample_volume(sample, FullVolume());
  // Not even a calculation may run: without a voice its result would have nowhere to go.
  EXPECT_TRUE(fake.Calls().empty());
  // They reach the voice at the first start.
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  M3D_start_3D_sample(sample);
  const Call calc = fake.CallsOf(Op::X3DAudioCalculate).back();
  EXPECT_EQ(calc.emitter.Position.z, 3.0f);
  EXPECT_EQ(calc.emitter.Velocity.x, 1000.0f);
  EXPECT_EQ(calc.emitter.CurveDistanceScaler, 5.0f);
  EXPECT_EQ(calc.emitterCone.InnerAngle, 1.5707964f);
  // Full volume with an obstruction of 0.25 gives 1 x (1 - 0.25) = 0.75. The filter check below
  // works the same way: a frequency of 1 with an occlusion of 0.5 gives 0.5.
  EXPECT_EQ(fake.CallsOf(Op::SetVolume).back().value, 0.75f);
  ASSERT_FALSE(fake.CallsOf(Op::SetEffectParameters).empty());
  EXPECT_EQ(fake.CallsOf(Op::SetEffectParameters).back().PathFilters().direct, 0.5f);
}

TEST_F(SpatialTest, AListenerChangeUpdatesEveryVoicedSlotInTableOrder) {
  std::vector<HostWord> voiced;
  for (int i = 0; i < 6; ++i) {
    const HostWord sample = M3D_allocate_3D_sample_handle();
    // Slots 1, 3 and 5 of the six get data and so a voice. The others are allocated but silent,
    // and the listener change must pass them over.
    if (i % 2 == 1) {
      ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
      voiced.push_back(sample);
    }
  }
  // A voiced slot that was never allocated counts too, the table's last one
  // as well.
  for (int index : {40, engine::kSlotCount - 1}) {
    // The handle is made from the slot's place in the table, without allocating it. The update
    // must therefore go by the voice and run to the very end of the table, not stop at the first
    // free slot.
    const HostWord stray = engine::HandleOf(&engine::engineState.slots[index]);
    ASSERT_EQ(M3D_set_3D_sample_data(stray, &sound), 1);
    voiced.push_back(stray);
  }
  fake.ClearCalls();
  M3D_set_3D_position(engine::ListenerHandle(), 0, 0, 5);
  const auto calcs = fake.CallsOf(Op::X3DAudioCalculate);
  // Five in all, three allocated slots and two strays: one calculation for each voiced slot and
  // none for the silent ones.
  ASSERT_EQ(calcs.size(), voiced.size());
  std::vector<audio::Voice*> order;
  // Each update sets the volume once, so these calls, read in sequence, show which voice was
  // updated when.
  for (const Call& call : fake.CallsOf(Op::SetVolume)) order.push_back(call.voice);
  std::vector<audio::Voice*> expected;
  for (HostWord sample : voiced) expected.push_back(VoiceOf(sample));
  EXPECT_EQ(order, expected);
  for (const Call& calc : calcs) {
    EXPECT_EQ(calc.listener.Position.z, 5.0f);
    EXPECT_FALSE(calc.hasListenerCone);
  }
}

TEST_F(SpatialTest, ListenerSettersFillTheListenerBlock) {
  // Needed though its handle is not used again: with no voiced slot a listener change would run no
  // calculation, and there would be no listener block to read.
  const HostWord sample = PlayingSample();
  const HostWord listener = M3D_3D_open_listener();
  M3D_set_3D_position(listener, 1, 2, 3);
  M3D_set_3D_velocity(listener, 0, 0.5f, 0, 2);
  const Call calc = fake.CallsOf(Op::X3DAudioCalculate).back();
  EXPECT_EQ(calc.listener.Position.x, 1.0f);
  EXPECT_EQ(calc.listener.Position.z, 3.0f);
  EXPECT_EQ(calc.listener.Velocity.y, 1000.0f);
  // The orientation was not set here, so this is the default: facing along +z with +y as the top.
  EXPECT_EQ(calc.listener.OrientFront.z, 1.0f);
  EXPECT_EQ(calc.listener.OrientTop.y, 1.0f);
  M3D_set_3D_velocity_vector(listener, 0.25f, 0, 0);
  EXPECT_EQ(fake.CallsOf(Op::X3DAudioCalculate).back().listener.Velocity.x, 250.0f);
  float x = 0, y = 0, z = 0;
  M3D_3D_position(listener, &x, &y, &z);
  EXPECT_EQ(y, 2.0f);
  // The second velocity replaces the whole vector: y is 0 again and not the 1 a millisecond set
  // before. The host reads 0.25 back, not the 250 that X3DAudio gets.
  M3D_3D_velocity(listener, &x, &y, &z);
  EXPECT_EQ(x, 0.25f);
  EXPECT_EQ(y, 0.0f);
  (void)sample;
}

// What X3DAudio is handed is finite, in range and orthonormal however bad
// the host's value: a bad position, velocity or orientation leaves the last
// usable one in force, a bad distance scaler the default; the entries keep
// and report the host's own values.
TEST_F(SpatialTest, NoValueThatIsNotUsableReachesTheCalculation) {
  const float inf = std::numeric_limits<float>::infinity();
  // The calls from here to the listener's position put usable values in force, so that each bad
  // value below has something to fall back on. 0.001 a millisecond is the velocity (1, 0, 0) per
  // second that the first rows expect.
  const HostWord sample = PlayingSample();
  const HostWord listener = M3D_3D_open_listener();
  M3D_set_3D_position(sample, 1, 2, 3);
  M3D_set_3D_velocity_vector(sample, 0.001f, 0, 0);
  M3D_set_3D_orientation(sample, 0, 0, -1, 0, 1, 0);
  M3D_set_3D_position(listener, -1, 0, 0);
  // The rows build on one another: none resets the slot or the listener, so each expects what all
  // the rows before it have left in force. Moving, adding or dropping one means working out the
  // rows after it again.
  struct Case {
    const char* what;
    std::function<void()> set;
    // Which object keeps what, as X3DAudio then gets it.
    audio::X3DAUDIO_VECTOR position, velocity, front, top, listenerPosition, listenerFront;
    float scaler;
  };
  // Some of these serve twice. moving, (1, 0, 0), is also the front expected once (3, 0, 0) has
  // been brought to length 1. The slanted top (1, 1, 0) loses its part along that front and
  // becomes up. left is both the listener's place and, later, its front.
  const audio::X3DAUDIO_VECTOR kept{1, 2, 3}, moving{1, 0, 0}, back{0, 0, -1}, up{0, 1, 0},
      ahead{0, 0, 1}, left{-1, 0, 0};
  // Finite values that are too large are limited rather than refused. A place of 1e30 becomes
  // 1e15, and -1e20 a millisecond, -1e23 a second, becomes -1e9. A velocity of 1e37 is finite as
  // given but overflows float when multiplied by 1000, so it counts as infinite and the last
  // usable one stays.
  const Case cases[] = {
      {"infinite place", [&] { M3D_set_3D_position(sample, inf, 0, 0); }, kept, moving, back, up,
       left, ahead, 1.0f},
      {"place not a number", [&] { M3D_set_3D_position(sample, 0, kNaN, 0); }, kept, moving, back,
       up, left, ahead, 1.0f},
      {"far but finite place",
       [&] { M3D_set_3D_position(sample, 1e30f, -1e30f, 5); },
       {1e15f, -1e15f, 5},
       moving,
       back,
       up,
       left,
       ahead,
       1.0f},
      {"infinite velocity",
       [&] { M3D_set_3D_velocity(sample, 1, 0, 0, inf); },
       {1e15f, -1e15f, 5},
       moving,
       back,
       up,
       left,
       ahead,
       1.0f},
      {"velocity that overflows per second",
       [&] { M3D_set_3D_velocity_vector(sample, 1e37f, 0, 0); },
       {1e15f, -1e15f, 5},
       moving,
       back,
       up,
       left,
       ahead,
       1.0f},
      {"huge velocity",
       [&] { M3D_set_3D_velocity_vector(sample, 0, -1e20f, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       back,
       up,
       left,
       ahead,
       1.0f},
      // Its velocity, -1e20 a millisecond, takes y to -infinity.
      {"move to an infinite place",
       [&] {
         // Moving runs no update of its own, so the occlusion setter follows to cause the one
         // calculation that the loop requires.
         M3D_3D_update_position(sample, 1e30f);
         M3D_set_3D_sample_occlusion(sample, 0);
       },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       back,
       up,
       left,
       ahead,
       1.0f},
      {"zero-length front",
       [&] { M3D_set_3D_orientation(sample, 0, 0, 0, 0, 1, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       back,
       up,
       left,
       ahead,
       1.0f},
      {"front along the top",
       [&] { M3D_set_3D_orientation(sample, 0, 2, 0, 0, 1, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       back,
       up,
       left,
       ahead,
       1.0f},
      {"front not a number",
       [&] { M3D_set_3D_orientation(sample, kNaN, 0, 1, 0, 1, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       back,
       up,
       left,
       ahead,
       1.0f},
      // Usable but not orthonormal: made so.
      {"long, slanted vectors",
       [&] { M3D_set_3D_orientation(sample, 3, 0, 0, 1, 1, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       ahead,
       1.0f},
      {"minimum distance 0",
       [&] { M3D_set_3D_sample_distances(sample, 10, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       ahead,
       1.0f},
      {"minimum distance not a number",
       [&] { M3D_set_3D_sample_distances(sample, 10, kNaN); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       ahead,
       1.0f},
      {"minimum distance infinite",
       [&] { M3D_set_3D_sample_distances(sample, 10, inf); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       ahead,
       1.0f},
      {"usable minimum distance",
       [&] { M3D_set_3D_sample_distances(sample, 10, 4); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       ahead,
       4.0f},
      {"listener at an infinite place",
       [&] { M3D_set_3D_position(listener, -inf, inf, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       ahead,
       4.0f},
      {"listener facing nowhere",
       [&] { M3D_set_3D_orientation(listener, 0, 0, 0, 0, 0, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       ahead,
       4.0f},
      {"listener facing its top",
       [&] { M3D_set_3D_orientation(listener, 0, 0, 0, 0, -5, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       ahead,
       4.0f},
      {"listener facing left, long",
       [&] { M3D_set_3D_orientation(listener, 0, 0, 0, -7, 0, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       left,
       left,
       4.0f},
      {"listener back at a place",
       [&] { M3D_set_3D_position(listener, 2, 0, 0); },
       {1e15f, -1e15f, 5},
       {0, -1e9f, 0},
       moving,
       up,
       {2, 0, 0},
       left,
       4.0f},
  };
  // EXPECT_FLOAT_EQ allows a few units in the last place, since bringing vectors to length 1 and
  // at right angles may round.
  auto expectVector = [](const audio::X3DAUDIO_VECTOR& got, const audio::X3DAUDIO_VECTOR& want,
                         const char* which) {
    EXPECT_FLOAT_EQ(got.x, want.x) << which;
    EXPECT_FLOAT_EQ(got.y, want.y) << which;
    EXPECT_FLOAT_EQ(got.z, want.z) << which;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.ClearCalls();
    c.set();
    const std::vector<Call> calcs = fake.CallsOf(Op::X3DAudioCalculate);
    ASSERT_EQ(calcs.size(), 1u);
    const audio::X3DAUDIO_EMITTER& emitter = calcs[0].emitter;
    expectVector(emitter.Position, c.position, "position");
    expectVector(emitter.Velocity, c.velocity, "velocity");
    expectVector(emitter.OrientFront, c.front, "front");
    expectVector(emitter.OrientTop, c.top, "top");
    EXPECT_EQ(emitter.CurveDistanceScaler, c.scaler);
    const audio::X3DAUDIO_LISTENER& heard = calcs[0].listener;
    expectVector(heard.Position, c.listenerPosition, "listener position");
    expectVector(heard.OrientFront, c.listenerFront, "listener front");
    expectVector(heard.OrientTop, up, "listener top");
    // Only the slot's velocity was set in this test; a value here would mean that it had leaked
    // into the listener.
    expectVector(heard.Velocity, {0, 0, 0}, "listener velocity");
  }
  // The entries report what the host gave.
  float v[6] = {};
  M3D_3D_position(listener, &v[0], &v[1], &v[2]);
  EXPECT_EQ(v[0], 2.0f);
  // The vectors come back long and slanted as given, though X3DAudio was handed (1, 0, 0) and (0,
  // 1, 0). The corrected orientation is held apart from the host's.
  M3D_3D_orientation(sample, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{3, 0, 0, 1, 1, 0}));
  M3D_3D_velocity(sample, &v[0], &v[1], &v[2]);
  EXPECT_EQ(v[1], -1e20f);
  M3D_3D_sample_distances(sample, &v[0], &v[1]);
  EXPECT_EQ(v[1], 4.0f);
  // A released slot starts again from the defaults.
  M3D_set_3D_position(sample, 5, 5, 5);
  M3D_release_3D_sample_handle(sample);
  const HostWord again = M3D_allocate_3D_sample_handle();
  // The check only means something if the same slot is handed out again, so the test stops here if
  // it is not.
  ASSERT_EQ(again, sample);
  ASSERT_EQ(M3D_set_3D_sample_data(again, &sound), 1);
  // Unusable on purpose. The new owner must fall back to the defaults, the origin and facing +z,
  // and not to the (5, 5, 5) or the orientation that the last owner left.
  M3D_set_3D_position(again, inf, inf, inf);
  M3D_set_3D_orientation(again, 0, 0, 0, 0, 0, 0);
  fake.ClearCalls();
  M3D_start_3D_sample(again);
  const audio::X3DAUDIO_EMITTER emitter = fake.CallsOf(Op::X3DAudioCalculate).at(0).emitter;
  expectVector(emitter.Position, {0, 0, 0}, "position after release");
  expectVector(emitter.OrientFront, ahead, "front after release");
  expectVector(emitter.OrientTop, up, "top after release");
}

// Every level the update hands the voice is finite and within the
// platform's range, whatever X3DAudio wrote and whatever the host gave.
TEST_F(SpatialTest, NoLevelThatIsNotUsableReachesTheVoice) {
  const float inf = std::numeric_limits<float>::infinity();
  const HostWord sample = PlayingSample();
  // The first seven values are what goes in, from the calculation, the host and the engine state.
  // The last five are what the voice must get: direct level, reverb send, filter frequency,
  // frequency ratio and gain.
  struct Case {
    const char* what;
    float matrix, reverbLevel, lpf, doppler;
    HostVolume volume;
    float obstruction, reverbVolume;
    float left, reverbSend, frequency, ratio, gain;
  };
  const HostVolume full = FullVolume();
  const HostVolume huge = kNewerHost ? HostVolume(1e30f) : HostVolume(0x7FFFFFFF);
  // Each factor is limited before it is multiplied. An infinite reverb level becomes 2 and is sent
  // at 2 x 3 = 6, while an infinite reverb volume becomes 16, and -1e30 becomes -16, which with a
  // level of 0.5 gives -8. An infinite Doppler factor counts as none and leaves 1, unlike the
  // large but finite one in the frequency ratio test, which ends at 2.
  const Case cases[] = {
      {"calculation not a number", kNaN, kNaN, kNaN, kNaN, full, 0, 3, 0, 0, 1, 1, 1},
      {"calculation infinite", inf, inf, inf, inf, full, 0, 3, 2, 6, 1, 1, 1},
      {"calculation negative", -1, -1, -1, -inf, full, 0, 3, 0, 0, 0, 1, 1},
      {"huge volume", 1, 1, 1, 1, huge, 0, 3, 1, 3, 1, 1, 2},
      {"obstruction -infinity", 1, 1, 1, 1, full, -inf, 3, 1, 3, 1, 1, 2},
      {"reverb volume not a number", 1, 1, 1, 1, full, 0, kNaN, 1, 0, 1, 1, 1},
      {"reverb volume infinite", 1, 1, 1, 1, full, 0, inf, 1, 16, 1, 1, 1},
      {"reverb volume -1e30", 1, 0.5f, 1, 1, full, 0, -1e30f, 1, -8, 1, 1, 1},
  };
  // Only this build takes a float volume that can be NaN or infinite. The voice gets 0 for NaN and
  // -2 for -infinity: the size is limited and the sign is kept. The record is cleared first, so
  // at(0), at(1) and at(2) are the three setters in order.
  if constexpr (kNewerHost) {
    fake.ClearCalls();
    M3D_set_3D_sample_volume(sample, kNaN);
    EXPECT_BITS(fake.CallsOf(Op::SetVolume).at(0).value, 0.0f);
    M3D_set_3D_sample_volume(sample, -inf);
    EXPECT_BITS(fake.CallsOf(Op::SetVolume).at(1).value, -2.0f);
    EXPECT_BITS(M3D_3D_sample_volume(sample), -inf);
    // What the host gave comes back as it was, a NaN's sign and payload too.
    const float marked = std::bit_cast<float>(0xFFC0BEEFu);
    M3D_set_3D_sample_volume(sample, marked);
    EXPECT_BITS(fake.CallsOf(Op::SetVolume).at(2).value, 0.0f);
    EXPECT_BITS(M3D_3D_sample_volume(sample), marked);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CalculateResult result;
    result.matrix = {c.matrix, c.matrix};
    result.reverbLevel = c.reverbLevel;
    result.lpfDirectCoefficient = c.lpf;
    result.lpfReverbCoefficient = c.lpf;
    result.dopplerFactor = c.doppler;
    fake.SetCalculateResult(result);
    engine::engineState.reverbVolume = c.reverbVolume;
    // This setter already runs an update with the new obstruction but the old volume. UpdateOf
    // drops those calls, so the checks see only the update in which every input of the row is in
    // place.
    M3D_set_3D_sample_obstruction(sample, c.obstruction);
    const auto calls = UpdateOf([&] { M3D_set_3D_sample_volume(sample, c.volume); });
    // The path filters' two channels: the direct one first, the reverb one second.
    const Call& direct = Find(calls, Op::SetOutputMatrix, 0);
    ASSERT_EQ(direct.levels.size(), 4u);
    EXPECT_BITS(direct.levels[0], c.left);
    EXPECT_BITS(Find(calls, Op::SetOutputMatrix, 1).levels.at(1), c.reverbSend);
    const audio::PathFilterParameters filters = Find(calls, Op::SetEffectParameters).PathFilters();
    EXPECT_BITS(filters.direct, c.frequency);
    EXPECT_BITS(filters.reverb, c.frequency);
    EXPECT_BITS(Find(calls, Op::SetFrequencyRatio).value, c.ratio);
    EXPECT_BITS(Find(calls, Op::SetVolume).value, c.gain);
  }
  // The last row leaves -1e30 in the shared engine state, so an ordinary value is put back.
  engine::engineState.reverbVolume = 3.0f;
}

TEST_F(SpatialTest, ListenerOrientationTakesTheSecondTriple) {
  PlayingSample();
  const HostWord listener = M3D_3D_open_listener();
  // The first triple, (1, 0, 0), is ignored and the second, (0, 0, 1), becomes the front. The
  // getter then reports the front twice. The nines it is given beforehand would show any of the
  // six places it failed to write.
  M3D_set_3D_orientation(listener, 1, 0, 0, 0, 0, 1);
  float v[6] = {9, 9, 9, 9, 9, 9};
  M3D_3D_orientation(listener, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{0, 0, 1, 0, 0, 1}));
  Call calc = fake.CallsOf(Op::X3DAudioCalculate).back();
  EXPECT_EQ(calc.listener.OrientFront.z, 1.0f);
  EXPECT_EQ(calc.listener.OrientFront.x, 0.0f);
  EXPECT_EQ(calc.listener.OrientTop.y, 1.0f);

  // Facing its own top: stored so, but X3DAudio, which needs a front across
  // the top, keeps the last orientation it could use.
  M3D_set_3D_orientation(listener, 0, 0, 1, 0, 1, 0);
  // The record and the calculation part here. The record takes the new front (0, 1, 0), which runs
  // along its top, while X3DAudio still gets (0, 0, 1) from the call before.
  calc = fake.CallsOf(Op::X3DAudioCalculate).back();
  EXPECT_EQ(engine::listenerRecord.front.y, 1.0f);
  EXPECT_EQ(engine::listenerRecord.top.y, 1.0f);
  EXPECT_EQ(engine::listenerRecord.top.z, 0.0f);
  EXPECT_EQ(calc.listener.OrientFront.z, 1.0f);
  EXPECT_EQ(calc.listener.OrientFront.y, 0.0f);
  EXPECT_EQ(calc.listener.OrientTop.y, 1.0f);
}

// In contrast to the listener, a slot keeps both triples as front and top and reports them in that
// order. No voice is needed, since the getter reads what the slot stored.
TEST_F(SpatialTest, SlotOrientationIsReportedAsSet) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  M3D_set_3D_orientation(sample, 1, 0, 0, 0, 0, 1);
  float v[6] = {};
  M3D_3D_orientation(sample, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  EXPECT_EQ(std::vector<float>(v, v + 6), (std::vector<float>{1, 0, 0, 0, 0, 1}));
}

TEST_F(SpatialTest, ExplicitUpdateMovesThePositionOnly) {
  const HostWord sample = PlayingSample();
  M3D_set_3D_velocity_vector(sample, 0.01f, 0, 0);
  fake.ClearCalls();
  M3D_3D_update_position(sample, 50);
  EXPECT_TRUE(fake.Calls().empty());
  float x = 0, y = 0, z = 0;
  M3D_3D_position(sample, &x, &y, &z);
  // 0.01 a millisecond for 50 ms is 0.5. The expected value is written as the same float sum the
  // move makes, so that the bits agree.
  EXPECT_BITS(x, 0.0f + 0.01f * 50.0f);
  // The next update places the emitter where the move left it.
  M3D_set_3D_sample_occlusion(sample, 0);
  EXPECT_BITS(fake.CallsOf(Op::X3DAudioCalculate).back().emitter.Position.x, 0.0f + 0.01f * 50.0f);

  const HostWord listener = M3D_3D_open_listener();
  M3D_set_3D_velocity_vector(listener, 0, 0, 0.5f);
  M3D_3D_update_position(listener, 4);
  M3D_3D_position(listener, &x, &y, &z);
  EXPECT_EQ(z, 2.0f);
  // The listener has two positions: the one the host moves and reads, and the X3DAudio block,
  // which is filled in only by a listener change. After 4 ms at 0.5 the first is at 2 and the
  // second still at 0.
  EXPECT_EQ(engine::listenerRecord.x3dListener.Position.z, 0.0f)
      << "until the next listener change";
  fake.ClearCalls();
  // Any listener setter brings the block up to date. This one sets the velocity to zero, which
  // stops later moves but does not undo the one already made.
  M3D_set_3D_velocity_vector(listener, 0, 0, 0);
  EXPECT_EQ(fake.CallsOf(Op::X3DAudioCalculate).back().listener.Position.z, 2.0f);
}

TEST_F(SpatialTest, AutomaticUpdateRunsAHostTimer) {
  const HostWord sample = PlayingSample();
  M3D_set_3D_velocity_vector(sample, 0.01f, 0, 0);
  M3D_3D_auto_update_position(sample, 1);
  // Register, set the user value, set the frequency, start, in that order: the timer has its
  // handle and its rate before it can tick.
  ASSERT_EQ(timers.calls.size(), 4u);
  EXPECT_EQ(timers.calls[0].kind, TimerCall::Register);
  EXPECT_EQ(timers.calls[1].kind, TimerCall::SetUser);
  EXPECT_EQ(timers.calls[1].timer, 7);
  // The handle travels as the timer's user value and comes back as the callback's argument; it is
  // all the tick has to find its object by.
  EXPECT_EQ(timers.calls[1].value, sample);
  EXPECT_EQ(timers.calls[2].kind, TimerCall::SetFrequency);
  // Ten ticks a second, which is where the 100 ms of movement per tick comes from. Changing one
  // without the other would make the object drift from its velocity.
  EXPECT_EQ(timers.calls[2].value, 10u);
  EXPECT_EQ(timers.calls[3].kind, TimerCall::Start);
  EXPECT_EQ(timers.calls[3].timer, 7);
  ASSERT_NE(timers.callback, nullptr);

  // Each tick moves 100 ms of velocity and recomputes nothing.
  fake.ClearCalls();
  timers.callback(sample);
  timers.callback(sample);
  EXPECT_TRUE(fake.Calls().empty());
  float x = 0, y = 0, z = 0;
  M3D_3D_position(sample, &x, &y, &z);
  const float once = 0.0f + 0.01f * 100.0f;
  // Two ticks add 1.0 twice and round after each step, so the expected value is built in the same
  // two steps and not as 0.01 x 200.
  EXPECT_BITS(x, once + 0.01f * 100.0f);
  M3D_set_3D_sample_occlusion(sample, 0);
  EXPECT_BITS(fake.CallsOf(Op::X3DAudioCalculate).back().emitter.Position.x, once + 0.01f * 100.0f);

  // On again keeps the running timer.
  M3D_3D_auto_update_position(sample, 5);
  // Registering a second timer would overwrite the number of the first, which could then no longer
  // be stopped.
  EXPECT_EQ(timers.calls.size(), 4u);

  M3D_3D_auto_update_position(sample, 0);
  // Stop comes before release, and the slot's timer number returns to 0, which means that none is
  // running. That is how a second switch-off knows there is nothing to do.
  ASSERT_EQ(timers.calls.size(), 6u);
  EXPECT_EQ(timers.calls[4].kind, TimerCall::Stop);
  EXPECT_EQ(timers.calls[4].timer, 7);
  EXPECT_EQ(timers.calls[5].kind, TimerCall::Release);
  EXPECT_EQ(timers.calls[5].timer, 7);
  EXPECT_EQ(Slot(sample).autoUpdateTimer, 0);
  // Off when already off asks the host nothing.
  M3D_3D_auto_update_position(sample, 0);
  EXPECT_EQ(timers.calls.size(), 6u);
}

// Any enable but 0 is on, a negative one too.
TEST_F(SpatialTest, NegativeEnableSwitchesTheAutomaticUpdateOn) {
  // The smallest integer is included because it stays negative when negated, so a check that went
  // by the absolute value could go wrong on it.
  for (const std::int32_t enable : {-1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(enable);
    const HostWord sample = M3D_allocate_3D_sample_handle();
    // Drops the stop and release that freeing the slot caused in the pass before, so the count of
    // four holds in each pass.
    timers.calls.clear();
    M3D_3D_auto_update_position(sample, enable);
    ASSERT_EQ(timers.calls.size(), 4u);
    EXPECT_EQ(timers.calls[3].kind, TimerCall::Start);
    EXPECT_NE(Slot(sample).autoUpdateTimer, 0);
    M3D_release_3D_sample_handle(sample);
  }
}

TEST_F(SpatialTest, AutomaticUpdateOfTheListener) {
  const HostWord listener = M3D_3D_open_listener();
  M3D_set_3D_velocity_vector(listener, 0, -0.02f, 0);
  M3D_3D_auto_update_position(listener, 1);
  ASSERT_EQ(timers.calls.size(), 4u);
  EXPECT_EQ(timers.calls[1].value, listener);
  // The listener keeps its timer number in its own record, not in the slot table, so this path has
  // to be tested apart from the slots'.
  EXPECT_EQ(engine::listenerRecord.autoUpdateTimer, 7);
  timers.callback(listener);
  float x = 0, y = 0, z = 0;
  M3D_3D_position(listener, &x, &y, &z);
  EXPECT_BITS(y, 0.0f + -0.02f * 100.0f);
  M3D_3D_auto_update_position(listener, 0);
  EXPECT_EQ(timers.calls.back().kind, TimerCall::Release);
  // A tick for a handle that is neither a slot nor the listener does nothing.
  timers.callback(12345);
  timers.callback(0);
}

TEST_F(SpatialTest, FailedTimerRegistrationLeavesAutomaticUpdateOff) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  // A timer number of 0 is how the host reports that it could not register one. Nothing more may
  // then be asked of it, and as 0 is also the "no timer" mark, switching off afterwards finds
  // nothing to stop.
  timers.nextTimer = 0;
  M3D_3D_auto_update_position(sample, 1);
  ASSERT_EQ(timers.calls.size(), 1u);
  EXPECT_EQ(timers.calls[0].kind, TimerCall::Register);
  M3D_3D_auto_update_position(sample, 0);
  EXPECT_EQ(timers.calls.size(), 1u);
}

TEST_F(SpatialTest, ReleaseStopsARunningTimer) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  M3D_3D_auto_update_position(sample, 1);
  timers.calls.clear();
  // The timer has to go with the slot. Left running, it would keep moving whichever sample is
  // given this handle next.
  M3D_release_3D_sample_handle(sample);
  ASSERT_EQ(timers.calls.size(), 2u);
  EXPECT_EQ(timers.calls[0].kind, TimerCall::Stop);
  EXPECT_EQ(timers.calls[1].kind, TimerCall::Release);
  EXPECT_EQ(Slot(sample).autoUpdateTimer, 0);
}

TEST_F(SpatialTest, NullOutPointersAreSkipped) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  M3D_set_3D_position(sample, 1, 2, 3);
  float y = 0;
  // Only the middle pointer is given: each one is checked by itself, so a null neither stops the
  // others nor shifts the values along.
  M3D_3D_position(sample, nullptr, &y, nullptr);
  EXPECT_EQ(y, 2.0f);
  M3D_3D_velocity(sample, nullptr, nullptr, nullptr);
  M3D_3D_orientation(sample, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The listener is asked as well, since its orientation is reported in a different way from a
  // slot's.
  M3D_3D_orientation(M3D_3D_open_listener(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  M3D_3D_sample_distances(sample, nullptr, nullptr);
  float inner = 0;
  M3D_3D_sample_cone(sample, &inner, nullptr, nullptr);
  EXPECT_EQ(inner, 360.0f);
}

TEST_F(SpatialTest, HandlesThatAreNotSlotsChangeNothing) {
  const HostWord sample = PlayingSample();
  const HostWord listener = M3D_3D_open_listener();
  SampleSlot before{};
  CopyComparedFields(before, Slot(sample));
  const engine::ListenerRecord listenerBefore = engine::listenerRecord;
  // The last two lie just beside real handles, 1 past the sample's and 4 past the listener's. A
  // handle must match exactly; rounding it to the nearest slot would change a sample the host did
  // not name.
  const HostWord garbage[] = {0, 12345, sample + 1, listener + 4};
  for (HostWord handle : garbage) {
    SCOPED_TRACE(handle);
    M3D_set_3D_position(handle, 1, 1, 1);
    M3D_set_3D_velocity(handle, 1, 1, 1, 1);
    M3D_set_3D_velocity_vector(handle, 1, 1, 1);
    M3D_set_3D_orientation(handle, 1, 1, 1, 1, 1, 1);
    M3D_3D_update_position(handle, 1);
    M3D_3D_auto_update_position(handle, 1);
    float out[6] = {7, 7, 7, 7, 7, 7};
    M3D_3D_position(handle, &out[0], &out[1], &out[2]);
    M3D_3D_velocity(handle, &out[0], &out[1], &out[2]);
    M3D_3D_orientation(handle, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
    // Still all sevens: for an unknown handle the getters write nothing, not even zeros, so the
    // host's variables keep what they held.
    EXPECT_EQ(std::vector<float>(out, out + 6), std::vector<float>(6, 7.0f));
  }
  // The listener is not a sample: the sample-only entries ignore it.
  const HostWord notSamples[] = {0, 12345, listener};
  for (HostWord handle : notSamples) {
    SCOPED_TRACE(handle);
    M3D_set_3D_sample_distances(handle, 9, 9);
    M3D_set_3D_sample_cone(handle, 9, 9, 9);
    M3D_set_3D_sample_obstruction(handle, 0.5f);
    M3D_set_3D_sample_occlusion(handle, 0.5f);
    // These two return their value directly and cannot leave it alone, so 0 is the answer for a
    // handle that is not a sample.
    EXPECT_EQ(M3D_3D_sample_obstruction(handle), 0.0f);
    EXPECT_EQ(M3D_3D_sample_occlusion(handle), 0.0f);
    float a = 7, b = 7;
    std::int32_t c = 7;
    M3D_3D_sample_distances(handle, &a, &b);
    M3D_3D_sample_cone(handle, &a, &b, &c);
    EXPECT_EQ(a, 7.0f);
    EXPECT_EQ(b, 7.0f);
    EXPECT_EQ(c, 7);
  }
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_TRUE(timers.calls.empty());
  // The result lists the fields that differ, so a failure says which one changed. The snapshots
  // were taken after the sample was started and the listener opened, so any difference comes from
  // the loops above.
  EXPECT_EQ(DifferentFields(before, Slot(sample)), std::vector<std::string>{});
  EXPECT_EQ(DifferentFields(listenerBefore, engine::listenerRecord), std::vector<std::string>{});
}

}  // namespace
}  // namespace enginetest

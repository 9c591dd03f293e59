// The reverb activity policy on its own: a slot table of the test's making on
// the recording fake, the policy's notes called as playback would, and a
// clock the test moves.
#include "engine/reverb_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audio/fake/fake_platform.h"
#include "engine/records.h"

namespace {

using audio::fake::Op;
using engine::kReverbRetireMarginMilliseconds;

std::uint64_t now = 1000;
std::uint64_t TestClock() { return now; }

audio::XAUDIO2FX_REVERB_PARAMETERS Parameters(std::uint32_t reflections, std::uint8_t reverb,
                                              float decay) {
  audio::XAUDIO2FX_REVERB_PARAMETERS p{};
  p.ReflectionsDelay = reflections;
  p.ReverbDelay = reverb;
  p.DecayTime = decay;
  return p;
}

TEST(ReverbTail, DelaysPlusOneAndAHalfDecays) {
  struct Case {
    std::uint32_t reflections;
    std::uint8_t reverb;
    float decay;
    std::uint32_t tail;
  };
  constexpr std::uint32_t kNever = std::numeric_limits<std::uint32_t>::max();
  const Case cases[] = {
      {7, 11, 1.49f, 2254},  // the generic room: 2253.0000x rounds up
      {299, 84, 1.49f, 2619},
      {7, 11, 3.783f, 5693},
      {7, 11, 0.0f, 18},
      {7, 11, -1.0f, 18},
      {7, 11, std::nanf(""), kNever},
      {7, 11, std::numeric_limits<float>::infinity(), kNever},
      {7, 11, 1.0e9f, kNever},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::ReverbTailMilliseconds(Parameters(c.reflections, c.reverb, c.decay)), c.tail)
        << c.reflections << " " << int{c.reverb} << " " << c.decay;
  }
}

class ReverbActivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::audioPlatform = &fake;
    engine::engineState = engine::EngineState{};
    engine::engineState.slots = table.data();
    fake.CreateEngine(&engine);
    audio::XAUDIO2_EFFECT_DESCRIPTOR effect{nullptr, 1, 1};
    for (engine::SampleSlot& slot : table) {
      slot.slotMarker = 1;
      slot.status = engine::kSlotFree;
      fake.CreateReverb(&slot.reverbEffect);
      effect.pEffect = slot.reverbEffect;
      audio::XAUDIO2_EFFECT_CHAIN chain{1, &effect};
      fake.CreateSubmixVoice(engine, &slot.reverbSubmix, 1, 48000, 0, 0, nullptr, &chain);
      engine::NoteReverbParameters(slot, Parameters(7, 11, 1.0f));  // tail 1518 ms
    }
    now = 1000;
    engine::SetReverbClock(&TestClock);
    engine::SetReverbActivityPolicy(true);
    engine::ReverbActivityActivated();
  }
  void TearDown() override {
    engine::SetReverbActivityPolicy(true);
    engine::SetReverbClock(nullptr);
    engine::engineState = engine::EngineState{};
    for (const std::string& misuse : fake.Misuses()) ADD_FAILURE() << misuse;
  }

  // A slot with a voice that has been started, as start leaves it.
  engine::SampleSlot& Started(int index) {
    engine::SampleSlot& slot = table[index];
    slot.sourceVoice = reinterpret_cast<audio::Voice*>(&voiceStandIn[index]);
    engine::BeforeVoiceStarts(slot);
    return slot;
  }
  void Gone(engine::SampleSlot& slot) {
    slot.sourceVoice = nullptr;
    engine::NoteVoiceGone(slot);
  }
  bool Enabled(int index) { return fake.IsEffectEnabled(table[index].reverbSubmix); }
  // Passes at the given moments, as the host's calls would make them.
  void PassAt(std::uint64_t moment) {
    now = moment;
    engine::RetireIdleReverbs();
  }

  static constexpr std::uint64_t kTail = 1518;
  audio::fake::FakePlatform fake;
  audio::Engine* engine = nullptr;
  std::vector<engine::SampleSlot> table = std::vector<engine::SampleSlot>(engine::kSlotCount);
  int voiceStandIn[engine::kSlotCount] = {};
};

TEST_F(ReverbActivityTest, ActivationDisablesEveryReverbAtOnceUnlessThePolicyIsOff) {
  EXPECT_EQ(fake.Count(Op::DisableEffect), engine::kSlotCount);
  for (int i = 0; i < engine::kSlotCount; ++i) {
    EXPECT_FALSE(Enabled(i)) << i;
    EXPECT_FALSE(engine::ReverbRunning(table[i]));
  }

  fake.ClearCalls();
  engine::SetReverbActivityPolicy(false);
  EXPECT_EQ(fake.Count(Op::EnableEffect), engine::kSlotCount);
  fake.ClearCalls();
  engine::ReverbActivityActivated();
  Started(3);
  Gone(table[3]);
  PassAt(1000);
  PassAt(1000000);
  EXPECT_EQ(fake.Count(Op::EnableEffect) + fake.Count(Op::DisableEffect), 0);
  EXPECT_TRUE(Enabled(3));
}

TEST_F(ReverbActivityTest, StartAndResumeEnableOnlyAReverbThatIsOff) {
  fake.ClearCalls();
  engine::SampleSlot& slot = Started(5);
  ASSERT_EQ(fake.Count(Op::EnableEffect), 1);
  EXPECT_EQ(fake.CallsOf(Op::EnableEffect)[0].voice, slot.reverbSubmix);
  EXPECT_EQ(fake.CallsOf(Op::EnableEffect)[0].index, 0u);
  EXPECT_TRUE(Enabled(5));
  engine::BeforeVoiceStarts(slot);  // started again while running
  engine::NoteVoiceStopped(slot);
  engine::BeforeVoiceResumes(slot);
  EXPECT_EQ(fake.Count(Op::EnableEffect), 1);

  // Stopped for longer than the tail, the reverb goes; resume brings it back.
  engine::NoteVoiceStopped(slot);
  PassAt(2000);
  PassAt(2000 + kTail + kReverbRetireMarginMilliseconds + 1);
  EXPECT_FALSE(Enabled(5));
  engine::BeforeVoiceResumes(slot);
  EXPECT_TRUE(Enabled(5));
  EXPECT_EQ(fake.Count(Op::EnableEffect), 2);
}

TEST_F(ReverbActivityTest, TheTailIsWaitedOutInFullBeforeTheReverbGoes) {
  engine::SampleSlot& slot = Started(0);
  Gone(slot);
  fake.ClearCalls();
  PassAt(5000);  // the first pass to see the silence
  PassAt(5000 + kTail + kReverbRetireMarginMilliseconds);
  EXPECT_TRUE(Enabled(0));
  EXPECT_EQ(fake.Count(Op::DisableEffect), 0);
  PassAt(5000 + kTail + kReverbRetireMarginMilliseconds + 1);
  EXPECT_FALSE(Enabled(0));
  ASSERT_EQ(fake.Count(Op::DisableEffect), 1);
  EXPECT_EQ(fake.CallsOf(Op::DisableEffect)[0].voice, slot.reverbSubmix);
  EXPECT_EQ(fake.CallsOf(Op::DisableEffect)[0].index, 0u);
  PassAt(100000);
  EXPECT_EQ(fake.Count(Op::DisableEffect), 1);
}

TEST_F(ReverbActivityTest, NeverRetiredWhileItsVoiceHasABufferToPlay) {
  engine::SampleSlot& slot = Started(1);
  engine::BeforeVoiceStarts(slot);  // a second buffer queued behind the first
  for (std::uint64_t t = 1000; t < 100000; t += 5000) PassAt(t);
  EXPECT_TRUE(Enabled(1));

  { engine::BufferEndScope ended(slot); }  // the first of the two
  PassAt(200000);
  PassAt(400000);
  EXPECT_TRUE(Enabled(1));

  { engine::BufferEndScope ended(slot); }  // done, though its voice is still there
  PassAt(500000);
  PassAt(500000 + kTail + kReverbRetireMarginMilliseconds + 1);
  EXPECT_FALSE(Enabled(1));
  EXPECT_NE(slot.sourceVoice, nullptr);
}

TEST_F(ReverbActivityTest, SoundingAgainStartsTheSilenceAfresh) {
  engine::SampleSlot& slot = Started(2);
  engine::NoteVoiceStopped(slot);
  PassAt(1000);
  PassAt(2000);
  engine::BeforeVoiceResumes(slot);
  PassAt(3000);
  engine::NoteVoiceStopped(slot);
  PassAt(1000 + kTail + kReverbRetireMarginMilliseconds + 1);  // counts from the pass after 3000
  EXPECT_TRUE(Enabled(2));
  PassAt(1000 + kTail + kReverbRetireMarginMilliseconds + 2 + kTail +
         kReverbRetireMarginMilliseconds);
  EXPECT_FALSE(Enabled(2));
}

TEST_F(ReverbActivityTest, NewParametersDuringTheTailRestartItAndTheLongerTailCounts) {
  engine::SampleSlot& slot = Started(4);
  engine::NoteReverbParameters(slot, Parameters(7, 11, 3.0f));   // tail 4518 while sounding
  engine::NoteReverbParameters(slot, Parameters(7, 11, 0.25f));  // tail 393
  Gone(slot);
  PassAt(1000);
  PassAt(1000 + 4518 + kReverbRetireMarginMilliseconds);
  EXPECT_TRUE(Enabled(4)) << "what entered under the long decay still rings";

  engine::NoteReverbParameters(slot, Parameters(7, 11, 0.25f));
  PassAt(7000);  // sees the silence afresh
  PassAt(7000 + 4518 + kReverbRetireMarginMilliseconds);
  EXPECT_TRUE(Enabled(4));
  PassAt(7000 + 4518 + kReverbRetireMarginMilliseconds + 1);
  EXPECT_FALSE(Enabled(4));

  // Enabled again, the short tail is all that counts.
  engine::SampleSlot& again = Started(4);
  Gone(again);
  PassAt(20000);
  PassAt(20000 + 393 + kReverbRetireMarginMilliseconds + 1);
  EXPECT_FALSE(Enabled(4));
}

TEST_F(ReverbActivityTest, NoPassInsideTheVoiceCallback) {
  engine::SampleSlot& idle = Started(8);
  Gone(idle);
  engine::SampleSlot& playing = Started(9);
  PassAt(1000);
  now = 1000 + kTail + kReverbRetireMarginMilliseconds + 1;
  {
    engine::BufferEndScope ended(playing);
    engine::RetireIdleReverbs();
    engine::BeforeVoiceStarts(table[10]);  // the host starts another from its callback
    table[10].sourceVoice = reinterpret_cast<audio::Voice*>(&voiceStandIn[10]);
    EXPECT_TRUE(Enabled(10)) << "the reverb of what starts still comes on";
    EXPECT_TRUE(Enabled(8)) << "but nothing retires on the engine's thread";
  }
  engine::RetireIdleReverbs();
  EXPECT_FALSE(Enabled(8));
}

TEST_F(ReverbActivityTest, WhileTheEngineThreadIsInItsCallbackNoReverbIsSwitchedOff) {
  engine::SampleSlot& idle = Started(11);
  Gone(idle);
  engine::SampleSlot& playing = Started(12);
  PassAt(1000);
  std::promise<void> inside;
  std::promise<void> leave;
  std::thread engineThread([&] {
    engine::BufferEndScope ended(playing);
    inside.set_value();
    leave.get_future().wait();
  });
  inside.get_future().wait();
  // A host thread's pass meanwhile: the callback might be starting this very
  // slot, so its reverb stays on.
  PassAt(1000 + kTail + kReverbRetireMarginMilliseconds + 1);
  EXPECT_TRUE(Enabled(11));
  leave.set_value();
  engineThread.join();
  PassAt(1000 + kTail + kReverbRetireMarginMilliseconds + 2);
  EXPECT_FALSE(Enabled(11));
}

TEST_F(ReverbActivityTest, EachPassReadsTheClockAtMostOnce) {
  static int reads = 0;
  engine::SetReverbClock([]() -> std::uint64_t {
    ++reads;
    return 1000;
  });
  for (int i = 0; i < 10; ++i) Gone(Started(i));
  reads = 0;
  engine::RetireIdleReverbs();
  EXPECT_EQ(reads, 1);
  engine::SetReverbClock(&TestClock);
}

TEST_F(ReverbActivityTest, AReverbWhoseParametersWereNeverAppliedIsNeverRetired) {
  engine::SampleSlot& slot = table[7];
  slot.reverbActivity.tailKnown = 0;  // as if activation had not noted them
  Gone(Started(7));
  PassAt(1000);
  PassAt(std::uint64_t{1} << 40);
  EXPECT_TRUE(Enabled(7));
  engine::NoteReverbParameters(slot, Parameters(7, 11, 1.0f));
  PassAt((std::uint64_t{1} << 40) + 1);
  PassAt((std::uint64_t{1} << 40) + 2 + kTail + kReverbRetireMarginMilliseconds);
  EXPECT_FALSE(Enabled(7));
}

TEST_F(ReverbActivityTest, WithoutATableNoPassOrActivationTouchesAReverb) {
  Gone(Started(0));
  engine::engineState.slots = nullptr;
  fake.ClearCalls();
  PassAt(1000);
  PassAt(100000);
  engine::ReverbActivityActivated();
  EXPECT_TRUE(fake.Calls().empty());
}

}  // namespace

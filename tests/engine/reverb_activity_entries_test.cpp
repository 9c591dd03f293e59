// The reverb activity policy as the host's calls drive it, on the recording
// fake: which group's reverb is attached or detached, when, and in which
// order with the voice's own calls. Samples without an effects level share
// the group of the block activation gives every reverb; one with a level of
// its own has a group of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/locks.h"
#include "engine/reverb_activity.h"
#include "engine_fixture.h"
#include "support/forwarding_platform.h"

namespace enginetest {
namespace {

using audio::fake::Op;

std::uint64_t now = 0;
std::uint64_t TestClock() { return now; }

// The generic room as activation applies it: 7 + 11 + 1.5 x 1490 ms.
constexpr std::uint64_t kGenericTail = 2254;
constexpr std::uint64_t kWait = kGenericTail + engine::kReverbRetireMarginMilliseconds;

class ReverbActivityEntriesTest : public EngineTest {
 protected:
  void SetUp() override {
    now = 10000;
    engine::SetReverbClock(&TestClock);
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    engine::SetReverbClock(nullptr);
    engine::SetReverbActivityPolicy(true);
  }

  audio::Voice* SubmixOf(HostWord sample) { return Slot(sample).reverbSend; }
  bool Running(HostWord sample) {
    const bool attached = fake.HasEffectChain(SubmixOf(sample));
    EXPECT_EQ(engine::ReverbRunning(Slot(sample)), attached);
    return attached;
  }
  // Attaches (a chain put back) or detaches of the sample's group.
  int Switches(bool attach, HostWord sample) {
    const std::vector<audio::fake::Call> calls = fake.CallsOf(Op::SetEffectChain);
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
      return call.voice == SubmixOf(sample) && call.hasEffectChain == attach;
    }));
  }
  engine::ReverbGroup& GroupOf(HostWord sample) {
    return engine::engineState.reverbGroups[Slot(sample).reverbGroup];
  }
  // A bound sample whose effects level no other sample has.
  HostWord OwnReverbSample() {
    const HostWord sample = BoundSample();
    M3D_set_3D_sample_effects_level(sample, 0.9f - 0.01f * static_cast<float>(ownLevels++));
    return sample;
  }
  int ownLevels = 0;
  // The position in the recorded calls of the first call of this kind on
  // this voice; -1 when there is none.
  int FirstIndex(Op op, audio::Voice* voice) {
    const std::vector<audio::fake::Call> calls = fake.Calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op == op && calls[i].voice == voice) return static_cast<int>(i);
    }
    return -1;
  }
  void ListenerMoves() { M3D_set_3D_position(M3D_3D_open_listener(), 0.0f, 0.0f, 0.0f); }
};

TEST_F(ReverbActivityEntriesTest, ActivationLeavesEveryReverbOffAndThePolicySwitchKeepsThemOn) {
  for (int i = 0; i < engine::kSlotCount; ++i) {
    EXPECT_FALSE(fake.HasEffectChain(engine::engineState.slots[i].reverbSubmix)) << i;
  }
  M3D_activate(0);
  engine::SetReverbActivityPolicy(false);
  fake.ClearCalls();
  ASSERT_EQ(M3D_activate(1), 0);
  EXPECT_EQ(fake.Count(Op::SetEffectChain) + fake.Count(Op::SetOutputVoices), 0);
  for (int i = 0; i < engine::kSlotCount; ++i) {
    EXPECT_TRUE(fake.IsEffectEnabled(engine::engineState.slots[i].reverbSubmix)) << i;
  }
  const HostWord sample = BoundSample();
  M3D_start_3D_sample(sample);
  M3D_end_3D_sample(sample);
  ListenerMoves();
  now += 100 * kWait;
  ListenerMoves();
  EXPECT_EQ(fake.Count(Op::SetEffectChain) + fake.Count(Op::SetOutputVoices), 0);
}

TEST_F(ReverbActivityEntriesTest, StartAndResumeSwitchTheReverbOnBeforeTheVoiceCanFeedIt) {
  const HostWord sample = BoundSample();
  fake.ClearCalls();
  M3D_start_3D_sample(sample);
  EXPECT_TRUE(Running(sample));
  const int enable = FirstIndex(Op::SetEffectChain, SubmixOf(sample));
  ASSERT_GE(enable, 0);
  EXPECT_LT(enable, FirstIndex(Op::SubmitSourceBuffer, VoiceOf(sample)));
  EXPECT_LT(enable, FirstIndex(Op::Start, VoiceOf(sample)));

  // Already on: starting again asks for nothing.
  M3D_start_3D_sample(sample);
  EXPECT_EQ(Switches(true, sample), 1);

  M3D_stop_3D_sample(sample);
  ListenerMoves();
  now += kWait + 1;
  ListenerMoves();
  ASSERT_FALSE(Running(sample));
  fake.ClearCalls();
  M3D_resume_3D_sample(sample);
  EXPECT_TRUE(Running(sample));
  const int resumed = FirstIndex(Op::SetEffectChain, SubmixOf(sample));
  ASSERT_GE(resumed, 0);
  EXPECT_LT(resumed, FirstIndex(Op::Start, VoiceOf(sample)));
}

TEST_F(ReverbActivityEntriesTest, APlayingSampleKeepsItsReverbHoweverLongItPlays) {
  const HostWord sample = BoundSample();
  M3D_start_3D_sample(sample);
  for (int i = 0; i < 50; ++i) {
    now += kWait;
    ListenerMoves();
    // Passes from bind and start as well.
    const HostWord other = BoundSample();
    M3D_start_3D_sample(other);
    M3D_release_3D_sample_handle(other);
  }
  EXPECT_TRUE(Running(sample));
  EXPECT_EQ(Switches(false, sample), 0);
}

TEST_F(ReverbActivityEntriesTest, EachWayOfFallingSilentRetiresTheReverbAfterItsTail) {
  struct Case {
    const char* name;
    std::function<void(HostWord)> silence;
  };
  const Case cases[] = {
      {"stop", [](HostWord s) { M3D_stop_3D_sample(s); }},
      {"end", [](HostWord s) { M3D_end_3D_sample(s); }},
      {"release", [](HostWord s) { M3D_release_3D_sample_handle(s); }},
      {"end of buffer", [this](HostWord s) { ASSERT_TRUE(fake.EndBuffer(VoiceOf(s))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostWord sample = BoundSample();
    M3D_start_3D_sample(sample);
    c.silence(sample);
    ListenerMoves();  // the first pass to see it silent
    now += kWait;
    ListenerMoves();
    EXPECT_TRUE(Running(sample)) << "the tail is not over yet: " << GroupOf(sample).longestTail;
    now += 1;
    ListenerMoves();
    EXPECT_FALSE(Running(sample));
    M3D_release_3D_sample_handle(sample);
  }
}

TEST_F(ReverbActivityEntriesTest, ListenerUpdateStartAndBindEachMakeARetirementPass) {
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"listener update", [] { M3D_set_3D_position(M3D_3D_open_listener(), 1.0f, 0.0f, 0.0f); }},
      {"start", [this] { M3D_start_3D_sample(BoundSample()); }},
      {"bind", [this] { M3D_set_3D_sample_data(M3D_allocate_3D_sample_handle(), &sound); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostWord sample = OwnReverbSample();
    M3D_start_3D_sample(sample);
    M3D_stop_3D_sample(sample);
    c.call();
    now += kWait + 1;
    EXPECT_TRUE(Running(sample));
    c.call();
    EXPECT_FALSE(Running(sample));
  }
  // Calls that are no retirement pass leave a reverb that is due alone.
  const HostWord sample = BoundSample();
  M3D_start_3D_sample(sample);
  M3D_stop_3D_sample(sample);
  ListenerMoves();
  now += kWait + 1;
  M3D_set_3D_sample_volume(sample, 100);
  M3D_set_3D_position(sample, 1.0f, 2.0f, 3.0f);
  M3D_3D_sample_status(sample);
  EXPECT_TRUE(Running(sample));
}

void HOSTCALL StartFromTheCallback(HostWord sample) { M3D_start_3D_sample(sample); }

// The host's callback runs on the engine's worker, outside the platform's
// report: a start there is an ordinary entry, and its pass retires what is
// due as any other start's does.
TEST_F(ReverbActivityEntriesTest, AStartFromTheEndOfSampleCallbackMakesItsPassLikeAnyStart) {
  const HostWord due = OwnReverbSample();
  M3D_start_3D_sample(due);
  M3D_stop_3D_sample(due);
  ListenerMoves();
  now += kWait + 1;
  const HostWord ending = BoundSample();
  const HostWord next = BoundSample();
  M3D_set_3D_EOS(next, ending, &StartFromTheCallback);
  M3D_start_3D_sample(ending);  // a pass on the host's thread: `due` goes
  ASSERT_FALSE(Running(due));

  M3D_start_3D_sample(due);
  M3D_stop_3D_sample(due);
  ListenerMoves();
  now += kWait + 1;
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(ending)));  // the callback starts `next`
  EXPECT_TRUE(Running(next));
  EXPECT_FALSE(Running(due));
}

TEST_F(ReverbActivityEntriesTest, NewReverbParametersDuringTheTailPutTheRetirementOff) {
  // Alone in its group, the sample takes it along through every change.
  const HostWord sample = OwnReverbSample();
  M3D_set_3D_room_type(8);  // the cave: 3783 ms of decay
  M3D_start_3D_sample(sample);
  M3D_set_3D_room_type(0);
  M3D_stop_3D_sample(sample);
  ListenerMoves();
  now += kWait + 1;
  ListenerMoves();
  EXPECT_TRUE(Running(sample)) << "the sound went in under the cave's decay";

  M3D_set_3D_sample_effects_level(sample, 0.5f);  // the silence counts afresh
  now += 4000;
  ListenerMoves();
  now += 4000;
  ListenerMoves();
  EXPECT_TRUE(Running(sample));
  now += 2000;
  ListenerMoves();
  EXPECT_FALSE(Running(sample));
}

TEST_F(ReverbActivityEntriesTest, TeardownAndActivationStartEverySlotAfresh) {
  const HostWord sample = BoundSample();
  M3D_start_3D_sample(sample);
  M3D_activate(0);
  ASSERT_EQ(M3D_activate(1), 0);
  for (int i = 0; i < engine::kSlotCount; ++i) {
    const engine::SampleSlot& slot = engine::engineState.slots[i];
    EXPECT_FALSE(fake.HasEffectChain(slot.reverbSubmix)) << i;
    EXPECT_EQ(slot.reverbActivity.submitted, 0u) << i;
    EXPECT_EQ(slot.reverbActivity.running, 0u) << i;
    EXPECT_EQ(slot.reverbGroup, 0) << i;
    EXPECT_EQ(engine::engineState.reverbGroups[i].tailKnown, 1u) << i;
  }
}

// A playing sample whose level changes moves to its new level's group: the
// group is attached first, the voice's sends are set anew and its mix
// applied again at once, and the tail it left rings out in the old group.
TEST_F(ReverbActivityEntriesTest, ALevelChangeMovesThePlayingSampleAndTheOldTailRingsOut) {
  const HostWord moving = BoundSample();
  const HostWord staying = BoundSample();
  M3D_set_3D_sample_effects_level(moving, 1.0f);
  M3D_set_3D_sample_effects_level(staying, 1.0f);
  M3D_start_3D_sample(moving);
  M3D_start_3D_sample(staying);
  audio::Voice* const oldSubmix = SubmixOf(moving);
  ASSERT_EQ(SubmixOf(staying), oldSubmix);
  M3D_stop_3D_sample(staying);
  fake.ClearCalls();

  M3D_set_3D_sample_effects_level(moving, 0.5f);
  audio::Voice* const newSubmix = SubmixOf(moving);
  ASSERT_NE(newSubmix, oldSubmix);
  EXPECT_EQ(SubmixOf(staying), oldSubmix);
  const int attach = FirstIndex(Op::SetEffectChain, newSubmix);
  const int sends = FirstIndex(Op::SetOutputVoices, VoiceOf(moving));
  ASSERT_GE(attach, 0);
  ASSERT_GT(sends, attach);
  const audio::fake::Call moved = fake.Calls()[static_cast<std::size_t>(sends)];
  ASSERT_EQ(moved.sends.size(), 2u);
  audio::Voice* const direct = moved.sends[0].pOutputVoice;
  audio::Voice* const wet = moved.sends[1].pOutputVoice;
  EXPECT_EQ(direct, engine::engineState.masteringVoice);
  EXPECT_EQ(wet, newSubmix);
  EXPECT_EQ(moved.sends[0].Flags, 0u);
  EXPECT_EQ(moved.sends[1].Flags, 0u);
  // The send level toward the new submix follows at once, on the reverb
  // path's channel alone (its filter is in the voice's own effect).
  bool levelSet = false;
  for (const audio::fake::Call& call : CallsOn(VoiceOf(moving))) {
    levelSet = levelSet || (call.op == Op::SetOutputMatrix && call.destination == newSubmix &&
                            call.channels == audio::kPathChannels && call.levels.at(0) == 0.0f);
  }
  EXPECT_TRUE(levelSet);

  // The old group rings out its tail, then goes; the new one stays while
  // the sample plays.
  ListenerMoves();
  now += kWait;
  ListenerMoves();
  EXPECT_TRUE(fake.HasEffectChain(oldSubmix));
  now += 1;
  ListenerMoves();
  EXPECT_FALSE(fake.HasEffectChain(oldSubmix));
  EXPECT_TRUE(Running(moving));
  EXPECT_TRUE(fake.Misuses().empty());
}

// The fake under a watch: the spatial update of the engine thread comes in
// just before a source voice's sends move, and every level or filter set on
// a source voice must go to a voice it sends to at that moment.
class MoveWatcher final : public audiotest::ForwardingPlatform {
 public:
  explicit MoveWatcher(audio::fake::FakePlatform& target)
      : ForwardingPlatform(target), fake(target) {}
  audio::HRESULT SetOutputVoices(audio::Voice* v, const audio::XAUDIO2_VOICE_SENDS* n) override {
    if (onMove && fake.CallbackOf(v) != nullptr) {
      const std::function<void()> run = std::move(onMove);
      onMove = nullptr;
      run();
      ++moves;
    }
    return real.SetOutputVoices(v, n);
  }
  audio::HRESULT SetOutputMatrix(audio::Voice* v, audio::Voice* d, std::uint32_t s, std::uint32_t c,
                                 const float* l, std::uint32_t o) override {
    Check(v, d);
    return real.SetOutputMatrix(v, d, s, c, l, o);
  }
  audio::HRESULT SetOutputFilterParameters(audio::Voice* v, audio::Voice* d,
                                           const audio::XAUDIO2_FILTER_PARAMETERS* p,
                                           std::uint32_t o) override {
    Check(v, d);
    return real.SetOutputFilterParameters(v, d, p, o);
  }

  audio::fake::FakePlatform& fake;
  std::function<void()> onMove;
  int moves = 0;
  int strayCalls = 0;

 private:
  void Check(audio::Voice* voice, audio::Voice* destination) {
    if (fake.CallbackOf(voice) == nullptr) return;
    const audio::fake::FakePlatform::Destinations sends = fake.DestinationsOf(voice);
    const bool sent = sends.toMaster ? destination == master
                                     : std::find(sends.voices.begin(), sends.voices.end(),
                                                 destination) != sends.voices.end();
    if (!sent) ++strayCalls;
  }
};

TEST_F(ReverbActivityEntriesTest, AnUpdateDuringARegroupSetsNothingOnASubmixTheVoiceDoesNotFeed) {
  M3D_activate(0);
  MoveWatcher watcher(fake);
  engine::SetAudioPlatform(&watcher);
  ASSERT_EQ(M3D_activate(1), 0);
  // Two playing samples share the reverb of their block; one changes level
  // and so moves to a group of its own.
  const HostWord moving = BoundSample();
  const HostWord staying = BoundSample();
  M3D_start_3D_sample(moving);
  M3D_start_3D_sample(staying);
  audio::Voice* const before = SubmixOf(moving);
  ASSERT_EQ(before, SubmixOf(staying));
  watcher.onMove = [&] {
    // The game, inside an end-of-sample callback, moves the sample.
    M3D_set_3D_position(moving, 1.0f, 0.0f, 1.0f);
  };
  M3D_set_3D_sample_effects_level(moving, 0.5f);
  EXPECT_EQ(watcher.moves, 1);
  EXPECT_NE(SubmixOf(moving), before);
  EXPECT_EQ(watcher.strayCalls, 0) << "a level or filter set on a submix the voice does not feed";
  const audio::fake::FakePlatform::Destinations sends = fake.DestinationsOf(VoiceOf(moving));
  EXPECT_NE(std::find(sends.voices.begin(), sends.voices.end(), SubmixOf(moving)),
            sends.voices.end());
  M3D_activate(0);
  engine::SetAudioPlatform(&fake);
  ASSERT_EQ(M3D_activate(1), 0);
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// Without a clock of a test's own, silence is counted in rendered audio: the
// engine's processing passes, 10 ms of sound each, however fast or slow
// they come (an offline render retires a reverb after the same stretch of
// sound as real time would).
TEST_F(ReverbActivityEntriesTest, SilenceIsCountedInRenderedAudio) {
  engine::SetReverbClock(nullptr);
  const HostWord sample = OwnReverbSample();
  M3D_start_3D_sample(sample);
  ASSERT_TRUE(Running(sample));
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  ListenerMoves();  // the silence begins
  const int passes = static_cast<int>(kWait / audio::kProcessingPassMilliseconds);
  fake.RunProcessingPasses(passes);
  ListenerMoves();
  EXPECT_TRUE(Running(sample)) << "retired before its tail and margin were rendered";
  fake.RunProcessingPasses(2);
  ListenerMoves();
  EXPECT_FALSE(Running(sample)) << "still running once they were";
}

}  // namespace
}  // namespace enginetest

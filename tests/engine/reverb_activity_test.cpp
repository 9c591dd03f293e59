// The reverb activity policy on its own: a slot table of the test's making on
// the recording fake, the policy's notes called as playback would, and a
// clock the test moves. Each slot has a group of its own unless a test shares
// them. Every case runs with the one-channel room of a stereo device and with
// the 5.1 room of a surround device, whose reverb cannot leave its chain.
#include "engine/reverb_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/fake/fake_platform.h"
#include "engine/records.h"
#include "engine/reverb_groups.h"
#include "engine/room_layout.h"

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

struct Device {
  const char* name;
  std::uint16_t channels;
  std::uint32_t mask;
};

class ReverbActivityTest : public ::testing::TestWithParam<Device> {
 protected:
  void SetUp() override { Build(false); }
  void TearDown() override {
    engine::SetReverbActivityPolicy(true);
    engine::SetReverbSharing(true);
    engine::SetReverbClock(nullptr);
    engine::engineState.Reset();
    for (const std::string& misuse : fake.Misuses()) ADD_FAILURE() << misuse;
  }
  // The table as activation leaves it, every reverb with the same block.
  void Build(bool shared) {
    engine::SetReverbSharing(shared);
    engine::audioPlatform = &fake;
    engine::engineState.Reset();
    engine::engineState.slots = table.data();
    const Device& device = GetParam();
    fake.SetDevice(48000, device.channels, device.mask);
    engine::engineState.roomLayout = engine::ChooseRoomLayout(device.mask, device.channels);
    fake.CreateEngine(&engine);
    fake.CreateMasteringVoice(engine, &engine::engineState.masteringVoice, 0, 48000, 0, 0, nullptr);
    audio::XAUDIO2_EFFECT_DESCRIPTOR effect{nullptr, 1, Layout().reverbChannels};
    for (engine::SampleSlot& slot : table) {
      slot.Reset();
      slot.slotMarker = 1;
      slot.status = engine::kSlotFree;
      fake.CreateReverb(&slot.reverbEffect);
      effect.pEffect = slot.reverbEffect;
      audio::XAUDIO2_EFFECT_CHAIN chain{1, &effect};
      fake.CreateSubmixVoice(engine, &slot.reverbSubmix, 1, 48000, 0, 0, nullptr, &chain);
      engine::RouteRoom(slot.reverbSubmix);
      slot.reverbParameters = Parameters(7, 11, 1.0f);  // tail 1518 ms
    }
    now = 1000;
    engine::SetReverbClock(&TestClock);
    engine::SetReverbActivityPolicy(true);
    engine::ReverbActivityActivated();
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
  engine::ReverbGroup& GroupOf(int index) {
    return engine::engineState.reverbGroups[table[index].reverbGroup];
  }
  static const engine::RoomLayout& Layout() { return engine::engineState.roomLayout; }
  static bool Surround() { return Layout().reverbChannels == engine::kRoomSurroundChannels; }
  // The levels the room's output has to the mastering voice: the 5.1 room's
  // matrix, or the platform's default for the one-channel room.
  static std::vector<float> RoomMatrix() {
    if (!Surround()) return {};
    return std::vector<float>(
        Layout().matrix, Layout().matrix + engine::kRoomSurroundChannels * Layout().deviceChannels);
  }
  // Group i's reverb runs: its reverb enabled in its chain, its output to
  // the mastering voice as the room layout has it (the engine then reports
  // it running too).
  bool Attached(int group) {
    audio::Voice* submix = table[group].reverbSubmix;
    const bool attached =
        fake.HasEffectChain(submix) && fake.IsEffectEnabled(submix) &&
        fake.DestinationsOf(submix).toMaster &&
        fake.OutputMatrixOf(submix, engine::engineState.masteringVoice) == RoomMatrix();
    for (int i = 0; i < engine::kSlotCount; ++i) {
      if (table[i].reverbGroup == group) {
        EXPECT_EQ(engine::ReverbRunning(table[i]), attached) << i;
      }
    }
    return attached;
  }
  // Detached groups have no output at all and no reverb running: no chain
  // for the one-channel room, the reverb disabled in it for the 5.1 room.
  bool Detached(int group) {
    audio::Voice* submix = table[group].reverbSubmix;
    const audio::fake::FakePlatform::Destinations out = fake.DestinationsOf(submix);
    const bool chain = fake.HasEffectChain(submix);
    return (Surround() ? chain && !fake.IsEffectEnabled(submix) : !chain) && !out.toMaster &&
           out.voices.empty();
  }
  // The calls that put a reverb back and that take it out.
  std::vector<audio::fake::Call> AttachCalls() { return ReverbCalls(true); }
  std::vector<audio::fake::Call> DetachCalls() { return ReverbCalls(false); }
  int Attaches() { return static_cast<int>(AttachCalls().size()); }
  int Detaches() { return static_cast<int>(DetachCalls().size()); }
  std::vector<audio::fake::Call> ReverbCalls(bool in) {
    std::vector<audio::fake::Call> found;
    for (const audio::fake::Call& call : fake.Calls()) {
      const bool chain = call.op == Op::SetEffectChain && call.hasEffectChain == in;
      const bool state = call.op == (in ? Op::EnableEffect : Op::DisableEffect);
      if (chain || state) found.push_back(call);
    }
    return found;
  }
  // Passes at the given moments, as the host's calls would make them.
  void PassAt(std::uint64_t moment) {
    now = moment;
    engine::RetireIdleReverbs();
  }

  static constexpr std::uint64_t kTail = 1518;
  static constexpr std::uint64_t kWait = kTail + kReverbRetireMarginMilliseconds;
  audio::fake::FakePlatform fake;
  audio::Engine* engine = nullptr;
  std::vector<engine::SampleSlot> table = std::vector<engine::SampleSlot>(engine::kSlotCount);
  int voiceStandIn[engine::kSlotCount] = {};
};

TEST_P(ReverbActivityTest, ActivationDetachesEveryReverbAtOnceUnlessThePolicyIsOff) {
  EXPECT_EQ(Detaches(), engine::kSlotCount);
  EXPECT_EQ(fake.Count(Op::SetOutputVoices), engine::kSlotCount);
  for (int i = 0; i < engine::kSlotCount; ++i) {
    EXPECT_TRUE(Detached(i)) << i;
    EXPECT_FALSE(Attached(i)) << i;
  }
  // The effects stay the slots': no chain holds one, but for the 5.1 room's,
  // which keeps its reverb.
  EXPECT_EQ(fake.LiveEffects(), engine::kSlotCount);
  EXPECT_EQ(fake.EffectInChain(table[0].reverbEffect), Surround());

  fake.ClearCalls();
  engine::SetReverbActivityPolicy(false);
  EXPECT_EQ(Attaches(), engine::kSlotCount);
  for (int i = 0; i < engine::kSlotCount; ++i) EXPECT_TRUE(Attached(i)) << i;
  fake.ClearCalls();
  engine::ReverbActivityActivated();
  Started(3);
  Gone(table[3]);
  PassAt(1000);
  PassAt(1000000);
  EXPECT_EQ(Attaches() + Detaches() + fake.Count(Op::SetOutputVoices), 0);
  EXPECT_TRUE(Attached(3));
}

TEST_P(ReverbActivityTest, StartAndResumeAttachOnlyAGroupThatIsDetached) {
  fake.ClearCalls();
  engine::SampleSlot& slot = Started(5);
  ASSERT_EQ(Attaches(), 1);
  const audio::fake::Call attach = AttachCalls()[0];
  EXPECT_EQ(attach.voice, slot.reverbSubmix);
  // Its block goes back with the reverb, before the output does; the 5.1
  // room's matrix follows the output, which drops it.
  const std::vector<Op> ops = fake.Ops();
  if (Surround()) {
    EXPECT_EQ(ops, (std::vector<Op>{Op::SetEffectParameters, Op::EnableEffect, Op::SetOutputVoices,
                                    Op::SetOutputMatrix}));
  } else {
    // A new reverb goes in, and the old one, in no chain, goes.
    ASSERT_EQ(attach.effects.size(), 1u);
    EXPECT_EQ(attach.effects[0].pEffect, slot.reverbEffect);
    EXPECT_EQ(attach.effects[0].pEffect, fake.CallsOf(Op::CreateReverb).at(0).effect);
    EXPECT_NE(fake.CallsOf(Op::ReleaseEffect).at(0).effect, slot.reverbEffect);
    EXPECT_EQ(attach.effects[0].InitialState, 1);
    EXPECT_EQ(attach.effects[0].OutputChannels, 1u);
    EXPECT_EQ(ops, (std::vector<Op>{Op::CreateReverb, Op::ReleaseEffect, Op::SetEffectChain,
                                    Op::SetEffectParameters, Op::SetOutputVoices}));
  }
  EXPECT_EQ(fake.CallsOf(Op::SetEffectParameters)[0].Reverb().DecayTime, 1.0f);
  EXPECT_FALSE(fake.CallsOf(Op::SetOutputVoices)[0].hasSends) << "to the mastering voice";
  EXPECT_TRUE(Attached(5));

  engine::BeforeVoiceStarts(slot);  // started again while running
  engine::NoteVoiceStopped(slot);
  engine::BeforeVoiceResumes(slot);
  EXPECT_EQ(Attaches(), 1);

  // Stopped for longer than the tail, the reverb goes; resume brings it back.
  engine::NoteVoiceStopped(slot);
  PassAt(2000);
  PassAt(2000 + kWait + 1);
  EXPECT_TRUE(Detached(5));
  engine::BeforeVoiceResumes(slot);
  EXPECT_TRUE(Attached(5));
  EXPECT_EQ(Attaches(), 2);
}

// FAudio builds a reverb's delay lines anew whenever the reverb enters a
// chain and never frees the old ones: no reverb enters a chain twice, however
// often its group comes and goes, and every one that leaves for good is let
// go. Should no new reverb be made, the old one serves.
TEST_P(ReverbActivityTest, NoReverbEntersAChainTwice) {
  engine::SampleSlot& slot = Started(6);
  for (int cycle = 0; cycle < 5; ++cycle) {
    engine::NoteVoiceStopped(slot);
    PassAt(10000 * (cycle + 1));
    PassAt(10000 * (cycle + 1) + kWait + 1);
    ASSERT_TRUE(Detached(6));
    engine::BeforeVoiceResumes(slot);
    ASSERT_TRUE(Attached(6));
  }
  std::set<audio::Effect*> chained;
  for (const audio::fake::Call& call : fake.Calls()) {
    if (call.op != Op::SetEffectChain && call.op != Op::CreateSubmixVoice) continue;
    for (const audio::XAUDIO2_EFFECT_DESCRIPTOR& effect : call.effects)
      EXPECT_TRUE(chained.insert(effect.pEffect).second) << "a reverb entered a chain again";
  }
  EXPECT_EQ(fake.LiveEffects(), engine::kSlotCount);

  engine::NoteVoiceStopped(slot);
  PassAt(100000);
  PassAt(100000 + kWait + 1);
  fake.FailCreation(Op::CreateReverb);
  audio::Effect* const kept = slot.reverbEffect;
  engine::BeforeVoiceResumes(slot);
  EXPECT_TRUE(Attached(6));
  EXPECT_EQ(slot.reverbEffect, kept);
  EXPECT_EQ(fake.LiveEffects(), engine::kSlotCount);
}

TEST_P(ReverbActivityTest, TheTailIsWaitedOutInFullBeforeTheReverbGoes) {
  engine::SampleSlot& slot = Started(0);
  Gone(slot);
  fake.ClearCalls();
  PassAt(5000);  // the first pass to see the silence
  PassAt(5000 + kWait);
  EXPECT_TRUE(Attached(0));
  EXPECT_EQ(Detaches(), 0);
  PassAt(5000 + kWait + 1);
  EXPECT_TRUE(Detached(0));
  ASSERT_EQ(Detaches(), 1);
  EXPECT_EQ(DetachCalls()[0].voice, slot.reverbSubmix);
  // The output goes first, so that nothing leaves the submix without its reverb.
  EXPECT_EQ(fake.Ops()[0], Op::SetOutputVoices);
  PassAt(100000);
  EXPECT_EQ(Detaches(), 1);
}

TEST_P(ReverbActivityTest, NeverRetiredWhileItsVoiceHasABufferToPlay) {
  engine::SampleSlot& slot = Started(1);
  engine::BeforeVoiceStarts(slot);  // a second buffer queued behind the first
  for (std::uint64_t t = 1000; t < 100000; t += 5000) PassAt(t);
  EXPECT_TRUE(Attached(1));

  { engine::BufferEndScope ended(slot); }  // the first of the two
  PassAt(200000);
  PassAt(400000);
  EXPECT_TRUE(Attached(1));

  { engine::BufferEndScope ended(slot); }  // done, though its voice is still there
  PassAt(500000);
  PassAt(500000 + kWait + 1);
  EXPECT_TRUE(Detached(1));
  EXPECT_NE(slot.sourceVoice, nullptr);
}

TEST_P(ReverbActivityTest, SoundingAgainStartsTheSilenceAfresh) {
  engine::SampleSlot& slot = Started(2);
  engine::NoteVoiceStopped(slot);
  PassAt(1000);
  PassAt(2000);
  engine::BeforeVoiceResumes(slot);
  PassAt(3000);
  engine::NoteVoiceStopped(slot);
  PassAt(1000 + kWait + 1);  // counts from the pass after 3000
  EXPECT_TRUE(Attached(2));
  PassAt(1000 + kWait + 2 + kWait);
  EXPECT_TRUE(Detached(2));
}

TEST_P(ReverbActivityTest, NewParametersDuringTheTailRestartItAndTheLongerTailCounts) {
  engine::SampleSlot& slot = Started(4);
  engine::NoteReverbParameters(GroupOf(4), Parameters(7, 11, 3.0f));   // tail 4518 while sounding
  engine::NoteReverbParameters(GroupOf(4), Parameters(7, 11, 0.25f));  // tail 393
  Gone(slot);
  PassAt(1000);
  PassAt(1000 + 4518 + kReverbRetireMarginMilliseconds);
  EXPECT_TRUE(Attached(4)) << "what entered under the long decay still rings";

  engine::NoteReverbParameters(GroupOf(4), Parameters(7, 11, 0.25f));
  PassAt(7000);  // sees the silence afresh
  PassAt(7000 + 4518 + kReverbRetireMarginMilliseconds);
  EXPECT_TRUE(Attached(4));
  PassAt(7000 + 4518 + kReverbRetireMarginMilliseconds + 1);
  EXPECT_TRUE(Detached(4));

  // Attached again with the group's own block (tail 1518), that is all that counts.
  engine::SampleSlot& again = Started(4);
  Gone(again);
  PassAt(20000);
  PassAt(20000 + kWait);
  EXPECT_TRUE(Attached(4));
  PassAt(20000 + kWait + 1);
  EXPECT_TRUE(Detached(4));
}

TEST_P(ReverbActivityTest, WhileTheEngineThreadIsInItsCallbackNoReverbIsDetached) {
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
  // slot, so its reverb stays.
  PassAt(1000 + kWait + 1);
  EXPECT_TRUE(Attached(11));
  leave.set_value();
  engineThread.join();
  PassAt(1000 + kWait + 2);
  EXPECT_TRUE(Detached(11));
}

TEST_P(ReverbActivityTest, EachPassReadsTheClockAtMostOnce) {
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

TEST_P(ReverbActivityTest, AReverbWhoseTailIsNotKnownIsNeverRetired) {
  Gone(Started(7));
  GroupOf(7).tailKnown = 0;  // as if its parameters had never been applied
  PassAt(1000);
  PassAt(std::uint64_t{1} << 40);
  EXPECT_TRUE(Attached(7));
  engine::NoteReverbParameters(GroupOf(7), Parameters(7, 11, 1.0f));
  PassAt((std::uint64_t{1} << 40) + 1);
  PassAt((std::uint64_t{1} << 40) + 2 + kWait);
  EXPECT_TRUE(Detached(7));
}

TEST_P(ReverbActivityTest, WithoutATableNoPassOrActivationTouchesAReverb) {
  Gone(Started(0));
  engine::engineState.slots = nullptr;
  fake.ClearCalls();
  PassAt(1000);
  PassAt(100000);
  engine::ReverbActivityActivated();
  EXPECT_TRUE(fake.Calls().empty());
}

// Shared, the slots with one block feed one reverb, which goes only after the
// last of them has been silent for its tail.
TEST_P(ReverbActivityTest, ASharedGroupRunsWhileAnyOfItsSlotsSounds) {
  Build(true);
  for (int i = 0; i < engine::kSlotCount; ++i) {
    EXPECT_EQ(table[i].reverbGroup, 0) << i;
    EXPECT_EQ(table[i].reverbSend, table[0].reverbSubmix) << i;
  }
  EXPECT_EQ(engine::engineState.reverbGroups[0].members, 64u);
  fake.ClearCalls();
  engine::SampleSlot& first = Started(20);
  engine::SampleSlot& second = Started(30);
  EXPECT_EQ(Attaches(), 1);
  EXPECT_TRUE(Attached(0));
  Gone(first);
  PassAt(2000);
  PassAt(2000 + 10 * kWait);
  EXPECT_TRUE(Attached(0)) << "the second still sounds";
  engine::NoteVoiceStopped(second);
  PassAt(100000);
  PassAt(100000 + kWait);
  EXPECT_TRUE(Attached(0));
  PassAt(100000 + kWait + 1);
  EXPECT_TRUE(Detached(0));
  EXPECT_EQ(Detaches(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rooms, ReverbActivityTest,
                         ::testing::Values(Device{"Stereo", 2, 0x3}, Device{"Surround51", 6, 0x3F}),
                         [](const auto& device) { return std::string(device.param.name); });

}  // namespace

// Activation and teardown on the recording fake: every call in order, every
// failure path, and what the records hold afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "audio/fake/fake_platform.h"
#include "engine/locks.h"
#include "engine/records.h"
#include "engine/reverb.h"
#include "engine/reverb_activity.h"
#include "provider/entries.h"
#include "provider/host_entry_points.h"
#include "support/on_fake_platform.h"

using audio::fake::Call;
using audio::fake::FakePlatform;
using audio::fake::Op;
using engine::engineState;
using engine::kSlotCount;
using engine::listenerRecord;

namespace {

std::vector<std::pair<char, engine::HostTimer>> timerCalls;
// Whether another thread can take the engine's locks: the host's timer stop
// waits for a tick in progress (which takes the slot lock) and may take the
// host's own lock, which a thread inside an entry holds.
bool EngineLocksFree() {
  auto probe = std::async(std::launch::async, [] {
    engine::HostLockGuard host;
    engine::SlotLockGuard slot;
  });
  return probe.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}
void HOSTCALL StopTimer(engine::HostTimer timer) {
  timerCalls.push_back({EngineLocksFree() ? 's' : 'L', timer});
}
void HOSTCALL ReleaseTimer(engine::HostTimer timer) { timerCalls.push_back({'r', timer}); }

class ActivationTest : public brevlin_test::OnFakePlatform {
 protected:
  void SetUp() override {
    OnFakePlatform::SetUp();
    timerCalls.clear();
    provider::hostEntryPoints.AIL_stop_timer = &StopTimer;
    provider::hostEntryPoints.AIL_release_timer_handle = &ReleaseTimer;
  }
  void TearDown() override {
    OnFakePlatform::TearDown();
    provider::hostEntryPoints.AIL_stop_timer = nullptr;
    provider::hostEntryPoints.AIL_release_timer_handle = nullptr;
    engineState.roomType = 0;
  }

  // After a failed activation: nothing alive, nothing published.
  void ExpectInactive() {
    EXPECT_EQ(fake.LiveObjects(), 0);
    EXPECT_EQ(engineState.xaudio2, nullptr);
    EXPECT_EQ(engineState.masteringVoice, nullptr);
    EXPECT_EQ(engineState.slots, nullptr);
    EXPECT_EQ(engineState.outputMatrix, nullptr);
    // Without slots, asking for a handle must answer 0 rather than reach through the null pointer
    // checked above.
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
  }
};

// Builds the expected parameter block by running a preset through the engine's own conversion, so
// the tests check which preset is used and not the conversion itself. The index is not checked and
// must lie in the preset table.
audio::XAUDIO2FX_REVERB_PARAMETERS NativeOf(int roomType) {
  audio::XAUDIO2FX_REVERB_PARAMETERS native;
  engine::ReverbConvertI3DL2ToNative(&engine::kReverbPresets[roomType], &native);
  return native;
}

// On a 5.1 device the reverbs give their 5.1 output, which each submix sends
// to the mastering voice through the room's matrix; on stereo each gives one
// channel, which the platform routes. Either way the same objects.
TEST_F(ActivationTest, CreatesEverythingInOrderWithItsArguments) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::uint32_t mask;
    bool surround;
  };
  for (const Case& c : {Case{"5.1", 6, 0x3F, true}, Case{"stereo", 2, 0x3, false}}) {
    SCOPED_TRACE(c.name);
    fake.SetDevice(44100, c.channels, c.mask);
    fake.ClearCalls();
    ASSERT_EQ(M3D_activate(1), 0);
    const std::vector<Call> calls = fake.Calls();
    // The engine's passes are counted (the clock of the reverbs' activity)
    // before it renders; per slot the reverb, the submix, the 5.1 room's
    // matrix and the first parameters; after the slots are built, their idle
    // reverbs are detached, two calls each.
    const std::size_t perSlot = c.surround ? 4 : 3;
    ASSERT_EQ(calls.size(), 7u + (perSlot + 2) * kSlotCount);

    EXPECT_EQ(calls[0].op, Op::CreateEngine);
    EXPECT_EQ(calls[1].op, Op::Initialize);
    EXPECT_EQ(calls[1].flags, 0u);
    EXPECT_EQ(calls[1].index, 0xFFFFFFFFu);
    // The device count comes first: without a device there is no device 0.
    EXPECT_EQ(calls[2].op, Op::GetDeviceCount);
    EXPECT_EQ(calls[3].op, Op::GetDeviceDetails);
    EXPECT_EQ(calls[3].index, 0u);
    EXPECT_EQ(calls[4].op, Op::RegisterForCallbacks);
    EXPECT_EQ(calls[4].engine, calls[0].engine);
    EXPECT_EQ(calls[5].op, Op::CreateMasteringVoice);
    EXPECT_EQ(calls[5].channels, 0u);
    EXPECT_EQ(calls[5].sampleRate, 44100u);
    EXPECT_EQ(calls[5].flags, 0u);
    EXPECT_EQ(calls[5].index, 0u);
    EXPECT_FALSE(calls[5].hasEffectChain);
    EXPECT_EQ(calls[6].op, Op::X3DAudioInitialize);
    EXPECT_EQ(calls[6].channelMask, c.mask);
    EXPECT_EQ(calls[6].value, 343.5f);
    EXPECT_EQ(calls[6].instance, &engineState.x3dInstance);

    const auto generic = NativeOf(0);
    for (int i = 0; i < kSlotCount; ++i) {
      SCOPED_TRACE(i);
      const std::size_t at = 7 + perSlot * static_cast<std::size_t>(i);
      const Call& reverb = calls[at];
      const Call& submix = calls[at + 1];
      const Call& parameters = calls[at + perSlot - 1];
      ASSERT_EQ(reverb.op, Op::CreateReverb);
      ASSERT_EQ(submix.op, Op::CreateSubmixVoice);
      EXPECT_EQ(submix.channels, 1u);
      EXPECT_EQ(submix.sampleRate, 44100u);
      EXPECT_EQ(submix.flags, 0u);
      EXPECT_EQ(submix.processingStage, 0u);
      EXPECT_FALSE(submix.hasSends);
      ASSERT_EQ(submix.effects.size(), 1u);
      EXPECT_EQ(submix.effects[0].pEffect, reverb.effect);
      EXPECT_EQ(submix.effects[0].InitialState, 1);
      EXPECT_EQ(submix.effects[0].OutputChannels, c.surround ? 6u : 1u);
      if (c.surround) {
        const Call& matrix = calls[at + 2];
        ASSERT_EQ(matrix.op, Op::SetOutputMatrix);
        EXPECT_EQ(matrix.voice, submix.voice);
        EXPECT_EQ(matrix.destination, engineState.masteringVoice);
        EXPECT_EQ(matrix.channels, 6u);
        EXPECT_EQ(matrix.destinationChannels, 6u);
        EXPECT_EQ(matrix.operationSet, 0u);
      }
      ASSERT_EQ(parameters.op, Op::SetEffectParameters);
      EXPECT_EQ(parameters.voice, submix.voice);
      EXPECT_EQ(parameters.index, 0u);
      EXPECT_EQ(parameters.parametersByteSize, 52u);
      EXPECT_EQ(parameters.operationSet, 0u);
      const auto block = parameters.Reverb();
      EXPECT_EQ(std::memcmp(&block, &generic, sizeof block), 0);

      const engine::SampleSlot& slot = engineState.slots[i];
      EXPECT_EQ(slot.reverbEffect, reverb.effect);
      EXPECT_EQ(slot.reverbSubmix, submix.voice);
      // Every reverb has the same block: one group, the first slot's, has them all.
      EXPECT_EQ(slot.reverbGroup, 0);
      EXPECT_EQ(slot.reverbSend, engineState.slots[0].reverbSubmix);
      const Call& output = calls[7 + perSlot * kSlotCount + 2 * static_cast<std::size_t>(i)];
      const Call& chain = calls[8 + perSlot * kSlotCount + 2 * static_cast<std::size_t>(i)];
      ASSERT_EQ(output.op, Op::SetOutputVoices);
      EXPECT_EQ(output.voice, submix.voice);
      EXPECT_TRUE(output.hasSends);
      EXPECT_TRUE(output.sends.empty());
      // The 5.1 room's reverb cannot leave its chain: it is disabled there.
      if (c.surround) {
        ASSERT_EQ(chain.op, Op::DisableEffect);
        EXPECT_EQ(chain.index, 0u);
      } else {
        ASSERT_EQ(chain.op, Op::SetEffectChain);
        EXPECT_FALSE(chain.hasEffectChain);
      }
      EXPECT_EQ(chain.voice, submix.voice);
    }
    EXPECT_EQ(fake.LiveEngines(), 1);
    EXPECT_EQ(fake.LiveMasteringVoices(), 1);
    EXPECT_EQ(fake.LiveSubmixVoices(), kSlotCount);
    EXPECT_EQ(fake.LiveEffects(), kSlotCount);
    EXPECT_EQ(fake.LiveSourceVoices(), 0);
    ASSERT_EQ(M3D_activate(0), 0);
  }
}

// Where each kind of device hears the room: the 5.1 room with a front pair and
// a rear or side pair in 6 to 32 channels, rears into the rear pair and, on
// 7.1, at half their level into the side pair; centre and LFE never. Any
// other device keeps the one-channel room and the platform's routing.
TEST_F(ActivationTest, EachDeviceGetsItsRoomLayout) {
  struct Feed {
    std::uint32_t device;  // channel of the device
    std::uint32_t reverb;  // channel of the 5.1 output
    float level;
  };
  struct Case {
    std::uint16_t channels;
    std::uint32_t mask;
    std::vector<Feed> feeds;  // empty: the one-channel room
  };
  const std::vector<Feed> rears = {{0, 0, 0.8f}, {1, 1, 0.8f}, {4, 4, 0.8f}, {5, 5, 0.8f}};
  std::vector<Feed> sevenOne = rears;
  sevenOne.insert(sevenOne.end(), {{6, 4, 0.4f}, {7, 5, 0.4f}});
  const Case cases[] = {
      {1, 0x4, {}},
      {2, 0x3, {}},
      {3, 0x7, {}},
      {4, 0x33, {}},  // quadraphonic: fewer than 6 channels
      {6, 0x3F, rears},
      {6, 0x60F, rears},  // 5.1 with a side pair: the rears go there in full
      {8, 0x63F, sevenOne},
      {8, 0x0014063F, sevenOne},  // Wine 8.0's 7.1 device: the standard mask
      {8, 0xFF, rears},           // front centre pair: no room there
      {7, 0x70F, {{0, 0, 0.8f}, {1, 1, 0.8f}, {5, 4, 0.8f}, {6, 5, 0.8f}}},  // 6.1
      {6, 0x63C, {}},                                                        // no front pair
      {6, 0xCF, {}},                                                         // no rear or side pair
      {32,
       0,
       {{0, 0, 0.8f}, {1, 1, 0.8f}, {4, 4, 0.8f}, {5, 5, 0.8f}, {9, 4, 0.4f}, {10, 5, 0.4f}}},
      {33, 0, {}},  // beyond what a mask names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, mask 0x" << std::hex << c.mask);
    fake.SetDevice(48000, c.channels, c.mask);
    fake.ClearCalls();
    engine::SetReverbActivityPolicy(false);
    ASSERT_EQ(M3D_activate(1), 0);
    const bool surround = !c.feeds.empty();
    for (const Call& submix : fake.CallsOf(Op::CreateSubmixVoice)) {
      ASSERT_EQ(submix.effects.size(), 1u);
      EXPECT_EQ(submix.effects[0].OutputChannels, surround ? 6u : 1u);
    }
    const std::vector<Call> matrices = fake.CallsOf(Op::SetOutputMatrix);
    if (surround) {
      std::vector<float> expected(6u * c.channels, 0.0f);
      for (const Feed& feed : c.feeds) expected[feed.device * 6 + feed.reverb] = feed.level;
      ASSERT_EQ(matrices.size(), static_cast<std::size_t>(kSlotCount));
      for (const Call& matrix : matrices) {
        EXPECT_EQ(matrix.channels, 6u);
        EXPECT_EQ(matrix.destinationChannels, c.channels);
        EXPECT_EQ(matrix.levels, expected);
      }
    } else {
      EXPECT_TRUE(matrices.empty());
    }
    EXPECT_EQ(M3D_activate(0), 0);
    engine::SetReverbActivityPolicy(true);
  }
}

TEST_F(ActivationTest, LeavesRecordsAtTheirDefaults) {
  // Whatever the listener was before, activation puts it back.
  listenerRecord.position = {5.0f, 6.0f, 7.0f};
  listenerRecord.front = {1.0f, 0.0f, 0.0f};
  listenerRecord.velocity = {1.0f, 1.0f, 1.0f};
  ASSERT_EQ(M3D_activate(1), 0);
  EXPECT_EQ(engineState.dspSettings.SrcChannelCount, 1u);
  // The device's channel count decides this value; the fake reports two channels here because the
  // test has not called SetDevice.
  EXPECT_EQ(engineState.dspSettings.DstChannelCount, 2u);
  EXPECT_EQ(engineState.dspSettings.pMatrixCoefficients, engineState.outputMatrix);
  EXPECT_EQ(engineState.dspSettings.pDelayTimes, nullptr);
  EXPECT_EQ(engineState.outputMatrix[0], 0.0f);
  EXPECT_EQ(engineState.outputMatrix[1], 0.0f);

  // The marker tells the records apart: 0 in the listener, 1 in the slots checked below.
  EXPECT_EQ(listenerRecord.slotMarker, 0);
  EXPECT_EQ(listenerRecord.position.x, 0.0f);
  EXPECT_EQ(listenerRecord.position.z, 0.0f);
  EXPECT_EQ(listenerRecord.velocity.x, 0.0f);
  EXPECT_EQ(listenerRecord.front.x, 0.0f);
  EXPECT_EQ(listenerRecord.front.z, 1.0f);
  EXPECT_EQ(listenerRecord.top.y, 1.0f);
  EXPECT_EQ(listenerRecord.x3dListener.OrientFront.z, 1.0f);
  EXPECT_EQ(listenerRecord.x3dListener.OrientTop.y, 1.0f);
  // Read out of the packed record first: a reference to the member itself
  // would be misaligned.
  const audio::X3DAUDIO_CONE* listenerCone = listenerRecord.x3dListener.pCone;
  EXPECT_EQ(listenerCone, nullptr);

  for (int i = 0; i < kSlotCount; ++i) {
    SCOPED_TRACE(i);
    const engine::SampleSlot& slot = engineState.slots[i];
    const HostWord handle = engine::HandleOf(&slot);
    EXPECT_EQ(slot.slotMarker, 1);
    EXPECT_EQ(M3D_3D_sample_status(handle), engine::kSlotFree);
    EXPECT_EQ(slot.face.z, 1.0f);
    EXPECT_EQ(slot.up.y, 1.0f);
    EXPECT_EQ(slot.minimumDistance, 1.0f);
    EXPECT_EQ(slot.coneInnerAngle, 360.0f);
    EXPECT_EQ(slot.effectsLevel, 0.0f);
    EXPECT_EQ(slot.sourceVoice, nullptr);
    EXPECT_EQ(slot.autoUpdateTimer, 0);
  }
}

TEST_F(ActivationTest, AnswersByState) {
  // The answers are 0 when the call did its work, 2 when the engine is already active, and 8 when
  // there is nothing to tear down or, as later tests show, when activation fails.
  EXPECT_EQ(M3D_activate(0), 8);  // nothing to tear down
  EXPECT_TRUE(fake.Calls().empty());
  ASSERT_EQ(M3D_activate(1), 0);
  fake.ClearCalls();
  EXPECT_EQ(M3D_activate(7), 2);  // any non-zero flag
  // A second activation must not reach the platform, or it would build a second set of objects
  // over the first.
  EXPECT_TRUE(fake.Calls().empty());
  EXPECT_EQ(M3D_activate(0), 0);
  EXPECT_EQ(fake.LiveObjects(), 0);
  EXPECT_EQ(M3D_activate(0), 8);
  EXPECT_EQ(M3D_activate(1), 0);
}

TEST_F(ActivationTest, TearsDownSlotBySlotThenTheRest) {
  ASSERT_EQ(M3D_activate(1), 0);
  std::vector<audio::Voice*> submixes;
  std::vector<audio::Effect*> effects;
  // The pointers are copied out now because the slot records are gone after teardown.
  for (int i = 0; i < kSlotCount; ++i) {
    submixes.push_back(engineState.slots[i].reverbSubmix);
    effects.push_back(engineState.slots[i].reverbEffect);
  }
  audio::Voice* const master = engineState.masteringVoice;
  audio::Engine* const engineObject = engineState.xaudio2;

  // One slot with a voice: it is stopped and destroyed before its submix goes.
  std::vector<std::int16_t> data(100);
  // 100 samples of 2 bytes each give the 200 in the record.
  const engine::HostSoundRecord sound{1, data.data(), 200, 22050, 0, 1};
  const HostWord sample = M3D_allocate_3D_sample_handle();
  ASSERT_NE(sample, 0u);
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  // The first handle after activation belongs to slot 0, so that is where the voice must appear.
  audio::Voice* const source = engineState.slots[0].sourceVoice;
  ASSERT_NE(source, nullptr);
  fake.ClearCalls();

  ASSERT_EQ(M3D_activate(0), 0);
  std::vector<Call> calls = fake.Calls();
  // Only platform object lifetimes count for the order here.
  std::erase_if(calls, [](const Call& call) {
    return call.op != Op::Stop && call.op != Op::DestroyVoice && call.op != Op::ReleaseEffect &&
           call.op != Op::ReleaseEngine;
  });
  // Stop and destroy for the source voice, two calls for a slot, and two at the end for the
  // mastering voice and the engine.
  ASSERT_EQ(calls.size(), 2u + 2u * kSlotCount + 2u);
  EXPECT_EQ(calls[0].op, Op::Stop);
  EXPECT_EQ(calls[0].voice, source);
  EXPECT_EQ(calls[1].op, Op::DestroyVoice);
  EXPECT_EQ(calls[1].voice, source);
  for (int i = 0; i < kSlotCount; ++i) {
    SCOPED_TRACE(i);
    // The submix goes before the effect is released, and a slot is finished before the next one
    // begins.
    EXPECT_EQ(calls[2 + 2 * i].op, Op::DestroyVoice);
    EXPECT_EQ(calls[2 + 2 * i].voice, submixes[i]);
    EXPECT_EQ(calls[3 + 2 * i].op, Op::ReleaseEffect);
    EXPECT_EQ(calls[3 + 2 * i].effect, effects[i]);
  }
  // The mastering voice goes after the submixes because XAudio2 does not let go of a voice that
  // others still send to; the engine goes last because it made them.
  EXPECT_EQ(calls[2 + 2 * kSlotCount].op, Op::DestroyVoice);
  EXPECT_EQ(calls[2 + 2 * kSlotCount].voice, master);
  EXPECT_EQ(calls[3 + 2 * kSlotCount].op, Op::ReleaseEngine);
  EXPECT_EQ(calls[3 + 2 * kSlotCount].engine, engineObject);
  ExpectInactive();
  // The listener and the room type survive teardown.
  EXPECT_EQ(listenerRecord.front.z, 1.0f);
}

TEST_F(ActivationTest, ClampsTheDeviceRate) {
  struct Case {
    std::uint32_t device, used;
  };
  // The rate is held between 20000 and 48000, both included. The cases take each bound, a value
  // just outside it and one far beyond it, and a rate in between that must pass unchanged.
  for (const Case& c :
       {Case{19999, 20000}, Case{20000, 20000}, Case{44100, 44100}, Case{48000, 48000},
        Case{48001, 48000}, Case{8000, 20000}, Case{192000, 48000}}) {
    SCOPED_TRACE(c.device);
    fake.SetDevice(c.device, 2, 3);
    // Without this, at(0) below would read the mastering voice of the first case again.
    fake.ClearCalls();
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_EQ(fake.CallsOf(Op::CreateMasteringVoice).at(0).sampleRate, c.used);
    // Submixes must run at the clamped rate too, not at the rate the device reported.
    const auto submixes = fake.CallsOf(Op::CreateSubmixVoice);
    ASSERT_EQ(submixes.size(), static_cast<std::size_t>(kSlotCount));
    for (const Call& submix : submixes) EXPECT_EQ(submix.sampleRate, c.used);
    ASSERT_EQ(M3D_activate(0), 0);
  }
}

TEST_F(ActivationTest, EveryFailureCleansUpAndALaterActivationSucceeds) {
  struct Case {
    Op op;
    int nth;
    std::vector<Op> afterFailure;  // the calls after the failing one, in order
  };
  const std::vector<Case> cases = {
      {Op::CreateEngine, 0, {}},
      {Op::Initialize, 0, {Op::ReleaseEngine}},
      {Op::GetDeviceCount, 0, {Op::ReleaseEngine}},
      {Op::GetDeviceDetails, 0, {Op::ReleaseEngine}},
      {Op::CreateMasteringVoice, 0, {Op::ReleaseEngine}},
      {Op::CreateReverb, 0, {Op::DestroyVoice, Op::ReleaseEngine}},
      {Op::CreateSubmixVoice, 0, {Op::ReleaseEffect, Op::DestroyVoice, Op::ReleaseEngine}},
      {Op::CreateReverb,
       1,
       {Op::DestroyVoice, Op::ReleaseEffect, Op::DestroyVoice, Op::ReleaseEngine}},
      {Op::CreateSubmixVoice,
       1,
       {Op::ReleaseEffect, Op::DestroyVoice, Op::ReleaseEffect, Op::DestroyVoice,
        Op::ReleaseEngine}},
      {Op::CreateReverb, kSlotCount - 1, {}},
      {Op::CreateSubmixVoice, kSlotCount - 1, {}},
  };
  // The 5.1 room's matrix between the objects changes nothing of it.
  for (const std::uint16_t channels : {std::uint16_t{2}, std::uint16_t{6}}) {
    fake.SetDevice(48000, channels, channels == 6 ? 0x3F : 0x3);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + audio::fake::OpName(c.op) + " #" +
                   std::to_string(c.nth));
      fake.ClearCalls();
      fake.FailCreation(c.op, c.nth);
      EXPECT_EQ(M3D_activate(1), 8);
      ExpectInactive();
      const std::vector<Call> calls = fake.Calls();
      // The failing call is the last of its kind.
      std::size_t failing = calls.size();
      for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].op == c.op) failing = i;
      ASSERT_LT(failing, calls.size());
      EXPECT_TRUE(audio::Failed(calls[failing].result));
      if (!c.afterFailure.empty()) {
        std::vector<Op> after;
        for (std::size_t i = failing + 1; i < calls.size(); ++i) after.push_back(calls[i].op);
        EXPECT_EQ(after, c.afterFailure);
      }
      // Every object created was let go, last created first among the slots.
      EXPECT_EQ(fake.Count(Op::CreateReverb) - (c.op == Op::CreateReverb ? 1 : 0),
                fake.Count(Op::ReleaseEffect));
      EXPECT_EQ(M3D_activate(0), 8);
      EXPECT_EQ(M3D_activate(1), 0);
      EXPECT_EQ(M3D_activate(0), 0);
      EXPECT_EQ(fake.LiveObjects(), 0);
    }
  }
}

TEST_F(ActivationTest, WithoutAnOutputDeviceStartUpFailsBeforeAskingForDeviceZero) {
  fake.SetDeviceCount(0);
  EXPECT_EQ(M3D_activate(1), 8);
  // Counting no device must end the start-up by itself, even though the count call succeeded.
  EXPECT_EQ(fake.Count(Op::GetDeviceDetails), 0);
  ExpectInactive();
  EXPECT_EQ(fake.LiveObjects(), 0);
  fake.SetDeviceCount(1);
  EXPECT_EQ(M3D_activate(1), 0);
  EXPECT_EQ(M3D_activate(0), 0);
}

TEST_F(ActivationTest, RoomTypeSetBeforeActivationGivesEveryReverbItsPreset) {
  M3D_set_3D_room_type(17);
  EXPECT_EQ(M3D_3D_room_type(), 17);
  // Setting the type while inactive only stores it; the platform hears of it when activation sets
  // the effect parameters.
  EXPECT_TRUE(fake.Calls().empty());
  ASSERT_EQ(M3D_activate(1), 0);
  const auto mountains = NativeOf(17);
  const auto parameters = fake.CallsOf(Op::SetEffectParameters);
  ASSERT_EQ(parameters.size(), static_cast<std::size_t>(kSlotCount));
  for (const Call& call : parameters) {
    const auto block = call.Reverb();
    EXPECT_EQ(std::memcmp(&block, &mountains, sizeof block), 0);
  }
  ASSERT_EQ(M3D_activate(0), 0);
  EXPECT_EQ(M3D_3D_room_type(), 17);  // teardown keeps it
}

TEST_F(ActivationTest, RoomTypeOutsideTheTableActivatesWithTheGenericPreset) {
  for (const std::int32_t roomType : {23, -1, 1000000}) {
    SCOPED_TRACE(roomType);
    M3D_set_3D_room_type(roomType);
    fake.ClearCalls();
    ASSERT_EQ(M3D_activate(1), 0);
    // The value is kept and read back as it was given. Only the choice of the preset falls back to
    // entry 0.
    EXPECT_EQ(M3D_3D_room_type(), roomType);
    const auto generic = NativeOf(0);
    for (const Call& call : fake.CallsOf(Op::SetEffectParameters)) {
      const auto block = call.Reverb();
      EXPECT_EQ(std::memcmp(&block, &generic, sizeof block), 0);
    }
    ASSERT_EQ(M3D_activate(0), 0);
  }
}

TEST_F(ActivationTest, HundredCyclesLeaveNothingBehind) {
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_EQ(M3D_activate(1), 0);
    // The engine and the mastering voice, plus a submix and an effect for each slot.
    ASSERT_EQ(fake.LiveObjects(), 2 + 2 * kSlotCount);
    ASSERT_EQ(M3D_activate(0), 0);
    ASSERT_EQ(fake.LiveObjects(), 0);
  }
  EXPECT_EQ(fake.Count(Op::CreateEngine), 100);
  EXPECT_EQ(fake.Count(Op::ReleaseEngine), 100);
}

TEST_F(ActivationTest, AllocationGivesSixtyFourDistinctHandlesThenNone) {
  ASSERT_EQ(M3D_activate(1), 0);
  std::set<HostWord> handles;
  for (int i = 0; i < kSlotCount; ++i) {
    const HostWord handle = M3D_allocate_3D_sample_handle();
    ASSERT_NE(handle, 0u);
    // The handle must lead back to a slot, not merely be a non-zero number.
    EXPECT_NE(engine::FindSlot(handle), nullptr);
    handles.insert(handle);
  }
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(kSlotCount));
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
  EXPECT_EQ(M3D_active_3D_sample_count(), kSlotCount);
  ASSERT_EQ(M3D_activate(0), 0);
  // The handles were not released one by one; teardown ends them together, and no new one can be
  // had afterwards.
  EXPECT_EQ(M3D_active_3D_sample_count(), 0);
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
}

TEST_F(ActivationTest, RunningTimersStopBeforeTheirRecordsGo) {
  ASSERT_EQ(M3D_activate(1), 0);
  engineState.slots[3].autoUpdateTimer = 31;
  engineState.slots[40].autoUpdateTimer = 32;
  listenerRecord.autoUpdateTimer = 33;
  ASSERT_EQ(M3D_activate(0), 0);
  // Teardown stops the slots' timers and the listener's, with no lock held
  // ('s', not 'L').
  EXPECT_EQ(timerCalls, (std::vector<std::pair<char, engine::HostTimer>>{
                            {'s', 31}, {'r', 31}, {'s', 32}, {'r', 32}, {'s', 33}, {'r', 33}}));
  EXPECT_EQ(listenerRecord.autoUpdateTimer, 0);
  // The listener's update may be switched on while no engine is active; the
  // next activation's reset stops it.
  listenerRecord.autoUpdateTimer = 34;
  timerCalls.clear();
  ASSERT_EQ(M3D_activate(1), 0);
  EXPECT_EQ(timerCalls, (std::vector<std::pair<char, engine::HostTimer>>{{'s', 34}, {'r', 34}}));
  EXPECT_EQ(listenerRecord.autoUpdateTimer, 0);
  // A teardown refused (nothing active) leaves a listener's update alone.
  ASSERT_EQ(M3D_activate(0), 0);
  listenerRecord.autoUpdateTimer = 35;
  timerCalls.clear();
  EXPECT_EQ(M3D_activate(0), 8);
  EXPECT_TRUE(timerCalls.empty());
  EXPECT_EQ(listenerRecord.autoUpdateTimer, 35);
  listenerRecord.autoUpdateTimer = 0;
}

// A reported mask that names as many speakers as the device has channels is
// used as it is; any other gives way to the standard mask for the count.
TEST_F(ActivationTest, ChannelMaskMustFitTheChannelCount) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t reported;
    std::uint32_t used;
  };
  // The number of set bits decides. With 6 channels, 0x60F has six bits and stays although it is
  // not the standard 0x3F, while 0x3 has two and gives way to it. With 4 channels, 0x3F names six
  // speakers and becomes 0x33. A mask of 0 never fits.
  const Case cases[] = {
      {8, 0x0014063F, 0x63F},  // Wine 8.0's 7.1 device: the upper half is garbage
      {8, 0x5246063F, 0x63F}, {8, 0x63F, 0x63F}, {8, 0xFF, 0xFF},  // another 8-speaker layout
      {6, 0x3F, 0x3F},        {6, 0x60F, 0x60F}, {6, 0x3, 0x3F},  {2, 0x3, 0x3}, {2, 0, 0x3},
      {1, 0x4, 0x4},          {1, 0x3, 0x4},     {4, 0x3F, 0x33}, {3, 0, 0x7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.channels << " channels, mask 0x" << std::hex << c.reported);
    fake.SetDevice(48000, c.channels, c.reported);
    ASSERT_EQ(M3D_activate(1), 0);
    // The calls are cleared at the end of each round, so one initialization here means one for
    // this device.
    EXPECT_EQ(fake.Count(Op::X3DAudioInitialize), 1);
    for (const Call& call : fake.Calls()) {
      if (call.op == Op::X3DAudioInitialize) {
        EXPECT_EQ(call.channelMask, c.used);
      }
    }
    // The channel count is the device's own even where its mask was replaced.
    EXPECT_EQ(engineState.dspSettings.DstChannelCount, c.channels);
    EXPECT_EQ(M3D_activate(0), 0);
    fake.ClearCalls();
  }
}

TEST_F(ActivationTest, ReadsTheReverbVolumeAndDopplerScaleAtEachActivationOnly) {
  namespace fs = std::filesystem;
  // The settings file is found through the working directory, which belongs to the whole process
  // and must be put back at the end. The checks here are EXPECTs, so a failed one still lets the
  // test reach those lines.
  const fs::path previous = fs::current_path();
  const fs::path folder =
      fs::temp_directory_path() /
      ("brevlin-activation-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())) /
      "System";
  fs::create_directories(folder);
  const auto write = [&](const char* value) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the next activation reads it.
    std::ofstream(folder / "Quorrel.ini")
        << "[PARAMETERS]\nReverbVolume=" << value << "\nDopplerScale=" << value << "\n";
  };
  write("1.5");
  fs::current_path(folder);
  EXPECT_EQ(M3D_activate(1), 0);
  EXPECT_EQ(engineState.reverbVolume, 1.5f);
  EXPECT_EQ(engineState.dopplerScale, 1.5f);
  write("2.5");
  // An engine that is already active answers before it reads the file, so the changed values must
  // not show yet.
  EXPECT_EQ(M3D_activate(1), 2);
  EXPECT_EQ(engineState.reverbVolume, 1.5f);
  EXPECT_EQ(engineState.dopplerScale, 1.5f);
  EXPECT_EQ(M3D_activate(0), 0);
  EXPECT_EQ(engineState.reverbVolume, 1.5f);  // teardown keeps it
  // A failed activation has read the file all the same.
  fake.FailCreation(Op::CreateEngine);
  EXPECT_EQ(M3D_activate(1), 8);
  EXPECT_EQ(engineState.reverbVolume, 2.5f);
  EXPECT_EQ(engineState.dopplerScale, 2.5f);
  // The working directory moves away first, because Windows does not remove a directory that a
  // process is working in.
  fs::current_path(previous);
  fs::remove_all(folder.parent_path());
}

TEST_F(ActivationTest, PlatformCanOnlyBeChangedWhileInactive) {
  ASSERT_EQ(M3D_activate(1), 0);
  FakePlatform other;
  // The change is ignored without an error while the engine is active. Had it been taken, teardown
  // would run on a platform that did not create the objects.
  engine::SetAudioPlatform(&other);
  EXPECT_EQ(engine::audioPlatform, &fake);
  ASSERT_EQ(M3D_activate(0), 0);
  // Teardown went to the first platform as well, so the second one has not seen a single call.
  EXPECT_EQ(other.Calls().size(), 0u);
}

}  // namespace

// Room reverb on the recording fake: the room level rule, the conversion to
// native parameters, and which slots a room-type change reaches.
#include "engine/reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/fake/fake_platform.h"
#include "engine/records.h"
#include "engine/reverb_groups.h"
#include "provider/entries.h"
#include "support/on_fake_platform.h"

using audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS;
using audio::XAUDIO2FX_REVERB_PARAMETERS;
using audio::fake::Call;
using audio::fake::Op;
using engine::engineState;
using engine::kSlotCount;

namespace {

// Fills the result with 0xCD bytes before converting, so a field the conversion leaves unwritten
// shows up as garbage in the comparisons and cannot pass for a zero.
XAUDIO2FX_REVERB_PARAMETERS Convert(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS& i3dl2) {
  XAUDIO2FX_REVERB_PARAMETERS native;
  std::memset(&native, 0xCD, sizeof native);
  engine::ReverbConvertI3DL2ToNative(&i3dl2, &native);
  return native;
}

// The rule is 2000 * log10(level) millibels, cut off toward zero and held between -10000 and 0.
// Truncation shows at 0.2: the formula gives -1397.94, and -1397 is expected where rounding would
// give -1398.
TEST(RoomLevel, FollowsTwoThousandLog10TruncatedTowardZero) {
  struct Case {
    float level;
    std::int32_t millibels;
  };
  // Some results hang on how the float is stored. 0.1f lies just above 0.1, so its value is a hair
  // above -2000 and truncates to -1999, while 0.01f lies just below 0.01 and gives -4000. The
  // formula still holds at 0.00011 (-7917), but 0.0001 drops straight to -10000 instead of -8000.
  // Zero, negative levels and NaN have no usable logarithm and get the same floor; 2.0 and
  // infinity stop at 0.
  for (const Case& c :
       {Case{1.0f, 0}, Case{0.9999f, 0}, Case{0.995f, -4}, Case{2.0f, 0}, Case{0.5f, -602},
        Case{0.25f, -1204}, Case{0.75f, -249}, Case{0.2f, -1397}, Case{0.1f, -1999},
        Case{0.01f, -4000}, Case{0.001f, -5999}, Case{0.0005f, -6602}, Case{0.00011f, -7917},
        Case{0.0001f, -10000}, Case{0.0f, -10000}, Case{-0.5f, -10000},
        Case{std::numeric_limits<float>::quiet_NaN(), -10000},
        Case{std::numeric_limits<float>::infinity(), 0}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(engine::RoomLevelForEffectsLevel(c.level), c.millibels);
  }
}

// The floats are compared exactly, so a change in the conversion's arithmetic that moves only the
// last bit fails here too.
TEST(ReverbConversion, GenericPresetAsActivationAppliesIt) {
  const XAUDIO2FX_REVERB_PARAMETERS native = Convert(engine::kReverbPresets[0]);
  EXPECT_EQ(native.WetDryMix, 100.0f);
  EXPECT_EQ(native.ReflectionsDelay, 7u);
  EXPECT_EQ(native.ReverbDelay, 11u);
  EXPECT_EQ(native.RearDelay, 5u);
  EXPECT_EQ(native.PositionLeft, 6u);
  EXPECT_EQ(native.PositionRight, 6u);
  EXPECT_EQ(native.PositionMatrixLeft, 27u);
  EXPECT_EQ(native.PositionMatrixRight, 27u);
  EXPECT_EQ(native.EarlyDiffusion, 15u);
  EXPECT_EQ(native.LateDiffusion, 15u);
  EXPECT_EQ(native.LowEQGain, 8u);
  EXPECT_EQ(native.LowEQCutoff, 4u);
  EXPECT_EQ(native.HighEQGain, 8u);
  EXPECT_EQ(native.HighEQCutoff, 6u);
  EXPECT_EQ(native.RoomFilterFreq, 5000.0f);
  // The preset's Room is in millibels and the native field in decibels: -1000 / 100 = -10.0.
  EXPECT_EQ(native.RoomFilterMain, -10.0f);
  EXPECT_EQ(native.RoomFilterHF, -1.0f);
  EXPECT_EQ(native.ReflectionsGain, -26.02f);
  EXPECT_EQ(native.ReverbGain, 2.0f);
  EXPECT_EQ(native.DecayTime, 1.49f);
  EXPECT_EQ(native.Density, 100.0f);
  EXPECT_EQ(native.RoomSize, 100.0f);
}

TEST(ReverbConversion, DecayHfRatioSetsOneEqualiserGain) {
  struct Case {
    float ratio;
    std::uint8_t low, high;
    float decay;
  };
  const float base = engine::kReverbPresets[0].DecayTime;
  for (const Case& c :
       {Case{0.1f, 8, 5, base}, Case{0.5f, 8, 7, base}, Case{0.01f, 8, 0, base},
        Case{0.001f, 8, 0, base}, Case{1.0f, 8, 8, base * 1.0f}, Case{2.0f, 7, 8, base * 2.0f},
        Case{0.0f, 8, 0, base}, Case{std::numeric_limits<float>::quiet_NaN(), 8, 0, base}}) {
    SCOPED_TRACE(c.ratio);
    XAUDIO2FX_REVERB_I3DL2_PARAMETERS i3dl2 = engine::kReverbPresets[0];
    i3dl2.DecayHFRatio = c.ratio;
    const XAUDIO2FX_REVERB_PARAMETERS native = Convert(i3dl2);
    EXPECT_EQ(native.LowEQGain, c.low);
    EXPECT_EQ(native.HighEQGain, c.high);
    EXPECT_EQ(native.DecayTime, c.decay);
  }
}

// The cave's ratio of 1.3 stretches its decay to 2.91 * 1.3 = 3.783 s, yet 4 * log10(1.3) is only
// 0.46 and truncates to 0, so both gains stay at 8. The mountains' two delays stop one short of
// XAudio2's maxima of 300 and 85 ms.
TEST(ReverbConversion, CaveAndMountainsHitTheLimits) {
  const XAUDIO2FX_REVERB_PARAMETERS cave = Convert(engine::kReverbPresets[8]);
  EXPECT_EQ(cave.DecayTime, 2.91f * 1.3f);
  EXPECT_NEAR(cave.DecayTime, 3.783f, 1e-6f);
  EXPECT_EQ(cave.LowEQGain, 8u);
  EXPECT_EQ(cave.HighEQGain, 8u);
  const XAUDIO2FX_REVERB_PARAMETERS mountains = Convert(engine::kReverbPresets[17]);
  EXPECT_EQ(mountains.ReflectionsDelay, 299u);
  EXPECT_EQ(mountains.ReverbDelay, 84u);
  EXPECT_EQ(mountains.EarlyDiffusion, 4u);
  EXPECT_EQ(mountains.LateDiffusion, 4u);
}

// Zero is raised to 1 ms. 0.0015 s is 1.5 ms and truncates to 1, which shows that the minimum is a
// lower bound and not something added to the delay.
TEST(ReverbConversion, ReflectionsDelayIsAtLeastOneMillisecond) {
  XAUDIO2FX_REVERB_I3DL2_PARAMETERS i3dl2 = engine::kReverbPresets[0];
  i3dl2.ReflectionsDelay = 0.0f;
  EXPECT_EQ(Convert(i3dl2).ReflectionsDelay, 1u);
  i3dl2.ReflectionsDelay = 0.0015f;
  EXPECT_EQ(Convert(i3dl2).ReflectionsDelay, 1u);
}

// Room is the same in each preset, so it says nothing about the room; the tests below put the
// slot's own room level in its place before converting.
TEST(ReverbPresets, CommonValuesAndChecks) {
  for (int i = 0; i < engine::kReverbPresetCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engine::kReverbPresets[i].WetDryMix, 100.0f);
    EXPECT_EQ(engine::kReverbPresets[i].Room, -1000);
    EXPECT_EQ(engine::kReverbPresets[i].RoomRolloffFactor, 0.0f);
    EXPECT_EQ(engine::kReverbPresets[i].HFReference, 5000.0f);
  }
  EXPECT_EQ(engine::kReverbPresets[21].Reverb, 648);
  // 22 is the last room type with a preset. 23 and -1 check both ends of the range, where the
  // lookup answers null instead of reading outside the table.
  EXPECT_EQ(engine::FindReverbPreset(22), &engine::kReverbPresets[22]);
  EXPECT_EQ(engine::FindReverbPreset(23), nullptr);
  EXPECT_EQ(engine::FindReverbPreset(-1), nullptr);
}

class RoomReverbTest : public brevlin_test::OnFakePlatform {
 protected:
  // The calls that activation makes are cleared, so each test counts only its own. Should
  // activation fail, the fatal assertion keeps the test body from running.
  void SetUp() override {
    OnFakePlatform::SetUp();
    ASSERT_EQ(M3D_activate(1), 0);
    fake.ClearCalls();
  }
  // The room type lives in the global engine state and these tests change it, so it is put back to
  // 0 for whichever test runs next.
  void TearDown() override {
    OnFakePlatform::TearDown();
    engineState.roomType = 0;
  }
  // The reverb block of the one SetEffectParameters call since the last clear.
  XAUDIO2FX_REVERB_PARAMETERS OnlyReverb(audio::Voice* submix) {
    const auto calls = fake.CallsOf(Op::SetEffectParameters);
    EXPECT_EQ(calls.size(), 1u);
    // The count is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value. This early return is what keeps calls[0] from being read out of an empty list.
    if (calls.empty()) return {};
    EXPECT_EQ(calls[0].voice, submix);
    EXPECT_EQ(calls[0].index, 0u);
    // 52 bytes is the whole native block, whose fields leave no padding between them, so the tests
    // can compare blocks with memcmp. Operation set 0 makes the change at once instead of waiting
    // for a commit.
    EXPECT_EQ(calls[0].parametersByteSize, 52u);
    EXPECT_EQ(calls[0].operationSet, 0u);
    return calls[0].Reverb();
  }
};

// -1.0 and -1.00005 are stored as 1.0, but -0.9999 is kept as given and, being negative, gets the
// floor of -100 dB. The expected decibels are the truncated millibels over 100: 0.1 gives -1999,
// so -19.99.
TEST_F(RoomReverbTest, EffectsLevelSetsTheRoomLevelOfTheSlotsReverb) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  const engine::SampleSlot& slot = *engine::FindSlot(sample);
  struct Case {
    float given, stored, roomFilterMain;
  };
  // Lies outside the range of room levels, so the first case is sure to expect a call. Of the
  // seven cases, -1.0 and -1.00005 repeat the 0.0 dB before them and expect none.
  float previous = -1000.0f;
  for (const Case& c : {Case{0.5f, 0.5f, -6.02f}, Case{1.0f, 1.0f, 0.0f}, Case{-1.0f, 1.0f, 0.0f},
                        Case{-1.00005f, 1.0f, 0.0f}, Case{-0.9999f, -0.9999f, -100.0f},
                        Case{0.1f, 0.1f, -19.99f}, Case{0.0f, 0.0f, -100.0f}}) {
    SCOPED_TRACE(c.given);
    fake.ClearCalls();
    M3D_set_3D_sample_effects_level(sample, c.given);
    EXPECT_EQ(M3D_3D_sample_effects_level(sample), c.stored);
    const XAUDIO2FX_REVERB_PARAMETERS native = slot.reverbParameters;
    EXPECT_EQ(native.RoomFilterMain, c.roomFilterMain);
    // Everything else is the preset's.
    XAUDIO2FX_REVERB_PARAMETERS expected = Convert(engine::kReverbPresets[0]);
    // The room level was checked above, so it is copied over to let one memcmp cover all the other
    // fields.
    expected.RoomFilterMain = native.RoomFilterMain;
    EXPECT_EQ(std::memcmp(&expected, &native, sizeof native), 0);
    // The first level moves the slot to a group of its own, which it then
    // takes along: the block is set on the submix it sends to, unless it is
    // the one that submix has already.
    if (c.roomFilterMain == previous) {
      EXPECT_TRUE(fake.CallsOf(Op::SetEffectParameters).empty());
    } else {
      const XAUDIO2FX_REVERB_PARAMETERS applied = OnlyReverb(slot.reverbSend);
      EXPECT_EQ(std::memcmp(&applied, &native, sizeof native), 0);
    }
    previous = c.roomFilterMain;
  }
}

// The listener's handle, zero and a handle that is off by one must all be turned away before
// anything reaches the audio platform. The getter answers 0.0 for what is not a slot.
TEST_F(RoomReverbTest, EffectsLevelOnAnythingButASlotDoesNothing) {
  M3D_set_3D_sample_effects_level(engine::ListenerHandle(), 0.5f);
  M3D_set_3D_sample_effects_level(0, 0.5f);
  // One more than the first slot's handle: the lookup has to match a slot exactly, not round down
  // to the one it falls in.
  M3D_set_3D_sample_effects_level(engine::HandleOf(engineState.slots) + 1, 0.5f);
  EXPECT_EQ(M3D_3D_sample_effects_level(engine::ListenerHandle()), 0.0f);
  EXPECT_EQ(M3D_3D_sample_effects_level(0), 0.0f);
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(RoomReverbTest, RoomTypeChangeUpdatesExactlyTheSlotsInUse) {
  // Slots 0..4 allocated, then 1 and 3 released again: 0, 2, 4 are in use.
  HostWord handles[5];
  for (HostWord& handle : handles) handle = M3D_allocate_3D_sample_handle();
  M3D_release_3D_sample_handle(handles[1]);
  M3D_release_3D_sample_handle(handles[3]);
  // Gives slot 2 a level unlike that of slots 0 and 4, so a change that spread one level to every
  // slot would be noticed.
  M3D_set_3D_sample_effects_level(handles[2], 0.25f);
  fake.ClearCalls();

  M3D_set_3D_room_type(8);
  EXPECT_EQ(M3D_3D_room_type(), 8);
  const XAUDIO2FX_REVERB_PARAMETERS generic = Convert(engine::kReverbPresets[0]);
  // In millibels by slot. 0 marks a free slot, which works only because no slot in use here
  // expects a level of 0. Slots 0 and 4 never had a level set, so theirs is 0.0 and gives -10000;
  // slot 2's 0.25 gives -1204.
  const std::int32_t expectedRoom[5] = {-10000, 0, -1204, 0, -10000};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const engine::SampleSlot& slot = engineState.slots[i];
    XAUDIO2FX_REVERB_PARAMETERS expected = generic;  // free slots keep theirs
    if (expectedRoom[i] != 0) {
      XAUDIO2FX_REVERB_I3DL2_PARAMETERS cave = engine::kReverbPresets[8];
      // The slot's level takes the place of the preset's -1000; the rest of the block is the
      // cave's.
      cave.Room = expectedRoom[i];
      expected = Convert(cave);
      // The group the slot sends to has its block.
      const XAUDIO2FX_REVERB_PARAMETERS& group =
          engineState.reverbGroups[slot.reverbGroup].parameters;
      EXPECT_EQ(std::memcmp(&expected, &group, sizeof group), 0);
    }
    EXPECT_EQ(std::memcmp(&expected, &slot.reverbParameters, sizeof expected), 0);
  }
  // Slots 0 and 4 share a group, which changed in place; only slot 2's is
  // attached (since its level was set), so it alone is given the block now.
  EXPECT_EQ(engineState.slots[0].reverbGroup, engineState.slots[4].reverbGroup);
  // Attaching or detaching a reverb sets its submix's outputs, so a count of 0 shows that the room
  // change did neither.
  EXPECT_EQ(fake.Count(Op::SetOutputVoices), 0);
  const XAUDIO2FX_REVERB_PARAMETERS native = OnlyReverb(engineState.slots[2].reverbSend);
  EXPECT_EQ(std::memcmp(&native, &engineState.slots[2].reverbParameters, sizeof native), 0);

  // A free slot keeps the generic room: used again, it gets a reverb with it.
  const HostWord again = M3D_allocate_3D_sample_handle();
  // Slots 1 and 3 are both free; the lower one is handed out again, under the handle it had
  // before.
  ASSERT_EQ(again, handles[1]);
  std::vector<std::int16_t> data(100);
  const engine::HostSoundRecord sound{1, data.data(), 200, 22050, 0, 1};
  ASSERT_EQ(M3D_set_3D_sample_data(again, &sound), 1);
  const engine::SampleSlot& slot = *engine::FindSlot(again);
  EXPECT_NE(slot.reverbGroup, engineState.slots[0].reverbGroup);
  const XAUDIO2FX_REVERB_PARAMETERS& group = engineState.reverbGroups[slot.reverbGroup].parameters;
  EXPECT_EQ(std::memcmp(&generic, &group, sizeof group), 0);
  // Binding the sound creates the source voice, so the routing can be read from that call: two
  // sends, the second of them to the reverb submix.
  const auto created = fake.CallsOf(Op::CreateSourceVoice);
  ASSERT_EQ(created.size(), 1u);
  ASSERT_EQ(created[0].sends.size(), 2u);
  audio::Voice* const sentTo = created[0].sends[1].pOutputVoice;
  EXPECT_EQ(sentTo, slot.reverbSend);
  M3D_end_3D_sample(again);
}

// A room type without a preset is still stored and read back, and levels set meanwhile are stored
// too, but no block is made from them. The next valid room type then picks up the stored level.
TEST_F(RoomReverbTest, RoomTypeOutsideTheTableIsKeptButChangesNoReverb) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  for (const std::int32_t roomType : {23, -1, 0x7FFFFFFF}) {
    M3D_set_3D_room_type(roomType);
    EXPECT_EQ(M3D_3D_room_type(), roomType);
    M3D_set_3D_sample_effects_level(sample, 0.5f);
    EXPECT_EQ(M3D_3D_sample_effects_level(sample), 0.5f);
  }
  EXPECT_TRUE(fake.Calls().empty());
  M3D_set_3D_room_type(2);
  XAUDIO2FX_REVERB_I3DL2_PARAMETERS room = engine::kReverbPresets[2];
  // The 0.5 set while the room type was invalid: 2000 * log10(0.5) truncates to -602.
  room.Room = -602;
  const XAUDIO2FX_REVERB_PARAMETERS expected = Convert(room);
  const engine::SampleSlot& slot = *engine::FindSlot(sample);
  EXPECT_EQ(std::memcmp(&expected, &slot.reverbParameters, sizeof expected), 0);
  const XAUDIO2FX_REVERB_PARAMETERS& group = engineState.reverbGroups[slot.reverbGroup].parameters;
  EXPECT_EQ(std::memcmp(&expected, &group, sizeof group), 0);
}

// Runs without the fixture and without activation, so the setter has to cope with no active
// engine. The room type is global, hence the reset at both ends.
TEST(RoomReverbInactive, RoomTypeIsOnlyStored) {
  engineState.roomType = 0;
  M3D_set_3D_room_type(5);
  EXPECT_EQ(M3D_3D_room_type(), 5);
  EXPECT_EQ(M3D_active_3D_sample_count(), 0);
  engineState.roomType = 0;
}

}  // namespace

// A room-type change gives every slot in use the new room at its stored
// effects level's room level, whether the level was set or never (0.0, so
// -10000 mB), playing or only bound, with shared reverbs and with one per
// slot: what the submix the slot sends to was last given is that block.
TEST(RoomTypeChange, GivesEachSlotInUseItsStoredLevelsRoomLevel) {
  struct Case {
    const char* name;
    bool setLevel;
    float level;
    bool playing;
    std::int32_t room;  // the slot's room level after the change, millibels
  };
  const Case cases[] = {
      {"never set, bound", false, 0.0f, false, -10000},
      {"never set, playing", false, 0.0f, true, -10000},
      {"set to 0, playing", true, 0.0f, true, -10000},
      {"set to 0.5, playing", true, 0.5f, true, -602},
      {"set to 1, bound", true, 1.0f, false, 0},
  };
  std::vector<std::int16_t> data(2000);
  // 4000 is the size in bytes of the 2000 samples of 16 bits.
  const engine::HostSoundRecord sound{1, data.data(), 4000, 22050, 0, 1};
  // Each of the ten runs has a platform and an activation of its own, so groups and recorded calls
  // do not carry over from one to the next.
  for (const bool shared : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (shared ? ", shared" : ", per slot"));
      audio::fake::FakePlatform fake;
      engine::SetAudioPlatform(&fake);
      engine::SetReverbSharing(shared);
      ASSERT_EQ(M3D_activate(1), 0);
      // Another slot beside it, at a level of its own, playing.
      const HostWord other = M3D_allocate_3D_sample_handle();
      ASSERT_EQ(M3D_set_3D_sample_data(other, &sound), 1);
      M3D_set_3D_sample_effects_level(other, 0.25f);
      M3D_start_3D_sample(other);
      const HostWord sample = M3D_allocate_3D_sample_handle();
      ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
      if (c.setLevel) M3D_set_3D_sample_effects_level(sample, c.level);
      if (c.playing) M3D_start_3D_sample(sample);

      M3D_set_3D_room_type(2);
      // Started only now if it was not: its group is attached by then.
      M3D_start_3D_sample(sample);
      const engine::SampleSlot& slot = *engine::FindSlot(sample);
      XAUDIO2FX_REVERB_I3DL2_PARAMETERS room = engine::kReverbPresets[2];
      room.Room = c.room;
      const XAUDIO2FX_REVERB_PARAMETERS expected = Convert(room);
      EXPECT_EQ(std::memcmp(&expected, &slot.reverbParameters, sizeof expected), 0)
          << "stored room level " << slot.reverbParameters.RoomFilterMain;
      // The list covers everything since before activation, so a submix may have been given
      // several blocks; the last one is what it now plays with. The list must outlive the pointer
      // taken into it.
      const std::vector<Call> given = fake.CallsOf(Op::SetEffectParameters);
      const Call* last = nullptr;
      for (const Call& call : given) {
        if (call.voice == slot.reverbSend && call.parametersByteSize == sizeof expected)
          last = &call;
      }
      ASSERT_NE(last, nullptr);
      const XAUDIO2FX_REVERB_PARAMETERS heard = last->Reverb();
      EXPECT_EQ(std::memcmp(&expected, &heard, sizeof expected), 0)
          << "the submix's room level " << heard.RoomFilterMain;
      // The other slot keeps its own level in the new room.
      const engine::SampleSlot& beside = *engine::FindSlot(other);
      // 0.25 gives -1204 millibels, so -12.04 dB. A submix has one reverb block, so two slots with
      // different room levels cannot send to the same one.
      EXPECT_EQ(beside.reverbParameters.RoomFilterMain, -12.04f);
      EXPECT_NE(beside.reverbSend, slot.reverbSend);
      // Deactivation comes before the misuse check so that its calls are judged too. The platform
      // pointer is then taken back, because the fake is destroyed at the end of this pass.
      M3D_activate(0);
      EXPECT_TRUE(fake.Misuses().empty());
      engine::SetAudioPlatform(nullptr);
      engine::SetReverbSharing(true);
      engineState.roomType = 0;
    }
  }
}

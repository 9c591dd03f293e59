// Sample slots and playback control on the recording fake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

#include "engine/locks.h"
#include "engine/spatial.h"
#include "engine/worker.h"
#include "engine_fixture.h"
#include "support/forwarding_platform.h"

using audio::fake::Call;
using audio::fake::Op;
using engine::SampleSlot;

namespace enginetest {
namespace {

// The platform's structures are packed: their pointers are compared as
// copies, never bound by reference where they lie.
template <typename T>
T Value(T value) {
  // EXPECT_EQ takes its arguments by const reference, so it gets this aligned temporary instead of
  // the packed field itself.
  return value;
}

// At namespace scope because the host's callback is a plain function that can capture nothing.
// SetUp empties it, since it outlives each test's fixture.
std::vector<HostWord> endValues;
// Keeps the values in call order, so one comparison with a vector checks which value came back and
// how often the callback ran.
void HOSTCALL RecordEnd(HostWord value) { endValues.push_back(value); }
// Records nothing. It serves as a second address, to tell which callback a swap returns.
void HOSTCALL OtherEnd(HostWord) {}

class PlaybackTest : public EngineTest {
 protected:
  // The base sets up the fake and the engine first. The recorded values are cleared afterwards, so
  // a test counts only its own callbacks.
  void SetUp() override {
    EngineTest::SetUp();
    endValues.clear();
  }
  // With no submission recorded this marks the test failed and returns a blank call, because
  // back() on an empty vector is undefined. ASSERT cannot be used here, as it needs a function
  // returning void.
  Call LastSubmit() {
    const auto submits = fake.CallsOf(Op::SubmitSourceBuffer);
    EXPECT_FALSE(submits.empty());
    return submits.empty() ? Call(Op::SubmitSourceBuffer) : submits.back();
  }
};

TEST_F(PlaybackTest, StatusFollowsTheSampleThroughItsLife) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  ASSERT_NE(sample, 0u);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
  // The setter returns the callback it replaces, null the first time. It is registered before any
  // data is bound and still fires below, so binding keeps it.
  EXPECT_EQ(M3D_set_3D_EOS(41, sample, &RecordEnd), nullptr);
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotStopped);
  M3D_start_3D_sample(sample);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotPlaying);
  EXPECT_TRUE(fake.IsSourceRunning(VoiceOf(sample)));
  M3D_stop_3D_sample(sample);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotStopped);
  EXPECT_FALSE(fake.IsSourceRunning(VoiceOf(sample)));
  M3D_resume_3D_sample(sample);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotPlaying);
  EXPECT_EQ(fake.Count(Op::SubmitSourceBuffer), 1) << "resume submits nothing";

  // The fake plays the part of the platform finishing the buffer. The engine's handler marks the
  // slot done and calls the host with 41.
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
  EXPECT_EQ(endValues, std::vector<HostWord>{41});

  // The status was already done. What ending adds is the loss of the voice and the data, while the
  // handle stays allocated until it is released.
  M3D_end_3D_sample(sample);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
  EXPECT_EQ(VoiceOf(sample), nullptr);
  EXPECT_EQ(M3D_3D_sample_length(sample), 0u);
  M3D_release_3D_sample_handle(sample);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotFree);
}

TEST_F(PlaybackTest, EndStopsThenDestroysTheVoiceAndKeepsTheSettings) {
  const HostWord sample = BoundSample();
  M3D_set_3D_sample_loop_count(sample, 3);
  M3D_set_3D_EOS(5, sample, &RecordEnd);
  M3D_start_3D_sample(sample);
  // Taken before the end, because the slot forgets its voice there. Afterwards the pointer is only
  // compared, not used.
  audio::Voice* voice = VoiceOf(sample);
  fake.ClearCalls();
  M3D_end_3D_sample(sample);
  // The whole list is compared, so a call added between or after these two fails the test as well.
  EXPECT_EQ(fake.Ops(), (std::vector<Op>{Op::Stop, Op::DestroyVoice}));
  const auto calls = fake.Calls();
  EXPECT_EQ(calls[0].voice, voice);
  EXPECT_EQ(calls[1].voice, voice);
  const SampleSlot& slot = Slot(sample);
  EXPECT_EQ(slot.sampleData, nullptr);
  audio::WAVEFORMATEX zeroFormat{};
  audio::XAUDIO2_BUFFER zeroBuffer{};
  // The bytes can be compared directly because the platform's structures are packed and have no
  // padding of unknown content.
  EXPECT_EQ(std::memcmp(&slot.sourceFormat, &zeroFormat, sizeof zeroFormat), 0);
  EXPECT_EQ(std::memcmp(&slot.buffer, &zeroBuffer, sizeof zeroBuffer), 0);
  EXPECT_EQ(M3D_3D_sample_loop_count(sample), 3);
  // Registering the same callback again reads the present one back, since the setter returns what
  // was there before.
  EXPECT_EQ(M3D_set_3D_EOS(5, sample, &RecordEnd), &RecordEnd);
  // Ending twice, or a slot never bound, touches no platform object.
  fake.ClearCalls();
  M3D_end_3D_sample(sample);
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(PlaybackTest, AllocationHandsOutTheFirstFreeSlotUntilNoneIsLeft) {
  std::vector<HostWord> handles;
  for (int i = 0; i < engine::kSlotCount; ++i) {
    handles.push_back(M3D_allocate_3D_sample_handle());
    // The first allocation gives slot 0, the second slot 1 and so on, which shows that the table
    // is searched from its start.
    ASSERT_EQ(handles.back(), engine::HandleOf(&engine::engineState.slots[i]));
  }
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
  EXPECT_EQ(M3D_active_3D_sample_count(), 64);
  // Slot 10 is released before slot 3, yet 3 is handed out first: the lower index decides, not
  // which slot has been free longer.
  M3D_release_3D_sample_handle(handles[10]);
  M3D_release_3D_sample_handle(handles[3]);
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), handles[3]);
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), handles[10]);
}

TEST_F(PlaybackTest, ActiveCountCountsHandedOutSlots) {
  const HostWord first = M3D_allocate_3D_sample_handle();
  M3D_allocate_3D_sample_handle();
  const HostWord third = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(first, &sound), 1);
  // An ended slot is still allocated, so it counts along with the bound one and the untouched one,
  // giving 3.
  M3D_end_3D_sample(third);
  EXPECT_EQ(M3D_active_3D_sample_count(), 3);
  // Binding a slot that was never allocated takes it out of the free pool.
  const HostWord unallocated = engine::HandleOf(&engine::engineState.slots[20]);
  ASSERT_EQ(M3D_set_3D_sample_data(unallocated, &sound), 1);
  EXPECT_EQ(M3D_active_3D_sample_count(), 4);
}

// Uses no fixture, so nothing activates the engine. The listener's handle is given out even then,
// while samples and objects get 0.
TEST(PlaybackInactive, NothingIsHandedOutWithoutAnEngine) {
  EXPECT_EQ(M3D_active_3D_sample_count(), 0);
  EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
  EXPECT_EQ(M3D_3D_open_listener(), engine::ListenerHandle());
  EXPECT_EQ(M3D_3D_open_object(), 0u);
}

TEST_F(PlaybackTest, BindBuildsFormatSendsAndBuffer) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  const auto creations = fake.CallsOf(Op::CreateSourceVoice);
  ASSERT_EQ(creations.size(), 1u);
  const Call& create = creations[0];
  EXPECT_EQ(create.format.wFormatTag, 1);
  EXPECT_EQ(create.format.nChannels, 1);
  EXPECT_EQ(create.format.nSamplesPerSec, 22050u);
  EXPECT_EQ(create.format.nBlockAlign, 2);
  EXPECT_EQ(create.format.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(create.format.wBitsPerSample, 16);
  EXPECT_EQ(create.format.cbSize, 0);
  EXPECT_EQ(create.flags, 0u);
  EXPECT_EQ(create.value, 2.0f);
  EXPECT_NE(create.callback, nullptr);
  // The path filters, on, two channels out; the chain holds the effect, the
  // engine lets go of its own reference, and the parameters are set once
  // before any update (the platform makes its block for them then).
  const auto effects = fake.CallsOf(Op::CreatePathFilterEffect);
  ASSERT_EQ(effects.size(), 1u);
  ASSERT_TRUE(create.hasEffectChain);
  ASSERT_EQ(create.effects.size(), 1u);
  EXPECT_EQ(Value(create.effects[0].pEffect), effects[0].effect);
  EXPECT_EQ(create.effects[0].InitialState, 1);
  EXPECT_EQ(create.effects[0].OutputChannels, audio::kPathChannels);
  EXPECT_TRUE(fake.EffectInChain(effects[0].effect));
  ASSERT_EQ(fake.CallsOf(Op::ReleaseEffect).size(), 1u);
  EXPECT_EQ(fake.CallsOf(Op::ReleaseEffect)[0].effect, effects[0].effect);
  const auto primed = fake.CallsOf(Op::SetEffectParameters);
  ASSERT_EQ(primed.size(), 1u);
  EXPECT_EQ(primed[0].voice, create.voice);
  EXPECT_EQ(primed[0].PathFilters().direct, 1.0f);
  EXPECT_EQ(primed[0].PathFilters().reverb, 1.0f);
  // No send filters: the platform's would filter every voice of the destination.
  ASSERT_TRUE(create.hasSends);
  ASSERT_EQ(create.sends.size(), 2u);
  EXPECT_EQ(Value(create.sends[0].pOutputVoice), engine::engineState.masteringVoice);
  EXPECT_EQ(create.sends[0].Flags, 0u);
  EXPECT_EQ(Value(create.sends[1].pOutputVoice), Slot(sample).reverbSubmix);
  EXPECT_EQ(create.sends[1].Flags, 0u);
  // Nothing is mixed until the first start.
  EXPECT_EQ(fake.Count(Op::X3DAudioCalculate), 0);

  M3D_start_3D_sample(sample);
  const Call submit = LastSubmit();
  EXPECT_EQ(Value(submit.buffer.pAudioData), reinterpret_cast<const std::uint8_t*>(data.data()));
  EXPECT_EQ(submit.buffer.AudioBytes, sound.dataLength);
  EXPECT_EQ(Value(submit.buffer.pContext), reinterpret_cast<void*>(sample));
  EXPECT_EQ(submit.buffer.Flags, 0u);
  EXPECT_EQ(submit.buffer.PlayBegin, 0u);
  EXPECT_EQ(submit.buffer.PlayLength, 0u);
  EXPECT_FALSE(submit.hasWmaBuffer);
  EXPECT_EQ(M3D_3D_sample_length(sample), sound.dataLength);
}

TEST_F(PlaybackTest, BindingAgainReplacesTheVoice) {
  const HostWord sample = BoundSample();
  audio::Voice* first = VoiceOf(sample);
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  EXPECT_NE(VoiceOf(sample), first);
  // A single live voice shows that the first one was destroyed and not merely replaced in the
  // slot.
  EXPECT_EQ(fake.LiveSourceVoices(), 1);
}

TEST_F(PlaybackTest, RefusedDataLeavesTheSlotEnded) {
  struct Case {
    const char* name;
    std::int32_t formatCode;
    std::uint32_t channels;
    Op failing;  // a creation made to fail, or CreateEngine for none
  };
  const Case cases[] = {
      {"two channels", 1, 2, Op::CreateEngine},
      {"format code 2", 2, 1, Op::CreateEngine},
      {"channel count with high bits", 1, 0x10001, Op::CreateEngine},
      {"voice creation fails", 1, 1, Op::CreateSourceVoice},
      {"path filter effect creation fails", 1, 1, Op::CreatePathFilterEffect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostWord sample = BoundSample();
    M3D_set_3D_sample_volume(sample, HostVolume{1});
    M3D_start_3D_sample(sample);
    engine::HostSoundRecord bad = sound;
    bad.formatCode = c.formatCode;
    bad.channelCount = c.channels;
    if (c.failing != Op::CreateEngine) fake.FailCreation(c.failing);
    EXPECT_EQ(M3D_set_3D_sample_data(sample, &bad), 0);
    EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
    EXPECT_EQ(VoiceOf(sample), nullptr);
    EXPECT_EQ(Slot(sample).sampleData, nullptr);
    EXPECT_EQ(Slot(sample).sourceFormat.nSamplesPerSec, 0u);
    EXPECT_EQ(M3D_3D_sample_volume(sample), HostVolume{1}) << "settings are kept";
    M3D_release_3D_sample_handle(sample);
  }
  EXPECT_EQ(M3D_set_3D_sample_data(M3D_allocate_3D_sample_handle(), nullptr), 0);
  EXPECT_EQ(fake.LiveSourceVoices(), 0);
  EXPECT_EQ(fake.Count(Op::CreateSourceVoice), static_cast<int>(std::size(cases)) + 1);
}

// The limit is applied when data is bound, and it counts the slots playing that data at that
// moment.
TEST_F(PlaybackTest, AtMostFourSlotsPlayTheSameData) {
  std::vector<HostWord> playing;
  for (int i = 0; i < 3; ++i) {
    playing.push_back(BoundSample());
    M3D_start_3D_sample(playing.back());
  }
  // Three playing: a fourth may bind and play.
  playing.push_back(M3D_allocate_3D_sample_handle());
  ASSERT_EQ(M3D_set_3D_sample_data(playing.back(), &sound), 1);
  M3D_start_3D_sample(playing.back());
  // Four playing: a fifth is refused.
  const HostWord fifth = M3D_allocate_3D_sample_handle();
  // The refusal comes from the bind itself; the fifth slot never gets as far as a start.
  EXPECT_EQ(M3D_set_3D_sample_data(fifth, &sound), 0);
  // Other data is not limited.
  std::vector<std::int16_t> other(100);
  engine::HostSoundRecord otherSound = sound;
  // The copy differs from the first record only in its data pointer, so it is the address that
  // tells one sound from another.
  otherSound.data = other.data();
  EXPECT_EQ(M3D_set_3D_sample_data(fifth, &otherSound), 1);
  // Stopped and finished slots holding the data do not count.
  M3D_stop_3D_sample(playing[0]);
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(playing[1])));
  // Slot 0 is stopped and slot 1 is done, which leaves two playing, below the limit of four.
  EXPECT_EQ(M3D_set_3D_sample_data(fifth, &sound), 1);
  M3D_stop_3D_sample(playing[2]);
  M3D_stop_3D_sample(playing[3]);
  // With nothing playing any more, three further slots bind. Eight slots then hold the same data,
  // so holding it is not what is limited.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(M3D_set_3D_sample_data(M3D_allocate_3D_sample_handle(), &sound), 1);
  }
}

TEST_F(PlaybackTest, LoopFieldsOfTheSubmittedBuffer) {
  // The data holds 22050 frames (44100 bytes).
  struct Case {
    // Start and end are the host's byte offsets, at 2 bytes a frame. For 1000..3000 the region
    // begins at frame 1000 / 2 = 500 and is 2000 / 2 = 1000 frames long.
    std::int32_t count, start, end;
    // LoopCount is the number of repeats after the first play, so 3 plays give 2, and 255 is
    // XAudio2's value for looping without end. A LoopLength of 0 means up to the end of the data.
    // For 40000..50000 the region would be 5000 frames from 20000, but only 22050 - 20000 = 2050
    // are left. For -400..400 the length is counted from the corrected start: 200 frames, not 400.
    std::uint32_t loopCount, loopBegin, loopLength;
  };
  const Case cases[] = {
      {0, 0, 0, 255, 0, 0},               // the default loops without end
      {1, 0, 0, 0, 0, 0},                 // one play
      {3, 0, 0, 2, 0, 0},                 // three plays
      {0, 1000, 3000, 255, 500, 1000},    // a byte range becomes frames
      {2, 1000, 0, 1, 500, 0},            // no end: to the end of the data
      {2, 1000, -1, 1, 500, 0},           //
      {2, 3000, 1000, 1, 1500, 0},        // an end before the start: to the end
      {2, 1001, 3003, 1, 500, 1001},      // truncated toward zero
      {2, 40000, 50000, 1, 20000, 2050},  // cut at the end of the data
      {2, 44100, 50000, 1, 0, 0},         // starts at the end of the data: the same
      {2, 50000, 60000, 1, 0, 0},         // starts past the data: the whole of it
      {2, -400, 400, 1, 0, 200},          // a negative start is the beginning
      {1, 1000, 3000, 0, 0, 0},           // played once there is no loop region
      // A negative count is taken as it is, less one, modulo 2 to the 32.
      {-2, 0, 0, 0xFFFFFFFDu, 0, 0},
      {std::numeric_limits<std::int32_t>::min(), 0, 0, 0x7FFFFFFFu, 0, 0},
  };
  // One sample serves every case and is started again while it plays. A loop field left over from
  // the case before would therefore show up in the next submission.
  const HostWord sample = BoundSample();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "count " << c.count << " block " << c.start << ".." << c.end);
    M3D_set_3D_sample_loop_count(sample, c.count);
    M3D_set_3D_sample_loop_block(sample, c.start, c.end);
    M3D_start_3D_sample(sample);
    const Call submit = LastSubmit();
    EXPECT_EQ(submit.buffer.LoopCount, c.loopCount);
    EXPECT_EQ(submit.buffer.LoopBegin, c.loopBegin);
    EXPECT_EQ(submit.buffer.LoopLength, c.loopLength);
    // The getter returns the host's own count, not the platform's value derived from it.
    EXPECT_EQ(M3D_3D_sample_loop_count(sample), c.count);
  }
}

TEST_F(PlaybackTest, LoopRegionIsCutAtTheEndOfAnOffsetBuffer) {
  const HostWord sample = BoundSample();
  M3D_set_3D_sample_offset(sample, 40000);  // 2050 frames left
  // The region is counted from the offset, where the submitted buffer begins. Bytes 2000..8000 are
  // frames 1000..4000 of it; only 2050 frames remain, so the length is 2050 - 1000 = 1050 instead
  // of 3000.
  M3D_set_3D_sample_loop_block(sample, 2000, 8000);
  M3D_start_3D_sample(sample);
  const Call submit = LastSubmit();
  EXPECT_EQ(submit.buffer.AudioBytes, 4100u);
  EXPECT_EQ(submit.buffer.LoopBegin, 1000u);
  EXPECT_EQ(submit.buffer.LoopLength, 1050u);
}

TEST_F(PlaybackTest, OffsetMovesTheStartOfTheNextSubmission) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  M3D_set_3D_sample_offset(sample, 1000);  // nothing bound: ignored
  EXPECT_EQ(M3D_3D_sample_offset(sample), 0u);
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  EXPECT_EQ(M3D_3D_sample_offset(sample), 0u);
  M3D_set_3D_sample_offset(sample, 1000);
  EXPECT_EQ(M3D_3D_sample_offset(sample), 1000u);
  // The length stays that of the whole sound; only the submitted byte count shrinks by the offset.
  EXPECT_EQ(M3D_3D_sample_length(sample), sound.dataLength);
  M3D_start_3D_sample(sample);
  Call submit = LastSubmit();
  EXPECT_EQ(Value(submit.buffer.pAudioData),
            reinterpret_cast<const std::uint8_t*>(data.data()) + 1000);
  EXPECT_EQ(submit.buffer.AudioBytes, sound.dataLength - 1000);

  // Beyond the end the offset is ignored; exactly at the end it is taken.
  M3D_set_3D_sample_offset(sample, sound.dataLength + 1);
  EXPECT_EQ(M3D_3D_sample_offset(sample), 1000u);
  // Read as a signed number this would be -1 and pass a check against the upper bound alone, so
  // the comparison has to be unsigned.
  M3D_set_3D_sample_offset(sample, 0xFFFFFFFFu);
  EXPECT_EQ(M3D_3D_sample_offset(sample), 1000u);
  M3D_set_3D_sample_offset(sample, sound.dataLength);
  EXPECT_EQ(M3D_3D_sample_offset(sample), sound.dataLength);

  // Binding resets it.
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  EXPECT_EQ(M3D_3D_sample_offset(sample), 0u);
}

TEST_F(PlaybackTest, StartSubmitsMixesThenStarts) {
  const HostWord sample = BoundSample();
  fake.ClearCalls();
  M3D_start_3D_sample(sample);
  const auto ops = fake.Ops();
  ASSERT_GE(ops.size(), 8u);
  // The slot's idle reverb is attached (a new reverb in place of the old,
  // chain, parameters, output) before anything sounds.
  EXPECT_EQ(ops[0], Op::CreateReverb);
  EXPECT_EQ(ops[1], Op::ReleaseEffect);
  EXPECT_EQ(ops[2], Op::SetEffectChain);
  EXPECT_EQ(ops[3], Op::SetEffectParameters);
  EXPECT_EQ(ops[4], Op::SetOutputVoices);
  EXPECT_EQ(ops[5], Op::SubmitSourceBuffer);
  EXPECT_EQ(ops[6], Op::X3DAudioCalculate);
  EXPECT_EQ(ops.back(), Op::Start);
  const Call start = fake.CallsOf(Op::Start).front();
  EXPECT_EQ(start.flags, 0u);
  EXPECT_EQ(start.operationSet, 0u);

  // Starting a playing sample submits the buffer once more.
  M3D_start_3D_sample(sample);
  EXPECT_EQ(fake.Count(Op::SubmitSourceBuffer), 2);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotPlaying);

  fake.ClearCalls();
  M3D_resume_3D_sample(sample);
  EXPECT_EQ(fake.Ops().front(), Op::X3DAudioCalculate);
  EXPECT_EQ(fake.Ops().back(), Op::Start);
  EXPECT_EQ(fake.Count(Op::SubmitSourceBuffer), 0);
}

// The slot is allocated but holds no data, so start, resume and stop must return before reaching
// the platform.
TEST_F(PlaybackTest, EntriesWithoutAVoiceChangeNoStatus) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  M3D_start_3D_sample(sample);
  M3D_resume_3D_sample(sample);
  M3D_stop_3D_sample(sample);
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
  EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(PlaybackTest, VolumeIsStoredAndPlayedAsAGain) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  const HostVolume volume = kNewerHost ? HostVolume(0.5f) : HostVolume(64);
  M3D_set_3D_sample_volume(sample, volume);  // before data: stored only
  EXPECT_EQ(M3D_3D_sample_volume(sample), volume);
  EXPECT_TRUE(fake.Calls().empty());
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  M3D_start_3D_sample(sample);
  const float expected = kNewerHost ? 0.5f : 64.0f / 127.0f;
  EXPECT_EQ(fake.CallsOf(Op::SetVolume).back().value, expected);

  // A new volume reaches the voice at once.
  fake.ClearCalls();
  const HostVolume full = kNewerHost ? HostVolume(1.0f) : HostVolume(127);
  M3D_set_3D_sample_volume(sample, full);
  ASSERT_EQ(fake.Count(Op::SetVolume), 1);
  EXPECT_EQ(fake.CallsOf(Op::SetVolume)[0].value, 1.0f);
  // Out-of-range values are kept as given.
  const HostVolume loud = kNewerHost ? HostVolume(3.0f) : HostVolume(300);
  M3D_set_3D_sample_volume(sample, loud);
  EXPECT_EQ(M3D_3D_sample_volume(sample), loud);
}

// An allocated slot starts at volume 0, so a host hears nothing until it sets one.
TEST_F(PlaybackTest, UnsetVolumeIsSilent) {
  const HostWord sample = BoundSample();
  M3D_start_3D_sample(sample);
  EXPECT_EQ(fake.CallsOf(Op::SetVolume).back().value, 0.0f);
}

TEST_F(PlaybackTest, PlaybackRateNeedsData) {
  const HostWord sample = M3D_allocate_3D_sample_handle();
  M3D_set_3D_sample_playback_rate(sample, 11025);
  EXPECT_EQ(M3D_3D_sample_playback_rate(sample), 0);
  ASSERT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
  M3D_set_3D_sample_playback_rate(sample, 11025);
  EXPECT_EQ(M3D_3D_sample_playback_rate(sample), 11025);
  // 11025 / 22050, the wanted rate over the sound's own. Without data there is no rate to divide
  // by.
  EXPECT_EQ(fake.CallsOf(Op::SetFrequencyRatio).back().value, 0.5f);
  M3D_end_3D_sample(sample);
  M3D_set_3D_sample_playback_rate(sample, 44100);
  // Ending the sample drops the format but keeps the last accepted rate; only the release below
  // resets it to 0.
  EXPECT_EQ(M3D_3D_sample_playback_rate(sample), 11025) << "ignored without data";
  M3D_release_3D_sample_handle(sample);
  EXPECT_EQ(M3D_3D_sample_playback_rate(sample), 0);
}

TEST_F(PlaybackTest, EndOfSampleCallbackIsSwappedAndCalledWithItsValue) {
  const HostWord sample = BoundSample();
  EXPECT_EQ(M3D_set_3D_EOS(1, sample, &OtherEnd), nullptr);
  // The value is replaced together with the callback: the 1 registered with OtherEnd does not come
  // back later, only 99 does.
  EXPECT_EQ(M3D_set_3D_EOS(99, sample, &RecordEnd), &OtherEnd);
  EXPECT_EQ(M3D_set_3D_EOS(0, engine::ListenerHandle(), &OtherEnd), nullptr);
  M3D_start_3D_sample(sample);
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  EXPECT_EQ(endValues, std::vector<HostWord>{99});
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
  // Without a callback the status still changes.
  M3D_set_3D_EOS(0, sample, nullptr);
  // A finished sample can be started again without a new bind, since its voice and data are still
  // in the slot.
  M3D_start_3D_sample(sample);
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
  EXPECT_EQ(endValues.size(), 1u);
}

// The host's callback is the game's code, which a host library calls inside
// its own lock: it runs with no lock of the engine's held (another thread
// takes both at once), and outside the platform's buffer-end report.
std::future<void> lockTaker;
bool locksFreeDuringCallback = false;
bool callbackInsideTheReport = true;
void HOSTCALL TakeLocksElsewhere(HostWord) {
  callbackInsideTheReport = audio::fake::OnEngineThread();
  lockTaker = std::async(std::launch::async, [] {
    engine::HostLockGuard host;
    engine::SlotLockGuard slot;
  });
  locksFreeDuringCallback =
      lockTaker.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST_F(PlaybackTest, EndOfSampleCallbackRunsWithNoLockOfTheEnginesHeld) {
  const HostWord sample = BoundSample();
  M3D_set_3D_EOS(0, sample, &TakeLocksElsewhere);
  M3D_start_3D_sample(sample);
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(sample)));
  ASSERT_TRUE(lockTaker.valid());
  lockTaker.get();
  EXPECT_TRUE(locksFreeDuringCallback);
  EXPECT_FALSE(callbackInsideTheReport);
}

TEST_F(PlaybackTest, TheSpatialUpdateRunsWithoutTheSlotLock) {
  bool otherThreadGotTheLock = false;
  // The hook runs inside the calculation, on the thread that is starting the sample. A second
  // thread has to be able to take the slot lock during that time.
  fake.SetCalculateHook([&](const Call&, audio::X3DAUDIO_DSP_SETTINGS*) {
    auto other = std::async(std::launch::async, [] { engine::SlotLockGuard lock; });
    otherThreadGotTheLock = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  const HostWord sample = BoundSample();
  M3D_start_3D_sample(sample);
  EXPECT_TRUE(otherThreadGotTheLock);
  // The hook refers to a local variable of this test, so it must be gone before the fixture's
  // teardown can cause another calculation.
  fake.SetCalculateHook(nullptr);
}

TEST_F(PlaybackTest, ReleaseRestoresTheDefaultsAndKeepsTheReverbObjects) {
  const HostWord sample = BoundSample();
  SampleSlot& slot = Slot(sample);
  audio::Voice* submix = slot.reverbSubmix;
  audio::Effect* effect = slot.reverbEffect;
  M3D_set_3D_sample_volume(sample, HostVolume{1});
  M3D_set_3D_sample_playback_rate(sample, 8000);
  M3D_set_3D_sample_loop_count(sample, 4);
  M3D_set_3D_sample_loop_block(sample, 10, 20);
  M3D_set_3D_EOS(3, sample, &RecordEnd);
  M3D_set_3D_position(sample, 1, 2, 3);
  M3D_set_3D_velocity_vector(sample, 4, 5, 6);
  M3D_set_3D_orientation(sample, 1, 0, 0, 0, 0, 1);
  M3D_set_3D_sample_distances(sample, 50, 2);
  M3D_set_3D_sample_cone(sample, 90, 180, 64);
  M3D_set_3D_sample_occlusion(sample, 0.5f);
  M3D_set_3D_sample_obstruction(sample, 0.5f);
  M3D_set_3D_sample_effects_level(sample, 0.5f);
  M3D_3D_auto_update_position(sample, 1);
  M3D_start_3D_sample(sample);

  M3D_release_3D_sample_handle(sample);

  SampleSlot expected{};
  expected.slotMarker = 1;
  expected.status = engine::kSlotFree;
  expected.face.z = 1.0f;
  expected.up.y = 1.0f;
  expected.minimumDistance = 1.0f;
  expected.coneInnerAngle = 360.0f;
  expected.reverbEffect = effect;
  expected.reverbSubmix = submix;
  EXPECT_EQ(DifferentFields(slot, expected), std::vector<std::string>{});
  EXPECT_EQ(fake.LiveSourceVoices(), 0);
  EXPECT_EQ(M3D_set_3D_EOS(0, sample, nullptr), nullptr) << "the callback is gone";
}

// Setters must ignore such a handle and getters must answer zero. The bound sample is there to
// show that no call landed on a neighbour by mistake.
TEST_F(PlaybackTest, HandlesThatAreNotSlotsAreRefused) {
  const HostWord sample = BoundSample();
  M3D_set_3D_sample_loop_count(sample, 2);
  // The last is one record past the table's end, which only a bound one too
  // wide would take. Such a bound reads the marker beyond the table, which
  // is most often 0, so that the handle is refused all the same: only
  // AddressSanitizer sees the bad read, and the native-asan preset runs this
  // test for that.
  const HostWord notSlots[] = {engine::ListenerHandle(), 0, 12345, sample + 4,
                               engine::HandleOf(engine::engineState.slots + engine::kSlotCount)};
  for (HostWord handle : notSlots) {
    SCOPED_TRACE(handle);
    M3D_release_3D_sample_handle(handle);
    M3D_start_3D_sample(handle);
    M3D_stop_3D_sample(handle);
    M3D_resume_3D_sample(handle);
    M3D_end_3D_sample(handle);
    M3D_set_3D_sample_volume(handle, HostVolume{1});
    M3D_set_3D_sample_playback_rate(handle, 100);
    M3D_set_3D_sample_offset(handle, 2);
    M3D_set_3D_sample_loop_count(handle, 5);
    M3D_set_3D_sample_loop_block(handle, 2, 4);
    EXPECT_EQ(M3D_set_3D_sample_data(handle, &sound), 0);
    EXPECT_EQ(M3D_3D_sample_status(handle), 0u);
    EXPECT_EQ(M3D_3D_sample_volume(handle), HostVolume{});
    EXPECT_EQ(M3D_3D_sample_playback_rate(handle), 0);
    EXPECT_EQ(M3D_3D_sample_offset(handle), 0u);
    EXPECT_EQ(M3D_3D_sample_length(handle), 0u);
    EXPECT_EQ(M3D_3D_sample_loop_count(handle), 0);
    EXPECT_EQ(M3D_set_3D_EOS(1, handle, &RecordEnd), nullptr);
  }
  EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotStopped);
  EXPECT_EQ(M3D_3D_sample_loop_count(sample), 2);
  EXPECT_EQ(fake.LiveSourceVoices(), 1);
  // A slot carries 1 in this field. The listener's record must not have been turned into one by
  // the release or the bind above.
  EXPECT_EQ(engine::listenerRecord.slotMarker, 0);
}

// The platform's thread may end a short buffer before Start has returned to
// the host's thread. The fake, wrapped, ends the buffer from inside Start.
class EndsInsideStart final : public audiotest::ForwardingPlatform {
 public:
  explicit EndsInsideStart(audio::fake::FakePlatform& target)
      : ForwardingPlatform(target), fake(target) {}
  audio::HRESULT Start(audio::Voice* voice, std::uint32_t flags,
                       std::uint32_t operationSet) override {
    // The call is forwarded first, so the voice is running by the time its buffer ends.
    const audio::HRESULT result = ForwardingPlatform::Start(voice, flags, operationSet);
    // The engine's end handling, with the host's callback, runs here on the thread that called
    // Start, before that call returns to the engine.
    if (armed) fake.EndBuffer(voice);
    return result;
  }
  audio::fake::FakePlatform& fake;
  // Off while a case prepares its sample, so that a start made there plays on normally.
  bool armed = false;
};

class StartOrderingTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    // A platform is installed only while the engine is inactive.
    ASSERT_EQ(M3D_activate(0), 0);
    engine::SetAudioPlatform(&endsInsideStart);
    // Activating again builds the engine's objects through the wrapper, so every later Start
    // passes through it.
    ASSERT_EQ(M3D_activate(1), 0);
  }
  // A member, because the engine uses it until TearDown, which GoogleTest runs before the fixture
  // is destroyed.
  EndsInsideStart endsInsideStart{fake};
};

TEST_F(StartOrderingTest, AnEndReportedInsideStartLeavesTheSampleDone) {
  struct Case {
    const char* name;
    void (*before)(HostWord);  // with the buffer's end left to the test
    void(HOSTCALL* run)(HostWord);
  };
  const Case cases[] = {
      {"start", [](HostWord) {}, &M3D_start_3D_sample},
      {"resume",
       [](HostWord sample) {
         M3D_start_3D_sample(sample);
         M3D_stop_3D_sample(sample);
       },
       &M3D_resume_3D_sample},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostWord sample = BoundSample();
    M3D_set_3D_EOS(9, sample, &RecordEnd);
    endsInsideStart.armed = false;
    c.before(sample);
    endValues.clear();
    endsInsideStart.armed = true;
    c.run(sample);
    // Reported by the engine's worker, which the report inside the entry
    // could not wait for.
    engine::WaitForEngineWorker();
    EXPECT_EQ(M3D_3D_sample_status(sample), engine::kSlotDone);
    EXPECT_EQ(endValues, std::vector<HostWord>{9}) << "the host's callback, once";
    M3D_release_3D_sample_handle(sample);
  }
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

// The platform's buffer-end report waits for no host thread: it returns
// while a host thread holds the host lock (as one does while it waits for
// the engine thread inside a voice call), and what the host's callback
// does follows once that thread lets go, as an ordinary entry.
HostWord movedFromCallback = 0;
// The sample to move comes from the variable above, not from the callback's value. The 4 is what
// identifies this move in the recorded calls.
void HOSTCALL MoveFromCallback(HostWord) { M3D_set_3D_position(movedFromCallback, 4, 0, 0); }

TEST_F(PlaybackTest, TheBufferEndReportWaitsForNoHostThread) {
  const HostWord ending = BoundSample();
  movedFromCallback = BoundSample();
  M3D_start_3D_sample(ending);
  M3D_start_3D_sample(movedFromCallback);
  M3D_set_3D_EOS(0, ending, &MoveFromCallback);
  fake.SetAfterBufferEnd(nullptr);

  std::promise<void> held;
  std::atomic<bool> release{false};
  std::thread holder([&] {
    engine::HostLockGuard guard;
    held.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  });
  held.get_future().wait();
  fake.ClearCalls();
  ASSERT_TRUE(fake.EndBuffer(VoiceOf(ending)));
  const bool finishedWhileHeld = !release;
  EXPECT_EQ(Slot(ending).status, engine::kSlotDone);
  EXPECT_TRUE(fake.CallsOf(Op::X3DAudioCalculate).empty());
  release = true;
  holder.join();
  EXPECT_TRUE(finishedWhileHeld);

  engine::WaitForEngineWorker();
  const auto calcs = fake.CallsOf(Op::X3DAudioCalculate);
  ASSERT_EQ(calcs.size(), 1u);
  EXPECT_EQ(calcs[0].emitter.Position.x, 4.0f);
  EXPECT_EQ(calcs[0].dspSettings.pMatrixCoefficients, engine::engineState.outputMatrix);
  const auto matrices = fake.CallsOf(Op::SetOutputMatrix);
  ASSERT_FALSE(matrices.empty());
  EXPECT_EQ(matrices[0].levels, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f}));
}

}  // namespace
}  // namespace enginetest

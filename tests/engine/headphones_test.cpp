// Headphones on the recording fake: which voices get the effect, and what
// the spatial update sends where.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/fake/fake_platform.h"
#include "engine/records.h"
#include "engine/reverb_activity.h"
#include "engine/worker.h"
#include "os/scratch_dir.h"
#include "provider/entries.h"
#include "support/on_fake_platform.h"

namespace {

using audio::fake::CalculateResult;
using audio::fake::Call;
using audio::fake::Op;
using engine::engineState;

audio::BinauralDirection DirectionOf(const Call& call) {
  audio::BinauralDirection direction{};
  EXPECT_EQ(call.parameters.size(), sizeof direction);
  if (call.parameters.size() == sizeof direction)
    std::memcpy(&direction, call.parameters.data(), sizeof direction);
  return direction;
}

class HeadphonesTest : public brevlin_test::OnFakePlatform {
 protected:
  void SetUp() override {
    OnFakePlatform::SetUp();
    std::filesystem::create_directory("System");
    // What the host's callback does, done by the engine's worker, is looked
    // at once it is done.
    fake.SetAfterBufferEnd([] { engine::WaitForEngineWorker(); });
    CalculateResult result;
    result.matrix = {0.25f, 0.5f};
    result.reverbLevel = 0.5f;
    fake.SetCalculateResult(result);
  }

  // Activates on a device of that many channels with that Headphones value
  // and plays one sample; its voice.
  audio::Voice* Play(const char* value, std::uint16_t channels) {
    brevlin_test::WriteBytes(
        std::filesystem::path("System") / "Quorrel.ini",
        std::string("[PARAMETERS]\nReverbVolume=2.0\nHeadphones=") + value + "\n");
    fake.SetDevice(44100, channels, channels == 2 ? 3u : 0x3Fu);
    EXPECT_EQ(M3D_activate(1), 0);
    sample = M3D_allocate_3D_sample_handle();
    const engine::HostSoundRecord sound{1, data.data(), 2 * 1000, 22050, 0, 1};
    EXPECT_EQ(M3D_set_3D_sample_data(sample, &sound), 1);
    M3D_set_3D_position(sample, 3.0f, 0.0f, 0.0f);
    M3D_start_3D_sample(sample);
    return reinterpret_cast<engine::SampleSlot*>(sample)->sourceVoice;
  }

  std::vector<Call> On(audio::Voice* voice, Op op) const {
    std::vector<Call> result;
    for (const Call& call : fake.CallsOf(op)) {
      if (call.voice == voice) result.push_back(call);
    }
    return result;
  }

  engine::SampleSlot& Slot(HostWord handle = 0) {
    return *reinterpret_cast<engine::SampleSlot*>(handle != 0 ? handle : sample);
  }
  // A second sample, bound and not started, whose end-of-sample callback
  // can start the first; its handle (0 when the bind failed).
  HostWord BindEnder() {
    const HostWord ender = M3D_allocate_3D_sample_handle();
    const engine::HostSoundRecord sound{1, data.data(), 2 * 1000, 22050, 0, 1};
    return M3D_set_3D_sample_data(ender, &sound) == 1 ? ender : 0;
  }
  // The host starts the first sample from the ender's end-of-sample
  // callback (on the engine's worker); false when the ender had no buffer.
  bool StartFromTheEndOf(HostWord ender) {
    M3D_start_3D_sample(ender);
    startedFromCallback = sample;
    M3D_set_3D_EOS(0, ender, &StartFromCallback);
    return fake.EndBuffer(Slot(ender).sourceVoice);
  }
  // A listener update that much later, and the activity policy's pass it
  // makes.
  void PassAfter(std::uint64_t milliseconds) {
    clock += milliseconds;
    M3D_set_3D_position(reinterpret_cast<HostWord>(&engine::listenerRecord), 0.0f, 0.0f, 0.0f);
  }
  // How long a binaural submix outlives its voice's silence: the effect's
  // 88 frames of tail at 44.1 kHz are 2 ms, and the policy's margin.
  static constexpr std::uint64_t kSubmixWait = engine::kReverbRetireMarginMilliseconds + 2;

  static std::uint64_t Clock() { return clock; }
  static void HOSTCALL StartFromCallback(HostWord) { M3D_start_3D_sample(startedFromCallback); }
  static void HOSTCALL BindFromCallback(HostWord) {
    static std::vector<std::int16_t> other(1000);
    const engine::HostSoundRecord sound{1, other.data(), 2 * 1000, 22050, 0, 1};
    M3D_set_3D_sample_data(startedFromCallback, &sound);
    M3D_start_3D_sample(startedFromCallback);
  }

  static inline std::uint64_t clock = 1000;
  static inline HostWord startedFromCallback = 0;
  brevlin_test::ScratchDir dir{"Game"};
  std::vector<std::int16_t> data = std::vector<std::int16_t>(1000);
  HostWord sample = 0;
};

// On: each voice gets a binaural submix of its own at the mixing rate, one
// channel, with the effect as its one effect (two ears out, to the
// mastering voice); the engine's reference to the effect goes at once. The
// voice has the path filters of every voice; it sends their direct channel
// to the submix (the summed gain) and their reverb channel to the reverb at
// its usual level, both without a send filter. Ending
// the sample destroys the voice, then its submix.
TEST_F(HeadphonesTest, OnAStereoDeviceEachVoiceRendersThroughABinauralSubmix) {
  audio::Voice* const voice = Play("1", 2);
  ASSERT_NE(voice, nullptr);
  audio::Voice* const submix = Slot().binauralSubmix;
  ASSERT_NE(submix, nullptr);
  const std::vector<Call> created = fake.CallsOf(Op::CreateBinauralEffect);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].sampleRate, 44100u);
  const Call made = fake.CallsOf(Op::CreateSubmixVoice).back();
  EXPECT_EQ(made.voice, submix);
  EXPECT_EQ(made.channels, 1u);
  EXPECT_EQ(made.sampleRate, 44100u);
  EXPECT_FALSE(made.hasSends);
  ASSERT_EQ(made.effects.size(), 1u);
  EXPECT_EQ(made.effects[0].pEffect, created[0].effect);
  EXPECT_EQ(made.effects[0].InitialState, 1);
  EXPECT_EQ(made.effects[0].OutputChannels, 2u);
  bool released = false;
  for (const Call& release : fake.CallsOf(Op::ReleaseEffect))
    released = released || release.effect == created[0].effect;
  EXPECT_TRUE(released);
  EXPECT_TRUE(fake.EffectInChain(created[0].effect));

  const std::vector<Call> voices = fake.CallsOf(Op::CreateSourceVoice);
  ASSERT_EQ(voices.size(), 1u);
  ASSERT_EQ(voices[0].effects.size(), 1u);
  EXPECT_EQ(static_cast<audio::Effect*>(voices[0].effects[0].pEffect),
            fake.CallsOf(Op::CreatePathFilterEffect)[0].effect);
  ASSERT_EQ(voices[0].sends.size(), 2u);
  // Copied out: the descriptors are packed.
  const audio::XAUDIO2_SEND_DESCRIPTOR toSubmixSend = voices[0].sends[0];
  const audio::XAUDIO2_SEND_DESCRIPTOR toReverbSend = voices[0].sends[1];
  EXPECT_EQ(static_cast<audio::Voice*>(toSubmixSend.pOutputVoice), submix);
  EXPECT_EQ(static_cast<std::uint32_t>(toSubmixSend.Flags), 0u);
  EXPECT_EQ(static_cast<audio::Voice*>(toReverbSend.pOutputVoice), Slot().reverbSubmix);
  EXPECT_EQ(static_cast<std::uint32_t>(toReverbSend.Flags), 0u);

  const std::vector<Call> matrices = On(voice, Op::SetOutputMatrix);
  ASSERT_GE(matrices.size(), 2u);
  const Call& toSubmix = matrices[matrices.size() - 2];
  const Call& toReverb = matrices.back();
  EXPECT_EQ(toSubmix.destination, submix);
  EXPECT_EQ(toSubmix.channels, 2u);
  EXPECT_EQ(toSubmix.destinationChannels, 1u);
  EXPECT_EQ(toSubmix.levels, (std::vector<float>{0.75f, 0.0f}));
  EXPECT_EQ(toReverb.destination, Slot().reverbSubmix);
  EXPECT_EQ(toReverb.channels, 2u);
  EXPECT_EQ(toReverb.levels, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_TRUE(On(voice, Op::SetOutputFilterParameters).empty());
  EXPECT_FALSE(On(voice, Op::SetEffectParameters).empty());

  // The source at +x is to the right of a listener facing +z.
  const audio::BinauralDirection direction =
      DirectionOf(On(submix, Op::SetEffectParameters).back());
  EXPECT_EQ(direction.right, 3.0f);
  EXPECT_EQ(direction.up, 0.0f);
  EXPECT_EQ(direction.front, 0.0f);

  fake.ClearCalls();
  M3D_end_3D_sample(sample);
  const std::vector<Call> destroyed = fake.CallsOf(Op::DestroyVoice);
  ASSERT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[0].voice, voice);
  EXPECT_EQ(destroyed[1].voice, submix);
  EXPECT_EQ(Slot().binauralSubmix, nullptr);
}

// The direction is in the listener's frame: turned to face +x, a source
// at +z is on the left, one above is above.
TEST_F(HeadphonesTest, TheDirectionTurnsWithTheListener) {
  Play("1", 2);
  const HostWord listener = reinterpret_cast<HostWord>(&engine::listenerRecord);
  M3D_set_3D_orientation(listener, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  M3D_set_3D_position(listener, 1.0f, -2.0f, 0.0f);
  M3D_set_3D_position(sample, 1.0f, 0.0f, 5.0f);
  const audio::BinauralDirection direction =
      DirectionOf(On(Slot().binauralSubmix, Op::SetEffectParameters).back());
  EXPECT_EQ(direction.right, -5.0f);
  EXPECT_EQ(direction.up, 2.0f);
  EXPECT_EQ(direction.front, 0.0f);
}

// A binaural submix lives only while its voice sounds and for the effect's
// tail after: silent (ended, or stopped) for longer than the tail and the
// margin, the voice sends to its reverb alone and the submix is destroyed
// (FAudio would run its effect for ever), and no update reaches for it. A
// new one is made and sent to before the voice starts or resumes (also on
// the engine thread, so no onset is lost), and then given the direction.
// The reverb, with a far longer tail, runs on meanwhile.
TEST_F(HeadphonesTest, AnIdleBinauralSubmixGoesUntilItsVoiceStartsAgain) {
  engine::SetReverbClock(&Clock);
  Play("1", 2);
  const HostWord ender = BindEnder();
  ASSERT_NE(ender, 0u);
  audio::Voice* const voice = Slot().sourceVoice;
  enum class Pause { kEnded, kStopped };
  enum class Again { kStart, kResume, kStartFromTheCallback };
  const struct {
    Pause pause;
    Again again;
  } cases[] = {{Pause::kEnded, Again::kStart},
               {Pause::kStopped, Again::kResume},
               {Pause::kEnded, Again::kStartFromTheCallback}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.again));
    audio::Voice* const submix = Slot().binauralSubmix;
    ASSERT_NE(submix, nullptr);
    if (c.pause == Pause::kEnded) {
      ASSERT_TRUE(fake.EndBuffer(voice));
    } else {
      M3D_stop_3D_sample(sample);
    }
    PassAfter(0);  // the silence is seen
    PassAfter(kSubmixWait);
    EXPECT_TRUE(engine::BinauralRunning(Slot()));
    fake.ClearCalls();
    PassAfter(1);
    EXPECT_FALSE(engine::BinauralRunning(Slot()));
    // (The other sample's, never started, goes too.)
    EXPECT_EQ(On(submix, Op::DestroyVoice).size(), 1u);
    EXPECT_EQ(fake.DestinationsOf(voice).voices, (std::vector<audio::Voice*>{Slot().reverbSubmix}));
    EXPECT_TRUE(engine::ReverbRunning(Slot()));
    M3D_set_3D_position(sample, -3.0f, 0.0f, 0.0f);  // no call reaches the submix gone

    fake.ClearCalls();
    switch (c.again) {
      case Again::kStart:
        M3D_start_3D_sample(sample);
        break;
      case Again::kResume:
        M3D_resume_3D_sample(sample);
        break;
      case Again::kStartFromTheCallback:
        ASSERT_TRUE(StartFromTheEndOf(ender));
        break;
    }
    EXPECT_TRUE(engine::BinauralRunning(Slot()));
    audio::Voice* const again = Slot().binauralSubmix;
    EXPECT_EQ(fake.DestinationsOf(voice).voices,
              (std::vector<audio::Voice*>{again, Slot().reverbSubmix}));
    EXPECT_TRUE(fake.DestinationsOf(again).toMaster);
    EXPECT_EQ(DirectionOf(On(again, Op::SetEffectParameters).back()).right, -3.0f);
    const std::vector<Call> calls = fake.Calls();
    const auto sent = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
      return call.op == Op::SetOutputVoices && call.voice == voice;
    });
    const auto start = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
      return call.op == Op::Start && call.voice == voice;
    });
    ASSERT_NE(sent, calls.end());
    ASSERT_NE(start, calls.end());
    // Before the voice runs, from either thread.
    EXPECT_LT(sent, start);
    EXPECT_EQ(fake.Count(Op::DestroyVoice), 0);
  }
  engine::SetReverbClock(nullptr);
}

// Made again when the end-of-sample callback starts the voice, which is
// over before any pass sees it sound: the silence seen before the old
// submix went is long past, yet the effect's tail is waited out afresh.
TEST_F(HeadphonesTest, ASubmixMadeAgainWaitsOutTheTailOfWhatItGetsNext) {
  engine::SetReverbClock(&Clock);
  Play("1", 2);
  const HostWord ender = BindEnder();
  ASSERT_NE(ender, 0u);
  audio::Voice* const voice = Slot().sourceVoice;
  ASSERT_TRUE(fake.EndBuffer(voice));
  PassAfter(0);
  PassAfter(kSubmixWait + 1);
  ASSERT_FALSE(engine::BinauralRunning(Slot()));

  ASSERT_TRUE(StartFromTheEndOf(ender));
  ASSERT_TRUE(engine::BinauralRunning(Slot()));
  ASSERT_TRUE(fake.EndBuffer(voice));
  PassAfter(1);  // the first to see this silence
  PassAfter(kSubmixWait);
  EXPECT_TRUE(engine::BinauralRunning(Slot()));
  PassAfter(1);
  EXPECT_FALSE(engine::BinauralRunning(Slot()));
  engine::SetReverbClock(nullptr);
}

// Bound anew from the end-of-sample callback: the new voice comes with a
// submix of its own, at once, heard from its start; the old voice and then
// its submix are already gone (a submix may not go while a voice still
// sends to it), and the fake saw nothing forbidden inside the report.
TEST_F(HeadphonesTest, ABindFromTheCallbackBringsItsOwnSubmix) {
  audio::Voice* const voice = Play("1", 2);
  audio::Voice* const submix = Slot().binauralSubmix;
  startedFromCallback = sample;
  M3D_set_3D_EOS(0, sample, &BindFromCallback);
  fake.ClearCalls();
  ASSERT_TRUE(fake.EndBuffer(voice));
  audio::Voice* const newVoice = Slot().sourceVoice;
  audio::Voice* const newSubmix = Slot().binauralSubmix;
  ASSERT_NE(newVoice, voice);
  ASSERT_NE(newSubmix, nullptr);
  ASSERT_NE(newSubmix, submix);
  EXPECT_EQ(fake.DestinationsOf(newVoice).voices,
            (std::vector<audio::Voice*>{newSubmix, Slot().reverbSubmix}));
  EXPECT_TRUE(fake.IsSourceRunning(newVoice));
  EXPECT_THAT(fake.Misuses(), testing::IsEmpty());
  const std::vector<Call> destroyed = fake.CallsOf(Op::DestroyVoice);
  ASSERT_EQ(destroyed.size(), 2u);
  EXPECT_EQ(destroyed[0].voice, voice);
  EXPECT_EQ(destroyed[1].voice, submix);
  EXPECT_TRUE(engine::BinauralRunning(Slot()));
}

// Off, on a surround device, or without an effect or a submix from the
// platform: the voice is made and sent exactly as without headphones (and
// nothing made for the headphones is left behind).
TEST_F(HeadphonesTest, OtherwiseSourcesRenderAsWithoutHeadphones) {
  const struct {
    const char* value;
    std::uint16_t channels;
    bool effectFails;
    bool submixFails;
  } cases[] = {
      {"0", 2, false, false}, {"1", 6, false, false}, {"1", 2, true, false}, {"1", 2, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << ", " << c.channels << " channels");
    fake.ClearCalls();
    if (c.effectFails) fake.FailCreation(Op::CreateBinauralEffect);
    // The submixes before it are the reverbs' of activation.
    if (c.submixFails) fake.FailCreation(Op::CreateSubmixVoice, engine::kSlotCount);
    audio::Voice* const voice = Play(c.value, c.channels);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(fake.Count(Op::CreateBinauralEffect), c.effectFails || c.submixFails ? 1 : 0);
    EXPECT_EQ(fake.Count(Op::CreateSubmixVoice), engine::kSlotCount + (c.submixFails ? 1 : 0));
    EXPECT_EQ(Slot().binauralSubmix, nullptr);
    const Call made = fake.CallsOf(Op::CreateSourceVoice)[0];
    // The path filters alone, as on any device.
    ASSERT_EQ(made.effects.size(), 1u);
    EXPECT_EQ(static_cast<audio::Effect*>(made.effects[0].pEffect),
              fake.CallsOf(Op::CreatePathFilterEffect).at(0).effect);
    ASSERT_EQ(made.sends.size(), 2u);
    const audio::XAUDIO2_SEND_DESCRIPTOR direct = made.sends[0];  // packed: copied out
    EXPECT_EQ(static_cast<audio::Voice*>(direct.pOutputVoice), engineState.masteringVoice);
    for (const Call& call : fake.CallsOf(Op::SetEffectParameters))
      EXPECT_NE(call.parameters.size(), sizeof(audio::BinauralDirection));
    for (const Call& matrix : On(voice, Op::SetOutputMatrix))
      EXPECT_EQ(matrix.channels, audio::kPathChannels);
    ASSERT_EQ(M3D_activate(0), 0);
  }
}

}  // namespace

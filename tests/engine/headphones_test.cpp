// Headphones on the recording fake: which voices get the effect, and what
// the spatial update sends where.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/fake/fake_platform.h"
#include "engine/entries.h"
#include "engine/records.h"
#include "os/scratch_dir.h"

namespace {

using audio::fake::CalculateResult;
using audio::fake::Call;
using audio::fake::FakePlatform;
using audio::fake::Op;
using engine::engineState;

audio::BinauralDirection DirectionOf(const Call& call) {
  audio::BinauralDirection direction{};
  EXPECT_EQ(call.parameters.size(), sizeof direction);
  if (call.parameters.size() == sizeof direction)
    std::memcpy(&direction, call.parameters.data(), sizeof direction);
  return direction;
}

class HeadphonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory("System");
    engine::SetAudioPlatform(&fake);
    CalculateResult result;
    result.matrix = {0.25f, 0.5f};
    result.reverbLevel = 0.5f;
    fake.SetCalculateResult(result);
  }
  void TearDown() override {
    M3D_activate(0);
    EXPECT_EQ(fake.LiveObjects(), 0);
    EXPECT_THAT(fake.Misuses(), testing::IsEmpty());
    engine::SetAudioPlatform(nullptr);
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

  brevlin_test::ScratchDir dir{"Game"};
  FakePlatform fake;
  std::vector<std::int16_t> data = std::vector<std::int16_t>(1000);
  HostWord sample = 0;
};

// On: the voice is made with the effect as its one effect (three output
// channels, at the mixing rate), the engine's reference goes at once, the
// ears get the summed gain and the reverb the dry channel at its usual level.
TEST_F(HeadphonesTest, OnAStereoDeviceSourcesRenderBinaurally) {
  audio::Voice* const voice = Play("1", 2);
  ASSERT_NE(voice, nullptr);
  const std::vector<Call> created = fake.CallsOf(Op::CreateBinauralEffect);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].sampleRate, 44100u);
  const std::vector<Call> voices = fake.CallsOf(Op::CreateSourceVoice);
  ASSERT_EQ(voices.size(), 1u);
  ASSERT_EQ(voices[0].effects.size(), 1u);
  EXPECT_EQ(voices[0].effects[0].pEffect, created[0].effect);
  EXPECT_EQ(voices[0].effects[0].InitialState, 1);
  EXPECT_EQ(voices[0].effects[0].OutputChannels, 3u);
  EXPECT_EQ(fake.CallsOf(Op::ReleaseEffect).back().effect, created[0].effect);

  const std::vector<Call> matrices = On(voice, Op::SetOutputMatrix);
  ASSERT_GE(matrices.size(), 2u);
  const Call& toMaster = matrices[matrices.size() - 2];
  const Call& toReverb = matrices.back();
  EXPECT_EQ(toMaster.destination, engineState.masteringVoice);
  EXPECT_EQ(toMaster.channels, 3u);
  EXPECT_EQ(toMaster.destinationChannels, 2u);
  EXPECT_EQ(toMaster.levels, (std::vector<float>{0.75f, 0.0f, 0.0f, 0.0f, 0.75f, 0.0f}));
  EXPECT_EQ(toReverb.destination, reinterpret_cast<engine::SampleSlot*>(sample)->reverbSubmix);
  EXPECT_EQ(toReverb.channels, 3u);
  EXPECT_EQ(toReverb.destinationChannels, 1u);
  EXPECT_EQ(toReverb.levels, (std::vector<float>{0.0f, 0.0f, 1.0f}));

  // The source at +x is to the right of a listener facing +z.
  const audio::BinauralDirection direction = DirectionOf(On(voice, Op::SetEffectParameters).back());
  EXPECT_EQ(direction.right, 3.0f);
  EXPECT_EQ(direction.up, 0.0f);
  EXPECT_EQ(direction.front, 0.0f);
}

// The direction is in the listener's frame: turned to face +x, a source
// at +z is on the left, one above is above.
TEST_F(HeadphonesTest, TheDirectionTurnsWithTheListener) {
  audio::Voice* const voice = Play("1", 2);
  const HostWord listener = reinterpret_cast<HostWord>(&engine::listenerRecord);
  M3D_set_3D_orientation(listener, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  M3D_set_3D_position(listener, 1.0f, -2.0f, 0.0f);
  M3D_set_3D_position(sample, 1.0f, 0.0f, 5.0f);
  const audio::BinauralDirection direction = DirectionOf(On(voice, Op::SetEffectParameters).back());
  EXPECT_EQ(direction.right, -5.0f);
  EXPECT_EQ(direction.up, 2.0f);
  EXPECT_EQ(direction.front, 0.0f);
}

// Off, on a surround device, or without an effect from the platform: the
// voice is made and sent exactly as without headphones.
TEST_F(HeadphonesTest, OtherwiseSourcesRenderAsWithoutHeadphones) {
  const struct {
    const char* value;
    std::uint16_t channels;
    bool effectFails;
  } cases[] = {{"0", 2, false}, {"1", 6, false}, {"1", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << ", " << c.channels << " channels");
    fake.ClearCalls();
    if (c.effectFails) fake.FailCreation(Op::CreateBinauralEffect);
    audio::Voice* const voice = Play(c.value, c.channels);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(fake.Count(Op::CreateBinauralEffect), c.effectFails ? 1 : 0);
    EXPECT_TRUE(fake.CallsOf(Op::CreateSourceVoice)[0].effects.empty());
    EXPECT_TRUE(On(voice, Op::SetEffectParameters).empty());
    for (const Call& matrix : On(voice, Op::SetOutputMatrix)) EXPECT_EQ(matrix.channels, 1u);
    ASSERT_EQ(M3D_activate(0), 0);
  }
}

}  // namespace

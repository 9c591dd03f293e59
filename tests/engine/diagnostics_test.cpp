// What the engine writes to the diagnostic log, on the recording fake: each
// failing activation call with its result, the device, the first refused
// handle of each entry, and lines from the engine's thread held back until
// the next entry on a host thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "audio/fake/fake_platform.h"
#include "engine/entries.h"
#include "engine_fixture.h"
#include "os/log.h"
#include "os/scratch_dir.h"

namespace {

using audio::fake::Op;
using brevlin_test::ReadBytes;
using brevlin_test::ScratchDir;

// Counts the lines of the log that contain the text.
int Lines(const std::string& log, const std::string& text) {
  int count = 0;
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log.substr(start, end - start).find(text) != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

class LoggedActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::CreateSlotLock();
    engine::SetAudioPlatform(&fake);
  }
  void TearDown() override {
    M3D_activate(0);
    engine::SetAudioPlatform(nullptr);
    engine::DeleteSlotLock();
    os::testing::ConfigureLog(nullptr, nullptr);
  }
  std::string Log() const { return ReadBytes(file); }

  ScratchDir dir;
  std::string file = (dir.path() / "brevlin.log").string();
  audio::fake::FakePlatform fake;
};

TEST_F(LoggedActivation, EachFailingCallIsNamedWithItsResult) {
  struct Case {
    Op op;
    int nth;
    std::uint32_t result;
    const char* line;
  } const cases[] = {
      {Op::CreateEngine, 0, 0x80040154u,
       "brevlin: error: CoCreateInstance(XAudio2 2.7 engine) failed: 0x80040154\n"
       "brevlin: error: XAudio2 2.7 is not installed (DirectX June 2010 runtime)\n"},
      {Op::CreateEngine, 0, 0x80004005u,
       "brevlin: error: CoCreateInstance(XAudio2 2.7 engine) failed: 0x80004005\n"},
      {Op::Initialize, 0, 0x88960001u, "brevlin: error: IXAudio2::Initialize failed: 0x88960001\n"},
      {Op::GetDeviceDetails, 0, 0x88960004u,
       "brevlin: error: IXAudio2::GetDeviceDetails(0) failed: 0x88960004\n"},
      {Op::CreateMasteringVoice, 0, 0x88960004u,
       "brevlin: error: IXAudio2::CreateMasteringVoice failed: 0x88960004\n"},
      {Op::CreateReverb, 5, 0x8007000Eu,
       "brevlin: error: CoCreateInstance(XAudio2 2.7 reverb) for slot 5 failed: 0x8007000E\n"},
      {Op::CreateSubmixVoice, 63, 0x88960001u,
       "brevlin: error: IXAudio2::CreateSubmixVoice for slot 63 failed: 0x88960001\n"},
  };
  for (const Case& c : cases) {
    os::testing::ConfigureLog("error", file.c_str());
    fake.FailCreation(c.op, c.nth, static_cast<audio::HRESULT>(c.result));
    EXPECT_EQ(M3D_activate(1), 8) << c.line;
    EXPECT_EQ(Log(), c.line);
    EXPECT_EQ(fake.LiveObjects(), 0) << c.line;
    fake.ClearFailures();
  }
}

TEST_F(LoggedActivation, InfoTellsTheDeviceAndTheResult) {
  fake.SetDevice(96000, 6, 0x3F);
  os::testing::ConfigureLog("info", file.c_str());
  ASSERT_EQ(M3D_activate(1), 0);
  ASSERT_EQ(M3D_activate(0), 0);
  EXPECT_EQ(Log(),
            "brevlin: info: output device 0: 6 channels, 96000 Hz, channel mask 0x3F (\"Fake "
            "device\"); mixing at 48000 Hz\n"
            "brevlin: info: engine active: 64 slots, reverb volume 3.00\n"
            "brevlin: info: engine taken down\n");
}

TEST_F(LoggedActivation, AtTheDefaultLevelSuccessSaysNothing) {
  os::testing::ConfigureLog(nullptr, file.c_str());
  ASSERT_EQ(M3D_activate(1), 0);
  ASSERT_EQ(M3D_activate(1), 2);
  ASSERT_EQ(M3D_activate(0), 0);
  ASSERT_EQ(M3D_activate(0), 8);
  EXPECT_FALSE(std::filesystem::exists(file));
}

HostWord refusedOnTheEngineThread = 0;
void HOSTCALL CallWithARefusedHandle(HostWord) {
  M3D_set_3D_sample_playback_rate(refusedOnTheEngineThread, 1);
}

class LoggedEntries : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    os::testing::ConfigureLog("warn", file.c_str());
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    os::testing::ConfigureLog(nullptr, nullptr);
  }
  std::string Log() const { return ReadBytes(file); }

  ScratchDir dir;
  std::string file = (dir.path() / "brevlin.log").string();
};

TEST_F(LoggedEntries, TheFirstRefusedHandleOfEachEntryIsReported) {
  const HostWord sample = BoundSample();
  M3D_set_3D_sample_obstruction(sample + 1, 0.5f);
  M3D_set_3D_sample_obstruction(0xDEAD, 0.5f);
  M3D_set_3D_sample_obstruction(sample, 0.5f);
  EXPECT_EQ(M3D_3D_sample_occlusion(0), 0.0f);
  // The listener's handle is an object entry's to take, not a refusal.
  M3D_set_3D_orientation(M3D_3D_open_listener(), 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
  const std::string log = Log();
  EXPECT_EQ(Lines(log, "refused"), 2) << log;
  EXPECT_EQ(Lines(log, "M3D_set_3D_sample_obstruction: handle 0x"), 1) << log;
  EXPECT_EQ(Lines(log, "M3D_3D_sample_occlusion: handle 0x00000000 refused (not a sample handle)"),
            1)
      << log;
}

TEST_F(LoggedEntries, TheEngineThreadsLinesWaitForTheNextHostEntry) {
  const HostWord sample = BoundSample();
  M3D_start_3D_sample(sample);
  audio::Voice* voice = VoiceOf(sample);
  audio::IXAudio2VoiceCallback* callback = fake.CallbackOf(voice);
  ASSERT_NE(callback, nullptr);
  // The host's end-of-sample callback calls an entry with a bad handle on
  // the engine's thread.
  refusedOnTheEngineThread = sample + 2;
  M3D_set_3D_EOS(0, sample, &CallWithARefusedHandle);
  std::thread engineThread([&] {
    callback->OnVoiceError(fake.LastBufferContext(voice), static_cast<audio::HRESULT>(0x88960001u));
    fake.EndBuffer(voice);
  });
  engineThread.join();
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(M3D_3D_sample_status(sample), 2u);
  const std::string log = Log();
  EXPECT_EQ(Lines(log, "brevlin: error: voice error on slot 0: 0x88960001"), 1) << log;
  EXPECT_EQ(Lines(log, "brevlin: warn: M3D_set_3D_sample_playback_rate: handle 0x"), 1) << log;
}

}  // namespace

// What the engine writes to the diagnostic log, on the recording fake: each
// failing activation call with its result, the device, the first refused
// handle of each entry, and lines from the engine thread held back until
// the next entry on a host thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "audio/fake/fake_platform.h"
#include "engine_fixture.h"
#include "os/log.h"
#include "os/scratch_dir.h"
#include "provider/entries.h"
#include "support/log_file.h"

namespace {

using audio::fake::Op;
using brevlin_test::ReadBytes;
using brevlin_test::ScratchDir;

// A settings file with its value, so that activation reads it and writes nothing.
void WriteSettings() {
  // The paths are relative, so the file lands in whatever directory is current. Both fixtures call
  // this from SetUp, after their ScratchDir member has been constructed.
  std::filesystem::create_directory("System");
  brevlin_test::WriteBytes("System/Quorrel.ini", "[PARAMETERS]\nReverbVolume=3.0\n");
}

// Counts the lines of the log that contain the text.
int Lines(const std::string& log, const std::string& text) {
  int count = 0;
  // Each pass takes the stretch up to the next newline, so a line holding the text twice counts
  // once, and a last line without a newline still counts. For "a\nab\n" and the text "a", start
  // goes 0, 2, 5 and the result is 2; an empty log gives 0.
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log.substr(start, end - start).find(text) != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

// Puts the fake platform in place but leaves activation and the log's level to each test, because
// the tests differ in which calls fail and in how much is logged.
class LoggedActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSettings();
    engine::SetAudioPlatform(&fake);
  }
  void TearDown() override {
    // Deactivation comes first, while the fake is still installed, so an engine left active by a
    // failed ASSERT is taken down on the platform it was made on. The result is ignored because
    // many tests have deactivated already.
    M3D_activate(0);
    engine::SetAudioPlatform(nullptr);
    // Reset only after the deactivation, so that anything it logs still goes by the test's
    // configuration, and before the members holding the path and directory are destroyed.
    os::testing::ConfigureLog(nullptr, nullptr);
  }
  std::string Log() const { return brevlin_test::LoggedLines(file); }

  ScratchDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and this
  // initialiser reads dir.path().
  std::string file = (dir.path() / "brevlin.log").string();
  audio::fake::FakePlatform fake;
};

TEST_F(LoggedActivation, EachFailingCallIsNamedWithItsResult) {
  // One row for each failure: nth picks which call of that kind fails, counted from 0, so 5 and 63
  // fail in the middle and at the last of the 64 slots. The two CreateEngine rows differ only in
  // the result, and just the class-not-registered one brings the extra line about the missing
  // runtime.
  struct Case {
    Op op;
    int nth;
    std::uint32_t result;
    const char* line;
  } const cases[] = {
      {Op::CreateEngine, 0, 0x80040154u,
       "brevlin: error: CoCreateInstance(XAudio2 2.7 engine) failed: 0x80040154 "
       "(REGDB_E_CLASSNOTREG)\n"
       "brevlin: error: XAudio2 2.7 is not installed (DirectX June 2010 runtime)\n"},
      {Op::CreateEngine, 0, 0x80004005u,
       "brevlin: error: CoCreateInstance(XAudio2 2.7 engine) failed: 0x80004005 (E_FAIL)\n"},
      {Op::Initialize, 0, 0x8889000Au, "brevlin: error: IXAudio2::Initialize failed: 0x8889000A\n"},
      {Op::Initialize, 0, 0x88960001u,
       "brevlin: error: IXAudio2::Initialize failed: 0x88960001 (XAUDIO2_E_INVALID_CALL)\n"},
      {Op::GetDeviceDetails, 0, 0x88960004u,
       "brevlin: error: IXAudio2::GetDeviceDetails(0) failed: 0x88960004 "
       "(XAUDIO2_E_DEVICE_INVALIDATED)\n"},
      {Op::CreateMasteringVoice, 0, 0x88960004u,
       "brevlin: error: IXAudio2::CreateMasteringVoice failed: 0x88960004 "
       "(XAUDIO2_E_DEVICE_INVALIDATED)\n"},
      {Op::CreateReverb, 5, 0x8007000Eu,
       "brevlin: error: CoCreateInstance(XAudio2 2.7 reverb) for slot 5 failed: 0x8007000E "
       "(E_OUTOFMEMORY)\n"},
      {Op::CreateSubmixVoice, 63, 0x88960001u,
       "brevlin: error: IXAudio2::CreateSubmixVoice for slot 63 failed: 0x88960001 "
       "(XAUDIO2_E_INVALID_CALL)\n"},
  };
  for (const Case& c : cases) {
    // The log is compared whole with one row's text, so each pass has to begin without lines from
    // the pass before.
    os::testing::ConfigureLog("error", file.c_str());
    fake.FailCreation(c.op, c.nth, static_cast<audio::HRESULT>(c.result));
    EXPECT_EQ(M3D_activate(1), 8) << c.line;
    EXPECT_EQ(Log(), c.line);
    // A failure late in activation, such as the submix voice for slot 63, comes after many objects
    // have been made; the count of 0 shows that they were all released again.
    EXPECT_EQ(fake.LiveObjects(), 0) << c.line;
    // Without this the failure set for this row would still be armed in the next one and could
    // stop activation at an earlier call than the one under test.
    fake.ClearFailures();
  }
}

TEST_F(LoggedActivation, InfoTellsTheDeviceAndTheResult) {
  // Six channels with six mask bits set, at a rate above the 48000 Hz that the expected line gives
  // for mixing, so the device's rate and the mixing rate can be told apart in the log.
  fake.SetDevice(96000, 6, 0x3F);
  // The name keeps its letters, in UTF-8 like the rest of the file.
  fake.SetDeviceName(u"Lautsprecher (Realtek\u00AE Audio) \U0001F3A7");
  os::testing::ConfigureLog("info", file.c_str());
  ASSERT_EQ(M3D_activate(1), 0);
  ASSERT_EQ(M3D_activate(0), 0);
  // Equality fixes the order of the lines as well as their text. The registered sign becomes the
  // two bytes C2 AE, and the headphone symbol, a surrogate pair in UTF-16, becomes the four bytes
  // F0 9F 8E A7.
  EXPECT_EQ(Log(), "brevlin: info: settings: " + brevlin_test::ShownPath("System\\Quorrel.ini") +
                       ": ReverbVolume=3.0 read\n"
                       "brevlin: info: settings: reverb volume 3.00\n"
                       "brevlin: info: output device 0: 6 channels, 96000 Hz, channel mask 0x3F "
                       "(\"Lautsprecher (Realtek\xC2\xAE Audio) \xF0\x9F\x8E\xA7\"); mixing at "
                       "48000 Hz\n"
                       "brevlin: info: engine active: 64 slots, reverb volume 3.00\n"
                       "brevlin: info: engine taken down\n");
}

TEST_F(LoggedActivation, SaysWhetherHeadphonesTookEffectAndWhyNot) {
  struct Case {
    const char* settings;
    std::uint32_t rate;
    std::uint16_t channels;
    const char* line;  // null: nothing is said of headphones
  } const cases[] = {
      {"Headphones=1", 48000, 2, "brevlin: info: headphones: on (2 channels, mixing at 48000 Hz)"},
      {"Headphones=1", 44100, 2, "brevlin: info: headphones: on (2 channels, mixing at 44100 Hz)"},
      {"Headphones=1", 48000, 6,
       "brevlin: info: headphones: Headphones=1 not used: the device has 6 channels (headphones "
       "need 2)"},
      {"Headphones=1", 32000, 2,
       "brevlin: info: headphones: Headphones=1 not used: the device mixes at 32000 Hz "
       "(headphones need 44100 or 48000 Hz)"},
      {"Headphones=0", 48000, 2, nullptr},
      {"ReverbVolume=3.0", 48000, 2, nullptr},
  };
  for (const Case& c : cases) {
    // Rewritten before each activation, since that is when the settings are read.
    brevlin_test::WriteBytes("System/Quorrel.ini",
                             std::string("[PARAMETERS]\nReverbVolume=3.0\n") + c.settings + "\n");
    // The mask has one bit for each channel: 0x3 for two, 0x3F for the six-channel row.
    fake.SetDevice(c.rate, c.channels, c.channels == 2 ? 0x3u : 0x3Fu);
    os::testing::ConfigureLog("info", file.c_str());
    ASSERT_EQ(M3D_activate(1), 0);
    const std::string log = Log();
    ASSERT_EQ(M3D_activate(0), 0);
    if (c.line != nullptr) {
      EXPECT_EQ(Lines(log, c.line), 1) << log;
    }
    // Checks that no second line speaks of headphones beside the expected one, and that rows with
    // a null line have none. The search is case-sensitive, so a line holding only "Headphones=1"
    // does not count.
    EXPECT_EQ(Lines(log, "headphones"), c.line != nullptr ? 1 : 0) << log;
  }
}

// The null level selects the default. The repeated calls, answered with 2 and 8, must be silent
// too, and the file must not even be created empty.
TEST_F(LoggedActivation, AtTheDefaultLevelSuccessSaysNothing) {
  os::testing::ConfigureLog(nullptr, file.c_str());
  ASSERT_EQ(M3D_activate(1), 0);
  ASSERT_EQ(M3D_activate(1), 2);
  ASSERT_EQ(M3D_activate(0), 0);
  ASSERT_EQ(M3D_activate(0), 8);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A global, because the end-of-sample callback is a plain function that can capture nothing and is
// passed only a handle. The test sets it before the callback can run.
HostWord refusedOnTheEngineThread = 0;
void HOSTCALL CallWithARefusedHandle(HostWord) {
  M3D_set_3D_sample_playback_rate(refusedOnTheEngineThread, 1);
}

// The log is configured before the base SetUp and reset after the base TearDown, so whatever those
// two log at "warn" or above goes to the test's own file.
class LoggedEntries : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    WriteSettings();
    os::testing::ConfigureLog("warn", file.c_str());
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    os::testing::ConfigureLog(nullptr, nullptr);
  }
  std::string Log() const { return brevlin_test::LoggedLines(file); }

  ScratchDir dir;
  std::string file = (dir.path() / "brevlin.log").string();
};

// Every entry that takes a handle, called with one that is none.
struct HandleEntry {
  const char* name;
  // The lambdas capture nothing and so convert to this pointer. They fill in the other arguments
  // and drop the results, since only the log matters here.
  void (*call)(HostWord handle);
};
// A shared target for the entries that return values through pointers; its value is never looked
// at.
float f;
engine::HostSoundRecord noSound{};
const HandleEntry kHandleEntries[] = {
    {"M3D_set_3D_sample_effects_level", [](HostWord h) { M3D_set_3D_sample_effects_level(h, 1); }},
    {"M3D_3D_sample_effects_level", [](HostWord h) { M3D_3D_sample_effects_level(h); }},
    {"M3D_set_3D_EOS", [](HostWord h) { M3D_set_3D_EOS(0, h, nullptr); }},
    {"M3D_set_3D_sample_obstruction", [](HostWord h) { M3D_set_3D_sample_obstruction(h, 1); }},
    {"M3D_3D_sample_obstruction", [](HostWord h) { M3D_3D_sample_obstruction(h); }},
    {"M3D_set_3D_sample_occlusion", [](HostWord h) { M3D_set_3D_sample_occlusion(h, 1); }},
    {"M3D_3D_sample_occlusion", [](HostWord h) { M3D_3D_sample_occlusion(h); }},
    {"M3D_set_3D_sample_cone", [](HostWord h) { M3D_set_3D_sample_cone(h, 90, 180, 0); }},
    {"M3D_3D_sample_cone", [](HostWord h) { M3D_3D_sample_cone(h, &f, &f, nullptr); }},
    {"M3D_release_3D_sample_handle", [](HostWord h) { M3D_release_3D_sample_handle(h); }},
    {"M3D_start_3D_sample", [](HostWord h) { M3D_start_3D_sample(h); }},
    {"M3D_stop_3D_sample", [](HostWord h) { M3D_stop_3D_sample(h); }},
    {"M3D_resume_3D_sample", [](HostWord h) { M3D_resume_3D_sample(h); }},
    {"M3D_end_3D_sample", [](HostWord h) { M3D_end_3D_sample(h); }},
    {"M3D_set_3D_sample_data", [](HostWord h) { M3D_set_3D_sample_data(h, &noSound); }},
    {"M3D_set_3D_sample_volume", [](HostWord h) { M3D_set_3D_sample_volume(h, {}); }},
    {"M3D_set_3D_sample_playback_rate", [](HostWord h) { M3D_set_3D_sample_playback_rate(h, 1); }},
    {"M3D_set_3D_sample_offset", [](HostWord h) { M3D_set_3D_sample_offset(h, 0); }},
    {"M3D_set_3D_sample_loop_count", [](HostWord h) { M3D_set_3D_sample_loop_count(h, 1); }},
    {"M3D_set_3D_sample_loop_block", [](HostWord h) { M3D_set_3D_sample_loop_block(h, 0, 2); }},
    {"M3D_3D_sample_status", [](HostWord h) { M3D_3D_sample_status(h); }},
    {"M3D_3D_sample_volume", [](HostWord h) { M3D_3D_sample_volume(h); }},
    {"M3D_3D_sample_playback_rate", [](HostWord h) { M3D_3D_sample_playback_rate(h); }},
    {"M3D_3D_sample_offset", [](HostWord h) { M3D_3D_sample_offset(h); }},
    {"M3D_3D_sample_length", [](HostWord h) { M3D_3D_sample_length(h); }},
    {"M3D_3D_sample_loop_count", [](HostWord h) { M3D_3D_sample_loop_count(h); }},
    {"M3D_set_3D_sample_distances", [](HostWord h) { M3D_set_3D_sample_distances(h, 9, 1); }},
    {"M3D_3D_sample_distances", [](HostWord h) { M3D_3D_sample_distances(h, &f, &f); }},
    {"M3D_set_3D_position", [](HostWord h) { M3D_set_3D_position(h, 1, 2, 3); }},
    {"M3D_set_3D_velocity", [](HostWord h) { M3D_set_3D_velocity(h, 1, 0, 0, 1); }},
    {"M3D_set_3D_velocity_vector", [](HostWord h) { M3D_set_3D_velocity_vector(h, 1, 0, 0); }},
    {"M3D_set_3D_orientation", [](HostWord h) { M3D_set_3D_orientation(h, 0, 0, 1, 0, 1, 0); }},
    {"M3D_3D_position", [](HostWord h) { M3D_3D_position(h, &f, &f, &f); }},
    {"M3D_3D_velocity", [](HostWord h) { M3D_3D_velocity(h, &f, &f, &f); }},
    {"M3D_3D_orientation", [](HostWord h) { M3D_3D_orientation(h, &f, &f, &f, &f, &f, &f); }},
    {"M3D_3D_update_position", [](HostWord h) { M3D_3D_update_position(h, 10); }},
    {"M3D_3D_auto_update_position", [](HostWord h) { M3D_3D_auto_update_position(h, 1); }},
};

TEST_F(LoggedEntries, EachEntryReportsItsFirstRefusedHandleUnderItsOwnName) {
  const HostWord sample = BoundSample();
  for (const HandleEntry& entry : kHandleEntries) {
    // This first call should bring the entry's one line; the calls after it must add none.
    entry.call(sample + 1);
    entry.call(0);
    // The table includes the release entry, so in later rows this handle has already been given
    // back. The counts hold either way, because each entry has had its first refusal from sample +
    // 1 by then.
    entry.call(sample);
    // The listener's handle is an object entry's to take, not a refusal.
    entry.call(M3D_3D_open_listener());
  }
  const std::string log = Log();
  // The total and the count for each name work together: one line under every name and no more
  // lines than names leaves no room for a repeat or a line under a wrong name.
  EXPECT_EQ(Lines(log, "refused"), static_cast<int>(std::size(kHandleEntries))) << log;
  for (const HandleEntry& entry : kHandleEntries) {
    // The text after the name matters: M3D_set_3D_velocity is also the start of
    // M3D_set_3D_velocity_vector, and the colon keeps the two apart.
    EXPECT_EQ(Lines(log, std::string("brevlin: warn: ") + entry.name + ": handle 0x"), 1)
        << entry.name << "\n"
        << log;
  }
  EXPECT_EQ(Lines(log, "refused (not a sample handle); later ones are not reported"),
            static_cast<int>(std::size(kHandleEntries)));
}

// The engine thread writes nothing itself; its lines, and those of the
// entries the host's callback calls, are written by the engine's worker
// without waiting for an entry of the game's.
TEST_F(LoggedEntries, TheEngineThreadsLinesAreWrittenByTheWorker) {
  const HostWord sample = BoundSample();
  M3D_start_3D_sample(sample);
  audio::Voice* voice = VoiceOf(sample);
  audio::IXAudio2VoiceCallback* callback = fake.CallbackOf(voice);
  ASSERT_NE(callback, nullptr);
  // The host's end-of-sample callback calls an entry with a bad handle.
  refusedOnTheEngineThread = sample + 2;
  M3D_set_3D_EOS(0, sample, &CallWithARefusedHandle);
  // A separate thread plays the engine thread: it reports a voice error, then ends the buffer,
  // which leads to the host's callback and its refused call on this same thread.
  std::thread engineThread([&] {
    callback->OnVoiceError(fake.LastBufferContext(voice), static_cast<audio::HRESULT>(0x88960001u));
    fake.EndBuffer(voice);
  });
  engineThread.join();
  // No entry is called between the join and this read, so the lines found cannot have been written
  // by a later call from the host.
  const std::string log = Log();
  EXPECT_EQ(Lines(log, "brevlin: error: a voice reported an error: 0x88960001"), 1) << log;
  EXPECT_EQ(Lines(log, "brevlin: warn: M3D_set_3D_sample_playback_rate: handle 0x"), 1) << log;
}

}  // namespace

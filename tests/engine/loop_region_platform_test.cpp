// What the platform itself accepts as a buffer's loop region: the reason why
// a sample played once is submitted without one, and why a region is cut at
// the end of the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/platform.h"
#include "os/os.h"

namespace {

TEST(PlatformLoopRegion, RefusesARegionOutsideTheDataOrWithoutALoop) {
  os::CoInitializeMultithreaded();
  audio::Platform& platform = audio::DefaultPlatform();
  audio::Engine* engine = nullptr;
  ASSERT_FALSE(audio::Failed(platform.CreateEngine(&engine)));
  ASSERT_FALSE(audio::Failed(platform.Initialize(engine, 0, 0xFFFFFFFFu)));
  audio::Voice* master = nullptr;
  ASSERT_FALSE(
      audio::Failed(platform.CreateMasteringVoice(engine, &master, 0, 44100, 0, 0, nullptr)));
  const audio::WAVEFORMATEX format{1, 1, 22050, 44100, 2, 16, 0};
  audio::Voice* voice = nullptr;
  ASSERT_FALSE(audio::Failed(
      platform.CreateSourceVoice(engine, &voice, &format, 0, 2.0f, nullptr, nullptr, nullptr)));

  std::vector<std::int16_t> data(4000);
  struct Case {
    std::uint32_t begin, length, count;
    bool accepted;
  };
  const Case cases[] = {
      {0, 0, 0, true},         // played once, no region
      {500, 1000, 0, false},   // played once with a region
      {500, 0, 0, false},      //
      {500, 1000, 1, true},    // looped
      {500, 1000, 255, true},  // looped without end
      {3999, 1, 1, true},      // the last frame
      {5000, 0, 1, false},     // starting past the data
  };
  // A region that starts inside the data and runs past its end is accepted
  // through the 2.7 interface on FAudio and on Wine (FAudio refuses it through
  // its later ones); the engine cuts it at the end, so that no platform is
  // ever asked to loop what is not there.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "begin " << c.begin << " length " << c.length << " count " << c.count);
    audio::XAUDIO2_BUFFER buffer{};
    buffer.AudioBytes = static_cast<std::uint32_t>(data.size() * 2);
    buffer.pAudioData = reinterpret_cast<const std::uint8_t*>(data.data());
    buffer.LoopBegin = c.begin;
    buffer.LoopLength = c.length;
    buffer.LoopCount = c.count;
    // A refused buffer is not queued; one accepted stays queued, unplayed
    // (the voice is never started), so a queue limit is never reached here.
    EXPECT_EQ(!audio::Failed(platform.SubmitSourceBuffer(voice, &buffer, nullptr)), c.accepted);
  }
  platform.DestroyVoice(voice);
  platform.DestroyVoice(master);
  platform.ReleaseEngine(engine);
  os::CoUninitialize();
}

}  // namespace

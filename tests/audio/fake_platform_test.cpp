// The recording fake is the yardstick of the engine's tests: what it records,
// counts and refuses must itself be right.
#include "audio/fake/fake_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace audio::fake {
namespace {

// Checks the recording fake from both sides: the results and call records it gives out, and the
// counts of live objects and misuses it keeps. No FakePlatform is shared between tests, so counts,
// records and planned failures start fresh in each. The tests make objects through the platform
// calls, then hold LiveObjects, Misuses and CallsOf against what was done. Callback objects are
// driven by hand through EndBuffer and RunProcessingPasses, and their counters are read as soon as
// those return.
class Counter final : public IXAudio2VoiceCallback {
 public:
  void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t) override {}
  void AUDIOCALL OnVoiceProcessingPassEnd() override {}
  void AUDIOCALL OnStreamEnd() override {}
  void AUDIOCALL OnBufferStart(void*) override {}
  void AUDIOCALL OnBufferEnd(void* context) override {
    ++ends;
    lastContext = context;
  }
  void AUDIOCALL OnLoopEnd(void*) override {}
  void AUDIOCALL OnVoiceError(void*, HRESULT) override {}
  int ends = 0;
  void* lastContext = nullptr;
};

TEST(FakePlatform, CountsObjectsAndReportsDevice) {
  FakePlatform fake;
  // The rate, channel count and channel mask must come back through GetDeviceDetails; 0x3F has six
  // bits set, one for each of the 6 channels.
  fake.SetDevice(44100, 6, 0x3F);
  Engine* engine = nullptr;
  ASSERT_EQ(fake.CreateEngine(&engine), 0);
  XAUDIO2_DEVICE_DETAILS details{};
  ASSERT_EQ(fake.GetDeviceDetails(engine, 0, &details), 0);
  EXPECT_EQ(details.OutputFormat.Format.nSamplesPerSec, 44100u);
  EXPECT_EQ(details.OutputFormat.Format.nChannels, 6u);
  EXPECT_EQ(details.OutputFormat.dwChannelMask, 0x3Fu);

  Voice* master = nullptr;
  ASSERT_EQ(fake.CreateMasteringVoice(engine, &master, 0, 44100, 0, 0, nullptr), 0);
  Effect* reverb = nullptr;
  ASSERT_EQ(fake.CreateReverb(&reverb), 0);
  // The first 1 is the initial state, so the reverb starts enabled, which the IsEffectEnabled
  // check before DisableEffect relies on. The second is its output channel count and matches the
  // one-channel submix.
  XAUDIO2_EFFECT_DESCRIPTOR descriptor{reverb, 1, 1};
  XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
  Voice* submix = nullptr;
  ASSERT_EQ(fake.CreateSubmixVoice(engine, &submix, 1, 44100, 0, 0, nullptr, &chain), 0);
  EXPECT_TRUE(fake.IsEffectEnabled(submix));
  fake.DisableEffect(submix, 0, 0);
  EXPECT_FALSE(fake.IsEffectEnabled(submix));
  EXPECT_EQ(fake.LiveEngines(), 1);
  // The mastering voice and the submix both count as voices. The reverb counts once, although the
  // submix's chain refers to it too.
  EXPECT_EQ(fake.LiveVoices(), 2);
  EXPECT_EQ(fake.LiveEffects(), 1);

  const auto submixCalls = fake.CallsOf(Op::CreateSubmixVoice);
  ASSERT_EQ(submixCalls.size(), 1u);
  ASSERT_EQ(submixCalls[0].effects.size(), 1u);
  EXPECT_EQ(submixCalls[0].effects[0].pEffect, reverb);
  // The submix was created with a null send list, which the record must show as no sends.
  EXPECT_FALSE(submixCalls[0].hasSends);

  // The voice goes before the effect in its chain, and the engine goes last, because releasing an
  // engine under a live voice is itself noted as a misuse.
  fake.DestroyVoice(submix);
  fake.ReleaseEffect(reverb);
  fake.DestroyVoice(master);
  fake.ReleaseEngine(engine);
  EXPECT_EQ(fake.LiveObjects(), 0);
  EXPECT_TRUE(fake.Misuses().empty());
}

TEST(FakePlatform, FailsTheChosenCreationOnce) {
  FakePlatform fake;
  // The 2 is how many creations pass first: the first two succeed, the third fails, and the fourth
  // succeeds again because the planned failure is used up.
  fake.FailCreation(Op::CreateReverb, 2);
  Effect* effects[4] = {};
  EXPECT_EQ(fake.CreateReverb(&effects[0]), 0);
  EXPECT_EQ(fake.CreateReverb(&effects[1]), 0);
  EXPECT_EQ(fake.CreateReverb(&effects[2]), kFailure);
  // The array started as null pointers, so this shows that the failed call handed out no object.
  EXPECT_EQ(effects[2], nullptr);
  EXPECT_EQ(fake.CreateReverb(&effects[3]), 0);
  EXPECT_EQ(fake.LiveEffects(), 3);
  // Live objects need addresses of their own, or a record that names an effect by pointer would be
  // ambiguous.
  EXPECT_NE(effects[0], effects[1]);
  EXPECT_NE(effects[1], effects[3]);
}

TEST(FakePlatform, NotesCallsOnDeadOrForeignObjects) {
  FakePlatform fake;
  Engine* engine = nullptr;
  fake.CreateEngine(&engine);
  Voice* master = nullptr;
  fake.CreateMasteringVoice(engine, &master, 0, 48000, 0, 0, nullptr);
  fake.ReleaseEngine(engine);  // a voice is still alive
  fake.DestroyVoice(master);
  fake.DestroyVoice(master);  // twice
  int foreign = 0;
  fake.SetVolume(reinterpret_cast<Voice*>(&foreign), 1.0f, 0);
  // One misuse each for releasing the engine under a live voice, for the second DestroyVoice and
  // for the pointer the fake never made. The first DestroyVoice is legitimate, even after the
  // engine's release, and adds none.
  EXPECT_EQ(fake.Misuses().size(), 3u);
}

TEST(FakePlatform, RecordsArgumentsAndEndsBuffers) {
  FakePlatform fake;
  Engine* engine = nullptr;
  fake.CreateEngine(&engine);
  Counter callback;
  // Mono 16-bit PCM: a frame is 2 bytes, so 22050 frames a second make 44100 bytes a second.
  WAVEFORMATEX format{1, 1, 22050, 44100, 2, 16, 0};
  Voice* source = nullptr;
  ASSERT_EQ(fake.CreateSourceVoice(engine, &source, &format, 0, 2.0f, &callback, nullptr, nullptr),
            0);
  int context = 0;
  XAUDIO2_BUFFER buffer{};
  // A length with no samples behind it is enough here, as the test looks only at the end report
  // and the context it carries.
  buffer.AudioBytes = 100;
  buffer.pContext = &context;
  fake.SubmitSourceBuffer(source, &buffer, nullptr);
  const float levels[2] = {0.25f, 0.75f};
  // One source channel by two destination channels makes two levels, so the record must hold
  // exactly two floats.
  fake.SetOutputMatrix(source, nullptr, 1, 2, levels, 0);
  XAUDIO2FX_REVERB_PARAMETERS reverb{};
  reverb.DecayTime = 1.49f;
  fake.SetEffectParameters(source, 0, &reverb, sizeof reverb, 0);

  // EndBuffer calls OnBufferEnd before it returns, so the counter can be read on the next line.
  // The context must be the submitted buffer's pContext.
  EXPECT_TRUE(fake.EndBuffer(source));
  EXPECT_EQ(callback.ends, 1);
  EXPECT_EQ(callback.lastContext, &context);

  const auto matrix = fake.CallsOf(Op::SetOutputMatrix);
  ASSERT_EQ(matrix.size(), 1u);
  EXPECT_EQ(matrix[0].levels, (std::vector<float>{0.25f, 0.75f}));
  // An exact comparison is right: the value is only stored and read back, with no arithmetic that
  // could round it.
  EXPECT_EQ(fake.CallsOf(Op::SetEffectParameters)[0].Reverb().DecayTime, 1.49f);
  EXPECT_EQ(fake.CallsOf(Op::CreateSourceVoice)[0].format.nSamplesPerSec, 22050u);

  fake.DestroyVoice(source);
  // On a destroyed voice EndBuffer returns false and makes no report, so the count stays at one.
  EXPECT_FALSE(fake.EndBuffer(source));
  EXPECT_EQ(callback.ends, 1);
  fake.ReleaseEngine(engine);
}

// A callback that runs one call inside its buffer-end report.
class RunsInside final : public IXAudio2VoiceCallback {
 public:
  void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t) override {}
  void AUDIOCALL OnVoiceProcessingPassEnd() override {}
  void AUDIOCALL OnStreamEnd() override {}
  void AUDIOCALL OnBufferStart(void*) override {}
  // Keeps the result for the test to read after EndBuffer. The function must be set before the
  // report comes, since calling an empty std::function throws.
  void AUDIOCALL OnBufferEnd(void*) override { result = call(); }
  void AUDIOCALL OnLoopEnd(void*) override {}
  void AUDIOCALL OnVoiceError(void*, HRESULT) override {}
  std::function<HRESULT()> call;
  HRESULT result = 0;
};

// Inside a buffer-end report the fake answers as Windows does: every call
// XAudio2 forbids in its callbacks is refused with XAUDIO2_E_INVALID_CALL,
// changes nothing and is a misuse; the calls it allows go through.
TEST(FakePlatform, RefusesInsideABufferEndReportWhatXAudio2Forbids) {
  struct Case {
    const char* name;
    bool forbidden;
    // Makes one platform call on the objects of the current round and returns its result. It runs
    // twice, first inside the report and then outside it.
    std::function<HRESULT(FakePlatform&, Engine*, Voice* source, Voice* submix)> call;
  };
  WAVEFORMATEX format{1, 1, 22050, 44100, 2, 16, 0};
  // This and the format are captured by reference in the cases, so both are declared first and
  // outlive the loop.
  const XAUDIO2_VOICE_SENDS none{0, nullptr};
  const std::vector<Case> cases = {
      {"CreateSourceVoice", true,
       [&](FakePlatform& f, Engine* e, Voice*, Voice*) {
         // Any non-null value will do, and it is not read through. A refused creation must set it
         // to null; if it did not, the lambda would return 0 and the comparison with kInvalidCall
         // would fail.
         Voice* made = reinterpret_cast<Voice*>(&format);
         const HRESULT hr =
             f.CreateSourceVoice(e, &made, &format, 0, 2.0f, nullptr, nullptr, nullptr);
         return made == nullptr ? hr : 0;
       }},
      {"CreateSubmixVoice", true,
       [](FakePlatform& f, Engine* e, Voice*, Voice*) {
         Voice* made = nullptr;
         return f.CreateSubmixVoice(e, &made, 1, 48000, 0, 0, nullptr, nullptr);
       }},
      {"CreateMasteringVoice", true,
       [](FakePlatform& f, Engine* e, Voice*, Voice*) {
         Voice* made = nullptr;
         return f.CreateMasteringVoice(e, &made, 0, 48000, 0, 0, nullptr);
       }},
      {"SetOutputVoices", true,
       [&](FakePlatform& f, Engine*, Voice*, Voice* submix) {
         return f.SetOutputVoices(submix, &none);
       }},
      {"SetEffectChain", true,
       [](FakePlatform& f, Engine*, Voice*, Voice* submix) {
         return f.SetEffectChain(submix, nullptr);
       }},
      {"DestroyVoice", true,
       [](FakePlatform& f, Engine*, Voice*, Voice* submix) {
         f.DestroyVoice(submix);
         // DestroyVoice returns nothing, so the result is made up from its effect: one submix left
         // means the call was refused, none left means it went through.
         return f.LiveSubmixVoices() == 1 ? kInvalidCall : HRESULT{0};
       }},
      {"Start", false,
       [](FakePlatform& f, Engine*, Voice* source, Voice*) { return f.Start(source, 0, 0); }},
      {"SubmitSourceBuffer", false,
       [](FakePlatform& f, Engine*, Voice* source, Voice*) {
         XAUDIO2_BUFFER buffer{};
         return f.SubmitSourceBuffer(source, &buffer, nullptr);
       }},
      {"SetVolume", false,
       [](FakePlatform& f, Engine*, Voice* source, Voice*) {
         return f.SetVolume(source, 0.5f, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case lets the misuse count be checked as exactly 1 or 0.
    FakePlatform fake;
    Engine* engine = nullptr;
    fake.CreateEngine(&engine);
    Voice* submix = nullptr;
    ASSERT_EQ(fake.CreateSubmixVoice(engine, &submix, 1, 48000, 0, 0, nullptr, nullptr), 0);
    RunsInside callback;
    Voice* source = nullptr;
    ASSERT_EQ(
        fake.CreateSourceVoice(engine, &source, &format, 0, 2.0f, &callback, nullptr, nullptr), 0);
    const int objects = fake.LiveObjects();
    callback.call = [&] { return c.call(fake, engine, source, submix); };
    // No buffer has been submitted, yet the report must still come on a live voice, or the call
    // under test would not run.
    ASSERT_TRUE(fake.EndBuffer(source));
    EXPECT_EQ(callback.result, c.forbidden ? kInvalidCall : HRESULT{0});
    EXPECT_EQ(fake.Misuses().size(), c.forbidden ? 1u : 0u);
    EXPECT_EQ(fake.LiveObjects(), objects);
    // Outside the report the same call is fine.
    EXPECT_EQ(c.call(fake, engine, source, submix) == kInvalidCall, false);
  }
}

TEST(FakePlatform, CalculateWritesWhatTheFlagsAskFor) {
  FakePlatform fake;
  CalculateResult result;
  result.matrix = {0.5f, 0.125f};
  result.reverbLevel = 0.3f;
  result.dopplerFactor = 1.25f;
  // Set although the flags below leave it out: the zero in the settings must survive, which shows
  // that the flags decide what is written.
  result.lpfDirectCoefficient = 0.7f;
  fake.SetCalculateResult(result);
  X3DAUDIO_HANDLE instance{};
  // The 3 is the speaker mask for front left and front right, and 343.5 is the speed of sound,
  // which the record keeps as its value.
  fake.X3DAudioInitialize(3, 343.5f, &instance);
  float matrix[2] = {};
  X3DAUDIO_DSP_SETTINGS settings{};
  settings.pMatrixCoefficients = matrix;
  // One source by two destination channels gives two coefficients, the size of the caller's array.
  settings.SrcChannelCount = 1;
  settings.DstChannelCount = 2;
  // The fourth number, 0.5, is the outer volume. No other field has that value, so a record that
  // mixed up the fields would show.
  X3DAUDIO_CONE cone{1.0f, 2.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
  X3DAUDIO_DISTANCE_CURVE_POINT points[2] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
  X3DAUDIO_DISTANCE_CURVE curve{points, 2};
  X3DAUDIO_EMITTER emitter{};
  emitter.pCone = &cone;
  emitter.pReverbCurve = &curve;
  X3DAUDIO_LISTENER listener{};
  fake.X3DAudioCalculate(
      &instance, &listener, &emitter,
      X3DAUDIO_CALCULATE_MATRIX | X3DAUDIO_CALCULATE_REVERB | X3DAUDIO_CALCULATE_DOPPLER,
      &settings);
  EXPECT_EQ(matrix[0], 0.5f);
  EXPECT_EQ(matrix[1], 0.125f);
  EXPECT_EQ(settings.ReverbLevel, 0.3f);
  EXPECT_EQ(settings.DopplerFactor, 1.25f);
  EXPECT_EQ(settings.LPFDirectCoefficient, 0.0f);  // not asked for
  const auto calls = fake.CallsOf(Op::X3DAudioCalculate);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].hasEmitterCone);
  EXPECT_EQ(calls[0].emitterCone.OuterVolume, 0.5f);
  ASSERT_EQ(calls[0].reverbCurve.size(), 2u);
  EXPECT_EQ(calls[0].reverbCurve[1].Distance, 1.0f);
  EXPECT_EQ(calls[0].instance, &instance);
  EXPECT_EQ(fake.CallsOf(Op::X3DAudioInitialize)[0].value, 343.5f);
}

// A source voice's matrices must have as many source channels as the voice
// gives out: its format's, or its chain's last effect's (the platform
// refuses any other); and engine callbacks get every pass asked for while
// their engine lives.
TEST(FakePlatform, ChecksMatrixWidthsAndRunsEnginePasses) {
  FakePlatform fake;
  Engine* engine = nullptr;
  ASSERT_EQ(fake.CreateEngine(&engine), 0);
  Voice* master = nullptr;
  ASSERT_EQ(fake.CreateMasteringVoice(engine, &master, 0, 48000, 0, 0, nullptr), 0);
  Effect* paths = nullptr;
  ASSERT_EQ(fake.CreatePathFilterEffect(&paths), 0);
  const WAVEFORMATEX mono{1, 1, 22050, 44100, 2, 16, 0};
  // The effect widens the mono voice to kPathChannels, so its matrices need 2 source channels
  // although its format has 1.
  XAUDIO2_EFFECT_DESCRIPTOR descriptor{paths, 1, kPathChannels};
  const XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
  Voice* filtered = nullptr;
  Voice* plain = nullptr;
  ASSERT_EQ(fake.CreateSourceVoice(engine, &filtered, &mono, 0, 2.0f, nullptr, nullptr, &chain), 0);
  ASSERT_EQ(fake.CreateSourceVoice(engine, &plain, &mono, 0, 2.0f, nullptr, nullptr, nullptr), 0);
  // Enough for the widest case, 2 by 2; the cases with one source channel need only the first two.
  const float levels[4] = {1.0f, 0.0f, 1.0f, 0.0f};
  struct Case {
    Voice* voice;
    std::uint32_t sourceChannels;
    bool misuse;
  };
  // A running total, as the fake's list keeps growing: after the four cases it is 0, 1, 1 and 2.
  std::size_t misuses = 0;
  for (const Case& c : {Case{filtered, 2, false}, Case{filtered, 1, true}, Case{plain, 1, false},
                        Case{plain, 2, true}}) {
    fake.SetOutputMatrix(c.voice, master, c.sourceChannels, 2, levels, 0);
    if (c.misuse) ++misuses;
    EXPECT_EQ(fake.Misuses().size(), misuses)
        << (c.voice == filtered ? "filtered, " : "plain, ") << c.sourceChannels;
  }

  struct Passes final : IXAudio2EngineCallback {
    void AUDIOCALL OnProcessingPassStart() override { ++starts; }
    void AUDIOCALL OnProcessingPassEnd() override { ++ends; }
    void AUDIOCALL OnCriticalError(HRESULT) override {}
    int starts = 0, ends = 0;
  } passes;
  ASSERT_EQ(fake.RegisterForCallbacks(engine, &passes), 0);
  fake.RunProcessingPasses(3);
  EXPECT_EQ(passes.starts, 3);
  EXPECT_EQ(passes.ends, 3);
  // Torn down in an order that adds no misuse, so the last check still finds the two from the
  // matrix cases.
  fake.DestroyVoice(filtered);
  fake.DestroyVoice(plain);
  fake.DestroyVoice(master);
  fake.ReleaseEffect(paths);
  fake.ReleaseEngine(engine);
  fake.RunProcessingPasses(2);
  EXPECT_EQ(passes.starts, 3) << "no passes once the engine is gone";
  EXPECT_EQ(fake.Misuses().size(), misuses);
}

}  // namespace
}  // namespace audio::fake

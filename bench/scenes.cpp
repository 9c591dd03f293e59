/*
 * Builds what the measuring programs run: a scratch directory with an offline device, sine tones,
 * an active engine with bound slots, and a plain platform graph to compare it with. A Session
 * comes first, since the settings file is found relative to the directory it enters. ActiveEngine
 * goes through the host entries, while BareEngine and BarePlatform create voices and reverbs
 * directly. Both take their tones from one shared table and their mixing rate from one clamp, so
 * their figures can be compared. BareSpatialCalls works on the active engine's own state and
 * voices.
 */
#include "scenes.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/faudio/render_tap.h"
#include "engine/reverb.h"
#include "engine/reverb_activity.h"
#include "provider/entries.h"

namespace bench {
namespace {

std::vector<std::int16_t> MakeTone(double hertz) {
  // One second at 22050 Hz. The pitches asked for are whole numbers of hertz, so each tone holds
  // whole cycles (220 for the first) and loops without a click.
  std::vector<std::int16_t> samples(22050);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(
        8000.0 * std::sin(2.0 * 3.141592653589793 * hertz * static_cast<double>(i) / 22050.0));
  }
  return samples;
}

const std::vector<std::vector<std::int16_t>>& Tones() {
  // Made on the first call and kept until the process exits, so voices can read the samples in
  // place. The first caller pays for the whole set.
  static const std::vector<std::vector<std::int16_t>> tones = [] {
    std::vector<std::vector<std::int16_t>> made;
    for (int i = 0; i < engine::kSlotCount; ++i) made.push_back(MakeTone(220.0 + 15.0 * i));
    return made;
  }();
  return tones;
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  std::exit(1);
}

// The engine's voices report to a callback; so do these, which do nothing.
class QuietCallback final : public audio::IXAudio2VoiceCallback {
 public:
  void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t) override {}
  void AUDIOCALL OnVoiceProcessingPassEnd() override {}
  void AUDIOCALL OnStreamEnd() override {}
  void AUDIOCALL OnBufferStart(void*) override {}
  void AUDIOCALL OnBufferEnd(void*) override {}
  void AUDIOCALL OnLoopEnd(void*) override {}
  void AUDIOCALL OnVoiceError(void*, audio::HRESULT) override {}
};
QuietCallback quietCallback;

// The reverb block of a slot at full effects level in the generic room.
audio::XAUDIO2FX_REVERB_PARAMETERS FullLevelReverb() {
  // Works on a copy, so the engine's preset table keeps its own room level.
  audio::XAUDIO2FX_REVERB_I3DL2_PARAMETERS preset = engine::kReverbPresets[0];
  preset.Room = engine::RoomLevelForEffectsLevel(1.0f);
  audio::XAUDIO2FX_REVERB_PARAMETERS native{};
  engine::ReverbConvertI3DL2ToNative(&preset, &native);
  return native;
}

}  // namespace

Session::Session(const char* name) {
  audio::faudio::UseOfflineDevice();
  // The process id in the name keeps runs going on at the same time apart.
  std::error_code ignored;
  scratch = std::filesystem::temp_directory_path(ignored) /
            (std::string(name) + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch, ignored);
  std::filesystem::current_path(scratch, ignored);
}

Session::~Session() {
  std::error_code ignored;
  // Steps out first, so that the process is not left standing in a deleted directory.
  std::filesystem::current_path(std::filesystem::temp_directory_path(ignored), ignored);
  std::filesystem::remove_all(scratch, ignored);
}

constexpr char kSettingsFile[] = "System/Quorrel.ini";

void WantHeadphones() {
  std::error_code ignored;
  std::filesystem::create_directory("System", ignored);
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is written out before the caller activates an engine.
  std::ofstream(kSettingsFile) << "[PARAMETERS]\nHeadphones=1\n";
}

HeadphonesOn::HeadphonesOn() {
  std::ifstream file(kSettingsFile, std::ios::binary);
  // Tells a missing file from an empty one, as both leave previous_ empty. The old content must be
  // read before WantHeadphones overwrites it.
  existed_ = file.is_open();
  previous_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  WantHeadphones();
}

HeadphonesOn::~HeadphonesOn() {
  if (existed_) {
    std::ofstream(kSettingsFile, std::ios::binary | std::ios::trunc) << previous_;
  } else {
    std::error_code ignored;
    std::filesystem::remove(kSettingsFile, ignored);
  }
}

const std::vector<std::int16_t>& Tone(int index) {
  return Tones()[static_cast<std::size_t>(index) % Tones().size()];
}

// Keeps 44100 as it is, turns 96000 into 48000 and 0 into 20000.
std::uint32_t ClampRate(std::uint32_t rate) {
  return rate < 20000 ? 20000 : (rate > 48000 ? 48000 : rate);
}

float EffectsLevel(int index) { return 1.0f - 0.1f * static_cast<float>(index % kLevelCount); }

ActiveEngine::ActiveEngine(bool policy) {
  // The policy outlives the engine, so it is set before activation and put back to true after
  // teardown for the next scene in the process.
  engine::SetReverbActivityPolicy(policy);
  if (M3D_activate(1) != 0) Fail("activation");
}

ActiveEngine::~ActiveEngine() {
  M3D_activate(0);
  engine::SetReverbActivityPolicy(true);
}

// Leaves the slot bound but not started. Slots are appended in binding order, so callers can index
// them by it.
HostWord ActiveEngine::Bind(int index, float effectsLevel) {
  const HostWord slot = M3D_allocate_3D_sample_handle();
  const std::vector<std::int16_t>& tone = Tone(index);
  const engine::HostSoundRecord sound{
      1, tone.data(), static_cast<std::uint32_t>(tone.size() * 2), 22050, 0, 1};
  if (M3D_set_3D_sample_data(slot, &sound) != 1) Fail("binding");
  M3D_set_3D_sample_volume(slot, 127);
  M3D_set_3D_sample_effects_level(slot, effectsLevel);
  // Spreads the slots on a circle of radius 3 around the origin: index 1 sits at about (2.29, 0,
  // 1.93).
  const float angle = static_cast<float>(index) * 0.7f;
  M3D_set_3D_position(slot, 3.0f * std::cos(angle), 0.0f, 3.0f * std::sin(angle));
  slots.push_back(slot);
  return slot;
}

void ActiveEngine::Play(int count, int levels) {
  // Play(8, 2) alternates between levels 1.0 and 0.9. With a count above 0, levels must not be 0,
  // as it divides the index.
  for (int i = 0; i < count; ++i) M3D_start_3D_sample(Bind(i, EffectsLevel(i % levels)));
}

std::uint32_t ActiveEngine::MixingRate() {
  return ClampRate(engine::engineState.deviceDetails.OutputFormat.Format.nSamplesPerSec);
}

BareEngine::BareEngine(int reverbs) {
  if (audio::Failed(platform.CreateEngine(&engine))) Fail("engine creation");
  platform.Initialize(engine, 0, 0xFFFFFFFFu);
  audio::XAUDIO2_DEVICE_DETAILS details{};
  platform.GetDeviceDetails(engine, 0, &details);
  rate = ClampRate(details.OutputFormat.Format.nSamplesPerSec);
  platform.CreateMasteringVoice(engine, &master, 0, rate, 0, 0, nullptr);
  audio::X3DAUDIO_HANDLE x3d{};
  platform.X3DAudioInitialize(details.OutputFormat.dwChannelMask, 343.5f, &x3d);
  const audio::XAUDIO2FX_REVERB_PARAMETERS native = FullLevelReverb();
  for (int i = 0; i < reverbs; ++i) {
    audio::Effect* effect = nullptr;
    platform.CreateReverb(&effect);
    // A mono submix with the reverb as its only effect, hence index 0 below. With no send list it
    // feeds the mastering voice.
    audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{effect, 1, 1};
    const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
    audio::Voice* submix = nullptr;
    platform.CreateSubmixVoice(engine, &submix, 1, rate, 0, 0, nullptr, &chain);
    platform.SetEffectParameters(submix, 0, &native, sizeof native, 0);
    // Effect and submix share an index, which the destructor relies on.
    effects.push_back(effect);
    submixes.push_back(submix);
  }
}

BareEngine::~BareEngine() {
  // Voices go before what they depend on: each submix before its effect and before the mastering
  // voice it feeds, and the engine last.
  for (std::size_t i = 0; i < submixes.size(); ++i) {
    platform.DestroyVoice(submixes[i]);
    platform.ReleaseEffect(effects[i]);
  }
  platform.DestroyVoice(master);
  platform.ReleaseEngine(engine);
}

BarePlatform::BarePlatform(int voices, int reverbs) : BareEngine(reverbs) {
  const audio::WAVEFORMATEX format{1, 1, 22050, 44100, 2, 16, 0};
  const float levels[2] = {0.5f, 0.5f};
  const float reverbLevel = 1.0f;
  for (int i = 0; i < voices; ++i) {
    // Voices take the reverbs in turn: 8 voices on 8 reverbs get one each, 64 on 1 share it. Zero
    // reverbs works only with zero voices.
    audio::Voice* submix = submixes[static_cast<std::size_t>(i % reverbs)];
    audio::XAUDIO2_SEND_DESCRIPTOR sendList[2] = {{audio::XAUDIO2_SEND_USEFILTER, master},
                                                  {audio::XAUDIO2_SEND_USEFILTER, submix}};
    const audio::XAUDIO2_VOICE_SENDS sends{2, sendList};
    audio::Voice* source = nullptr;
    platform.CreateSourceVoice(engine, &source, &format, 0, 2.0f, &quietCallback, &sends, nullptr);
    const std::vector<std::int16_t>& tone = Tone(i);
    audio::XAUDIO2_BUFFER buffer{};
    buffer.AudioBytes = static_cast<std::uint32_t>(tone.size() * 2);
    buffer.pAudioData = reinterpret_cast<const std::uint8_t*>(tone.data());
    // Endless looping keeps the one-second tone sounding however long the measurement takes.
    buffer.LoopCount = audio::XAUDIO2_LOOP_INFINITE;
    platform.SetOutputMatrix(source, master, 1, 2, levels, 0);
    platform.SetOutputMatrix(source, submix, 1, 1, &reverbLevel, 0);
    platform.SubmitSourceBuffer(source, &buffer, nullptr);
    platform.Start(source, 0, 0);
    sources.push_back(source);
  }
}

BarePlatform::~BarePlatform() {
  // Runs before the base destructor, so no source still sends to a submix or the mastering voice
  // when those are destroyed.
  for (audio::Voice* source : sources) platform.DestroyVoice(source);
}

// Needs an active engine and a slot's own source voice and reverb send. The calculation writes
// into the engine's shared dspSettings, and the last call expects the path filters as the voice's
// first effect.
void BareSpatialCalls(audio::Voice* source, audio::Voice* reverb, float x) {
  audio::Platform& platform = *engine::audioPlatform;
  engine::EngineState& state = engine::engineState;
  static audio::X3DAUDIO_CONE cone{6.2831855f, 6.2831855f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
  static audio::X3DAUDIO_DISTANCE_CURVE_POINT points[2] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
  static audio::X3DAUDIO_DISTANCE_CURVE curve{points, 2};
  // Static, so repeated calls change only the position and the measured loop is spent on the
  // platform calls.
  static audio::X3DAUDIO_EMITTER emitter = [] {
    audio::X3DAUDIO_EMITTER made{};
    made.pCone = &cone;
    made.OrientFront = {0.0f, 0.0f, 1.0f};
    made.OrientTop = {0.0f, 1.0f, 0.0f};
    made.ChannelCount = 1;
    made.pReverbCurve = &curve;
    made.CurveDistanceScaler = 1.0f;
    return made;
  }();
  emitter.Position = {x, 0.0f, 2.0f};
  audio::X3DAUDIO_DSP_SETTINGS& dsp = state.dspSettings;
  platform.X3DAudioCalculate(&state.x3dInstance, &engine::listenerRecord.x3dListener, &emitter, 61,
                             &dsp);
  // The engine's voices carry the path filters' two channels: the direct
  // one to the speakers, the reverb one to the reverb.
  float direct[2 * 2] = {dsp.pMatrixCoefficients[0], 0.0f, dsp.pMatrixCoefficients[1], 0.0f};
  // The matrix has a row for each output channel and a column for each source channel.
  // Coefficients 0.8 and 0.6 give {0.8, 0, 0.6, 0}, which keeps the reverb channel out of the
  // speakers.
  platform.SetOutputMatrix(source, state.masteringVoice, 2, 2, direct, 0);
  // The reverse for the reverb: the direct channel adds nothing, and a ReverbLevel of 0.2 sends
  // the second channel at 0.6.
  const float send[2] = {0.0f, dsp.ReverbLevel * 3.0f};
  platform.SetOutputMatrix(source, reverb, 2, 1, send, 0);
  platform.SetFrequencyRatio(source, 0.5f * dsp.DopplerFactor, 0);
  platform.SetVolume(source, 1.0f, 0);
  const audio::PathFilterParameters filters{dsp.LPFDirectCoefficient, dsp.LPFReverbCoefficient};
  platform.SetEffectParameters(source, 0, &filters, sizeof filters, 0);
}

}  // namespace bench

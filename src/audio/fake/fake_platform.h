// A recording audio platform for tests: every call is kept with copies of
// its arguments, creations can be made to fail, the device and the results
// of X3DAudioCalculate are chosen by the test, and a test can end a source
// voice's buffer as the engine thread would.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/platform.h"
#include "audio/types.h"

namespace audio::fake {

enum class Op {
  CreateEngine,
  Initialize,
  GetDeviceCount,
  GetDeviceDetails,
  CreateMasteringVoice,
  CreateSubmixVoice,
  CreateSourceVoice,
  RegisterForCallbacks,
  ReleaseEngine,
  CreateReverb,
  CreateBinauralEffect,
  CreatePathFilterEffect,
  ReleaseEffect,
  SetOutputVoices,
  SetEffectChain,
  EnableEffect,
  DisableEffect,
  SetEffectParameters,
  SetOutputFilterParameters,
  SetVolume,
  SetOutputMatrix,
  DestroyVoice,
  Start,
  Stop,
  SubmitSourceBuffer,
  SetFrequencyRatio,
  X3DAudioInitialize,
  X3DAudioCalculate,
};

const char* OpName(Op op);

inline constexpr HRESULT kFailure = static_cast<HRESULT>(0x80004005u);  // E_FAIL
// XAUDIO2_E_INVALID_CALL: what XAudio2 answers a call it forbids inside its
// callbacks.
inline constexpr HRESULT kInvalidCall = static_cast<HRESULT>(0x88960001u);

// One recorded call. Only the fields the operation has are filled; the rest
// stay zero or empty. The platform's structures are packed; aligned here, their
// fields can be bound to references (as EXPECT_EQ does) without misalignment.
struct Call {
  explicit Call(Op operation) : op(operation) {}
  Op op;
  HRESULT result = 0;
  Engine* engine = nullptr;
  // The voice the call is made on, or the voice a creation returned.
  Voice* voice = nullptr;
  Voice* destination = nullptr;
  // The effect a creation returned or a release let go.
  Effect* effect = nullptr;

  std::uint32_t flags = 0;
  std::uint32_t index = 0;     // device index, effect index or processor
  std::uint32_t channels = 0;  // input channels; matrix source channels
  std::uint32_t destinationChannels = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t processingStage = 0;
  std::uint32_t operationSet = 0;
  float value = 0.0f;  // volume, frequency ratio, maximum frequency ratio, speed of sound

  // The flags and counts that have no natural neighbour fill the tails of the
  // packed structures before them, so a recorded call carries no padding.
  alignas(8) WAVEFORMATEX format{};
  bool hasSends = false;
  bool hasEffectChain = false;
  std::uint32_t parametersByteSize = 0;
  IXAudio2VoiceCallback* callback = nullptr;
  std::vector<XAUDIO2_SEND_DESCRIPTOR> sends;
  std::vector<XAUDIO2_EFFECT_DESCRIPTOR> effects;

  std::vector<std::uint8_t> parameters;  // SetEffectParameters, byte for byte
  alignas(8) XAUDIO2_FILTER_PARAMETERS filter{};
  std::uint32_t channelMask = 0;  // X3DAudioInitialize
  std::vector<float> levels;      // SetOutputMatrix
  alignas(8) XAUDIO2_BUFFER buffer{};
  bool hasWmaBuffer = false;
  bool hasListenerCone = false;
  bool hasEmitterCone = false;

  // X3DAudio
  const X3DAUDIO_HANDLE* instance = nullptr;
  alignas(8) X3DAUDIO_LISTENER listener{};
  alignas(8) X3DAUDIO_CONE listenerCone{};
  alignas(8) X3DAUDIO_EMITTER emitter{};
  alignas(8) X3DAUDIO_CONE emitterCone{};
  // The emitter's curves, copied point by point (empty when the pointer was null).
  std::vector<X3DAUDIO_DISTANCE_CURVE_POINT> volumeCurve, lfeCurve, lpfDirectCurve, lpfReverbCurve,
      reverbCurve;
  std::vector<float> channelAzimuths;
  alignas(8) X3DAUDIO_DSP_SETTINGS dspSettings{};  // as passed in

  // The reverb parameter block of a 52-byte SetEffectParameters call.
  XAUDIO2FX_REVERB_PARAMETERS Reverb() const;
  // The path filters of an 8-byte SetEffectParameters call.
  PathFilterParameters PathFilters() const;
};

// What X3DAudioCalculate writes: each field only when its flag is passed.
struct CalculateResult {
  std::vector<float> matrix = {1.0f, 1.0f};  // repeated over the destination channels
  float lpfDirectCoefficient = 1.0f;
  float lpfReverbCoefficient = 1.0f;
  float reverbLevel = 0.0f;
  float dopplerFactor = 1.0f;
  float emitterToListenerDistance = 0.0f;
};

// Whether the calling thread is inside a callback of EndBuffer or
// RunProcessingPasses, as the platform's engine thread would be (the host
// timer imitations of the tests refuse to be called there).
bool OnEngineThread();

class FakePlatform final : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // ---- Set-up -------------------------------------------------------------
  // Device 0 as GetDeviceDetails reports it (48000 Hz, 2 channels, mask 3 unless set).
  void SetDevice(std::uint32_t sampleRate, std::uint16_t channels, std::uint32_t channelMask);
  // How many output devices GetDeviceCount reports (1 unless set); a
  // machine without a sound device has none, and no device 0 to describe.
  void SetDeviceCount(std::uint32_t count);
  // Device 0's display name ("Fake device" unless set), cut to the field.
  void SetDeviceName(const std::u16string& name);
  // Makes the nth call of a creation (counted from now, 0 = the next) fail
  // once with the given result. Creations: CreateEngine, Initialize,
  // GetDeviceDetails, CreateMasteringVoice, CreateSubmixVoice (the submix of
  // slot k is the kth after the engine's creation), CreateSourceVoice, CreateReverb,
  // CreateBinauralEffect, CreatePathFilterEffect.
  void FailCreation(Op op, int nth = 0, HRESULT result = kFailure);
  void ClearFailures();
  void SetCalculateResult(const CalculateResult& result);
  // Replaces the written values by a function of the call (called after the
  // call has been recorded, without the fake's lock held).
  void SetCalculateHook(std::function<void(const Call&, X3DAUDIO_DSP_SETTINGS*)> hook);

  // ---- Inspection -----------------------------------------------------------
  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(Op op) const;
  std::vector<Op> Ops() const;
  int Count(Op op) const;
  void ClearCalls();

  int LiveEngines() const;
  int LiveVoices() const;  // all kinds
  int LiveSourceVoices() const;
  int LiveSubmixVoices() const;
  int LiveMasteringVoices() const;
  int LiveEffects() const;
  // Total objects alive: engines, voices and effects.
  int LiveObjects() const;

  // Calls on an object that is not alive or not of the fake's making,
  // an engine released with voices alive, and the like. Empty when all is well.
  std::vector<std::string> Misuses() const;

  bool IsSourceRunning(Voice* voice) const;  // after Start, until Stop
  // Effect 0's state on a voice: enabled at creation as its chain says,
  // then as Enable/DisableEffect leave it; never while the voice has no chain.
  bool IsEffectEnabled(Voice* voice) const;
  // Whether the voice has an effect chain now (as created, then as
  // SetEffectChain leaves it).
  bool HasEffectChain(Voice* voice) const;
  // The channels the voice puts out (fixed when it was made).
  std::uint32_t OutputChannelsOf(Voice* voice) const;
  // The levels SetOutputMatrix last set from the voice to the destination
  // since its sends were last set; empty while the platform's default holds.
  std::vector<float> OutputMatrixOf(Voice* voice, Voice* destination) const;
  // Where a voice sends now: as created, then as SetOutputVoices leaves it.
  // `toMaster` for a voice without a send list (its output goes to the
  // mastering voice); otherwise the voices of its list, none for an empty one.
  struct Destinations {
    bool toMaster = false;
    std::vector<Voice*> voices;
  };
  Destinations DestinationsOf(Voice* voice) const;
  // Effects that some voice's chain holds (a chain takes a reference).
  bool EffectInChain(Effect* effect) const;
  // The callback a source voice was created with (null for others).
  IXAudio2VoiceCallback* CallbackOf(Voice* voice) const;
  // The context of the last buffer submitted to a source voice.
  void* LastBufferContext(Voice* voice) const;

  // As the engine thread: OnBufferEnd on the voice's callback with the
  // context of its last submitted buffer, or the given one. Refused (false)
  // for a voice that is not a live source voice with a callback. Inside the
  // report the calls XAudio2 forbids in its callbacks (creating or
  // destroying a voice, SetOutputVoices, SetEffectChain, RegisterForCallbacks,
  // ReleaseEngine; the engine makes no StartEngine or StopEngine call) are
  // refused with kInvalidCall, as Windows refuses them, and each is a misuse.
  bool EndBuffer(Voice* voice);
  bool EndBuffer(Voice* voice, void* context);
  // As the engine thread: that many processing passes (start, then end)
  // on every engine callback registered with a live engine.
  void RunProcessingPasses(int passes);
  // Called after each EndBuffer's report has returned, on the same thread,
  // outside the report (a test waits there for what the report set going).
  void SetAfterBufferEnd(std::function<void()> hook);

  // ---- Platform ---------------------------------------------------------------
  HRESULT CreateEngine(Engine** engine) override;
  HRESULT Initialize(Engine* engine, std::uint32_t flags, std::uint32_t processor) override;
  HRESULT GetDeviceCount(Engine* engine, std::uint32_t* count) override;
  HRESULT GetDeviceDetails(Engine* engine, std::uint32_t index,
                           XAUDIO2_DEVICE_DETAILS* details) override;
  HRESULT CreateMasteringVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                               std::uint32_t inputSampleRate, std::uint32_t flags,
                               std::uint32_t deviceIndex,
                               const XAUDIO2_EFFECT_CHAIN* effectChain) override;
  HRESULT CreateSubmixVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                            std::uint32_t inputSampleRate, std::uint32_t flags,
                            std::uint32_t processingStage, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effectChain) override;
  HRESULT CreateSourceVoice(Engine* engine, Voice** voice, const WAVEFORMATEX* format,
                            std::uint32_t flags, float maxFrequencyRatio,
                            IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effectChain) override;
  HRESULT RegisterForCallbacks(Engine* engine, IXAudio2EngineCallback* callback) override;
  void ReleaseEngine(Engine* engine) override;
  HRESULT CreateReverb(Effect** effect) override;
  HRESULT CreateBinauralEffect(std::uint32_t mixingRate, Effect** effect) override;
  HRESULT CreatePathFilterEffect(Effect** effect) override;
  void ReleaseEffect(Effect* effect) override;
  HRESULT SetOutputVoices(Voice* voice, const XAUDIO2_VOICE_SENDS* sends) override;
  HRESULT SetEffectChain(Voice* voice, const XAUDIO2_EFFECT_CHAIN* effectChain) override;
  HRESULT EnableEffect(Voice* voice, std::uint32_t effectIndex,
                       std::uint32_t operationSet) override;
  HRESULT DisableEffect(Voice* voice, std::uint32_t effectIndex,
                        std::uint32_t operationSet) override;
  HRESULT SetEffectParameters(Voice* voice, std::uint32_t effectIndex, const void* parameters,
                              std::uint32_t parametersByteSize,
                              std::uint32_t operationSet) override;
  HRESULT SetOutputFilterParameters(Voice* voice, Voice* destination,
                                    const XAUDIO2_FILTER_PARAMETERS* parameters,
                                    std::uint32_t operationSet) override;
  HRESULT SetVolume(Voice* voice, float volume, std::uint32_t operationSet) override;
  HRESULT SetOutputMatrix(Voice* voice, Voice* destination, std::uint32_t sourceChannels,
                          std::uint32_t destinationChannels, const float* levelMatrix,
                          std::uint32_t operationSet) override;
  void DestroyVoice(Voice* voice) override;
  HRESULT Start(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) override;
  HRESULT Stop(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) override;
  HRESULT SubmitSourceBuffer(Voice* voice, const XAUDIO2_BUFFER* buffer,
                             const void* wmaBuffer) override;
  HRESULT SetFrequencyRatio(Voice* voice, float ratio, std::uint32_t operationSet) override;
  void X3DAudioInitialize(std::uint32_t speakerChannelMask, float speedOfSound,
                          X3DAUDIO_HANDLE* instance) override;
  void X3DAudioCalculate(const X3DAUDIO_HANDLE* instance, const X3DAUDIO_LISTENER* listener,
                         const X3DAUDIO_EMITTER* emitter, std::uint32_t flags,
                         X3DAUDIO_DSP_SETTINGS* dspSettings) override;

 private:
  enum class Kind { Engine, Mastering, Submix, Source, Effect };
  struct Object {
    Kind kind;
    bool alive = true;
    bool running = false;
    bool effectEnabled = false;
    Effect* chained = nullptr;  // effect 0 of the voice's chain
    // A voice's channels: its input, and its output, which its chain's last
    // effect fixes when it is made; the platform keeps that count for the
    // voice's life.
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    // Matrices set on the current sends (SetOutputVoices drops them).
    std::map<const void*, std::vector<float>> matrices;
    Destinations destinations;
    IXAudio2VoiceCallback* callback = nullptr;
    void* lastContext = nullptr;
  };
  struct Failure {
    Op op;
    int remaining;
    HRESULT result;
  };

  void* NewObject(Kind kind);
  // What a creation hands out: a new object, none when the call is made to
  // fail, and a misuse noted when there is nowhere to put it.
  template <typename T>
  T* HandOut(T** out, Kind kind, HRESULT result, const char* op) {
    if (out == nullptr) {
      misuses.push_back(std::string(op) + " without an out-pointer");
      return nullptr;
    }
    *out = Failed(result) ? nullptr : static_cast<T*>(NewObject(kind));
    return *out;
  }
  Object* Find(const void* pointer, const char* op);  // live object or misuse noted
  // The channels a voice made with this chain puts out: its last effect's.
  static std::uint32_t OutputChannelsOf(const Call& call, std::uint32_t inputChannels);
  void NeedEffect(Object* object, std::uint32_t effectIndex, const char* op);
  HRESULT TakeFailure(Op op);
  int CountAlive(Kind kind) const;
  void Record(Call call);
  // Inside a buffer-end report: the call is recorded as refused with
  // kInvalidCall and noted as a misuse. Under `lock`.
  bool RefusedInCallback(Call& call, const char* op);

  mutable std::recursive_mutex lock;
  std::vector<Call> calls;
  // Objects are never freed before the fake is, so every handle stays distinct.
  std::deque<std::uint64_t> storage;
  std::map<const void*, Object> objects;
  std::vector<Failure> failures;
  std::vector<std::string> misuses;
  std::uint32_t deviceCount = 1;
  std::u16string deviceName = u"Fake device";
  std::uint32_t deviceRate = 48000;
  std::uint16_t deviceChannels = 2;
  std::uint32_t deviceMask = 3;
  CalculateResult calculateResult;
  std::function<void(const Call&, X3DAUDIO_DSP_SETTINGS*)> calculateHook;
  std::vector<std::pair<Engine*, IXAudio2EngineCallback*>> engineCallbacks;
  std::function<void()> afterBufferEnd;
};

}  // namespace audio::fake

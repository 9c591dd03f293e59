// The Windows audio platform: XAudio2 2.7 created through COM and called
// through its 2.7 vtables, X3DAudio 1.7 through X3DAudio1_7.dll. The
// interfaces are declared here slot by slot; a wrong slot would call the
// wrong method, so every call names its slot.
#include <cstddef>
#include <cstdint>

#include "audio/platform.h"
#include "audio/types.h"
#include "audio/xaudio27/binaural_xapo.h"
#include "audio/xaudio27/com.h"
#include "audio/xaudio27/path_filter_xapo.h"

#if !defined(_WIN32) || !defined(__i386__)
#error "The XAudio2 2.7 backend is for 32-bit Windows"
#endif

namespace audio {

// ---- The binary interface the platform fixes (i686) -----------------------
static_assert(sizeof(WAVEFORMATEX) == 18);
// These structures cross into system DLLs as raw memory, so a moved field would be misread without
// any error. Each assert pins a size or an offset where padding or a missing field would show.
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(GUID) == 16);
// The 18-byte WAVEFORMATEX, 2 bytes of valid bits, a 4-byte channel mask and a 16-byte GUID make
// 40, with no padding.
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, wValidBitsPerSample) == 18);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
// Two strings of 512 bytes each, the 4-byte role at 1024 and the 40-byte format at 1028 make 1068.
static_assert(sizeof(XAUDIO2_DEVICE_DETAILS) == 1068);
static_assert(offsetof(XAUDIO2_DEVICE_DETAILS, DisplayName) == 512);
static_assert(offsetof(XAUDIO2_DEVICE_DETAILS, Role) == 1024);
static_assert(offsetof(XAUDIO2_DEVICE_DETAILS, OutputFormat) == 1028);
static_assert(sizeof(XAUDIO2_SEND_DESCRIPTOR) == 8);
static_assert(offsetof(XAUDIO2_SEND_DESCRIPTOR, pOutputVoice) == 4);
static_assert(sizeof(XAUDIO2_VOICE_SENDS) == 8);
static_assert(offsetof(XAUDIO2_VOICE_SENDS, pSends) == 4);
static_assert(sizeof(XAUDIO2_EFFECT_DESCRIPTOR) == 12);
static_assert(offsetof(XAUDIO2_EFFECT_DESCRIPTOR, InitialState) == 4);
static_assert(offsetof(XAUDIO2_EFFECT_DESCRIPTOR, OutputChannels) == 8);
static_assert(sizeof(XAUDIO2_EFFECT_CHAIN) == 8);
static_assert(offsetof(XAUDIO2_EFFECT_CHAIN, pEffectDescriptors) == 4);
static_assert(sizeof(XAUDIO2_FILTER_PARAMETERS) == 12);
static_assert(offsetof(XAUDIO2_FILTER_PARAMETERS, Frequency) == 4);
static_assert(offsetof(XAUDIO2_FILTER_PARAMETERS, OneOverQ) == 8);
// Nine fields of 4 bytes each. The pointers among them make this true for 32-bit builds only.
static_assert(sizeof(XAUDIO2_BUFFER) == 36);
static_assert(offsetof(XAUDIO2_BUFFER, AudioBytes) == 4);
static_assert(offsetof(XAUDIO2_BUFFER, pAudioData) == 8);
static_assert(offsetof(XAUDIO2_BUFFER, PlayBegin) == 12);
static_assert(offsetof(XAUDIO2_BUFFER, LoopBegin) == 20);
static_assert(offsetof(XAUDIO2_BUFFER, LoopCount) == 28);
static_assert(offsetof(XAUDIO2_BUFFER, pContext) == 32);
// Twelve one-byte fields fill offsets 8 to 19, so the floats that follow start at 20 without
// padding.
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == 52);
static_assert(offsetof(XAUDIO2FX_REVERB_PARAMETERS, ReflectionsDelay) == 4);
static_assert(offsetof(XAUDIO2FX_REVERB_PARAMETERS, ReverbDelay) == 8);
static_assert(offsetof(XAUDIO2FX_REVERB_PARAMETERS, HighEQCutoff) == 19);
static_assert(offsetof(XAUDIO2FX_REVERB_PARAMETERS, RoomFilterFreq) == 20);
static_assert(offsetof(XAUDIO2FX_REVERB_PARAMETERS, RoomSize) == 48);
static_assert(sizeof(XAUDIO2FX_REVERB_I3DL2_PARAMETERS) == 52);
static_assert(offsetof(XAUDIO2FX_REVERB_I3DL2_PARAMETERS, ReflectionsDelay) == 28);
static_assert(offsetof(XAUDIO2FX_REVERB_I3DL2_PARAMETERS, HFReference) == 48);
static_assert(sizeof(X3DAUDIO_VECTOR) == 12);
static_assert(sizeof(X3DAUDIO_HANDLE) == 20);
static_assert(sizeof(X3DAUDIO_CONE) == 32);
static_assert(offsetof(X3DAUDIO_CONE, OuterReverb) == 28);
static_assert(sizeof(X3DAUDIO_DISTANCE_CURVE_POINT) == 8);
static_assert(sizeof(X3DAUDIO_DISTANCE_CURVE) == 8);
static_assert(offsetof(X3DAUDIO_DISTANCE_CURVE, PointCount) == 4);
static_assert(sizeof(X3DAUDIO_LISTENER) == 52);
static_assert(offsetof(X3DAUDIO_LISTENER, Position) == 24);
static_assert(offsetof(X3DAUDIO_LISTENER, pCone) == 48);
// The five curve pointers take offsets 72 to 88, between the channel azimuths and the two scalers
// that end the structure.
static_assert(sizeof(X3DAUDIO_EMITTER) == 100);
static_assert(offsetof(X3DAUDIO_EMITTER, OrientFront) == 4);
static_assert(offsetof(X3DAUDIO_EMITTER, Position) == 28);
static_assert(offsetof(X3DAUDIO_EMITTER, InnerRadius) == 52);
static_assert(offsetof(X3DAUDIO_EMITTER, ChannelCount) == 60);
static_assert(offsetof(X3DAUDIO_EMITTER, pChannelAzimuths) == 68);
static_assert(offsetof(X3DAUDIO_EMITTER, pVolumeCurve) == 72);
static_assert(offsetof(X3DAUDIO_EMITTER, pReverbCurve) == 88);
static_assert(offsetof(X3DAUDIO_EMITTER, CurveDistanceScaler) == 92);
static_assert(offsetof(X3DAUDIO_EMITTER, DopplerScaler) == 96);
// Two pointers, then ten fields of 4 bytes each: 8 + 40 = 48.
static_assert(sizeof(X3DAUDIO_DSP_SETTINGS) == 48);
static_assert(offsetof(X3DAUDIO_DSP_SETTINGS, SrcChannelCount) == 8);
static_assert(offsetof(X3DAUDIO_DSP_SETTINGS, LPFDirectCoefficient) == 16);
static_assert(offsetof(X3DAUDIO_DSP_SETTINGS, DopplerFactor) == 28);
static_assert(offsetof(X3DAUDIO_DSP_SETTINGS, ListenerVelocityComponent) == 44);

}  // namespace audio

// ---- COM and X3DAudio 1.7 exports -----------------------------------------
extern "C" {
// COM must already be initialized on the calling thread, or creation fails.
COMCALL audio::HRESULT CoCreateInstance(const audio::GUID* classId, void* outer,
                                        std::uint32_t context, const audio::GUID* interfaceId,
                                        void** object);
// X3DAudio 1.7 exports plain C functions; Initialize reports nothing in 1.7.
void X3DAudioInitialize(std::uint32_t speakerChannelMask, float speedOfSound,
                        std::uint8_t* instance);
// Has no COMCALL, so the caller cleans the stack. Adding it would unbalance the stack at each
// call.
void X3DAudioCalculate(const std::uint8_t* instance, const audio::X3DAUDIO_LISTENER* listener,
                       const audio::X3DAUDIO_EMITTER* emitter, std::uint32_t flags,
                       audio::X3DAUDIO_DSP_SETTINGS* dspSettings);
}

namespace audio {
namespace {

constexpr GUID kXAudio2Class = {
    0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
// Earlier XAudio2 releases share this interface ID, so it is the class ID above that selects 2.7,
// and with it the slot numbers below.
constexpr GUID kIXAudio2 = {
    0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};
constexpr GUID kReverbClass = {
    0x6A93130E, 0x1D53, 0x41D1, {0xA9, 0xCF, 0xE7, 0x58, 0x80, 0x0B, 0xB1, 0x79}};
// CLSCTX_INPROC_SERVER: the object is loaded as a DLL into this process, so its methods can be
// called directly through the table.
constexpr std::uint32_t kInProcessServer = 1;

// Vtable slots. IUnknown (engine, effect)
enum : int { kRelease = 2 };
// IXAudio2 (2.7)
enum : int {
  // Numbering goes on after IUnknown's three slots. Gaps such as 7 are real methods that are not
  // called here; closing them would shift the rest.
  kGetDeviceCount = 3,
  kGetDeviceDetails = 4,
  kInitialize = 5,
  kRegisterForCallbacks = 6,
  kCreateSourceVoice = 8,
  kCreateSubmixVoice = 9,
  kCreateMasteringVoice = 10,
};
// IXAudio2Voice
enum : int {
  // Voices are not COM objects: they have no IUnknown, so their own methods start at slot 0 and a
  // voice ends with DestroyVoice, not Release.
  kSetOutputVoices = 1,
  kSetEffectChain = 2,
  kEnableEffect = 3,
  kDisableEffect = 4,
  kSetEffectParameters = 6,
  kSetOutputFilterParameters = 10,
  kSetVolume = 12,
  kSetOutputMatrix = 16,
  kDestroyVoice = 18,
};
// IXAudio2SourceVoice, after IXAudio2Voice's slots
enum : int {
  // Only for voices from CreateSourceVoice. The table of a submix or mastering voice does not have
  // these methods.
  kStart = 19,
  kStop = 20,
  kSubmitSourceBuffer = 21,
  kSetFrequencyRatio = 26,
};

// Calls method `slot` of a COM-style object: `this` first on the stack, the
// callee removes the arguments.
template <typename Result, typename... Arguments>
Result Method(void* object, int slot, Arguments... arguments) {
  using Function = Result(COMCALL*)(void*, Arguments...);
  // The object's first word is the address of its table. Slot 8 is then the pointer 32 bytes into
  // that table.
  void* const* table = *static_cast<void* const* const*>(object);
  // The callee removes as many bytes as its real signature has, so a wrong argument list corrupts
  // the stack even when the slot is right. Callers therefore spell out the types instead of
  // leaving them to deduction, which would follow whatever type the passed expression has.
  return reinterpret_cast<Function>(table[slot])(object, arguments...);
}

// Keeps no state: each call names its engine or voice, and XAudio2's own results go back
// unchanged. No pointer is checked on the way, so a null engine or voice crashes in Method.
class XAudio27Platform final : public Platform {
 public:
  // Hands the caller one reference, to be given back with ReleaseEngine. In 2.7 an engine made
  // through COM still needs Initialize before it can create voices.
  HRESULT CreateEngine(Engine** engine) override {
    void* object = nullptr;
    // Goes through a local so that the caller's pointer is null after any failure.
    const HRESULT result =
        CoCreateInstance(&kXAudio2Class, nullptr, kInProcessServer, &kIXAudio2, &object);
    *engine = Failed(result) ? nullptr : static_cast<Engine*>(object);
    return result;
  }
  HRESULT Initialize(Engine* engine, std::uint32_t flags, std::uint32_t processor) override {
    return Method<HRESULT, std::uint32_t, std::uint32_t>(engine, kInitialize, flags, processor);
  }
  HRESULT GetDeviceCount(Engine* engine, std::uint32_t* count) override {
    return Method<HRESULT, std::uint32_t*>(engine, kGetDeviceCount, count);
  }
  // The index runs from 0 to one less than GetDeviceCount's answer. XAudio2 fills the whole
  // 1068-byte structure.
  HRESULT GetDeviceDetails(Engine* engine, std::uint32_t index,
                           XAUDIO2_DEVICE_DETAILS* details) override {
    return Method<HRESULT, std::uint32_t, XAUDIO2_DEVICE_DETAILS*>(engine, kGetDeviceDetails, index,
                                                                   details);
  }
  // In 2.7 the output device is chosen by number, the same index GetDeviceDetails takes.
  HRESULT CreateMasteringVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                               std::uint32_t inputSampleRate, std::uint32_t flags,
                               std::uint32_t deviceIndex,
                               const XAUDIO2_EFFECT_CHAIN* effectChain) override {
    return Method<HRESULT, Voice**, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  const XAUDIO2_EFFECT_CHAIN*>(engine, kCreateMasteringVoice, voice, inputChannels,
                                               inputSampleRate, flags, deviceIndex, effectChain);
  }
  // The stage orders the mixing: a submix voice can send only to submix voices of a higher stage,
  // or to the mastering voice.
  HRESULT CreateSubmixVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                            std::uint32_t inputSampleRate, std::uint32_t flags,
                            std::uint32_t processingStage, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effectChain) override {
    return Method<HRESULT, Voice**, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                  const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN*>(
        engine, kCreateSubmixVoice, voice, inputChannels, inputSampleRate, flags, processingStage,
        sends, effectChain);
  }
  // The maximum ratio is fixed here and limits later SetFrequencyRatio calls. XAudio2 does not own
  // the callback, so it must outlive the voice.
  HRESULT CreateSourceVoice(Engine* engine, Voice** voice, const WAVEFORMATEX* format,
                            std::uint32_t flags, float maxFrequencyRatio,
                            IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effectChain) override {
    return Method<HRESULT, Voice**, const WAVEFORMATEX*, std::uint32_t, float,
                  IXAudio2VoiceCallback*, const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN*>(
        engine, kCreateSourceVoice, voice, format, flags, maxFrequencyRatio, callback, sends,
        effectChain);
  }
  // This class has no call to unregister, so the callback must stay alive as long as the engine
  // does.
  HRESULT RegisterForCallbacks(Engine* engine, IXAudio2EngineCallback* callback) override {
    return Method<HRESULT, IXAudio2EngineCallback*>(engine, kRegisterForCallbacks, callback);
  }
  // The count Release returns is dropped. Voices belong to their engine, so their pointers must
  // not be used once the last reference is gone.
  void ReleaseEngine(Engine* engine) override { Method<std::uint32_t>(engine, kRelease); }

  // Asks for IUnknown only, because that is what an effect descriptor carries; XAudio2 queries the
  // effect for the interfaces it needs.
  HRESULT CreateReverb(Effect** effect) override {
    void* object = nullptr;
    const HRESULT result =
        CoCreateInstance(&kReverbClass, nullptr, kInProcessServer, &xaudio27::kIUnknown, &object);
    *effect = Failed(result) ? nullptr : static_cast<Effect*>(object);
    return result;
  }
  HRESULT CreateBinauralEffect(std::uint32_t mixingRate, Effect** effect) override {
    *effect = xaudio27::CreateBinauralXapo(mixingRate);
    // A null does not say why, so lack of memory is also reported as a bad argument, the mixing
    // rate being the likelier cause.
    return *effect != nullptr ? 0 : static_cast<HRESULT>(0x80070057u);  // E_INVALIDARG
  }
  HRESULT CreatePathFilterEffect(Effect** effect) override {
    *effect = xaudio27::CreatePathFilterXapo();
    // There is no rate to reject here, so a null is reported as lack of memory.
    return *effect != nullptr ? 0 : kOutOfMemory;
  }
  // Serves the system's reverb and our own effects alike, since Release is slot 2 in both; for
  // ours it arrives at XapoRelease. A voice holds its own references, so the creator can release
  // an effect once it is in a chain.
  void ReleaseEffect(Effect* effect) override { Method<std::uint32_t>(effect, kRelease); }

  // Null sends route the voice to the mastering voice, while a list with a count of zero leaves it
  // with no output.
  HRESULT SetOutputVoices(Voice* voice, const XAUDIO2_VOICE_SENDS* sends) override {
    return Method<HRESULT, const XAUDIO2_VOICE_SENDS*>(voice, kSetOutputVoices, sends);
  }
  // A null chain removes the voice's current effects.
  HRESULT SetEffectChain(Voice* voice, const XAUDIO2_EFFECT_CHAIN* effectChain) override {
    return Method<HRESULT, const XAUDIO2_EFFECT_CHAIN*>(voice, kSetEffectChain, effectChain);
  }
  // The index is the effect's place in the voice's chain, from 0. Operation set 0 applies the
  // change at once; any other number waits for the engine's CommitChanges, which this class does
  // not offer. The same holds for the other calls that take an operation set.
  HRESULT EnableEffect(Voice* voice, std::uint32_t effectIndex,
                       std::uint32_t operationSet) override {
    return Method<HRESULT, std::uint32_t, std::uint32_t>(voice, kEnableEffect, effectIndex,
                                                         operationSet);
  }
  HRESULT DisableEffect(Voice* voice, std::uint32_t effectIndex,
                        std::uint32_t operationSet) override {
    return Method<HRESULT, std::uint32_t, std::uint32_t>(voice, kDisableEffect, effectIndex,
                                                         operationSet);
  }
  // The size must match what the effect at that index expects. For our own effects the bytes end
  // up in SetParameters of xapo_object.h.
  HRESULT SetEffectParameters(Voice* voice, std::uint32_t effectIndex, const void* parameters,
                              std::uint32_t parametersByteSize,
                              std::uint32_t operationSet) override {
    return Method<HRESULT, std::uint32_t, const void*, std::uint32_t, std::uint32_t>(
        voice, kSetEffectParameters, effectIndex, parameters, parametersByteSize, operationSet);
  }
  // Works on one send, not on the whole voice, and that send must have been created with its
  // filter enabled.
  HRESULT SetOutputFilterParameters(Voice* voice, Voice* destination,
                                    const XAUDIO2_FILTER_PARAMETERS* parameters,
                                    std::uint32_t operationSet) override {
    return Method<HRESULT, Voice*, const XAUDIO2_FILTER_PARAMETERS*, std::uint32_t>(
        voice, kSetOutputFilterParameters, destination, parameters, operationSet);
  }
  // A linear factor, not decibels: 1.0 leaves the level alone and 0.5 lowers it by about 6 dB.
  HRESULT SetVolume(Voice* voice, float volume, std::uint32_t operationSet) override {
    return Method<HRESULT, float, std::uint32_t>(voice, kSetVolume, volume, operationSet);
  }
  // The matrix holds sourceChannels * destinationChannels gains, with the source channel changing
  // fastest. From 2 channels to 6 that is 12 floats, and source 1 into destination 2 is at 1 + 2 *
  // 2 = 5.
  HRESULT SetOutputMatrix(Voice* voice, Voice* destination, std::uint32_t sourceChannels,
                          std::uint32_t destinationChannels, const float* levelMatrix,
                          std::uint32_t operationSet) override {
    return Method<HRESULT, Voice*, std::uint32_t, std::uint32_t, const float*, std::uint32_t>(
        voice, kSetOutputMatrix, destination, sourceChannels, destinationChannels, levelMatrix,
        operationSet);
  }
  // Waits for the processing thread to let go of the voice, so it must not be called from an
  // XAudio2 callback. Voices that send to this one have to be destroyed or rerouted first.
  void DestroyVoice(Voice* voice) override { Method<void>(voice, kDestroyVoice); }

  HRESULT Start(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) override {
    return Method<HRESULT, std::uint32_t, std::uint32_t>(voice, kStart, flags, operationSet);
  }
  // Keeps the queued buffers and the position, so a later Start goes on from the same place.
  HRESULT Stop(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) override {
    return Method<HRESULT, std::uint32_t, std::uint32_t>(voice, kStop, flags, operationSet);
  }
  // XAudio2 copies the buffer description but not the samples, which must stay valid until the
  // voice has finished with them. The second pointer is for xWMA data and is null otherwise.
  HRESULT SubmitSourceBuffer(Voice* voice, const XAUDIO2_BUFFER* buffer,
                             const void* wmaBuffer) override {
    return Method<HRESULT, const XAUDIO2_BUFFER*, const void*>(voice, kSubmitSourceBuffer, buffer,
                                                               wmaBuffer);
  }
  // Changes pitch and speed together: 2.0 plays twice as fast and an octave higher.
  HRESULT SetFrequencyRatio(Voice* voice, float ratio, std::uint32_t operationSet) override {
    return Method<HRESULT, float, std::uint32_t>(voice, kSetFrequencyRatio, ratio, operationSet);
  }

  // The leading :: in the body reaches the DLL's function; without it the name would find this
  // member. The handle must be filled here before X3DAudioCalculate reads it.
  void X3DAudioInitialize(std::uint32_t speakerChannelMask, float speedOfSound,
                          X3DAUDIO_HANDLE* instance) override {
    ::X3DAudioInitialize(speakerChannelMask, speedOfSound, instance->bytes);
  }
  // The caller sets the channel counts and supplies the coefficient arrays in dspSettings
  // beforehand, because X3DAudio writes into them and allocates nothing.
  void X3DAudioCalculate(const X3DAUDIO_HANDLE* instance, const X3DAUDIO_LISTENER* listener,
                         const X3DAUDIO_EMITTER* emitter, std::uint32_t flags,
                         X3DAUDIO_DSP_SETTINGS* dspSettings) override {
    ::X3DAudioCalculate(instance->bytes, listener, emitter, flags, dspSettings);
  }
};

// Made when the library is loaded: a guarded local static would leave the
// C++ runtime's guard lock and condition behind at every load.
XAudio27Platform platform;

}  // namespace

// Every caller shares this one object and must not delete it; it lives until the library is
// unloaded.
Platform& DefaultPlatform() { return platform; }

}  // namespace audio

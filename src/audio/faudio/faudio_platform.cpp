// The native audio platform: the XAudio2 2.7 operations on FAudio, X3DAudio
// on F3DAudio, and FAudio's reverb with its 52-byte 2.7-layout parameters.
// FAudio's structures have our layouts, so they are passed through as they are.
#include <F3DAudio.h>
#include <FAPO.h>
#include <FAudio.h>
#include <FAudioFX.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audio/faudio/binaural_fapo.h"
#include "audio/faudio/path_filter_fapo.h"
#include "audio/faudio/render_tap.h"
#include "audio/platform.h"

namespace audio {
namespace {

// A mismatch stops the build with a message such as "XAUDIO2_BUFFER differs from FAudioBuffer".
#define BREVLIN_SAME_LAYOUT(ours, theirs) \
  static_assert(sizeof(ours) == sizeof(theirs), #ours " differs from " #theirs)
// Takes a field name for each side in case they differ; the message gives ours, for example
// "XAUDIO2_BUFFER.pContext".
#define BREVLIN_SAME_FIELD(ours, theirs, ourField, theirField) \
  static_assert(offsetof(ours, ourField) == offsetof(theirs, theirField), #ours "." #ourField)

// Equal sizes would not reveal two fields that changed places, so chosen fields are compared by
// offset as well. Every reinterpret_cast of a structure below depends on these checks; a structure
// newly passed through needs its own lines here.
BREVLIN_SAME_LAYOUT(WAVEFORMATEX, FAudioWaveFormatEx);
BREVLIN_SAME_FIELD(WAVEFORMATEX, FAudioWaveFormatEx, nSamplesPerSec, nSamplesPerSec);
BREVLIN_SAME_FIELD(WAVEFORMATEX, FAudioWaveFormatEx, cbSize, cbSize);
BREVLIN_SAME_LAYOUT(XAUDIO2_DEVICE_DETAILS, FAudioDeviceDetails);
BREVLIN_SAME_FIELD(XAUDIO2_DEVICE_DETAILS, FAudioDeviceDetails, OutputFormat, OutputFormat);
BREVLIN_SAME_FIELD(WAVEFORMATEXTENSIBLE, FAudioWaveFormatExtensible, dwChannelMask, dwChannelMask);
BREVLIN_SAME_LAYOUT(XAUDIO2_SEND_DESCRIPTOR, FAudioSendDescriptor);
BREVLIN_SAME_FIELD(XAUDIO2_SEND_DESCRIPTOR, FAudioSendDescriptor, pOutputVoice, pOutputVoice);
BREVLIN_SAME_LAYOUT(XAUDIO2_VOICE_SENDS, FAudioVoiceSends);
BREVLIN_SAME_FIELD(XAUDIO2_VOICE_SENDS, FAudioVoiceSends, pSends, pSends);
BREVLIN_SAME_LAYOUT(XAUDIO2_EFFECT_DESCRIPTOR, FAudioEffectDescriptor);
BREVLIN_SAME_FIELD(XAUDIO2_EFFECT_DESCRIPTOR, FAudioEffectDescriptor, OutputChannels,
                   OutputChannels);
BREVLIN_SAME_LAYOUT(XAUDIO2_EFFECT_CHAIN, FAudioEffectChain);
BREVLIN_SAME_FIELD(XAUDIO2_EFFECT_CHAIN, FAudioEffectChain, pEffectDescriptors, pEffectDescriptors);
BREVLIN_SAME_LAYOUT(XAUDIO2_FILTER_PARAMETERS, FAudioFilterParameters);
BREVLIN_SAME_FIELD(XAUDIO2_FILTER_PARAMETERS, FAudioFilterParameters, OneOverQ, OneOverQ);
BREVLIN_SAME_LAYOUT(XAUDIO2_BUFFER, FAudioBuffer);
BREVLIN_SAME_FIELD(XAUDIO2_BUFFER, FAudioBuffer, pAudioData, pAudioData);
BREVLIN_SAME_FIELD(XAUDIO2_BUFFER, FAudioBuffer, LoopCount, LoopCount);
BREVLIN_SAME_FIELD(XAUDIO2_BUFFER, FAudioBuffer, pContext, pContext);
BREVLIN_SAME_LAYOUT(XAUDIO2FX_REVERB_PARAMETERS, FAudioFXReverbParameters);
BREVLIN_SAME_FIELD(XAUDIO2FX_REVERB_PARAMETERS, FAudioFXReverbParameters, RoomFilterFreq,
                   RoomFilterFreq);
BREVLIN_SAME_LAYOUT(XAUDIO2FX_REVERB_I3DL2_PARAMETERS, FAudioFXReverbI3DL2Parameters);
// FAudio's handle is a plain byte array while ours wraps one in a struct, which is why the
// X3DAudio methods pass instance->bytes.
BREVLIN_SAME_LAYOUT(X3DAUDIO_HANDLE, F3DAUDIO_HANDLE);
BREVLIN_SAME_LAYOUT(X3DAUDIO_CONE, F3DAUDIO_CONE);
BREVLIN_SAME_LAYOUT(X3DAUDIO_DISTANCE_CURVE, F3DAUDIO_DISTANCE_CURVE);
BREVLIN_SAME_LAYOUT(X3DAUDIO_LISTENER, F3DAUDIO_LISTENER);
BREVLIN_SAME_FIELD(X3DAUDIO_LISTENER, F3DAUDIO_LISTENER, pCone, pCone);
BREVLIN_SAME_LAYOUT(X3DAUDIO_EMITTER, F3DAUDIO_EMITTER);
BREVLIN_SAME_FIELD(X3DAUDIO_EMITTER, F3DAUDIO_EMITTER, ChannelCount, ChannelCount);
BREVLIN_SAME_FIELD(X3DAUDIO_EMITTER, F3DAUDIO_EMITTER, pVolumeCurve, pVolumeCurve);
BREVLIN_SAME_FIELD(X3DAUDIO_EMITTER, F3DAUDIO_EMITTER, DopplerScaler, DopplerScaler);
BREVLIN_SAME_LAYOUT(X3DAUDIO_DSP_SETTINGS, F3DAUDIO_DSP_SETTINGS);
BREVLIN_SAME_FIELD(X3DAUDIO_DSP_SETTINGS, F3DAUDIO_DSP_SETTINGS, LPFDirectCoefficient,
                   LPFDirectCoefficient);
BREVLIN_SAME_FIELD(X3DAUDIO_DSP_SETTINGS, F3DAUDIO_DSP_SETTINGS, ListenerVelocityComponent,
                   ListenerVelocityComponent);

// FAudio's engine behaves as the XAudio2 version it is constructed for.
constexpr std::uint8_t kXAudio27 = 7;

// Engine, Voice and Effect pointers are FAudio's own pointers under another type, as the Create
// methods below store them. The casts therefore need no lookup, and null stays null. The argument
// type picks the overload.
FAudio* AsFAudio(Engine* engine) { return reinterpret_cast<FAudio*>(engine); }
FAudioVoice* AsFAudio(Voice* voice) { return reinterpret_cast<FAudioVoice*>(voice); }
FAPO* AsFAudio(Effect* effect) { return reinterpret_cast<FAPO*>(effect); }
// The way back from FAudio's unsigned results: 0 stays success, and a code with the top bit set
// becomes negative again.
HRESULT AsResult(std::uint32_t result) { return static_cast<HRESULT>(result); }

// ---- The render tap ------------------------------------------------------
struct RenderTap {
  faudio::RenderBefore before = nullptr;
  faudio::RenderAfter after = nullptr;
  void* user = nullptr;
};
// Guards both tap and masterChannels. The engine thread takes it in every quantum, so it is held
// just for short copies and map changes, with no FAudio call made under it.
std::mutex tapLock;
RenderTap tap;
// Output channel count of each engine's mastering voice, for the tap.
std::map<FAudio*, std::uint32_t> masterChannels;

// FAudio calls this on the engine thread in place of mixing directly, and mix is the function that
// does the real work. It is installed on each engine that CreateEngine constructs, whether or not
// a tap is set.
void FAUDIOCALL EngineProcedure(FAudioEngineCallEXT mix, FAudio* audio, float* output, void*) {
  RenderTap current;
  std::uint32_t channels = 0;
  {
    // The tap is copied and the lock dropped before any callback runs. The mutex is not recursive,
    // so a callback that called SetRenderTap or created a mastering voice under it would deadlock.
    // The copy also gives before and after the same user within a quantum.
    std::lock_guard guard(tapLock);
    current = tap;
    // An engine with no recorded mastering voice leaves channels at 0.
    if (auto found = masterChannels.find(audio); found != masterChannels.end())
      channels = found->second;
  }
  if (current.before != nullptr) current.before(current.user);
  // Runs with or without a tap; without this call the engine would produce no sound.
  mix(audio, output);
  // With an unknown channel count the output's length cannot be told, so after is skipped,
  // although before and the mix have already run.
  if (current.after != nullptr && channels != 0) {
    std::uint32_t frames = 0;
    std::uint32_t rate = 0;
    // The quantum gives the frame count for after: 480 frames with 2 channels mean 960 floats in
    // output. The rate is required by the call but not passed on.
    FAudio_GetProcessingQuantum(audio, &frames, &rate);
    current.after(current.user, output, frames, channels);
  }
}

// ---- IXAudio2VoiceCallback on FAudioVoiceCallback -----------------------
// FAudio calls plain functions with the callback record; each source voice
// gets a record that forwards to the engine's callback object.
struct CallbackAdapter {
  FAudioVoiceCallback record;  // first, so FAudio's pointer is ours
  // Not owned: the callback object has to outlive the voice, since the forwarders use it without a
  // check.
  IXAudio2VoiceCallback* target;
};
// TargetOf casts the record's address straight to the adapter, which is right only at offset 0.
static_assert(offsetof(CallbackAdapter, record) == 0);

IXAudio2VoiceCallback* TargetOf(FAudioVoiceCallback* record) {
  return reinterpret_cast<CallbackAdapter*>(record)->target;
}
void FAUDIOCALL ForwardBufferEnd(FAudioVoiceCallback* record, void* context) {
  TargetOf(record)->OnBufferEnd(context);
}
void FAUDIOCALL ForwardBufferStart(FAudioVoiceCallback* record, void* context) {
  TargetOf(record)->OnBufferStart(context);
}
void FAUDIOCALL ForwardLoopEnd(FAudioVoiceCallback* record, void* context) {
  TargetOf(record)->OnLoopEnd(context);
}
void FAUDIOCALL ForwardStreamEnd(FAudioVoiceCallback* record) { TargetOf(record)->OnStreamEnd(); }
// Besides forwarding, this turns FAudio's unsigned error into the signed HRESULT the callback
// expects.
void FAUDIOCALL ForwardVoiceError(FAudioVoiceCallback* record, void* context, std::uint32_t error) {
  TargetOf(record)->OnVoiceError(context, AsResult(error));
}
void FAUDIOCALL ForwardPassEnd(FAudioVoiceCallback* record) {
  TargetOf(record)->OnVoiceProcessingPassEnd();
}
void FAUDIOCALL ForwardPassStart(FAudioVoiceCallback* record, std::uint32_t bytesRequired) {
  TargetOf(record)->OnVoiceProcessingPassStart(bytesRequired);
}

// Guards adapters and engineAdapters. The forwarding functions do not take it, as they reach their
// target through the record alone, so callbacks never wait on it.
std::mutex adapterLock;
// Owns the records FAudio points to, keyed by source voice, until DestroyVoice. A voice created
// without a callback has no entry.
std::map<FAudioVoice*, std::unique_ptr<CallbackAdapter>> adapters;

// The engine's callbacks the same way: one record per registration, kept
// until the engine it was registered with is released.
struct EngineCallbackAdapter {
  FAudioEngineCallback record;  // first, so FAudio's pointer is ours
  IXAudio2EngineCallback* target;
};
static_assert(offsetof(EngineCallbackAdapter, record) == 0);
// Same name as the voice version; the record's type selects the right adapter.
IXAudio2EngineCallback* TargetOf(FAudioEngineCallback* record) {
  return reinterpret_cast<EngineCallbackAdapter*>(record)->target;
}
void FAUDIOCALL ForwardCriticalError(FAudioEngineCallback* record, std::uint32_t error) {
  TargetOf(record)->OnCriticalError(AsResult(error));
}
void FAUDIOCALL ForwardEnginePassEnd(FAudioEngineCallback* record) {
  TargetOf(record)->OnProcessingPassEnd();
}
void FAUDIOCALL ForwardEnginePassStart(FAudioEngineCallback* record) {
  TargetOf(record)->OnProcessingPassStart();
}
// A multimap because one engine may have several registrations; erasing by engine drops all of
// them together. Guarded by adapterLock.
std::multimap<FAudio*, std::unique_ptr<EngineCallbackAdapter>> engineAdapters;

// The reverbs allocate through these rather than through SDL: a block a
// reverb loses then shows under LeakSanitizer with this frame on its stack,
// where SDL's own (whose device keeps blocks on purpose, and which the
// suppressions therefore pass over) would hide it. FAudio frees the
// reverb's registration block with the engine's own free, SDL_free: that is
// the C library's free as long as nobody replaces SDL's memory functions,
// which nothing in this program does.
void* ReverbMalloc(std::size_t size) { return std::malloc(size); }
// The three functions must stay one family: a block from ReverbMalloc may come back to
// ReverbRealloc or ReverbFree.
void ReverbFree(void* block) { std::free(block); }
void* ReverbRealloc(void* block, std::size_t size) { return std::realloc(block, size); }

// Has no data members. Its methods cast the arguments, call FAudio and convert the result, while
// what must outlive a call sits in the maps above. Handles are not checked, so each must come from
// the matching Create method and not yet be released.
class FAudioPlatform final : public Platform {
 public:
  HRESULT CreateEngine(Engine** engine) override {
    FAudio* audio = nullptr;
    const std::uint32_t result = FAudioCOMConstructEXT(&audio, kXAudio27);
    *engine = reinterpret_cast<Engine*>(audio);
    // Installed right after construction, before Initialize can start the mixing, so no quantum
    // bypasses the tap. A later SetRenderTap then needs to touch no engine.
    if (result == 0 && audio != nullptr)
      FAudio_SetEngineProcedureEXT(audio, EngineProcedure, nullptr);
    return AsResult(result);
  }
  HRESULT Initialize(Engine* engine, std::uint32_t flags, std::uint32_t processor) override {
    return AsResult(FAudio_Initialize(AsFAudio(engine), flags, processor));
  }
  HRESULT GetDeviceCount(Engine* engine, std::uint32_t* count) override {
    return AsResult(FAudio_GetDeviceCount(AsFAudio(engine), count));
  }
  HRESULT GetDeviceDetails(Engine* engine, std::uint32_t index,
                           XAUDIO2_DEVICE_DETAILS* details) override {
    // Without any output device FAudio has no device 0 to describe; answer
    // with a failure, as XAudio2 does, instead of relying on what FAudio
    // reports for an index it does not have.
    std::uint32_t count = 0;
    // With 2 devices, indexes 0 and 1 pass and 2 is refused; with none, even 0 is refused. A
    // failed count gets the same answer.
    if (FAudio_GetDeviceCount(AsFAudio(engine), &count) != 0 || index >= count)
      return AsResult(FAUDIO_E_INVALID_CALL);
    return AsResult(FAudio_GetDeviceDetails(AsFAudio(engine), index,
                                            reinterpret_cast<FAudioDeviceDetails*>(details)));
  }
  HRESULT CreateMasteringVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                               std::uint32_t inputSampleRate, std::uint32_t flags,
                               std::uint32_t deviceIndex,
                               const XAUDIO2_EFFECT_CHAIN* effectChain) override {
    FAudioMasteringVoice* master = nullptr;
    const std::uint32_t result = FAudio_CreateMasteringVoice(
        AsFAudio(engine), &master, inputChannels, inputSampleRate, flags, deviceIndex,
        reinterpret_cast<const FAudioEffectChain*>(effectChain));
    *voice = reinterpret_cast<Voice*>(master);
    // The count is read back from the voice, because a caller may pass 0 for inputChannels to get
    // the device's default. The tap needs the real width to describe the output.
    if (result == 0 && master != nullptr) {
      FAudioVoiceDetails voiceDetails{};
      FAudioVoice_GetVoiceDetails(master, &voiceDetails);
      // Taken after the FAudio calls, so this thread never waits inside FAudio while holding a
      // lock that the engine thread needs.
      std::lock_guard guard(tapLock);
      masterChannels[AsFAudio(engine)] = voiceDetails.InputChannels;
    }
    return AsResult(result);
  }
  // Submix voices take no callback object, so unlike source voices they need no adapter.
  HRESULT CreateSubmixVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                            std::uint32_t inputSampleRate, std::uint32_t flags,
                            std::uint32_t processingStage, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effectChain) override {
    FAudioSubmixVoice* submix = nullptr;
    const std::uint32_t result =
        FAudio_CreateSubmixVoice(AsFAudio(engine), &submix, inputChannels, inputSampleRate, flags,
                                 processingStage, reinterpret_cast<const FAudioVoiceSends*>(sends),
                                 reinterpret_cast<const FAudioEffectChain*>(effectChain));
    *voice = reinterpret_cast<Voice*>(submix);
    return AsResult(result);
  }
  HRESULT CreateSourceVoice(Engine* engine, Voice** voice, const WAVEFORMATEX* format,
                            std::uint32_t flags, float maxFrequencyRatio,
                            IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effectChain) override {
    std::unique_ptr<CallbackAdapter> adapter;
    // Without a callback the adapter stays empty and FAudio gets a null record.
    if (callback != nullptr) {
      adapter = std::make_unique<CallbackAdapter>();
      // Filled by position in FAudioVoiceCallback's order. The buffer end, buffer start and loop
      // end forwarders share a signature, so the compiler would not notice them swapped.
      adapter->record = {ForwardBufferEnd,  ForwardBufferStart, ForwardLoopEnd,  ForwardStreamEnd,
                         ForwardVoiceError, ForwardPassEnd,     ForwardPassStart};
      adapter->target = callback;
    }
    FAudioSourceVoice* source = nullptr;
    // FAudio keeps the record's address, so the adapter lives on the heap: moving the unique_ptr
    // into the map later changes the owner but not the address.
    const std::uint32_t result = FAudio_CreateSourceVoice(
        AsFAudio(engine), &source, reinterpret_cast<const FAudioWaveFormatEx*>(format), flags,
        maxFrequencyRatio, adapter ? &adapter->record : nullptr,
        reinterpret_cast<const FAudioVoiceSends*>(sends),
        reinterpret_cast<const FAudioEffectChain*>(effectChain));
    *voice = reinterpret_cast<Voice*>(source);
    // If creation failed, the adapter is not stored and is freed on return.
    if (result == 0 && source != nullptr && adapter) {
      std::lock_guard guard(adapterLock);
      adapters[source] = std::move(adapter);
    }
    return AsResult(result);
  }
  HRESULT RegisterForCallbacks(Engine* engine, IXAudio2EngineCallback* callback) override {
    auto adapter = std::make_unique<EngineCallbackAdapter>();
    // Filled by position too; the pass end and pass start forwarders have the same signature, so
    // their order needs care.
    adapter->record = {ForwardCriticalError, ForwardEnginePassEnd, ForwardEnginePassStart};
    adapter->target = callback;
    const std::uint32_t result = FAudio_RegisterForCallbacks(AsFAudio(engine), &adapter->record);
    // Kept only when FAudio accepted the record. Registering the same callback twice gives two
    // adapters, each with its own record.
    if (result == 0) {
      std::lock_guard guard(adapterLock);
      engineAdapters.emplace(AsFAudio(engine), std::move(adapter));
    }
    return AsResult(result);
  }
  void ReleaseEngine(Engine* engine) override {
    {
      // The entry goes first, so a quantum still mixed during the release finds no channel count
      // and skips after.
      std::lock_guard guard(tapLock);
      masterChannels.erase(AsFAudio(engine));
    }
    // The callback records are freed after this call, not before, because FAudio may use them
    // until the engine is gone. From here on the engine pointer serves merely as a map key.
    FAudio_Release(AsFAudio(engine));
    std::lock_guard guard(adapterLock);
    engineAdapters.erase(AsFAudio(engine));
  }

  HRESULT CreateReverb(Effect** effect) override {
    FAPO* reverb = nullptr;
    // The 0 is the flags argument. Effects made here are given back through ReleaseEffect like the
    // others.
    const std::uint32_t result = FAudioCreateReverbWithCustomAllocatorEXT(
        &reverb, 0, &ReverbMalloc, &ReverbFree, &ReverbRealloc);
    *effect = reinterpret_cast<Effect*>(reverb);
    return AsResult(result);
  }
  HRESULT CreateBinauralEffect(std::uint32_t mixingRate, Effect** effect) override {
    FAPO* const binaural = faudio::CreateBinauralFapo(mixingRate);
    *effect = reinterpret_cast<Effect*>(binaural);
    // CreateBinauralFapo returns null both for a rate without filters and for lack of memory, so
    // one failure code stands for both.
    return binaural != nullptr ? 0 : AsResult(FAUDIO_E_INVALID_CALL);
  }
  HRESULT CreatePathFilterEffect(Effect** effect) override {
    FAPO* const filters = faudio::CreatePathFilterFapo();
    *effect = reinterpret_cast<Effect*>(filters);
    // The path filters take no rate, and null is reported as lack of memory.
    return filters != nullptr ? 0 : kOutOfMemory;
  }
  // Goes through the effect's own function record, so FAudio's reverb and our effects are each
  // released by their own code. The pointer appears twice: once to find the function and once as
  // its object.
  void ReleaseEffect(Effect* effect) override { AsFAudio(effect)->Release(AsFAudio(effect)); }

  // The voices inside the send list are already FAudio voices under our type, so the whole array
  // can be passed without translating its entries.
  HRESULT SetOutputVoices(Voice* voice, const XAUDIO2_VOICE_SENDS* sends) override {
    return AsResult(FAudioVoice_SetOutputVoices(AsFAudio(voice),
                                                reinterpret_cast<const FAudioVoiceSends*>(sends)));
  }
  // The same holds for the effects in the chain, which are FAPO pointers already.
  HRESULT SetEffectChain(Voice* voice, const XAUDIO2_EFFECT_CHAIN* effectChain) override {
    return AsResult(FAudioVoice_SetEffectChain(
        AsFAudio(voice), reinterpret_cast<const FAudioEffectChain*>(effectChain)));
  }
  HRESULT EnableEffect(Voice* voice, std::uint32_t effectIndex,
                       std::uint32_t operationSet) override {
    return AsResult(FAudioVoice_EnableEffect(AsFAudio(voice), effectIndex, operationSet));
  }
  HRESULT DisableEffect(Voice* voice, std::uint32_t effectIndex,
                        std::uint32_t operationSet) override {
    return AsResult(FAudioVoice_DisableEffect(AsFAudio(voice), effectIndex, operationSet));
  }
  // The block is untyped, so its size must match what the effect at that index expects.
  // BinauralEffect ignores a wrong size, and its SetParameters has no result to report that with.
  HRESULT SetEffectParameters(Voice* voice, std::uint32_t effectIndex, const void* parameters,
                              std::uint32_t parametersByteSize,
                              std::uint32_t operationSet) override {
    return AsResult(FAudioVoice_SetEffectParameters(AsFAudio(voice), effectIndex, parameters,
                                                    parametersByteSize, operationSet));
  }
  HRESULT SetOutputFilterParameters(Voice* voice, Voice* destination,
                                    const XAUDIO2_FILTER_PARAMETERS* parameters,
                                    std::uint32_t operationSet) override {
    return AsResult(FAudioVoice_SetOutputFilterParameters(
        AsFAudio(voice), AsFAudio(destination),
        reinterpret_cast<const FAudioFilterParameters*>(parameters), operationSet));
  }
  HRESULT SetVolume(Voice* voice, float volume, std::uint32_t operationSet) override {
    return AsResult(FAudioVoice_SetVolume(AsFAudio(voice), volume, operationSet));
  }
  // levelMatrix holds sourceChannels x destinationChannels floats, grouped by destination. From 2
  // channels to 6 that is 12 floats, with source 1 to destination 3 at 2 x 3 + 1 = 7.
  HRESULT SetOutputMatrix(Voice* voice, Voice* destination, std::uint32_t sourceChannels,
                          std::uint32_t destinationChannels, const float* levelMatrix,
                          std::uint32_t operationSet) override {
    return AsResult(FAudioVoice_SetOutputMatrix(AsFAudio(voice), AsFAudio(destination),
                                                sourceChannels, destinationChannels, levelMatrix,
                                                operationSet));
  }
  void DestroyVoice(Voice* voice) override {
    // FAudio makes no callback for the voice once this returns, so its
    // adapter can go with it.
    FAudioVoice_DestroyVoice(AsFAudio(voice));
    // Mastering and submix voices have no entry, and erasing a missing key does nothing, so every
    // kind of voice can be destroyed here.
    std::lock_guard guard(adapterLock);
    adapters.erase(AsFAudio(voice));
  }

  // This and the next three methods call source voice functions. Voice does not tell its kind, so
  // the caller must pass one made by CreateSourceVoice.
  HRESULT Start(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) override {
    return AsResult(FAudioSourceVoice_Start(AsFAudio(voice), flags, operationSet));
  }
  HRESULT Stop(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) override {
    return AsResult(FAudioSourceVoice_Stop(AsFAudio(voice), flags, operationSet));
  }
  // The sample data is not copied, as in XAudio2: it must stay in place until the voice has
  // finished with the buffer. wmaBuffer is null for plain PCM.
  HRESULT SubmitSourceBuffer(Voice* voice, const XAUDIO2_BUFFER* buffer,
                             const void* wmaBuffer) override {
    return AsResult(FAudioSourceVoice_SubmitSourceBuffer(
        AsFAudio(voice), reinterpret_cast<const FAudioBuffer*>(buffer),
        static_cast<const FAudioBufferWMA*>(wmaBuffer)));
  }
  HRESULT SetFrequencyRatio(Voice* voice, float ratio, std::uint32_t operationSet) override {
    return AsResult(FAudioSourceVoice_SetFrequencyRatio(AsFAudio(voice), ratio, operationSet));
  }

  // Fills the handle's bytes, which X3DAudioCalculate then reads; it must run first.
  void X3DAudioInitialize(std::uint32_t speakerChannelMask, float speedOfSound,
                          X3DAUDIO_HANDLE* instance) override {
    F3DAudioInitialize(speakerChannelMask, speedOfSound, instance->bytes);
  }
  // Results go into dspSettings, including the arrays it points to, which the caller provides with
  // room for its channel counts.
  void X3DAudioCalculate(const X3DAUDIO_HANDLE* instance, const X3DAUDIO_LISTENER* listener,
                         const X3DAUDIO_EMITTER* emitter, std::uint32_t flags,
                         X3DAUDIO_DSP_SETTINGS* dspSettings) override {
    F3DAudioCalculate(instance->bytes, reinterpret_cast<const F3DAUDIO_LISTENER*>(listener),
                      reinterpret_cast<const F3DAUDIO_EMITTER*>(emitter), flags,
                      reinterpret_cast<F3DAUDIO_DSP_SETTINGS*>(dspSettings));
  }
};

}  // namespace

namespace faudio {
// All three values change under one lock, so a quantum sees the old set or the new one, never a
// mixture. A quantum that has already copied the old set finishes with it, so the old user must
// stay valid beyond this call.
void SetRenderTap(RenderBefore before, RenderAfter after, void* user) {
  std::lock_guard guard(tapLock);
  tap = {before, after, user};
}

void UseOfflineDevice(std::uint32_t channels) {
  // The last argument 1 replaces values already in the environment.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  // With 0 the variable is left alone, so a value set earlier still counts; 6 is written as "6".
  if (channels != 0) setenv("SDL_AUDIO_CHANNELS", std::to_string(channels).c_str(), 1);
}
}  // namespace faudio

// Built on the first call, once even if several threads arrive together, and shared by all
// callers.
Platform& DefaultPlatform() {
  static FAudioPlatform platform;
  return platform;
}

}  // namespace audio

// The narrow audio layer: one operation for each XAudio2 2.7 / X3DAudio 1.7
// call the engine makes, with the arguments it passes. A backend is a short
// file of forwarding calls; the recording fake checks the engine's calls.
//
// Threads. The platform mixes on a thread of its own, the engine thread,
// which also makes every callback (IXAudio2VoiceCallback,
// IXAudio2EngineCallback) and runs the effects. Every other thread that
// calls in is a host thread here (the game's, the host's timer, the
// engine's worker). Each operation says where it may be called:
//   - "host threads": never on the engine thread. XAudio2 refuses these
//     inside its callbacks (DestroyVoice may hang there instead); FAudio,
//     and so Wine, lets them through, so only the fake shows it.
//   - "any thread": the engine thread too, inside a callback.
// What it may wait for:
//   - "the pass": the platform takes the locks it holds while it mixes, so
//     the call may wait for the engine thread's processing pass in progress,
//     the buffer-end reports it makes in it included. A caller therefore
//     holds no lock that the engine thread may take in a callback.
//   - "nothing": it touches nothing the engine thread uses.
#pragma once

#include <cstdint>

#include "audio/types.h"

namespace audio {

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- The engine: host threads.
  // CoCreateInstance of the XAudio2 2.7 engine (in-process, IXAudio2).
  virtual HRESULT CreateEngine(Engine** engine) = 0;
  virtual HRESULT Initialize(Engine* engine, std::uint32_t flags, std::uint32_t processor) = 0;
  // Both may ask the system's audio devices, and wait for them.
  virtual HRESULT GetDeviceCount(Engine* engine, std::uint32_t* count) = 0;
  virtual HRESULT GetDeviceDetails(Engine* engine, std::uint32_t index,
                                   XAUDIO2_DEVICE_DETAILS* details) = 0;
  // Host threads; opens the device and waits for it. The engine thread mixes
  // from now on.
  virtual HRESULT CreateMasteringVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                                       std::uint32_t inputSampleRate, std::uint32_t flags,
                                       std::uint32_t deviceIndex,
                                       const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
  // Host threads; the pass. A new voice's callback is called on the engine
  // thread from its first buffer on.
  virtual HRESULT CreateSubmixVoice(Engine* engine, Voice** voice, std::uint32_t inputChannels,
                                    std::uint32_t inputSampleRate, std::uint32_t flags,
                                    std::uint32_t processingStage, const XAUDIO2_VOICE_SENDS* sends,
                                    const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
  virtual HRESULT CreateSourceVoice(Engine* engine, Voice** voice, const WAVEFORMATEX* format,
                                    std::uint32_t flags, float maxFrequencyRatio,
                                    IXAudio2VoiceCallback* callback,
                                    const XAUDIO2_VOICE_SENDS* sends,
                                    const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
  // Engine callbacks from now until the engine is released. Host threads,
  // before the mastering voice is made: Wine's XAudio2 2.7 grows its list of
  // them with no guard against the engine thread reading it.
  virtual HRESULT RegisterForCallbacks(Engine* engine, IXAudio2EngineCallback* callback) = 0;
  // IUnknown::Release of the engine, every voice destroyed. Host threads; it
  // stops the engine thread and waits for it to end, so the caller holds no
  // lock a callback takes.
  virtual void ReleaseEngine(Engine* engine) = 0;

  // ---- Effects: any thread; nothing, while no voice's chain holds the
  // effect.
  // CoCreateInstance of the XAudio2 2.7 reverb effect (in-process, IUnknown).
  virtual HRESULT CreateReverb(Effect** effect) = 0;
  // The headphones effect (our own XAPO), rendering at the engine's mixing
  // rate: the rate it is told when locked for processing is the source's,
  // not the one it runs at. Fails for a rate it has no filters for.
  virtual HRESULT CreateBinauralEffect(std::uint32_t mixingRate, Effect** effect) = 0;
  // The path filter effect (our own XAPO): every source voice's direct and
  // reverb low-passes, one mono channel in, the two paths out.
  virtual HRESULT CreatePathFilterEffect(Effect** effect) = 0;
  // IUnknown::Release of an effect.
  virtual void ReleaseEffect(Effect* effect) = 0;

  // ---- IXAudio2Voice: the pass, each of them.
  // Null sends: the mastering voice alone; a list with no sends: nowhere.
  // Host threads.
  virtual HRESULT SetOutputVoices(Voice* voice, const XAUDIO2_VOICE_SENDS* sends) = 0;
  // Null: no effects. The voice holds a reference to each effect of the chain
  // from now on and lets go of those of its previous chain. Host threads.
  virtual HRESULT SetEffectChain(Voice* voice, const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
  // Any thread, from here to SetOutputMatrix.
  virtual HRESULT EnableEffect(Voice* voice, std::uint32_t effectIndex,
                               std::uint32_t operationSet) = 0;
  virtual HRESULT DisableEffect(Voice* voice, std::uint32_t effectIndex,
                                std::uint32_t operationSet) = 0;
  virtual HRESULT SetEffectParameters(Voice* voice, std::uint32_t effectIndex,
                                      const void* parameters, std::uint32_t parametersByteSize,
                                      std::uint32_t operationSet) = 0;
  virtual HRESULT SetOutputFilterParameters(Voice* voice, Voice* destination,
                                            const XAUDIO2_FILTER_PARAMETERS* parameters,
                                            std::uint32_t operationSet) = 0;
  virtual HRESULT SetVolume(Voice* voice, float volume, std::uint32_t operationSet) = 0;
  virtual HRESULT SetOutputMatrix(Voice* voice, Voice* destination, std::uint32_t sourceChannels,
                                  std::uint32_t destinationChannels, const float* levelMatrix,
                                  std::uint32_t operationSet) = 0;
  // Host threads. Waits for the engine thread to be done with the voice, a
  // buffer-end report on it in progress included; no callback for it comes
  // once this returns.
  virtual void DestroyVoice(Voice* voice) = 0;

  // ---- IXAudio2SourceVoice: any thread (XAudio2 allows them inside its
  // callbacks, and a buffer submitted there plays at once); the pass.
  virtual HRESULT Start(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) = 0;
  virtual HRESULT Stop(Voice* voice, std::uint32_t flags, std::uint32_t operationSet) = 0;
  virtual HRESULT SubmitSourceBuffer(Voice* voice, const XAUDIO2_BUFFER* buffer,
                                     const void* wmaBuffer) = 0;
  virtual HRESULT SetFrequencyRatio(Voice* voice, float ratio, std::uint32_t operationSet) = 0;

  // ---- X3DAudio 1.7: any thread; nothing (arithmetic on the caller's
  // blocks, which the caller guards).
  virtual void X3DAudioInitialize(std::uint32_t speakerChannelMask, float speedOfSound,
                                  X3DAUDIO_HANDLE* instance) = 0;
  virtual void X3DAudioCalculate(const X3DAUDIO_HANDLE* instance, const X3DAUDIO_LISTENER* listener,
                                 const X3DAUDIO_EMITTER* emitter, std::uint32_t flags,
                                 X3DAUDIO_DSP_SETTINGS* dspSettings) = 0;
};

// The platform's own backend: XAudio2 2.7 on Windows, FAudio natively.
Platform& DefaultPlatform();

}  // namespace audio

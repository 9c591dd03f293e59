// An audio platform that passes every call on to another one. Tests that
// watch or count what the engine asks of a real backend derive from it and
// override only the calls they look at; Entering and Leaving bracket every
// call passed on (to tell the platform's own work from its caller's).
#pragma once

#include "audio/platform.h"

namespace audiotest {

// Each override hands its arguments to real unchanged and returns what real returned, so results
// and error codes are the target's own. A derived class that overrides a call and still wants it
// to reach the target must call this class's version, or real directly; otherwise the call ends
// there.
class ForwardingPlatform : public audio::Platform {
 public:
  // Only a reference is kept: the target is not owned and must outlive this object. Without an
  // argument, audio::DefaultPlatform() is asked anew at each such construction, and the choice is
  // then fixed, since a reference cannot be reseated.
  explicit ForwardingPlatform(audio::Platform& target = audio::DefaultPlatform()) : real(target) {}

  // A call made on real directly skips the overrides of a derived class as well as Entering and
  // Leaving.
  audio::Platform& real;
  // The last mastering voice made through it.
  audio::Voice* master = nullptr;

 protected:
  // Both hooks do nothing here, so a derived class may override just one. They are reached by
  // virtual dispatch from Call.
  virtual void Entering() {}
  // This runs inside Call's destructor, which is implicitly noexcept: an override that lets an
  // exception out ends the program.
  virtual void Leaving() {}
  // Ties the two hooks to a scope, so Leaving follows Entering on every way out, including an
  // exception from the target. Scopes can nest: if a derived override opens its own Call and then
  // calls the base version, the order is Entering, Entering, Leaving, Leaving. A hook that must
  // know when the outermost call ends therefore needs a depth counter, not a flag.
  struct Call {
    explicit Call(ForwardingPlatform& platform) : around(platform) { around.Entering(); }
    ~Call() { around.Leaving(); }
    // A copy's destructor would run Leaving a second time without an Entering to match it.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ForwardingPlatform& around;
  };

 public:
  audio::HRESULT CreateEngine(audio::Engine** e) override {
    // The guard needs a name: an unnamed temporary would be destroyed at the semicolon, before the
    // target is called. As a local it is destroyed after the return expression has been evaluated,
    // so Leaving comes when the target is done.
    const Call call(*this);
    return real.CreateEngine(e);
  }
  audio::HRESULT Initialize(audio::Engine* e, std::uint32_t f, std::uint32_t p) override {
    const Call call(*this);
    return real.Initialize(e, f, p);
  }
  audio::HRESULT GetDeviceCount(audio::Engine* e, std::uint32_t* c) override {
    return real.GetDeviceCount(e, c);
  }
  audio::HRESULT GetDeviceDetails(audio::Engine* e, std::uint32_t i,
                                  audio::XAUDIO2_DEVICE_DETAILS* d) override {
    const Call call(*this);
    return real.GetDeviceDetails(e, i, d);
  }
  audio::HRESULT CreateMasteringVoice(audio::Engine* e, audio::Voice** v, std::uint32_t c,
                                      std::uint32_t r, std::uint32_t f, std::uint32_t d,
                                      const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    const Call call(*this);
    const audio::HRESULT hr = real.CreateMasteringVoice(e, v, c, r, f, d, x);
    // The voice is read only after the target has succeeded and only if the caller gave a place
    // for it. A failed call leaves master at the voice made before, or null if there was none.
    if (!audio::Failed(hr) && v != nullptr) master = *v;
    return hr;
  }
  audio::HRESULT CreateSubmixVoice(audio::Engine* e, audio::Voice** v, std::uint32_t c,
                                   std::uint32_t r, std::uint32_t f, std::uint32_t s,
                                   const audio::XAUDIO2_VOICE_SENDS* n,
                                   const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    const Call call(*this);
    return real.CreateSubmixVoice(e, v, c, r, f, s, n, x);
  }
  // The callback object goes to the target as it is, not wrapped, so what the target calls on it
  // does not pass through this class.
  audio::HRESULT CreateSourceVoice(audio::Engine* e, audio::Voice** v, const audio::WAVEFORMATEX* w,
                                   std::uint32_t f, float m, audio::IXAudio2VoiceCallback* c,
                                   const audio::XAUDIO2_VOICE_SENDS* n,
                                   const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    const Call call(*this);
    return real.CreateSourceVoice(e, v, w, f, m, c, n, x);
  }
  audio::HRESULT RegisterForCallbacks(audio::Engine* e, audio::IXAudio2EngineCallback* c) override {
    const Call call(*this);
    return real.RegisterForCallbacks(e, c);
  }
  void ReleaseEngine(audio::Engine* e) override {
    const Call call(*this);
    real.ReleaseEngine(e);
  }
  audio::HRESULT CreateReverb(audio::Effect** e) override {
    const Call call(*this);
    return real.CreateReverb(e);
  }
  audio::HRESULT CreateBinauralEffect(std::uint32_t r, audio::Effect** e) override {
    const Call call(*this);
    return real.CreateBinauralEffect(r, e);
  }
  audio::HRESULT CreatePathFilterEffect(audio::Effect** e) override {
    const Call call(*this);
    return real.CreatePathFilterEffect(e);
  }
  void ReleaseEffect(audio::Effect* e) override {
    const Call call(*this);
    real.ReleaseEffect(e);
  }
  audio::HRESULT SetOutputVoices(audio::Voice* v, const audio::XAUDIO2_VOICE_SENDS* s) override {
    const Call call(*this);
    return real.SetOutputVoices(v, s);
  }
  audio::HRESULT SetEffectChain(audio::Voice* v, const audio::XAUDIO2_EFFECT_CHAIN* x) override {
    const Call call(*this);
    return real.SetEffectChain(v, x);
  }
  audio::HRESULT EnableEffect(audio::Voice* v, std::uint32_t i, std::uint32_t o) override {
    const Call call(*this);
    return real.EnableEffect(v, i, o);
  }
  audio::HRESULT DisableEffect(audio::Voice* v, std::uint32_t i, std::uint32_t o) override {
    const Call call(*this);
    return real.DisableEffect(v, i, o);
  }
  audio::HRESULT SetEffectParameters(audio::Voice* v, std::uint32_t i, const void* p,
                                     std::uint32_t s, std::uint32_t o) override {
    const Call call(*this);
    return real.SetEffectParameters(v, i, p, s, o);
  }
  audio::HRESULT SetOutputFilterParameters(audio::Voice* v, audio::Voice* d,
                                           const audio::XAUDIO2_FILTER_PARAMETERS* p,
                                           std::uint32_t o) override {
    const Call call(*this);
    return real.SetOutputFilterParameters(v, d, p, o);
  }
  audio::HRESULT SetVolume(audio::Voice* v, float g, std::uint32_t o) override {
    const Call call(*this);
    return real.SetVolume(v, g, o);
  }
  audio::HRESULT SetOutputMatrix(audio::Voice* v, audio::Voice* d, std::uint32_t s, std::uint32_t c,
                                 const float* l, std::uint32_t o) override {
    const Call call(*this);
    return real.SetOutputMatrix(v, d, s, c, l, o);
  }
  // master is not reset here, even when v is that voice, so after this call it may still be
  // compared but should not be used.
  void DestroyVoice(audio::Voice* v) override {
    const Call call(*this);
    real.DestroyVoice(v);
  }
  audio::HRESULT Start(audio::Voice* v, std::uint32_t f, std::uint32_t o) override {
    const Call call(*this);
    return real.Start(v, f, o);
  }
  audio::HRESULT Stop(audio::Voice* v, std::uint32_t f, std::uint32_t o) override {
    const Call call(*this);
    return real.Stop(v, f, o);
  }
  audio::HRESULT SubmitSourceBuffer(audio::Voice* v, const audio::XAUDIO2_BUFFER* b,
                                    const void* w) override {
    const Call call(*this);
    return real.SubmitSourceBuffer(v, b, w);
  }
  audio::HRESULT SetFrequencyRatio(audio::Voice* v, float r, std::uint32_t o) override {
    const Call call(*this);
    return real.SetFrequencyRatio(v, r, o);
  }
  void X3DAudioInitialize(std::uint32_t m, float s, audio::X3DAUDIO_HANDLE* h) override {
    const Call call(*this);
    real.X3DAudioInitialize(m, s, h);
  }
  void X3DAudioCalculate(const audio::X3DAUDIO_HANDLE* h, const audio::X3DAUDIO_LISTENER* l,
                         const audio::X3DAUDIO_EMITTER* e, std::uint32_t f,
                         audio::X3DAUDIO_DSP_SETTINGS* d) override {
    const Call call(*this);
    real.X3DAudioCalculate(h, l, e, f, d);
  }
};

}  // namespace audiotest

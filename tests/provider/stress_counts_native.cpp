// Natively the engine is in this process: a forwarding platform counts the
// source voices FAudio makes and destroys, and wraps each voice's callback
// to know when a call comes from FAudio's own thread.
#include <map>
#include <mutex>
#include <set>

#include "audio/faudio/render_tap.h"
#include "provider/entries.h"
#include "stress_counts.h"
#include "support/forwarding_platform.h"

namespace stresstest {
namespace {

// Being thread-local, the flag marks only the thread that is running OnBufferEnd. A call made by
// another thread at the same moment is not counted as forbidden.
thread_local bool insideCallback = false;

// Stands between FAudio and the engine's callback of one voice.
class WatchedCallback final : public audio::IXAudio2VoiceCallback {
 public:
  explicit WatchedCallback(audio::IXAudio2VoiceCallback* engineCallback) : inner(engineCallback) {}
  void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t bytes) override {
    inner->OnVoiceProcessingPassStart(bytes);
  }
  void AUDIOCALL OnVoiceProcessingPassEnd() override { inner->OnVoiceProcessingPassEnd(); }
  void AUDIOCALL OnStreamEnd() override { inner->OnStreamEnd(); }
  void AUDIOCALL OnBufferStart(void* context) override { inner->OnBufferStart(context); }
  // The flag spans the engine's whole handler, so a platform call made anywhere beneath it is
  // recognised. It is cleared on return because FAudio's thread goes on to other work.
  void AUDIOCALL OnBufferEnd(void* context) override {
    insideCallback = true;
    inner->OnBufferEnd(context);
    insideCallback = false;
  }
  void AUDIOCALL OnLoopEnd(void* context) override { inner->OnLoopEnd(context); }
  void AUDIOCALL OnVoiceError(void* context, audio::HRESULT error) override {
    inner->OnVoiceError(context, error);
  }

 private:
  // Not owned: deleting the wrapper leaves the engine's callback object alone.
  audio::IXAudio2VoiceCallback* inner;
};

// Faults are recorded, not prevented: every call still goes on to the real platform, so the run
// continues and the test judges the totals afterwards.
class CountingPlatform final : public audiotest::ForwardingPlatform {
 public:
  audio::HRESULT CreateSourceVoice(audio::Engine* e, audio::Voice** v, const audio::WAVEFORMATEX* f,
                                   std::uint32_t flags, float ratio,
                                   audio::IXAudio2VoiceCallback* callback,
                                   const audio::XAUDIO2_VOICE_SENDS* sends,
                                   const audio::XAUDIO2_EFFECT_CHAIN* chain) override {
    NotInsideTheCallback("CreateSourceVoice");
    // A voice made without a callback stays without one. Wrapping null would make FAudio call a
    // wrapper that has nothing to forward to.
    auto* watched = callback != nullptr ? new WatchedCallback(callback) : nullptr;
    const audio::HRESULT hr = real.CreateSourceVoice(e, v, f, flags, ratio, watched, sends, chain);
    std::lock_guard guard(lock);
    // FAudio keeps no voice here that could use the wrapper, so it is freed at once and nothing is
    // counted.
    if (audio::Failed(hr) || v == nullptr || *v == nullptr) {
      delete watched;
      return hr;
    }
    ++counts.created;
    // The entry is made even when the wrapper is null, so such a voice still counts as alive and
    // its destruction is counted.
    live[*v] = watched;
    // Without this, a new voice at a reused address would stay listed as dead. Example: A is
    // destroyed and enters the set, then a creation returns A again; it leaves the set, and Start
    // on it raises no fault.
    dead.erase(*v);
    return hr;
  }
  void DestroyVoice(audio::Voice* v) override {
    WatchedCallback* watched = nullptr;
    {
      std::lock_guard guard(lock);
      auto found = live.find(v);
      if (found != live.end()) {
        watched = found->second;
        live.erase(found);
        ++counts.destroyed;
        // Tested here directly because the lock is already held; NotInsideTheCallback would lock
        // the same non-recursive mutex again.
        if (insideCallback)
          Fault(counts.forbiddenOnEngineThread, "DestroyVoice on FAudio's engine thread");
      } else if (dead.count(v) != 0) {
        Fault(counts.callsOnDeadVoices, "a voice destroyed twice");
      }
      // Entered before the real destruction: once FAudio frees the address, another thread may be
      // given it for a new voice, and a late insert would mark that one dead.
      if (watched != nullptr) dead.insert(v);
    }
    // Called without the lock, since destruction may wait for FAudio's thread, whose callback may
    // itself need the lock in Check.
    real.DestroyVoice(v);
    // The wrapper must outlive the voice, as FAudio may call it until DestroyVoice returns.
    delete watched;
  }
  audio::HRESULT SetOutputVoices(audio::Voice* v,
                                 const audio::XAUDIO2_VOICE_SENDS* sends) override {
    NotInsideTheCallback("SetOutputVoices");
    return real.SetOutputVoices(v, sends);
  }
  audio::HRESULT SetEffectChain(audio::Voice* v,
                                const audio::XAUDIO2_EFFECT_CHAIN* chain) override {
    NotInsideTheCallback("SetEffectChain");
    return real.SetEffectChain(v, chain);
  }
  // XAudio2 refuses these inside its callbacks (FAudio lets them through).
  void NotInsideTheCallback(const char* op) {
    if (!insideCallback) return;
    std::lock_guard guard(lock);
    // The temporary string lasts until Fault returns, and Fault copies the text.
    Fault(counts.forbiddenOnEngineThread, (std::string(op) + " on FAudio's engine thread").c_str());
  }
  // Voices of other kinds may be made where a source voice was.
  audio::HRESULT CreateSubmixVoice(audio::Engine* e, audio::Voice** v, std::uint32_t c,
                                   std::uint32_t r, std::uint32_t f, std::uint32_t s,
                                   const audio::XAUDIO2_VOICE_SENDS* sends,
                                   const audio::XAUDIO2_EFFECT_CHAIN* chain) override {
    NotInsideTheCallback("CreateSubmixVoice");
    const audio::HRESULT hr = real.CreateSubmixVoice(e, v, c, r, f, s, sends, chain);
    // The address is known only after the real call. If a destroyed source voice had it before,
    // calls on the new voice would otherwise count as faults.
    Forget(v);
    return hr;
  }
  audio::HRESULT CreateMasteringVoice(audio::Engine* e, audio::Voice** v, std::uint32_t c,
                                      std::uint32_t r, std::uint32_t f, std::uint32_t d,
                                      const audio::XAUDIO2_EFFECT_CHAIN* chain) override {
    const audio::HRESULT hr = real.CreateMasteringVoice(e, v, c, r, f, d, chain);
    Forget(v);
    return hr;
  }
  audio::HRESULT Start(audio::Voice* v, std::uint32_t f, std::uint32_t o) override {
    Check(v);
    return real.Start(v, f, o);
  }
  audio::HRESULT Stop(audio::Voice* v, std::uint32_t f, std::uint32_t o) override {
    Check(v);
    return real.Stop(v, f, o);
  }
  audio::HRESULT SubmitSourceBuffer(audio::Voice* v, const audio::XAUDIO2_BUFFER* b,
                                    const void* w) override {
    Check(v);
    return real.SubmitSourceBuffer(v, b, w);
  }
  audio::HRESULT SetFrequencyRatio(audio::Voice* v, float r, std::uint32_t o) override {
    Check(v);
    return real.SetFrequencyRatio(v, r, o);
  }
  audio::HRESULT SetVolume(audio::Voice* v, float volume, std::uint32_t o) override {
    Check(v);
    return real.SetVolume(v, volume, o);
  }
  audio::HRESULT SetOutputMatrix(audio::Voice* v, audio::Voice* d, std::uint32_t s, std::uint32_t c,
                                 const float* m, std::uint32_t o) override {
    Check(v);
    return real.SetOutputMatrix(v, d, s, c, m, o);
  }
  audio::HRESULT SetOutputFilterParameters(audio::Voice* v, audio::Voice* d,
                                           const audio::XAUDIO2_FILTER_PARAMETERS* p,
                                           std::uint32_t o) override {
    Check(v);
    return real.SetOutputFilterParameters(v, d, p, o);
  }

  VoiceCounts Snapshot() {
    std::lock_guard guard(lock);
    VoiceCounts result = counts;
    result.counted = true;
    // Taken from the map, not kept as a counter: 5 created and 3 destroyed leave 2 entries, so
    // alive is 2.
    result.alive = static_cast<int>(live.size());
    return result;
  }

 private:
  // Only source voices are watched; the others (mastering, submixes) are
  // the activation's and pass unchecked.
  void Check(audio::Voice* v) {
    std::lock_guard guard(lock);
    // An address in neither container passes, which is how mastering and submix voices go
    // unchecked.
    if (live.count(v) == 0 && dead.count(v) != 0) {
      Fault(counts.callsOnDeadVoices, "a call on a destroyed voice");
    }
  }
  void Forget(audio::Voice** v) {
    std::lock_guard guard(lock);
    if (v != nullptr && *v != nullptr) dead.erase(*v);
  }
  // The caller must hold the lock. Only the first fault's text is kept, while each fault raises
  // its own counter.
  void Fault(int& counter, const char* what) {
    if (counts.firstFault.empty()) counts.firstFault = what;
    ++counter;
  }

  std::mutex lock;
  VoiceCounts counts;
  // Owns the wrappers; DestroyVoice takes each one out and deletes it.
  std::map<audio::Voice*, WatchedCallback*> live;
  // FAudio may hand out a destroyed voice's address again; a new creation
  // takes it out of this set.
  std::set<audio::Voice*> dead;
};

CountingPlatform* platform = nullptr;

}  // namespace

void InstallCounting() {
  audio::faudio::UseOfflineDevice();
  platform = new CountingPlatform();
  engine::SetAudioPlatform(platform);
}

// Without a platform, the default result has counted false, so zeros are not mistaken for a
// measurement. Read the counts before RemoveCounting, which discards them.
VoiceCounts Counts() { return platform != nullptr ? platform->Snapshot() : VoiceCounts{}; }

void RemoveCounting() {
  // The engine is detached first so that it does not keep a pointer to the deleted platform.
  engine::SetAudioPlatform(nullptr);
  delete platform;
  platform = nullptr;
}

}  // namespace stresstest

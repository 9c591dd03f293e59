// The headphones effect's behaviour, shared by its two wrappers: the XAPO
// that XAudio2 2.7 takes (audio/xaudio27) and the FAPO that FAudio takes
// (audio/faudio). The wrappers only adapt the calling conventions and
// allocate the registration block as their platform frees it.
#pragma once

#include <cstdint>

#include "audio/hrtf/renderer.h"
#include "audio/mono_in_effect.h"
#include "audio/types.h"

namespace audio::hrtf {

using audio::kFormatUnsupported;

class BinauralEffect {
 public:
  // Usable() is false for a mixing rate the renderer has no filters for.
  explicit BinauralEffect(std::uint32_t mixingRate);
  bool Usable() const { return usable; }

  static void Describe(XAPO_REGISTRATION_PROPERTIES& properties);
  // One float channel in, two out, at any rate: the effect renders at the
  // mixing rate it was made for, whatever rate a format names. A format
  // refused gets no suggestion (supported, when given, is set to null).
  static HRESULT CheckInput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported);
  static HRESULT CheckOutput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported);

  HRESULT Lock(std::uint32_t inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
               std::uint32_t outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs);
  void Reset();
  void Process(std::uint32_t inputCount, const XAPO_PROCESS_BUFFER_PARAMETERS* inputs,
               std::uint32_t outputCount, XAPO_PROCESS_BUFFER_PARAMETERS* outputs);
  // A BinauralDirection; anything of another size is ignored.
  void SetParameters(const void* parameters, std::uint32_t size);
  void GetParameters(void* parameters, std::uint32_t size) const;

 private:
  Renderer renderer;
  std::uint32_t rate;
  bool usable;
  BinauralDirection direction{0.0f, 0.0f, 1.0f};
};

}  // namespace audio::hrtf

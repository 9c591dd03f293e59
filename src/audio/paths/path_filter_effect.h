// Each voice's two low-passes, the direct path's and the reverb path's, as an
// effect of the voice's own chain: one mono channel in, two out (the direct
// path, then the reverb path), each through the state-variable filter that
// XAudio2 documents for its filters. The sends then carry one channel each,
// unfiltered: FAudio, and with it Wine's XAudio2, runs a send's filter over
// the destination's whole buffer, so a filtered send would also filter every
// voice mixed there before it. Shared by the XAPO that XAudio2 2.7 takes
// (audio/xaudio27) and the FAPO that FAudio takes (audio/faudio).
#pragma once

#include <cstdint>

#include "audio/mono_in_effect.h"
#include "audio/types.h"

namespace audio::paths {

using audio::kFormatUnsupported;
using audio::kInvalidArgument;

class PathFilterEffect {
 public:
  bool Usable() const { return true; }

  static void Describe(XAPO_REGISTRATION_PROPERTIES& properties);
  // One float channel in, two out, at any rate: the filters' frequencies
  // come with the parameters. A format refused gets no suggestion
  // (supported, when given, is set to null).
  static HRESULT CheckInput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported);
  static HRESULT CheckOutput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported);

  HRESULT Lock(std::uint32_t inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
               std::uint32_t outputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs);
  void Reset();
  void Process(std::uint32_t inputCount, const XAPO_PROCESS_BUFFER_PARAMETERS* inputs,
               std::uint32_t outputCount, XAPO_PROCESS_BUFFER_PARAMETERS* outputs);
  // A PathFilterParameters; anything of another size, or with a frequency
  // that is not finite, is ignored, and a frequency beyond XAudio2's range
  // for its filters (0 to 1) is taken as the end of the range it passed.
  void SetParameters(const void* block, std::uint32_t size);
  void GetParameters(void* block, std::uint32_t size) const;

  // One filter's memory: the low-pass and band-pass outputs of the last frame.
  struct State {
    float low = 0.0f;
    float band = 0.0f;
  };

 private:
  State direct;
  State reverb;
  // Open until told otherwise: a frequency of 1 with no occlusion is what
  // the spatial update gives a source at or inside its minimum distance.
  PathFilterParameters parameters{1.0f, 1.0f};
};

}  // namespace audio::paths

// Each source voice's direct and reverb low-passes, in the path filter
// effect of its own chain (audio/paths/path_filter_effect.h) instead of in
// filters on its sends: FAudio, and with it Wine's XAudio2, runs a send's
// filter over the whole buffer of the destination, so one voice's occlusion
// filter would also muffle every voice mixed there before it, and a shared
// reverb would be low-passed once for each voice sending to it. The effect
// turns the mono voice into two channels, the direct path and the reverb
// path; the direct send's matrix takes the first only, the reverb send's the
// second only, and no send has a filter. The same on every platform.
#pragma once

#include <cstdint>

#include "audio/types.h"

namespace engine {

// The flags of every send of a source voice: no filter of the platform's.
inline constexpr std::uint32_t kSourceSendFlags = 0;

// The effect chain a source voice is made with: the path filter effect, on,
// two channels out.
class PathChain {
 public:
  // Makes the effect; Chain() is null when the platform could not.
  PathChain();
  // Lets go of this reference: a voice made with the chain holds its own.
  ~PathChain();
  PathChain(const PathChain&) = delete;
  PathChain& operator=(const PathChain&) = delete;

  const audio::XAUDIO2_EFFECT_CHAIN* Chain() const { return effect != nullptr ? &chain : nullptr; }

 private:
  audio::Effect* effect = nullptr;
  audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{};
  audio::XAUDIO2_EFFECT_CHAIN chain{};
};

// Right after a voice is made with the chain: open filters. The platform
// keeps the parameters in a block it allocates on the first call; made
// here, the spatial updates allocate nothing.
void PrimePathFilters(audio::Voice* voice);

// The spatial update's calls: the two filters' frequencies (one call), the
// direct send's matrix from X3DAudio's one-channel coefficients, and the
// reverb send's level, each on its own channel of the effect's output.
void SetPathFilters(audio::Voice* voice, const audio::PathFilterParameters& filters);
void SetDirectMatrix(audio::Voice* voice, audio::Voice* destination, std::uint32_t channels,
                     const float* coefficients);
void SetReverbLevel(audio::Voice* voice, audio::Voice* submix, float level);

}  // namespace engine

#include "audio/paths/path_filter_effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audio::paths {

namespace {

// {3C1E8A52-94D7-4B0F-8E26-71A5D40C9B37}: the effect's own class. No one
// creates it by this; XAudio2 only reports it.
constexpr GUID kClass = {
    0x3C1E8A52, 0x94D7, 0x4B0F, {0x8E, 0x26, 0x71, 0xA5, 0xD4, 0x0C, 0x9B, 0x37}};

// Below this a filter's memory is let go: a decaying state-variable filter
// otherwise ends in subnormal numbers, which cost the processor many times
// a normal one, and never quite reaches zero.
constexpr float kForgotten = 1e-20f;

// XAudio2's state-variable low-pass, OneOverQ 1, one frame:
//   low(n)  = F band(n-1) + low(n-1)
//   high(n) = x(n) - low(n) - band(n-1)
//   band(n) = F high(n) + band(n-1)
// in this order and in single precision, as XAudio2 and FAudio compute it.
inline float LowPass(PathFilterEffect::State& state, float frequency, float x) {
  state.low = state.low + frequency * state.band;
  const float high = x - state.low - state.band;
  state.band = frequency * high + state.band;
  return state.low;
}

// XAudio2's range for a filter's frequency (XAUDIO2_MAX_FILTER_FREQUENCY
// is 1). Beyond it the filter, with OneOverQ 1, soon grows without bound: a
// frequency of 2, which an occlusion of -1 asks for, would fill the mix with
// infinities. Below 0 it grows too.
float InRange(float frequency) { return std::clamp(frequency, 0.0f, 1.0f); }

bool Quiet(const PathFilterEffect::State& state) {
  return std::fabs(state.low) < kForgotten && std::fabs(state.band) < kForgotten;
}

}  // namespace

void PathFilterEffect::Describe(XAPO_REGISTRATION_PROPERTIES& properties) {
  mono_in_effect::Describe(properties, kClass, "Brevlin path filters", "Brevlin");
}

HRESULT PathFilterEffect::CheckInput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported) {
  return mono_in_effect::Check(requested, 1, supported);
}

HRESULT PathFilterEffect::CheckOutput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported) {
  return mono_in_effect::Check(requested, kPathChannels, supported);
}

HRESULT PathFilterEffect::Lock(std::uint32_t inputCount,
                               const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                               std::uint32_t outputCount,
                               const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) {
  const HRESULT refused =
      mono_in_effect::CheckLock(inputCount, inputs, outputCount, outputs, kPathChannels);
  if (refused != 0) return refused;
  Reset();
  return 0;
}

void PathFilterEffect::Reset() {
  direct = State{};
  reverb = State{};
}

void PathFilterEffect::Process(std::uint32_t inputCount,
                               const XAPO_PROCESS_BUFFER_PARAMETERS* inputs,
                               std::uint32_t outputCount, XAPO_PROCESS_BUFFER_PARAMETERS* outputs) {
  if (inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr) return;
  const XAPO_PROCESS_BUFFER_PARAMETERS& input = inputs[0];
  XAPO_PROCESS_BUFFER_PARAMETERS& output = outputs[0];
  const std::uint32_t frames = input.ValidFrameCount;
  auto* out = static_cast<float*>(output.pBuffer);
  output.ValidFrameCount = frames;
  // A silent input buffer's contents are not looked at.
  const bool silentInput = input.BufferFlags == XAPO_BUFFER_SILENT;
  if (silentInput && Quiet(direct) && Quiet(reverb)) {
    Reset();
    std::memset(out, 0, sizeof(float) * kPathChannels * frames);
    output.BufferFlags = XAPO_BUFFER_SILENT;
    return;
  }
  const float directFrequency = parameters.direct;
  const float reverbFrequency = parameters.reverb;
  State d = direct;
  State r = reverb;
  float* frame = out;
  if (silentInput) {
    for (std::uint32_t i = 0; i < frames; ++i, frame += kPathChannels) {
      frame[kDirectPathChannel] = LowPass(d, directFrequency, 0.0f);
      frame[kReverbPathChannel] = LowPass(r, reverbFrequency, 0.0f);
    }
  } else {
    const auto* in = static_cast<const float*>(input.pBuffer);
    for (std::uint32_t i = 0; i < frames; ++i, frame += kPathChannels) {
      frame[kDirectPathChannel] = LowPass(d, directFrequency, in[i]);
      frame[kReverbPathChannel] = LowPass(r, reverbFrequency, in[i]);
    }
  }
  direct = Quiet(d) ? State{} : d;
  reverb = Quiet(r) ? State{} : r;
  output.BufferFlags = XAPO_BUFFER_VALID;
}

void PathFilterEffect::SetParameters(const void* block, std::uint32_t size) {
  if (block == nullptr || size != sizeof(PathFilterParameters)) return;
  PathFilterParameters given;
  std::memcpy(&given, block, sizeof given);
  if (!std::isfinite(given.direct) || !std::isfinite(given.reverb)) return;
  parameters = PathFilterParameters{InRange(given.direct), InRange(given.reverb)};
}

void PathFilterEffect::GetParameters(void* block, std::uint32_t size) const {
  if (block == nullptr || size != sizeof(PathFilterParameters)) return;
  std::memcpy(block, &parameters, sizeof parameters);
}

}  // namespace audio::paths

/*
 * Turns one mono input into binaural output by way of a renderer, which does the filtering. The
 * format checks and Lock go through the shared mono_in_effect helpers, and Lock then restarts the
 * renderer at the rate given on construction. SetParameters stores a direction and hands it to the
 * renderer, which Process drives buffer by buffer.
 */
#include "audio/hrtf/binaural_effect.h"

#include <cstring>

namespace audio::hrtf {

namespace {

// {5B9F4C60-7E1A-4C4E-9D51-2F3A8B0E6C11}: the effect's own class. No one
// creates it by this; XAudio2 only reports it.
constexpr GUID kClass = {
    0x5B9F4C60, 0x7E1A, 0x4C4E, {0x9D, 0x51, 0x2F, 0x3A, 0x8B, 0x0E, 0x6C, 0x11}};

}  // namespace

// The initializer of usable calls into renderer, so renderer has to be declared ahead of it in the
// class.
BinauralEffect::BinauralEffect(std::uint32_t mixingRate)
    : rate(mixingRate), usable(renderer.Start(mixingRate)) {}

void BinauralEffect::Describe(XAPO_REGISTRATION_PROPERTIES& properties) {
  mono_in_effect::Describe(properties, kClass, "Brevlin headphones",
                           "HRTF measurements: Bill Gardner and Keith Martin, MIT Media Lab, 1994");
}

HRESULT BinauralEffect::CheckInput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported) {
  return mono_in_effect::Check(requested, 1, supported);
}

HRESULT BinauralEffect::CheckOutput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported) {
  return mono_in_effect::Check(requested, kBinauralChannels, supported);
}

HRESULT BinauralEffect::Lock(std::uint32_t inputCount,
                             const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                             std::uint32_t outputCount,
                             const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) {
  const HRESULT refused =
      mono_in_effect::CheckLock(inputCount, inputs, outputCount, outputs, kBinauralChannels);
  // Buffers that fail the check leave the renderer untouched.
  if (refused != 0) return refused;
  return renderer.Start(rate) ? 0 : kFormatUnsupported;
}

void BinauralEffect::Reset() { renderer.Start(rate); }

void BinauralEffect::Process(std::uint32_t inputCount, const XAPO_PROCESS_BUFFER_PARAMETERS* inputs,
                             std::uint32_t outputCount, XAPO_PROCESS_BUFFER_PARAMETERS* outputs) {
  // Any other buffer arrangement leaves the output and its flags as they were.
  if (inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr) return;
  const XAPO_PROCESS_BUFFER_PARAMETERS& input = inputs[0];
  XAPO_PROCESS_BUFFER_PARAMETERS& output = outputs[0];
  // A silent input buffer's contents are not looked at.
  const float* samples =
      input.BufferFlags == XAPO_BUFFER_SILENT ? nullptr : static_cast<const float*>(input.pBuffer);
  // The renderer still runs on silent input, given as null, and its result alone decides the
  // output flag.
  const bool silent =
      renderer.Process(samples, static_cast<float*>(output.pBuffer), input.ValidFrameCount);
  output.BufferFlags = silent ? XAPO_BUFFER_SILENT : XAPO_BUFFER_VALID;
  output.ValidFrameCount = input.ValidFrameCount;
}

void BinauralEffect::SetParameters(const void* parameters, std::uint32_t size) {
  // Only a block of exactly the direction's size is taken; otherwise the previous direction stays.
  if (parameters == nullptr || size != sizeof direction) return;
  std::memcpy(&direction, parameters, sizeof direction);
  renderer.SetDirection(direction.right, direction.up, direction.front);
}

void BinauralEffect::GetParameters(void* parameters, std::uint32_t size) const {
  if (parameters == nullptr || size != sizeof direction) return;
  std::memcpy(parameters, &direction, sizeof direction);
}

}  // namespace audio::hrtf

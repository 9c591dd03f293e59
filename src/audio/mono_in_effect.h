// What Brevlin's own effects have in common as XAPOs: each takes one float
// channel in and gives a fixed number out, at whatever rate it runs, with one
// buffer each way. The XAPO and FAPO wrappers (audio/xaudio27, audio/faudio)
// ask each effect these questions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/types.h"

namespace audio {

inline constexpr HRESULT kFormatUnsupported = static_cast<HRESULT>(0x88970001u);

namespace mono_in_effect {

inline bool Supported(const WAVEFORMATEX* format, std::uint16_t channels) {
  constexpr std::uint16_t kFloatBits = 32;
  return format != nullptr && format->nChannels == channels && format->wBitsPerSample == kFloatBits;
}

inline HRESULT Check(const WAVEFORMATEX* requested, std::uint16_t channels,
                     WAVEFORMATEX** supported) {
  if (Supported(requested, channels)) return 0;
  if (supported != nullptr) *supported = nullptr;
  return kFormatUnsupported;
}

// The registration both effects report: their class, their names, one buffer
// each way at the voice's own rate and sample size.
inline void Describe(XAPO_REGISTRATION_PROPERTIES& properties, const GUID& effectClass,
                     const char* name, const char* copyright) {
  std::memset(&properties, 0, sizeof properties);
  properties.clsid = effectClass;
  const auto put = [](char16_t* to, const char* text) {
    for (std::size_t i = 0; text[i] != 0 && i + 1 < 256; ++i) {
      to[i] = static_cast<char16_t>(text[i]);
    }
  };
  put(properties.FriendlyName, name);
  put(properties.CopyrightInfo, copyright);
  properties.MajorVersion = 1;
  properties.Flags = XAPO_FLAG_FRAMERATE_MUST_MATCH | XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH |
                     XAPO_FLAG_BUFFERCOUNT_MUST_MATCH;
  properties.MinInputBufferCount = properties.MaxInputBufferCount = 1;
  properties.MinOutputBufferCount = properties.MaxOutputBufferCount = 1;
}

// Whether a lock for processing asks for one mono float buffer in and one of
// `outputChannels` out: 0, or the refusal XAudio2 documents.
inline HRESULT CheckLock(std::uint32_t inputCount,
                         const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs,
                         std::uint32_t outputCount,
                         const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs,
                         std::uint16_t outputChannels) {
  if (inputCount != 1 || outputCount != 1 || inputs == nullptr || outputs == nullptr)
    return kInvalidArgument;
  if (!Supported(inputs[0].pFormat, 1) || !Supported(outputs[0].pFormat, outputChannels))
    return kFormatUnsupported;
  return 0;
}

}  // namespace mono_in_effect

}  // namespace audio

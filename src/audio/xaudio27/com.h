// What every COM object and call of the XAudio2 2.7 backend shares.
#pragma once

#include "audio/types.h"

#define COMCALL __attribute__((stdcall))

namespace audio::xaudio27 {

inline constexpr GUID kIUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace audio::xaudio27

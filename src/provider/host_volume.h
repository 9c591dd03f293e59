// The one difference between the two deliverables: how the host passes a
// volume. The classic host passes integers on a 0..127 scale; the newer host
// passes float gains. BREVLIN_NEWER_HOST is set by the build for the
// newer-host configuration and read nowhere else. Beside HostWord
// (os/abi.h), a value of the host's binary interface, and only the entries
// know it: the engine keeps the gain a volume stands for, and the host's
// value as an opaque 32-bit word, which the getter turns back into exactly
// what the host gave (a float's bits, a NaN's payload included).
#pragma once

#include <bit>
#include <cstdint>

#if defined(BREVLIN_NEWER_HOST)
inline constexpr bool kNewerHost = true;
using HostVolume = float;
// A cone's outer level arrives as an integer and is used as it is.
inline float ConeLevelToGain(std::int32_t level) { return static_cast<float>(level); }
inline float HostVolumeToGain(HostVolume volume) { return volume; }
#else
inline constexpr bool kNewerHost = false;
using HostVolume = std::int32_t;
inline float ConeLevelToGain(std::int32_t level) { return static_cast<float>(level) / 127.0f; }
inline float HostVolumeToGain(HostVolume volume) { return static_cast<float>(volume) / 127.0f; }
#endif

static_assert(sizeof(HostVolume) == sizeof(std::uint32_t), "the engine keeps a volume in a word");

// The host's volume as the word the engine keeps, and back.
inline std::uint32_t HostVolumeWord(HostVolume volume) {
  return std::bit_cast<std::uint32_t>(volume);
}
inline HostVolume HostVolumeOfWord(std::uint32_t word) { return std::bit_cast<HostVolume>(word); }

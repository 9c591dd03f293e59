// The one difference between the two deliverables: how the host passes a
// volume. The classic host passes integers on a 0..127 scale; the newer host
// passes float gains. BREVLIN_NEWER_HOST is set by the build for the
// newer-host configuration and read nowhere else. Beside HostWord
// (os/abi.h), a value of the host's binary interface: the engine keeps a
// sample's volume in this type (engine/records.h).
#pragma once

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

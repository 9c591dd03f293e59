// Speaker masks for a device's channel count.
#pragma once

#include <bit>
#include <cstdint>

namespace audio {

// Speaker positions of a channel mask; a device's channels come in the order
// of their bits, lowest first.
inline constexpr std::uint32_t kSpeakerFrontLeft = 0x1;
inline constexpr std::uint32_t kSpeakerFrontRight = 0x2;
inline constexpr std::uint32_t kSpeakerFrontCenter = 0x4;
inline constexpr std::uint32_t kSpeakerLowFrequency = 0x8;
inline constexpr std::uint32_t kSpeakerBackLeft = 0x10;
inline constexpr std::uint32_t kSpeakerBackRight = 0x20;
inline constexpr std::uint32_t kSpeakerSideLeft = 0x200;
inline constexpr std::uint32_t kSpeakerSideRight = 0x400;

// The usual layout for a channel count: mono is the front centre, then
// stereo, quadraphonic, 5.1 and 7.1 (sides, not rears, for the extra pair);
// any other count takes its lowest bits.
constexpr std::uint32_t StandardChannelMask(std::uint32_t channels) {
  switch (channels) {
    case 1:
      return 0x4;
    case 2:
      return 0x3;
    case 4:
      return 0x33;
    case 6:
      return 0x3F;
    case 8:
      return 0x63F;
    default:
      return channels >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << channels) - 1;
  }
}

// The mask to place sounds with. A device may report a mask that does not
// fit its channel count (Wine 8.0's 7.1 device leaves the upper half
// uninitialised, so that the mask changes from call to call), and X3DAudio
// misplaces sounds or crashes with one: such a mask gives way to the
// standard one.
constexpr std::uint32_t UsableChannelMask(std::uint32_t reported, std::uint32_t channels) {
  return static_cast<std::uint32_t>(std::popcount(reported)) == channels
             ? reported
             : StandardChannelMask(channels);
}

}  // namespace audio

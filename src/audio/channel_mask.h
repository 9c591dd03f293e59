// Speaker masks for a device's channel count.
#pragma once

#include <bit>
#include <cstdint>

namespace audio {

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

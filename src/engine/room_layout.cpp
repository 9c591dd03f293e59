/*
 * Turns a device's channel mask and count into a room layout, one-channel or 5.1, with the level
 * matrix for the latter. RouteRoom reads the layout from engineState.roomLayout, so it must be
 * stored there before a submix is routed.
 */
#include "engine/room_layout.h"

#include <atomic>
#include <cstddef>

#include "audio/channel_mask.h"
#include "engine/records.h"

namespace engine {
namespace {

std::atomic<bool> surround{true};

// The reverb's 5.1 channels.
constexpr std::uint32_t kReverbFrontLeft = 0;
constexpr std::uint32_t kReverbFrontRight = 1;
// Indices 2 and 3, centre and LFE, are skipped: nothing is routed from them, so their matrix
// columns stay zero.
constexpr std::uint32_t kReverbRearLeft = 4;
constexpr std::uint32_t kReverbRearRight = 5;

// True only when all the given speakers are present, so half a pair does not count.
bool Has(std::uint32_t mask, std::uint32_t speakers) { return (mask & speakers) == speakers; }

}  // namespace

RoomLayout ChooseRoomLayout(std::uint32_t channelMask, std::uint32_t channels) {
  RoomLayout layout{};
  layout.reverbChannels = 1;
  layout.deviceChannels = channels;
  const std::uint32_t mask = audio::UsableChannelMask(channelMask, channels);
  const bool rears = Has(mask, audio::kSpeakerBackLeft | audio::kSpeakerBackRight);
  const bool sides = Has(mask, audio::kSpeakerSideLeft | audio::kSpeakerSideRight);
  // The upper bound also keeps the row index below inside the matrix.
  if (channels < kRoomSurroundChannels || channels > kRoomMaxDeviceChannels ||
      !Has(mask, audio::kSpeakerFrontLeft | audio::kSpeakerFrontRight) || !(rears || sides)) {
    return layout;
  }
  layout.reverbChannels = kRoomSurroundChannels;
  // A device's channels come in the order of its mask's bits.
  std::uint32_t rest = mask;
  for (std::uint32_t device = 0; device < channels; ++device) {
    // Isolates the lowest set bit, which the next line clears: 0x60F gives 0x1, then 0x60E gives
    // 0x2.
    const std::uint32_t speaker = rest & (~rest + 1);
    rest &= rest - 1;
    // With mask 0x63F, side left is device 6, so its 0.4 lands at 6 * 6 + 4 = 40.
    float* const to = &layout.matrix[std::size_t{device} * kRoomSurroundChannels];
    switch (speaker) {
      case audio::kSpeakerFrontLeft:
        to[kReverbFrontLeft] = kRoomFrontLevel;
        break;
      case audio::kSpeakerFrontRight:
        to[kReverbFrontRight] = kRoomFrontLevel;
        break;
      case audio::kSpeakerBackLeft:
        to[kReverbRearLeft] = kRoomRearLevel;
        break;
      case audio::kSpeakerBackRight:
        to[kReverbRearRight] = kRoomRearLevel;
        break;
      case audio::kSpeakerSideLeft:
        to[kReverbRearLeft] = rears ? kRoomSideLevel : kRoomRearLevel;
        break;
      case audio::kSpeakerSideRight:
        to[kReverbRearRight] = rears ? kRoomSideLevel : kRoomRearLevel;
        break;
      default:  // centre, LFE and the rest: no room
        break;
    }
  }
  return layout;
}

void RouteRoom(audio::Voice* submix) {
  const RoomLayout& layout = engineState.roomLayout;
  // The one-channel layout's matrix is all zeros; setting it would silence the room.
  if (layout.reverbChannels != kRoomSurroundChannels) return;
  audioPlatform->SetOutputMatrix(submix, engineState.masteringVoice, layout.reverbChannels,
                                 layout.deviceChannels, layout.matrix, 0);
}

// Only stores the flag; a layout already chosen stays.
void SetSurroundRoom(bool on) { surround.store(on); }
bool SurroundRoom() { return surround.load(); }

}  // namespace engine

// Where the room's reverb plays on the output device.
//
// A reverb takes one channel in and gives either one channel or its 5.1
// output: front left, front right, centre, LFE, rear left, rear right. The
// one-channel room is what a stereo or mono device gets: the platform's
// default routing plays it from every front speaker alike, one signal. On a
// device with a front pair and a surround pair (5.1 and 7.1, 6 or more
// channels) each group's submix keeps its mono input but its reverb gives
// the 5.1 output, whose channels the reverb decorrelates from each other,
// and a matrix puts them where they belong, so the room surrounds the
// player as the direct sound already does.
//
// The levels (the reverb's own rear pair is some 2.5 dB below its front
// pair on FAudio and so in Wine's XAudio2):
// - front and rear pairs 0.8 (-1.9 dB): the one-channel room plays at full
//   level from two speakers; the four speakers of the 5.1 room at 0.8 give
//   the same total power (2 x 0.64 + 2 x 0.64 x 0.5625 = 2.0), so the room
//   is as loud against the direct sound as on stereo, only from all around;
// - no centre and no LFE: the centre carries the direct sound of what is in
//   front of the player, and a room there narrows the front image toward the
//   middle; the LFE channel is the game's bass effects, and a receiver's
//   bass management already takes the room's low end from the five mains;
// - on 7.1 the rears go into the rear pair at 0.8 and into the side pair at
//   0.4, 6 dB lower: the sides at 90 to 110 degrees would otherwise leave a
//   gap between the front pair and the rears at 135 to 150; at half the
//   rears' level the same signal fills it while the image stays behind, the
//   colouring of one signal from two neighbouring speakers stays small (at
//   most +3.5 / -6 dB against +4.6 / -10.7 dB at -3 dB), and the room is only
//   0.4 dB louder than on 5.1. A 5.1 device whose surround pair is a side
//   pair (mask 0x60F) gets the rears there at 0.8.
//
// The platform cannot take a chain that changes the channel count out of its
// voice, so a detached 5.1 room keeps its reverb in the chain, disabled
// (engine/reverb_activity.h).
#pragma once

#include <cstdint>

#include "audio/types.h"

namespace engine {

// The reverb's 5.1 output, in the platform's order.
inline constexpr std::uint32_t kRoomSurroundChannels = 6;
// A channel mask names at most this many channels; a wider device gets the
// one-channel room.
inline constexpr std::uint32_t kRoomMaxDeviceChannels = 32;

inline constexpr float kRoomFrontLevel = 0.8f;
inline constexpr float kRoomRearLevel = 0.8f;
// The side pair beside a rear pair of its own (7.1).
inline constexpr float kRoomSideLevel = 0.4f;

struct RoomLayout {
  // The reverb's output channels, as its effect descriptor names them: 1, or
  // kRoomSurroundChannels for the 5.1 room.
  std::uint32_t reverbChannels;
  std::uint32_t deviceChannels;
  // The 5.1 room's matrix, as SetOutputMatrix takes it: the level from
  // reverb channel r to device channel d at [d * kRoomSurroundChannels + r].
  float matrix[kRoomSurroundChannels * kRoomMaxDeviceChannels];
};

// The layout for a device: the 5.1 room when it has 6 to 32 channels, a front
// pair and a rear or side pair in its mask; the one-channel room otherwise.
RoomLayout ChooseRoomLayout(std::uint32_t channelMask, std::uint32_t channels);

// The submix's output to the mastering voice as the room layout of the
// active engine wants it, after its output has been (re)set to the mastering
// voice: the 5.1 room's matrix; nothing for the one-channel room, which keeps
// the platform's default routing. Host threads.
void RouteRoom(audio::Voice* submix);

// ---- For tests and benchmarks --------------------------------------------
// Off: every device gets the one-channel room, as stereo does. Takes effect
// at the next activation; on by default.
void SetSurroundRoom(bool on);
bool SurroundRoom();

}  // namespace engine

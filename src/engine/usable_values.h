// What the platform is given. The entries store the host's values as given,
// and the getters return them; but a position of 1e39 (infinite as a float),
// a volume that is not a number or a cone level of two billion, handed on,
// makes X3DAudio or the mixer produce values that are not finite, and from
// then on the mixer's filters and reverbs hold them: every sound goes quiet
// for good. So everything the spatial update and the other voice calls hand
// the platform passes through here first, and is finite and within the range
// the platform documents.
//
// What is used instead of a value that is not usable:
//   - An object's position, velocity and orientation: the last usable one it
//     had (its defaults before the first), so that a sound given a bad place
//     for a moment stays where it was and is heard there again once its
//     place is good. Finite positions and velocities are limited to
//     kMaxCoordinate and kMaxSpeed per axis, so that X3DAudio's distances and
//     products stay finite. An orientation needs a front and a top that are
//     neither of zero length nor parallel; it is handed on made orthonormal,
//     as X3DAudio requires.
//   - A value of one update (distance scaler, cone angles): its default.
//   - A level or a setting the update computes: limited to the platform's
//     range; one that is not a number gets the neutral value: silence for a
//     gain or a send, no filtering for a filter, no pitch change for a ratio.
#pragma once

#include <cmath>

#include "audio/types.h"

namespace engine {

// An object's spatial inputs as last usable (see above); guarded like the
// values they come from, by the slot lock. All zero, as the records are
// made and reset, is the defaults: the origin, at rest, facing +z with +y up
// (a front of zero length stands for that).
//
// A slot's setters also keep the rest of what X3DAudio is to get of its
// emitter here, made from the values they store, so that the update, which
// every setter and every listener change makes, copies them as they are
// (the listener's own are in its X3DAudio block). A record reset has them
// not made: the slot's next update makes them from its values first.
struct UsableSpatial {
  audio::X3DAUDIO_VECTOR position;  // also the emitter's
  audio::X3DAUDIO_VECTOR velocity;  // per second, as X3DAudio gets it; also the emitter's
  audio::X3DAUDIO_VECTOR front;
  audio::X3DAUDIO_VECTOR top;
  // A slot's only:
  audio::X3DAUDIO_VECTOR orientFront;  // front and top as handed on: orthonormal
  audio::X3DAUDIO_VECTOR orientTop;
  audio::X3DAUDIO_CONE cone;
  float distanceScaler;
  bool made;
};

namespace usable {

// Far beyond any game's world, and yet two of them apart, squared and summed
// over three axes, stay finite in single precision.
inline constexpr float kMaxCoordinate = 1.0e15f;
// Units per second.
inline constexpr float kMaxSpeed = 1.0e9f;
// The largest gain, matrix coefficient or cone level: X3DAudio's range for a
// cone's volume and reverb levels, and twice a sample's full volume.
inline constexpr float kMaxLevel = 2.0f;
// The largest reverb volume the player's settings file can ask for.
inline constexpr float kMaxReverbVolume = 16.0f;
// XAudio2's range of frequency ratios; the upper end is the one every source
// voice is created with.
inline constexpr float kMinFrequencyRatio = 1.0f / 1024.0f;
inline constexpr float kMaxFrequencyRatio = 2.0f;

// Within [low, high]; `neutral` for a value that is not a number.
inline float Limited(float value, float low, float high, float neutral) {
  // The usual case in two comparisons; a value that is not a number fails
  // every one.
  if (value >= low && value <= high) return value;
  return value < low ? low : (value > high ? high : neutral);
}

// Within the limit on every axis: false for a value that is not finite too.
// The three comparisons are and-ed as integers, without a branch each.
inline bool Within(const audio::X3DAUDIO_VECTOR& v, float limit) {
  return (int{std::fabs(v.x) <= limit} & int{std::fabs(v.y) <= limit} &
          int{std::fabs(v.z) <= limit}) != 0;
}

// A value beyond the limit on some axis, or not finite: the limit, or the
// last usable one.
audio::X3DAUDIO_VECTOR Beyond(const audio::X3DAUDIO_VECTOR& given, float limit,
                              audio::X3DAUDIO_VECTOR& last);

// The position or the velocity (units per second) to use, which becomes the
// last usable one. Every write of them makes them (and every move), so the
// usual case, a value within the limits, is a few comparisons.
inline audio::X3DAUDIO_VECTOR Position(const audio::X3DAUDIO_VECTOR& given, UsableSpatial& last) {
  if (Within(given, kMaxCoordinate)) return last.position = given;
  return Beyond(given, kMaxCoordinate, last.position);
}
inline audio::X3DAUDIO_VECTOR Velocity(const audio::X3DAUDIO_VECTOR& givenPerSecond,
                                       UsableSpatial& last) {
  if (Within(givenPerSecond, kMaxSpeed)) return last.velocity = givenPerSecond;
  return Beyond(givenPerSecond, kMaxSpeed, last.velocity);
}
// The orthonormal front and top to use, which become the last usable ones.
void Orientation(const audio::X3DAUDIO_VECTOR& front, const audio::X3DAUDIO_VECTOR& top,
                 UsableSpatial& last, audio::X3DAUDIO_VECTOR& frontOut,
                 audio::X3DAUDIO_VECTOR& topOut);

// An emitter's CurveDistanceScaler: X3DAudio needs a finite one of at least
// the smallest normal float; anything else gets the default, 1.
float DistanceScaler(float minimumDistance);

// The cone's angles within 0..2 pi (one that is not a number gets the
// default of its side: 2 pi inside, 0 outside), then the outer one raised to
// the inner one; its outer levels within X3DAudio's ranges.
void Cone(float innerRadians, float outerRadians, float outerLevel, audio::X3DAUDIO_CONE& cone);

// What X3DAudioCalculate wrote, made usable in place: matrix coefficients
// and the reverb level within 0..kMaxLevel, the low-pass coefficients within
// 0..1, a Doppler factor that is positive and finite.
void CalculatedSettings(audio::X3DAUDIO_DSP_SETTINGS& dsp);

inline float Gain(float gain) { return Limited(gain, -kMaxLevel, kMaxLevel, 0.0f); }
inline float ReverbVolume(float volume) {
  return Limited(volume, -kMaxReverbVolume, kMaxReverbVolume, 0.0f);
}
// XAudio2's filter frequencies run from 0 to 1 (no filtering).
inline float FilterFrequency(float frequency) { return Limited(frequency, 0.0f, 1.0f, 1.0f); }
inline float FrequencyRatio(float ratio) {
  return Limited(ratio, kMinFrequencyRatio, kMaxFrequencyRatio, 1.0f);
}

}  // namespace usable
}  // namespace engine

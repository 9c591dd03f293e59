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
#include <cstdint>

#include "audio/types.h"

namespace engine {

// An object's spatial inputs as last usable (see above); guarded like the
// values they come from, by the slot lock. All zero, as the records are
// made and reset, is the defaults: the origin, at rest, facing +z with +y up
// (a front of zero length stands for that).
struct UsableSpatial {
  audio::X3DAUDIO_VECTOR position;
  audio::X3DAUDIO_VECTOR velocity;  // per second, as X3DAudio gets it
  audio::X3DAUDIO_VECTOR front;
  audio::X3DAUDIO_VECTOR top;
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

namespace detail {
// Within the limit on every axis: false for a value that is not finite too.
inline bool Within(const audio::X3DAUDIO_VECTOR& v, float limit) {
  return std::fabs(v.x) <= limit && std::fabs(v.y) <= limit && std::fabs(v.z) <= limit;
}
audio::X3DAUDIO_VECTOR Limit(const audio::X3DAUDIO_VECTOR& given, float limit,
                             audio::X3DAUDIO_VECTOR& last);
// X3DAudio's own test: lengths within 1e-5 of 1 and a dot product within
// 1e-5 of 0 (squared lengths, in single precision: a vector too long to
// square fails it); false for anything that is not finite.
inline bool Orthonormal(const audio::X3DAUDIO_VECTOR& front, const audio::X3DAUDIO_VECTOR& top) {
  constexpr float kLow = (1.0f - 1e-5f) * (1.0f - 1e-5f);
  constexpr float kHigh = (1.0f + 1e-5f) * (1.0f + 1e-5f);
  const float frontSquared = front.x * front.x + front.y * front.y + front.z * front.z;
  const float topSquared = top.x * top.x + top.y * top.y + top.z * top.z;
  const float across = front.x * top.x + front.y * top.y + front.z * top.z;
  return frontSquared >= kLow && frontSquared <= kHigh && topSquared >= kLow &&
         topSquared <= kHigh && across >= -1e-5f && across <= 1e-5f;
}
void Orthonormalise(const audio::X3DAUDIO_VECTOR& front, const audio::X3DAUDIO_VECTOR& top,
                    UsableSpatial& last);
}  // namespace detail

// The position or the velocity (units per second) to use, which becomes the
// last usable one. Every spatial update makes them, so the usual case, a
// value within the limits, is a few comparisons.
inline audio::X3DAUDIO_VECTOR Position(const audio::X3DAUDIO_VECTOR& given, UsableSpatial& last) {
  if (detail::Within(given, kMaxCoordinate)) return last.position = given;
  return detail::Limit(given, kMaxCoordinate, last.position);
}
inline audio::X3DAUDIO_VECTOR Velocity(const audio::X3DAUDIO_VECTOR& givenPerSecond,
                                       UsableSpatial& last) {
  if (detail::Within(givenPerSecond, kMaxSpeed)) return last.velocity = givenPerSecond;
  return detail::Limit(givenPerSecond, kMaxSpeed, last.velocity);
}

// The orthonormal front and top to use, which become the last usable ones.
inline void Orientation(const audio::X3DAUDIO_VECTOR& front, const audio::X3DAUDIO_VECTOR& top,
                        UsableSpatial& last, audio::X3DAUDIO_VECTOR& frontOut,
                        audio::X3DAUDIO_VECTOR& topOut) {
  if (detail::Orthonormal(front, top)) {
    // As given, to the bit: most games hand unit vectors.
    last.front = frontOut = front;
    last.top = topOut = top;
    return;
  }
  detail::Orthonormalise(front, top, last);
  const bool none = last.front.x == 0.0f && last.front.y == 0.0f && last.front.z == 0.0f;
  frontOut = none ? audio::X3DAUDIO_VECTOR{0.0f, 0.0f, 1.0f} : last.front;
  topOut = none ? audio::X3DAUDIO_VECTOR{0.0f, 1.0f, 0.0f} : last.top;
}

// An emitter's CurveDistanceScaler: X3DAudio needs a finite one of at least
// the smallest normal float; anything else gets the default, 1.
inline float DistanceScaler(float minimumDistance) {
  return minimumDistance >= 1.17549435e-38f && minimumDistance <= 3.40282347e+38f ? minimumDistance
                                                                                  : 1.0f;
}

// The cone's angles within 0..2 pi (one that is not a number gets the
// default of its side: 2 pi inside, 0 outside), then the outer one raised to
// the inner one; its outer levels within X3DAudio's ranges.
inline void Cone(float innerRadians, float outerRadians, float outerLevel,
                 audio::X3DAUDIO_CONE& cone) {
  constexpr float kTwoPi = 2.0f * 3.1415927f;
  cone.InnerAngle = Limited(innerRadians, 0.0f, kTwoPi, kTwoPi);
  cone.OuterAngle = Limited(outerRadians, 0.0f, kTwoPi, 0.0f);
  if (cone.InnerAngle > cone.OuterAngle) cone.OuterAngle = cone.InnerAngle;
  cone.InnerVolume = 1.0f;
  cone.InnerLPF = 1.0f;
  cone.InnerReverb = 1.0f;
  // A level converted from an integer is always a number.
  cone.OuterVolume = Limited(outerLevel, 0.0f, kMaxLevel, 0.0f);
  cone.OuterLPF = Limited(outerLevel, 0.0f, 1.0f, 0.0f);
  cone.OuterReverb = cone.OuterVolume;
}

// What X3DAudioCalculate wrote, made usable in place: matrix coefficients
// and the reverb level within 0..kMaxLevel, the low-pass coefficients within
// 0..1, a Doppler factor that is positive and finite.
inline void CalculatedSettings(audio::X3DAUDIO_DSP_SETTINGS& dsp) {
  const std::uint32_t count = dsp.SrcChannelCount * dsp.DstChannelCount;
  for (std::uint32_t i = 0; i < count; ++i) {
    float& coefficient = dsp.pMatrixCoefficients[i];
    coefficient = Limited(coefficient, 0.0f, kMaxLevel, 0.0f);
  }
  dsp.LPFDirectCoefficient = Limited(dsp.LPFDirectCoefficient, 0.0f, 1.0f, 1.0f);
  dsp.LPFReverbCoefficient = Limited(dsp.LPFReverbCoefficient, 0.0f, 1.0f, 1.0f);
  dsp.ReverbLevel = Limited(dsp.ReverbLevel, 0.0f, kMaxLevel, 0.0f);
  if (!(dsp.DopplerFactor > 0.0f && dsp.DopplerFactor <= 3.40282347e+38f)) dsp.DopplerFactor = 1.0f;
}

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

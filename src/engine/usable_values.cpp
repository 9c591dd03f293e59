#include "engine/usable_values.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace engine::usable {

namespace {

using Vector = audio::X3DAUDIO_VECTOR;

constexpr float kTwoPi = 2.0f * 3.1415927f;
constexpr float kLargest = 3.40282347e+38f;
constexpr float kSmallestNormal = 1.17549435e-38f;

bool Finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// X3DAudio's own test: lengths within 1e-5 of 1 and a dot product within
// 1e-5 of 0 (squared lengths, in single precision: a vector too long to
// square fails it); false for anything that is not finite.
bool Orthonormal(const Vector& front, const Vector& top) {
  constexpr float kLow = (1.0f - 1e-5f) * (1.0f - 1e-5f);
  constexpr float kHigh = (1.0f + 1e-5f) * (1.0f + 1e-5f);
  const float frontSquared = front.x * front.x + front.y * front.y + front.z * front.z;
  const float topSquared = top.x * top.x + top.y * top.y + top.z * top.z;
  const float across = front.x * top.x + front.y * top.y + front.z * top.z;
  return frontSquared >= kLow && frontSquared <= kHigh && topSquared >= kLow &&
         topSquared <= kHigh && across >= -1e-5f && across <= 1e-5f;
}

// In double precision: a finite float vector's squares do not overflow there.
double Dot(const Vector& a, const Vector& b) {
  return double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z;
}

// Shorter than this, a vector has no direction worth the name.
constexpr double kShortest = 1e-12;
// A top this close to the front's line (relative to its length) is parallel.
constexpr double kLeastSine = 1e-3;

// A front and top that are finite, of some length and not parallel become
// the last usable ones, made orthonormal (the top's part across the front,
// by Gram and Schmidt); others leave the last usable ones as they are.
void Orthonormalise(const Vector& front, const Vector& top, UsableSpatial& last) {
  if (!Finite(front) || !Finite(top)) return;
  const double frontLength = std::sqrt(Dot(front, front));
  const double topLength = std::sqrt(Dot(top, top));
  if (!(frontLength > kShortest && topLength > kShortest)) return;
  const double fx = front.x / frontLength, fy = front.y / frontLength, fz = front.z / frontLength;
  const double along = top.x * fx + top.y * fy + top.z * fz;
  const double tx = top.x - along * fx, ty = top.y - along * fy, tz = top.z - along * fz;
  const double acrossLength = std::sqrt(tx * tx + ty * ty + tz * tz);
  if (!(acrossLength > kLeastSine * topLength)) return;
  last.front = Vector{static_cast<float>(fx), static_cast<float>(fy), static_cast<float>(fz)};
  last.top = Vector{static_cast<float>(tx / acrossLength), static_cast<float>(ty / acrossLength),
                    static_cast<float>(tz / acrossLength)};
}

}  // namespace

// Not finite: the last usable one stays. Finite but too far: the limit.
Vector Beyond(const Vector& given, float limit, Vector& last) {
  if (Finite(given)) {
    last = Vector{Limited(given.x, -limit, limit, 0.0f), Limited(given.y, -limit, limit, 0.0f),
                  Limited(given.z, -limit, limit, 0.0f)};
  }
  return last;
}

void Orientation(const Vector& front, const Vector& top, UsableSpatial& last, Vector& frontOut,
                 Vector& topOut) {
  if (Orthonormal(front, top)) {
    // As given, to the bit: most games hand unit vectors.
    last.front = frontOut = front;
    last.top = topOut = top;
    return;
  }
  Orthonormalise(front, top, last);
  const bool none = last.front.x == 0.0f && last.front.y == 0.0f && last.front.z == 0.0f;
  frontOut = none ? Vector{0.0f, 0.0f, 1.0f} : last.front;
  topOut = none ? Vector{0.0f, 1.0f, 0.0f} : last.top;
}

float DistanceScaler(float minimumDistance) {
  return minimumDistance >= kSmallestNormal && minimumDistance <= kLargest ? minimumDistance : 1.0f;
}

void Cone(float innerRadians, float outerRadians, float outerLevel, audio::X3DAUDIO_CONE& cone) {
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

namespace {

// A float's bits, read as an unsigned integer, are in the order of its
// value from +0 up, and above all of those for anything negative (-0 too)
// or not a number: "from +0 up to a limit" is one comparison of them. Read
// from where the value is, as an integer, with no trip through a float
// register.
std::uint32_t Bits(const float& value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Every value of the block within its range, the usual case, which leaves
// the block as it is; false sends the block the long way, value by value
// (a -0 among them comes out of it as it went in).
bool AllUsable(const audio::X3DAUDIO_DSP_SETTINGS& dsp, std::uint32_t count) {
  constexpr std::uint32_t kLevelBits = std::bit_cast<std::uint32_t>(kMaxLevel);
  constexpr std::uint32_t kUnitBits = std::bit_cast<std::uint32_t>(1.0f);
  constexpr std::uint32_t kLargestBits = std::bit_cast<std::uint32_t>(kLargest);
  // Or-ed as integers, without a branch each.
  std::uint32_t outside = std::uint32_t{Bits(dsp.LPFDirectCoefficient) > kUnitBits} |
                          std::uint32_t{Bits(dsp.LPFReverbCoefficient) > kUnitBits} |
                          std::uint32_t{Bits(dsp.ReverbLevel) > kLevelBits} |
                          // Above +0 and finite: +0's bits, 0, less one are above any.
                          std::uint32_t{Bits(dsp.DopplerFactor) - 1u > kLargestBits - 1u};
  for (std::uint32_t i = 0; i < count; ++i) {
    outside |= std::uint32_t{Bits(dsp.pMatrixCoefficients[i]) > kLevelBits};
  }
  return outside == 0;
}

}  // namespace

void CalculatedSettings(audio::X3DAUDIO_DSP_SETTINGS& dsp) {
  const std::uint32_t count = dsp.SrcChannelCount * dsp.DstChannelCount;
  if (AllUsable(dsp, count)) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    float& coefficient = dsp.pMatrixCoefficients[i];
    coefficient = Limited(coefficient, 0.0f, kMaxLevel, 0.0f);
  }
  dsp.LPFDirectCoefficient = Limited(dsp.LPFDirectCoefficient, 0.0f, 1.0f, 1.0f);
  dsp.LPFReverbCoefficient = Limited(dsp.LPFReverbCoefficient, 0.0f, 1.0f, 1.0f);
  dsp.ReverbLevel = Limited(dsp.ReverbLevel, 0.0f, kMaxLevel, 0.0f);
  if (!(dsp.DopplerFactor > 0.0f && dsp.DopplerFactor <= kLargest)) dsp.DopplerFactor = 1.0f;
}

}  // namespace engine::usable

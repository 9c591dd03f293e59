#include "engine/usable_values.h"

#include <cfloat>

namespace engine::usable {

namespace {

using Vector = audio::X3DAUDIO_VECTOR;

constexpr float kTwoPi = 2.0f * 3.1415927f;

bool Finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Vector Clamped(const Vector& v, float limit) {
  return Vector{Limited(v.x, -limit, limit, 0.0f), Limited(v.y, -limit, limit, 0.0f),
                Limited(v.z, -limit, limit, 0.0f)};
}

// In double precision: a finite float vector's squares do not overflow there.
double Dot(const Vector& a, const Vector& b) {
  return double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z;
}

// X3DAudio's own test: lengths and dot product within 1e-5 of 1 and 0.
bool Orthonormal(const Vector& front, const Vector& top) {
  return std::fabs(std::sqrt(Dot(front, front)) - 1.0) <= 1e-5 &&
         std::fabs(std::sqrt(Dot(top, top)) - 1.0) <= 1e-5 && std::fabs(Dot(front, top)) <= 1e-5;
}

// Shorter than this, a vector has no direction worth the name.
constexpr double kShortest = 1e-12;
// A top this close to the front's line (relative to its length) is parallel.
constexpr double kLeastSine = 1e-3;

}  // namespace

Vector Position(const Vector& given, UsableSpatial& last) {
  if (Finite(given)) last.position = Clamped(given, kMaxCoordinate);
  return last.position;
}

Vector Velocity(const Vector& givenPerSecond, UsableSpatial& last) {
  if (Finite(givenPerSecond)) last.velocity = Clamped(givenPerSecond, kMaxSpeed);
  return last.velocity;
}

void Orientation(const Vector& front, const Vector& top, UsableSpatial& last, Vector& frontOut,
                 Vector& topOut) {
  if (Finite(front) && Finite(top)) {
    if (Orthonormal(front, top)) {
      // As given, to the bit: most games hand unit vectors.
      last.front = front;
      last.top = top;
    } else {
      const double frontLength = std::sqrt(Dot(front, front));
      const double topLength = std::sqrt(Dot(top, top));
      if (frontLength > kShortest && topLength > kShortest) {
        const double fx = front.x / frontLength, fy = front.y / frontLength,
                     fz = front.z / frontLength;
        // The top's part across the front, by Gram and Schmidt.
        const double along = (top.x * fx + top.y * fy + top.z * fz);
        const double tx = top.x - along * fx, ty = top.y - along * fy, tz = top.z - along * fz;
        const double acrossLength = std::sqrt(tx * tx + ty * ty + tz * tz);
        if (acrossLength > kLeastSine * topLength) {
          last.front =
              Vector{static_cast<float>(fx), static_cast<float>(fy), static_cast<float>(fz)};
          last.top =
              Vector{static_cast<float>(tx / acrossLength), static_cast<float>(ty / acrossLength),
                     static_cast<float>(tz / acrossLength)};
        }
      }
    }
  }
  if (last.front.x == 0.0f && last.front.y == 0.0f && last.front.z == 0.0f) {
    frontOut = Vector{0.0f, 0.0f, 1.0f};
    topOut = Vector{0.0f, 1.0f, 0.0f};
    return;
  }
  frontOut = last.front;
  topOut = last.top;
}

float DistanceScaler(float minimumDistance) {
  return std::isfinite(minimumDistance) && minimumDistance >= FLT_MIN ? minimumDistance : 1.0f;
}

void Cone(float innerRadians, float outerRadians, float outerLevel, audio::X3DAUDIO_CONE& cone) {
  cone.InnerAngle = Limited(innerRadians, 0.0f, kTwoPi, kTwoPi);
  cone.OuterAngle = Limited(outerRadians, 0.0f, kTwoPi, 0.0f);
  if (cone.InnerAngle > cone.OuterAngle) cone.OuterAngle = cone.InnerAngle;
  cone.InnerVolume = 1.0f;
  cone.InnerLPF = 1.0f;
  cone.InnerReverb = 1.0f;
  cone.OuterVolume = Limited(outerLevel, 0.0f, kMaxLevel, 0.0f);
  cone.OuterLPF = Limited(outerLevel, 0.0f, 1.0f, 0.0f);
  cone.OuterReverb = Limited(outerLevel, 0.0f, kMaxLevel, 0.0f);
}

void CalculatedSettings(audio::X3DAUDIO_DSP_SETTINGS& dsp) {
  for (std::uint32_t i = 0; i < dsp.SrcChannelCount * dsp.DstChannelCount; ++i) {
    float& coefficient = dsp.pMatrixCoefficients[i];
    coefficient = Limited(coefficient, 0.0f, kMaxLevel, 0.0f);
  }
  dsp.LPFDirectCoefficient = Limited(dsp.LPFDirectCoefficient, 0.0f, 1.0f, 1.0f);
  dsp.LPFReverbCoefficient = Limited(dsp.LPFReverbCoefficient, 0.0f, 1.0f, 1.0f);
  dsp.ReverbLevel = Limited(dsp.ReverbLevel, 0.0f, kMaxLevel, 0.0f);
  if (!(std::isfinite(dsp.DopplerFactor) && dsp.DopplerFactor > 0.0f)) dsp.DopplerFactor = 1.0f;
}

}  // namespace engine::usable

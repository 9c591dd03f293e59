#include "engine/usable_values.h"

namespace engine::usable::detail {

namespace {

using Vector = audio::X3DAUDIO_VECTOR;

bool Finite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// In double precision: a finite float vector's squares do not overflow there.
double Dot(const Vector& a, const Vector& b) {
  return double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z;
}

// Shorter than this, a vector has no direction worth the name.
constexpr double kShortest = 1e-12;
// A top this close to the front's line (relative to its length) is parallel.
constexpr double kLeastSine = 1e-3;

}  // namespace

Vector Limit(const Vector& given, float limit, Vector& last) {
  // Not finite: the last usable one stays. Finite but too far: the limit.
  if (Finite(given)) {
    last = Vector{Limited(given.x, -limit, limit, 0.0f), Limited(given.y, -limit, limit, 0.0f),
                  Limited(given.z, -limit, limit, 0.0f)};
  }
  return last;
}

void Orthonormalise(const Vector& front, const Vector& top, UsableSpatial& last) {
  if (!Finite(front) || !Finite(top)) return;
  const double frontLength = std::sqrt(Dot(front, front));
  const double topLength = std::sqrt(Dot(top, top));
  if (!(frontLength > kShortest && topLength > kShortest)) return;
  const double fx = front.x / frontLength, fy = front.y / frontLength, fz = front.z / frontLength;
  // The top's part across the front, by Gram and Schmidt.
  const double along = top.x * fx + top.y * fy + top.z * fz;
  const double tx = top.x - along * fx, ty = top.y - along * fy, tz = top.z - along * fz;
  const double acrossLength = std::sqrt(tx * tx + ty * ty + tz * tz);
  if (!(acrossLength > kLeastSine * topLength)) return;
  last.front = Vector{static_cast<float>(fx), static_cast<float>(fy), static_cast<float>(fz)};
  last.top = Vector{static_cast<float>(tx / acrossLength), static_cast<float>(ty / acrossLength),
                    static_cast<float>(tz / acrossLength)};
}

}  // namespace engine::usable::detail

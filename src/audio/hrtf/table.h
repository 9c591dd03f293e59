// The compiled head-related filters the binaural renderer reads, generated
// at build time from the MIT KEMAR measurements by generator/make_hrtf_table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio::hrtf {

// Minimum-phase filters are this short once each ear's delay is taken out.
inline constexpr int kTaps = 32;
// The longest delay of any ear, in samples, at any of the tables' rates.
inline constexpr int kMaxDelay = 48;
inline constexpr std::size_t kTableCount = 2;

// Directions measured at one elevation, at even azimuth steps starting
// straight ahead and turning to the right.
struct Ring {
  float elevation;  // degrees, up positive
  std::uint32_t first;
  std::uint32_t count;
};

struct EarFilters {
  float delays[2];  // samples, left then right
  float taps[2][kTaps];
};

struct Table {
  std::uint32_t rate;
  const Ring* rings;  // lowest elevation first
  std::uint32_t ringCount;
  const EarFilters* filters;  // ring by ring
};

extern const Table kTables[kTableCount];

}  // namespace audio::hrtf

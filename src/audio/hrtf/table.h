// The head-related filters the binaural renderer reads. They are compiled
// in compactly (generator/make_hrtf_table makes the table at build time from
// the MIT KEMAR measurements: the left ear only, in 16 bits, at 44.1 kHz)
// and expanded at first use, into static storage, to both ears at each
// rate the renderer runs at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audio::hrtf {

// Minimum-phase filters are this short once each ear's delay is taken out.
inline constexpr int kTaps = 32;
// The longest delay of any ear, in samples, at any of the rates.
inline constexpr int kMaxDelay = 48;
// The directions kept of the measured set.
inline constexpr std::uint32_t kDirections = 384;

// Directions at one elevation, at even azimuth steps starting straight
// ahead and turning to the right.
struct Ring {
  float elevation;  // degrees, up positive
  std::uint32_t first;
  std::uint32_t count;
};

// The left ear's filter of one direction; the right ear's is the left one
// of the mirror direction (azimuth negated), the set being mirrored.
struct CompactFilter {
  std::uint16_t delay;  // 1/256 samples
  std::int16_t taps[kTaps];
};

struct CompactTable {
  const Ring* rings;  // lowest elevation first
  std::uint32_t ringCount;
  const CompactFilter* filters;  // ring by ring
  float tapScale;
};

extern const CompactTable kCompactTable;

// Measured at this rate.
inline constexpr std::uint32_t kMeasuredRate = 44100;
// The mixing rates the table is expanded to: the renderer runs at no other.
inline constexpr std::uint32_t kTableRates[] = {kMeasuredRate, 48000};
inline constexpr int kTableRateCount = sizeof kTableRates / sizeof kTableRates[0];

inline constexpr bool HasTableAt(std::uint32_t rate) {
  for (const std::uint32_t tableRate : kTableRates) {
    if (tableRate == rate) return true;
  }
  return false;
}

struct EarFilters {
  float delays[2];  // samples, left then right
  float taps[2][kTaps];
};

struct Table {
  std::uint32_t rate;
  const Ring* rings;
  std::uint32_t ringCount;
  const EarFilters* filters;  // as the rings list them
};

// Both ears' filters at one of the table's rates; null for any other. The
// first call expands the table (about a millisecond); every thread may call.
const Table* FindTable(std::uint32_t rate);

}  // namespace audio::hrtf

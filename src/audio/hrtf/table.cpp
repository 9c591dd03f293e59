#include "audio/hrtf/table.h"

#include <atomic>
#include <cmath>

#include "os/os.h"

namespace audio::hrtf {

namespace {

constexpr double kDelayUnit = 256.0;
// Lanczos interpolation: sinc windowed by a wider sinc over this many taps
// on each side.
constexpr int kLobes = 8;
constexpr double kPi = 3.14159265358979323846;

struct Expanded {
  Table table;
  EarFilters filters[kDirections];
};
Expanded expanded[kTableRateCount];

// Guards the one expansion; made at load (os::Lock).
os::Lock expansionLock;
std::atomic<bool> expandedReady{false};

std::uint32_t Mirror(const CompactTable& compact, std::uint32_t index) {
  for (std::uint32_t r = 0; r < compact.ringCount; ++r) {
    const Ring& ring = compact.rings[r];
    if (index < ring.first + ring.count) {
      return ring.first + (ring.count - (index - ring.first)) % ring.count;
    }
  }
  return index;
}

double Lanczos(double x) {
  if (x == 0.0) return 1.0;
  if (std::fabs(x) >= kLobes) return 0.0;
  const double px = kPi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// One ear's filter at the measured rate, resampled to `rate`: a filter's
// taps are its response's samples times the sampling interval, so they
// scale by the ratio of the rates.
void Resample(const float (&measured)[kTaps], std::uint32_t rate, float (&out)[kTaps]) {
  const double step = static_cast<double>(kMeasuredRate) / rate;
  for (int n = 0; n < kTaps; ++n) {
    const double at = n * step;
    double sum = 0.0;
    for (int k = 0; k < kTaps; ++k) sum += measured[k] * Lanczos(at - k);
    out[n] = static_cast<float>(sum * step);
  }
}

void Expand() {
  const CompactTable& compact = kCompactTable;
  for (int r = 0; r < kTableRateCount; ++r) {
    Expanded& target = expanded[r];
    const std::uint32_t rate = kTableRates[r];
    target.table = Table{rate, compact.rings, compact.ringCount, target.filters};
    for (std::uint32_t i = 0; i < kDirections; ++i) {
      const CompactFilter* const ears[2] = {&compact.filters[i],
                                            &compact.filters[Mirror(compact, i)]};
      for (int ear = 0; ear < 2; ++ear) {
        float measured[kTaps];
        for (int k = 0; k < kTaps; ++k) {
          measured[k] = static_cast<float>(ears[ear]->taps[k]) * compact.tapScale;
        }
        const double delay = ears[ear]->delay / kDelayUnit;
        float(&taps)[kTaps] = target.filters[i].taps[ear];
        if (rate == kMeasuredRate) {
          for (int k = 0; k < kTaps; ++k) taps[k] = measured[k];
        } else {
          Resample(measured, rate, taps);
        }
        target.filters[i].delays[ear] = static_cast<float>(delay * rate / kMeasuredRate);
      }
    }
  }
}

}  // namespace

const Table* FindTable(std::uint32_t rate) {
  // Made once, by whichever thread comes first; the others wait for it.
  if (!expandedReady.load(std::memory_order_acquire)) {
    expansionLock.Enter();
    if (!expandedReady.load(std::memory_order_relaxed)) {
      Expand();
      expandedReady.store(true, std::memory_order_release);
    }
    expansionLock.Leave();
  }
  for (const Expanded& candidate : expanded) {
    if (candidate.table.rate == rate) return &candidate.table;
  }
  return nullptr;
}

}  // namespace audio::hrtf

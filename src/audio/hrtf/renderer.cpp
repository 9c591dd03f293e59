#include "audio/hrtf/renderer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "os/log.h"

#if defined(BREVLIN_HRTF_WIDE)
#include <cpuid.h>
#endif

namespace audio::hrtf {

namespace {

// At the longest delay the first sample read lies 48 + 32 = 80 before the chunk.
static_assert(kTailFrames >= kMaxDelay + kTaps + 4, "the history must reach the longest filter");
static_assert(alignof(Renderer) > __STDCPP_DEFAULT_NEW_ALIGNMENT__,
              "a plain operator new would not align the taps");

// Each lane is an output frame of its own, so the sums need no reordering
// and stay in registers.
typedef float Vector __attribute__((vector_size(16)));

// A copy, not a cast pointer: delays shift the reading position by single samples, so it need not
// be 16-byte aligned.
Vector Load(const float* from) {
  Vector value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

constexpr float kDegreesPerRadian = 57.29578f;

// One word for both angles, so a reader cannot mix the azimuth of one call with the elevation of
// another.
std::uint64_t Pack(float azimuth, float elevation) {
  return std::uint64_t{std::bit_cast<std::uint32_t>(azimuth)} << 32 |
         std::bit_cast<std::uint32_t>(elevation);
}

float Azimuth(std::uint64_t direction) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(direction >> 32));
}
float Elevation(std::uint64_t direction) {
  return std::bit_cast<float>(static_cast<std::uint32_t>(direction));
}

// Which loop this process's renderers use: -1 until the first one asks (the
// answer cannot change while it runs). An atomic at namespace scope: a
// guarded local static would leave the C++ runtime's guard lock behind at
// every load of the library.
std::atomic<int> wideChoice{-1};

bool ChooseWide() {
  const int known = wideChoice.load(std::memory_order_acquire);
  if (known >= 0) return known != 0;
  const char* const off = std::getenv("BREVLIN_NO_AVX");
  const bool kept = off != nullptr && off[0] != '\0' && std::strcmp(off, "0") != 0;
  const bool avx = Renderer::HasAvx();
  const bool wide = avx && !kept;
  // Logged by the one that decides, so that a player's report says which
  // loop ran.
  int undecided = -1;
  if (wideChoice.compare_exchange_strong(undecided, wide ? 1 : 0, std::memory_order_acq_rel)) {
    os::Log(os::LogLevel::kInfo, "headphones: the %s convolution%s",
            wide ? "eight-lane (AVX)" : "four-lane (SSE)",
            !avx   ? " (the processor or the system has no AVX)"
            : kept ? " (BREVLIN_NO_AVX is set)"
                   : "");
  }
  return wide;
}

}  // namespace

Renderer::Renderer() : wanted(Pack(0.0f, 0.0f)), wide(ChooseWide()) {}

bool Renderer::HasAvx() {
#if defined(BREVLIN_HRTF_WIDE)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  // Without OSXSAVE, XGETBV itself is an invalid instruction.
  if ((ecx & bit_AVX) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  unsigned int low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  // Bits 1 and 2: the system saves the XMM registers and their upper YMM
  // halves on a thread switch. Where it does not, every AVX instruction is
  // an invalid one, whatever the processor has.
  return (low & 0x6u) == 0x6u;
#else
  return false;
#endif
}

bool Renderer::Start(std::uint32_t rate) {
  table = FindTable(rate);
  std::fill(std::begin(history), std::end(history), 0.0f);
  // The cleared history counts as a drained tail, so the first block needs no fade.
  quietFrames = kTailFrames;
  if (table == nullptr) return false;
  applied = wanted.load(std::memory_order_acquire);
  Build(applied, current);
  return true;
}

void Renderer::SetDirection(float right, float up, float front) {
  const float across = std::sqrt(right * right + front * front);
  float azimuth = 0.0f;
  float elevation = 0.0f;
  // Also false for NaN and infinities, which have no direction either.
  if (across + std::fabs(up) > 1e-6f && across + std::fabs(up) < 1e30f) {
    azimuth = std::atan2(right, front) * kDegreesPerRadian;
    if (azimuth < 0.0f) azimuth += 360.0f;
    // A tiny negative angle plus 360 can round to 360 itself; azimuths stay below it.
    if (azimuth >= 360.0f) azimuth = 0.0f;
    elevation = std::atan2(up, across) * kDegreesPerRadian;
  }
  wanted.store(Pack(azimuth, elevation), std::memory_order_release);
}

void Renderer::Build(std::uint64_t direction, Filters& filters) const {
  const Ring* const rings = table->rings;
  const std::uint32_t last = table->ringCount - 1;
  // Below the lowest ring nothing was measured; the lowest ring stands in.
  const float elevation =
      std::clamp(Elevation(direction), rings[0].elevation, rings[last].elevation);
  // Relies on the rings being sorted upwards. Between rings at 0 and 10 degrees, elevation 4 gives
  // an upWeight of 0.4. At the top ring both sides coincide and the weight is 0, which avoids
  // dividing by zero.
  std::uint32_t lower = 0;
  while (lower < last && rings[lower + 1].elevation <= elevation) ++lower;
  const std::uint32_t upper = lower < last ? lower + 1 : lower;
  const float upWeight = upper == lower ? 0.0f
                                        : (elevation - rings[lower].elevation) /
                                              (rings[upper].elevation - rings[lower].elevation);

  float taps[2][kTaps] = {};
  float delays[2] = {};
  const float azimuth = Azimuth(direction);
  for (int side = 0; side < 2; ++side) {
    const Ring& ring = rings[side == 0 ? lower : upper];
    const float ringWeight = side == 0 ? 1.0f - upWeight : upWeight;
    const float position = azimuth * static_cast<float>(ring.count) / 360.0f;
    const float floorPosition = std::floor(position);
    const float turnWeight = position - floorPosition;
    // The remainders close the circle: in a ring of 36, azimuth 357.5 is position 35.75, so
    // directions 35 and 0 are mixed at 0.25 and 0.75.
    const std::uint32_t first = static_cast<std::uint32_t>(floorPosition) % ring.count;
    const std::uint32_t neighbours[2] = {first, (first + 1) % ring.count};
    const float weights[2] = {ringWeight * (1.0f - turnWeight), ringWeight * turnWeight};
    for (int k = 0; k < 2; ++k) {
      if (weights[k] == 0.0f) continue;
      const EarFilters& measured = table->filters[ring.first + neighbours[k]];
      for (int ear = 0; ear < 2; ++ear) {
        delays[ear] += weights[k] * measured.delays[ear];
        for (int i = 0; i < kTaps; ++i) taps[ear][i] += weights[k] * measured.taps[ear][i];
      }
    }
  }

  // The fraction of the delay is a two-tap interpolation folded into the
  // filter; the stored taps run backwards, as the convolution reads them.
  for (int ear = 0; ear < 2; ++ear) {
    EarFilter& out = filters.ears[ear];
    // The clamp keeps Render's reads within the history. A delay of 10.25 becomes 10 whole
    // samples, with 0.75 of each tap left in place and 0.25 moved one later.
    const float delay = std::clamp(delays[ear], 0.0f, static_cast<float>(kMaxDelay));
    const float whole = std::floor(delay);
    const float fraction = delay - whole;
    out.delay = static_cast<int>(whole);
    float folded[kLength] = {};
    for (int i = 0; i < kTaps; ++i) {
      folded[i] += (1.0f - fraction) * taps[ear][i];
      folded[i + 1] += fraction * taps[ear][i];
    }
    for (int i = 0; i < kLength; ++i) {
      const float tap = folded[kLength - 1 - i];
      out.taps[i] = Lanes{tap, tap, tap, tap};
    }
  }
}

void Renderer::Render(const Filters& filters, int frames, float* left, float* right) const {
  float* const outputs[2] = {left, right};
  for (int ear = 0; ear < 2; ++ear) {
    const EarFilter& filter = filters.ears[ear];
    const float* const base =
        history + static_cast<int>(kTailFrames) - filter.delay - (kLength - 1);
    // Eight frames at a time: each tap is loaded once for two vectors.
    for (int frame = 0; frame < frames; frame += 8) {
      Vector first = {0.0f, 0.0f, 0.0f, 0.0f};
      Vector second = first;
      const float* const from = base + frame;
#pragma GCC unroll 33
      for (int i = 0; i < kLength; ++i) {
        first += filter.taps[i] * Load(from + i);
        second += filter.taps[i] * Load(from + i + 4);
      }
      std::memcpy(outputs[ear] + frame, &first, sizeof first);
      std::memcpy(outputs[ear] + frame + 4, &second, sizeof second);
    }
  }
}

#if defined(BREVLIN_HRTF_WIDE)
// The convolution is nearly all of a headphones source's cost. With AVX's
// eight lanes and three-operand instructions, each tap is broadcast once for
// 32 frames and each product takes its history straight from memory: a
// third of the instructions of the four-lane loop. Each lane still adds the
// same products in the same order (no fused multiply-add), so both loops
// give the same bits and either may run.
typedef float WideVector __attribute__((vector_size(32)));

void Renderer::RenderWide(const Filters& filters, int frames, float* left, float* right) const {
  static_assert(kChunk % 32 == 0, "a chunk is whole steps of 32 frames");
  float* const outputs[2] = {left, right};
  for (int ear = 0; ear < 2; ++ear) {
    const EarFilter& filter = filters.ears[ear];
    const float* const base =
        history + static_cast<int>(kTailFrames) - filter.delay - (kLength - 1);
    const Lanes* const spread = filter.taps;
    for (int frame = 0; frame < frames; frame += 32) {
      // Four sums by name rather than an array, so that they stay in registers.
      WideVector first = {}, second = {}, third = {}, fourth = {};
      const float* const from = base + frame;
#pragma GCC unroll 4
      for (int i = 0; i < kLength; ++i) {
        const float tap = spread[i][0];
        const WideVector taps = {tap, tap, tap, tap, tap, tap, tap, tap};
        WideVector a, b, c, d;
        std::memcpy(&a, from + i, sizeof a);
        std::memcpy(&b, from + i + 8, sizeof b);
        std::memcpy(&c, from + i + 16, sizeof c);
        std::memcpy(&d, from + i + 24, sizeof d);
        first += taps * a;
        second += taps * b;
        third += taps * c;
        fourth += taps * d;
      }
      float* const to = outputs[ear] + frame;
      std::memcpy(to, &first, sizeof first);
      std::memcpy(to + 8, &second, sizeof second);
      std::memcpy(to + 16, &third, sizeof third);
      std::memcpy(to + 24, &fourth, sizeof fourth);
    }
  }
}
#endif

void Renderer::RenderAny(const Filters& filters, int frames, float* left, float* right) const {
#if defined(BREVLIN_HRTF_WIDE)
  if (wide) {
    RenderWide(filters, frames, left, right);
    return;
  }
#endif
  Render(filters, frames, left, right);
}

bool Renderer::Process(const float* input, float* output, std::uint32_t frames) {
  if (table == nullptr || frames == 0) {
    if (output != nullptr) std::fill(output, output + std::size_t{frames} * kOutputChannels, 0.0f);
    return true;
  }
  // The silence at the end of this block, so that the tail is known to be
  // drained even when the input is zeros rather than nothing.
  std::uint32_t trailing = frames;
  if (input != nullptr) {
    trailing = 0;
    while (trailing < frames && input[frames - 1 - trailing] == 0.0f) ++trailing;
  }
  const std::uint64_t direction = wanted.load(std::memory_order_acquire);
  const bool drained = quietFrames >= kTailFrames;
  // With nothing in the history there is nothing to fade from.
  if (direction != applied && drained) {
    Build(direction, current);
    applied = direction;
  }
  if (drained && trailing == frames) {
    std::fill(output, output + std::size_t{frames} * kOutputChannels, 0.0f);
    return true;
  }
  const bool fading = direction != applied;
  if (fading) Build(direction, next);

  float left[kChunk];
  float right[kChunk];
  float nextLeft[kChunk];
  float nextRight[kChunk];
  const float fadeStep = 1.0f / static_cast<float>(frames);
  for (std::uint32_t done = 0; done < frames;) {
    const int count = static_cast<int>(std::min<std::uint32_t>(kChunk, frames - done));
    float* const chunk = history + kTailFrames;
    if (input != nullptr) {
      std::copy(input + done, input + done + count, chunk);
    } else {
      std::fill(chunk, chunk + count, 0.0f);
    }
    RenderAny(current, count, left, right);
    if (fading) {
      RenderAny(next, count, nextLeft, nextRight);
      for (int i = 0; i < count; ++i) {
        const float weight = static_cast<float>(done + i + 1) * fadeStep;
        left[i] += (nextLeft[i] - left[i]) * weight;
        right[i] += (nextRight[i] - right[i]) * weight;
      }
    }
    float* out = output + std::size_t{done} * kOutputChannels;
    for (int i = 0; i < count; ++i) {
      out[0] = left[i];
      out[1] = right[i];
      out += kOutputChannels;
    }
    std::copy(history + count, history + count + kTailFrames, history);
    done += static_cast<std::uint32_t>(count);
  }
  if (fading) {
    current = next;
    applied = direction;
  }

  quietFrames = trailing == frames ? std::min(quietFrames + frames, kTailFrames) : trailing;
  return false;
}

}  // namespace audio::hrtf

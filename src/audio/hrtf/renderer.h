// The binaural renderer behind the headphones effect: one mono source in,
// the left and right ear signals out. The XAudio2 and FAudio effects are thin
// wrappers around it.
//
// Each ear's filter is the measured responses of the four directions around
// the source's, weighted bilinearly in azimuth and elevation, with the delay
// of each ear interpolated on its own (delays summed inside the filters
// would comb instead of move). When the direction changes, one block is
// rendered with both the old and the new filters and faded from one to the
// other, so that a moving source does not click.
//
// Nothing here allocates or locks: the object is a fixed block, and the
// direction is one atomic word that any thread may write.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/hrtf/table.h"
#include "audio/types.h"

// The eight-lane convolution is built for x86, one function compiled for
// AVX beside the rest for SSE2. A function that keeps 32-byte values on its
// stack must align the stack itself: on 32-bit Windows, where a caller
// promises 4 bytes, GCC does so in the function's prologue (and this loop
// keeps its sums in registers, so it stores none there). 64-bit Windows is
// left out: there GCC cannot realign a stack the system must unwind, and
// would store such values misaligned.
#if (defined(__i386__) || defined(__x86_64__)) && !defined(_WIN64)
#define BREVLIN_HRTF_WIDE 1
#endif

namespace audio::hrtf {

inline constexpr std::uint32_t kOutputChannels = kBinauralChannels;

// Input the renderer still hears after the input stops: the longest delay
// plus the filter. Output ends this many frames after the last sound.
inline constexpr std::uint32_t kTailFrames = kBinauralTailFrames;

// Aligned beyond what operator new promises by itself, so that a new
// renderer (or an object holding one) comes from the aligned operator new:
// the compiler assumes 16 bytes from a plain new on 32-bit Windows, where
// the heap gives 8, and the taps are read as aligned vectors.
class alignas(32) Renderer {
 public:
  Renderer();

  // Prepares for this mixing rate and forgets all past input; false (and no
  // rendering) for a rate without a table.
  bool Start(std::uint32_t rate);
  std::uint32_t Rate() const { return table != nullptr ? table->rate : 0; }

  // The source's direction in the listener's frame (need not be unit
  // length). No direction at all (the source at the listener's head, or not
  // a number) is straight ahead. Any thread; the next block takes it.
  void SetDirection(float right, float up, float front);

  // Renders frames of mono input (nullptr: silence) into interleaved
  // left/right output. Returns true when the whole output is silent: the
  // input is silent and the last sound has left the filters.
  bool Process(const float* input, float* output, std::uint32_t frames);

  // Whether the processor has AVX and the system keeps its registers across
  // thread switches (OSXSAVE, and XCR0 saying the YMM state is saved): only
  // then may the eight-lane convolution run.
  static bool HasAvx();
  // Which convolution this renderer runs: the eight-lane one where HasAvx(),
  // unless BREVLIN_NO_AVX is set (to anything but 0), which keeps every
  // renderer on the four-lane one. Both give the same bits.
  bool Wide() const { return wide; }
  // Tests compare the two loops in one process: true takes the eight-lane
  // one only where HasAvx().
  void UseWide(bool on) { wide = on && HasAvx(); }

 private:
  // A filter of kTaps taps delayed by a fraction of a sample is one tap
  // longer.
  static constexpr int kLength = kTaps + 1;
  static constexpr int kChunk = 256;

  // Four frames side by side, one in each lane.
  typedef float Lanes __attribute__((vector_size(16)));
  struct EarFilter {
    int delay;
    // Last tap first, each in all four lanes, as the convolution reads them.
    Lanes taps[kLength];
  };
  struct Filters {
    EarFilter ears[2];
  };

  void Build(std::uint64_t direction, Filters& filters) const;
  void Render(const Filters& filters, int frames, float* left, float* right) const;
#if defined(BREVLIN_HRTF_WIDE)
  // The same sums, eight frames to a vector, on a processor with AVX.
  __attribute__((target("avx"))) void RenderWide(const Filters& filters, int frames, float* left,
                                                 float* right) const;
#endif
  void RenderAny(const Filters& filters, int frames, float* left, float* right) const;

  const Table* table = nullptr;
  std::atomic<std::uint64_t> wanted;
  std::uint64_t applied = 0;
  std::uint32_t quietFrames = 0;
  // Whether RenderWide may run here.
  bool wide = false;
  Filters current{};
  Filters next{};
  // The last kTailFrames input samples, then the chunk being rendered (and
  // room for the last vector's reach beyond it), read unaligned.
  float history[kTailFrames + kChunk + 8] = {};
};

}  // namespace audio::hrtf

/*
 * Keeps running peaks and sums of squares for each channel, one set over everything added and one
 * over the current block. Add feeds both sets, and CloseBlock turns a full block into one history
 * entry per channel and clears the block set. Rms and History work out their results on request
 * without changing the meter.
 */
#include "meter.h"

#include <cmath>
#include <limits>

namespace scene {

LevelMeter::LevelMeter(std::uint32_t channels, std::uint32_t rate, std::uint32_t blockFrames)
    : channels_(channels),
      rate_(rate),
      blockFrames_(blockFrames > 0 ? blockFrames : 1),
      peak_(channels, 0.0f),
      sumSquares_(channels, 0.0),
      blockPeak_(channels, 0.0f),
      blockSum_(channels, 0.0) {}

void LevelMeter::Add(const float* frames, std::size_t frameCount) {
  for (std::size_t i = 0; i < frameCount; ++i) {
    for (std::uint32_t c = 0; c < channels_; ++c) {
      const float value = frames[i * channels_ + c];
      const float magnitude = std::fabs(value);
      if (magnitude > peak_[c]) peak_[c] = magnitude;
      if (magnitude > blockPeak_[c]) blockPeak_[c] = magnitude;
      const double square = static_cast<double>(value) * value;
      sumSquares_[c] += square;
      blockSum_[c] += square;
    }
    ++frames_;
    if (++blockFill_ == blockFrames_) CloseBlock();
  }
}

void LevelMeter::CloseBlock() {
  for (std::uint32_t c = 0; c < channels_; ++c) {
    // Pushing channels in ascending order gives history_ its block-then-channel indexing.
    // blockFill_ must keep its count until the last channel has been divided by it, hence the
    // reset after the loop.
    history_.push_back({blockPeak_[c], static_cast<float>(std::sqrt(blockSum_[c] / blockFill_))});
    blockPeak_[c] = 0.0f;
    blockSum_[c] = 0.0;
  }
  blockFill_ = 0;
}

float LevelMeter::Rms(std::uint32_t channel) const {
  if (frames_ == 0) return 0.0f;
  return static_cast<float>(std::sqrt(sumSquares_[channel] / static_cast<double>(frames_)));
}

std::vector<LevelMeter::Block> LevelMeter::History() const {
  std::vector<Block> history = history_;
  // An unfinished block goes into the copy only, so Add can go on filling it. Dividing by
  // blockFill_ rather than blockFrames_ gives the RMS of just the frames it holds.
  if (blockFill_ > 0) {
    for (std::uint32_t c = 0; c < channels_; ++c) {
      history.push_back({blockPeak_[c], static_cast<float>(std::sqrt(blockSum_[c] / blockFill_))});
    }
  }
  return history;
}

double ToDecibels(double gain) {
  if (gain <= 0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(gain);
}

}  // namespace scene

namespace scene {

std::string ChannelName(std::uint32_t channel, std::uint32_t channels) {
  static const char* const kNames[] = {"left",      "right",      "centre",    "LFE",
                                       "rear left", "rear right", "side left", "side right"};
  if (channels == 1) return "mono";
  return channel < 8 ? kNames[channel] : "channel " + std::to_string(channel);
}

}  // namespace scene

// Levels of the rendered output: peak and RMS per channel over the whole
// scene, and per block of time for the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scene {

class LevelMeter {
 public:
  // blockFrames: frames per entry of the level history (a few milliseconds).
  LevelMeter(std::uint32_t channels, std::uint32_t rate, std::uint32_t blockFrames);

  // Interleaved frames, full scale 1.0.
  void Add(const float* frames, std::size_t frameCount);

  struct Block {
    float peak;
    float rms;
  };

  std::uint32_t channels() const { return channels_; }
  std::uint32_t rate() const { return rate_; }
  std::uint64_t frames() const { return frames_; }
  double Seconds() const { return static_cast<double>(frames_) / rate_; }
  float Peak(std::uint32_t channel) const { return peak_[channel]; }
  float Rms(std::uint32_t channel) const;
  // history()[block * channels + channel]; the last block may be partial.
  std::vector<Block> History() const;

 private:
  void CloseBlock();

  std::uint32_t channels_;
  std::uint32_t rate_;
  std::uint32_t blockFrames_;
  std::uint64_t frames_ = 0;
  std::vector<float> peak_;
  std::vector<double> sumSquares_;
  std::uint32_t blockFill_ = 0;
  std::vector<float> blockPeak_;
  std::vector<double> blockSum_;
  std::vector<Block> history_;
};

// A channel's name in the speaker order of the output (left, right, centre,
// LFE, rear left, ...); "mono" for a single channel.
std::string ChannelName(std::uint32_t channel, std::uint32_t channels);

// Gain as decibels relative to full scale; -inf for silence.
double ToDecibels(double gain);

}  // namespace scene

// The files a rendered scene leaves behind: the sound as WAV and a picture
// of the left and right level over time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "meter.h"

namespace scene {

enum class SampleFormat { kPcm16, kFloat };

class WavWriter {
 public:
  ~WavWriter();
  // Returns null and sets error when the file cannot be created. A channel
  // mask other than 0 gives an extensible WAV naming those speakers.
  static std::unique_ptr<WavWriter> Create(const std::string& path, std::uint32_t channels,
                                           std::uint32_t rate, SampleFormat format,
                                           std::uint32_t channelMask, std::string* error);
  // Interleaved frames, full scale 1.0; 16-bit output clips.
  bool Write(const float* frames, std::size_t frameCount);
  bool Close();

 private:
  WavWriter() = default;
  struct File;
  File* file_ = nullptr;
  std::uint32_t channels_ = 0;
};

// Draws the level history of the first two channels (left above, right
// below) on a decibel scale; returns false with error set on failure.
bool WriteLevelPicture(const std::string& path, const LevelMeter& meter, std::string* error);

}  // namespace scene

// The files a rendered scene leaves behind: the sound as WAV and a picture
// of each channel's level over time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  // Samples beyond full scale that the 16-bit file holds clipped (0 for
  // float files, which keep them).
  std::uint64_t ClippedSamples() const { return clipped_; }

 private:
  WavWriter() = default;
  struct File;
  File* file_ = nullptr;
  std::uint32_t channels_ = 0;
  bool clips_ = false;
  std::uint64_t clipped_ = 0;
};

// Where the level picture puts what, in pixels from its top left corner.
struct PictureLayout {
  struct Lane {
    std::string name;  // the channel's, as the summary names it
    int top = 0;
    int height = 0;
    bool upward = true;  // the level grows from the lane's bottom edge
    std::uint32_t channel = 0;
  };
  int width = 0;
  int height = 0;
  int plotLeft = 0;  // where time 0 is
  int plotWidth = 0;
  // Stereo: left above right, mirrored, with a strip between them that
  // shows which side is louder. Otherwise one lane per channel.
  std::vector<Lane> lanes;
  int balanceTop = 0;
  int balanceHeight = 0;          // 0: no balance strip
  std::vector<double> timeTicks;  // seconds, labelled on the time axis
  std::vector<double> dbTicks;    // dB, labelled on each lane's scale
};

// Seconds between labelled ticks of a time axis this long (at most 12 ticks).
double TimeTickStep(double seconds);
PictureLayout LayOutPicture(std::uint32_t channels, double seconds);

// The picture's title: the scene's file name, the build and, when asked
// for, headphones ("circle.scene - classic-host build, headphones").
std::string PictureTitle(const std::string& scenePath, const std::string& flavour, bool headphones);

// Draws the level history, titled (the scene's name), as a PNG file; returns
// false with error set on failure.
bool WriteLevelPicture(const std::string& path, const LevelMeter& meter, const std::string& title,
                       std::string* error);

// Whether path can be written, said before minutes of rendering are spent;
// error says why not. Leaves no file behind that was not there.
bool CanWriteFile(const std::string& path, std::string* error);

// Creates the folders of path that do not exist yet; error says why not.
bool CreateParentFolders(const std::string& path, std::string* error);

}  // namespace scene

/*
 * Writes float frames to a WAV file through libsndfile and tests output paths. Create hands out a
 * writer only once the file is open and configured; Write then appends frames and counts samples
 * beyond full scale, and Close ends the file. The two path helpers stand apart from the writer and
 * report failures as text.
 */
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <vector>

#include "outputs.h"

namespace scene {

struct WavWriter::File {
  SNDFILE* handle;
};

// The result of Close is lost here, so a caller who needs to know whether the file was completed
// must call Close first.
WavWriter::~WavWriter() { Close(); }

namespace {

// libsndfile's name for each speaker bit of a WAV channel mask, lowest first.
constexpr int kSpeakers[] = {
    SF_CHANNEL_MAP_LEFT,
    SF_CHANNEL_MAP_RIGHT,
    SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
};

}  // namespace

std::unique_ptr<WavWriter> WavWriter::Create(const std::string& path, std::uint32_t channels,
                                             std::uint32_t rate, SampleFormat format,
                                             std::uint32_t channelMask, std::string* error) {
  std::vector<int> map;
  // Mask 0x3F gives six entries, left to rear right, and so requires six channels. Mask 0 leaves
  // the map empty, which selects a plain WAV header below.
  for (std::uint32_t bit = 0; bit < std::size(kSpeakers); ++bit) {
    if ((channelMask & (1u << bit)) != 0) map.push_back(kSpeakers[bit]);
  }
  // Checked before opening, because opening for writing empties an existing file.
  if (channelMask != 0 && map.size() != channels) {
    *error = "the channel mask does not name one speaker per channel";
    return nullptr;
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels);
  info.format = (map.empty() ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) |
                (format == SampleFormat::kFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  SNDFILE* handle = sf_open(path.c_str(), SFM_WRITE, &info);
  if (handle == nullptr) {
    *error = sf_strerror(nullptr);
    return nullptr;
  }
  if (!map.empty() && sf_command(handle, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                                 static_cast<int>(map.size() * sizeof(int))) != SF_TRUE) {
    *error = "the channel mask cannot be written";
    // No writer owns the handle yet, so it must be closed by hand.
    sf_close(handle);
    return nullptr;
  }
  // The PEAK chunk carries the time of writing: the same scene would not give
  // the same file twice.
  sf_command(handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Loud scenes clip instead of wrapping around.
  sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  std::unique_ptr<WavWriter> writer(new WavWriter);
  writer->file_ = new File{handle};
  writer->channels_ = channels;
  // Float files can hold values beyond full scale, so only 16-bit output counts them.
  writer->clips_ = format == SampleFormat::kPcm16;
  return writer;
}

bool WavWriter::Write(const float* frames, std::size_t frameCount) {
  if (file_ == nullptr) return false;
  if (clips_) {
    // Counts samples, not frames: a stereo frame with both channels at 1.2 adds two, while exactly
    // 1.0 adds none.
    for (std::size_t i = 0; i < frameCount * channels_; ++i) {
      if (frames[i] > 1.0f || frames[i] < -1.0f) ++clipped_;
    }
  }
  const auto count = static_cast<sf_count_t>(frameCount);
  return sf_writef_float(file_->handle, frames, count) == count;
}

// The handle is gone even when closing fails, so file_ is cleared either way. A repeated call
// returns true, so only the first result tells of a failure.
bool WavWriter::Close() {
  if (file_ == nullptr) return true;
  const bool ok = sf_close(file_->handle) == 0;
  delete file_;
  file_ = nullptr;
  return ok;
}

}  // namespace scene

namespace scene {

bool CreateParentFolders(const std::string& path, std::string* error) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as out.wav has no parent to create.
  if (parent.empty()) return true;
  std::error_code failed;
  std::filesystem::create_directories(parent, failed);
  if (failed) {
    *error = "cannot create the folder " + parent.string() + ": " + failed.message();
    return false;
  }
  return true;
}

bool CanWriteFile(const std::string& path, std::string* error) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *error = "is a folder";
    return false;
  }
  // Must be asked before fopen, which creates a missing file; the answer decides whether the probe
  // is removed again.
  const bool existed = std::filesystem::exists(path, ignored);
  // Appending changes nothing in a file that is there.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  std::fclose(file);
  if (!existed) std::filesystem::remove(path, ignored);
  return true;
}

}  // namespace scene

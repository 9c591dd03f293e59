/*
 * Generates tones, noise and chirps as 16-bit mono samples, and loads samples of the same kind
 * from WAV files. The generators share one pattern: the length becomes a sample count, a double is
 * computed for each sample, and ToSample scales and clamps it. Loading takes the whole file into
 * memory, then walks its chunks, where the format has to come before the data.
 */
#include "sounds.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>

namespace scene {
namespace {

// Rounds to the nearest sample: 0.5 s at 44100 Hz gives 22050. The length must not be negative,
// since the count is unsigned.
std::size_t FrameCount(std::uint32_t rate, double length) {
  return static_cast<std::size_t>(std::llround(length * static_cast<double>(rate)));
}

// Full scale is 32767 both ways, so -1.0 becomes -32767 and only louder input reaches -32768.
// Clamping comes before the cast because converting a double outside the 16-bit range is
// undefined.
std::int16_t ToSample(double value) {
  const double scaled = std::round(value * 32767.0);
  if (scaled > 32767.0) return 32767;
  if (scaled < -32768.0) return -32768;
  return static_cast<std::int16_t>(scaled);
}

// Bytes are widened before the shift, as a plain int could not hold a top byte of 128 or more. The
// bytes 44 AC 00 00 give 44100.
std::uint32_t ReadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t ReadU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::vector<std::int16_t> GenerateTone(double frequency, std::uint32_t rate, double length,
                                       double amplitude) {
  std::vector<std::int16_t> samples(FrameCount(rate, length));
  const double step = 2.0 * std::numbers::pi * frequency / rate;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Taking the phase from the index, not from a running sum, keeps rounding errors from piling
    // up.
    samples[i] = ToSample(amplitude * std::sin(step * static_cast<double>(i)));
  }
  return samples;
}

std::vector<std::int16_t> GenerateNoise(std::uint32_t rate, double length, double amplitude,
                                        std::uint32_t seed) {
  std::vector<std::int16_t> samples(FrameCount(rate, length));
  // xorshift32: tiny, and the same on every platform and compiler, which the
  // standard library's distributions do not promise.
  std::uint32_t state = seed != 0 ? seed : 0x9E3779B9u;
  for (auto& sample : samples) {
    // A state of 0 would stay 0 through these shifts, which is why a seed of 0 is replaced above.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const double unit = static_cast<double>(state) / 2147483647.5 - 1.0;  // -1..1
    sample = ToSample(amplitude * unit);
  }
  return samples;
}

std::vector<std::int16_t> GenerateChirp(double startFrequency, double endFrequency,
                                        std::uint32_t rate, double length, double amplitude) {
  std::vector<std::int16_t> samples(FrameCount(rate, length));
  const double sweep = (endFrequency - startFrequency) / length;  // Hz per second
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // Phase is the integral of the frequency, hence the 0.5: from 100 to 200 Hz in 1 s it covers
    // 150 cycles. Without the factor the sweep would end at 300 Hz.
    const double phase = 2.0 * std::numbers::pi * (startFrequency * t + 0.5 * sweep * t * t);
    samples[i] = ToSample(amplitude * std::sin(phase));
  }
  return samples;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  std::error_code ignored;
  // A folder opens as a file on some systems and fails only when read.
  if (std::filesystem::is_directory(path, ignored)) {
    *error = "is a folder";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  bytes->clear();
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes->append(buffer, got);
  // fread returns 0 both at the end and on an error, and ferror tells them apart. errno is saved
  // before fclose can change it.
  const bool failed = std::ferror(file) != 0;
  const int why = errno;
  std::fclose(file);
  if (failed) {
    *error = std::string("could not be read: ") + std::strerror(why);
    return false;
  }
  return true;
}

bool ReadMonoWav(const std::string& path, WavData* data, std::string* error) {
  std::string text;
  if (!ReadWholeFile(path, &text, error)) return false;
  const std::vector<unsigned char> bytes(text.begin(), text.end());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    *error = "is not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + pos;
    const std::size_t size = ReadU32(chunk + 4);
    const std::size_t available = bytes.size() - pos - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The fields read below end 24 bytes into the chunk: its 8-byte header plus these 16.
      if (size < 16 || size > available) {
        *error = "has a damaged format chunk";
        return false;
      }
      const std::uint16_t tag = ReadU16(chunk + 8);
      const std::uint16_t channels = ReadU16(chunk + 10);
      const std::uint16_t bits = ReadU16(chunk + 22);
      if (tag != 1) {
        *error = "is not PCM (format " + std::to_string(tag) + ")";
        return false;
      }
      if (channels != 1) {
        *error = "has " + std::to_string(channels) + " channels";
        return false;
      }
      if (bits != 16) {
        *error = "has " + std::to_string(bits) + "-bit samples";
        return false;
      }
      data->rate = ReadU32(chunk + 12);
      if (data->rate == 0) {
        *error = "has a sample rate of 0";
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        *error = "has its data before its format";
        return false;
      }
      // A data chunk cut short (a recording that was not finished) still
      // plays what it holds.
      const std::size_t usable = (size < available ? size : available) / 2;
      data->samples.resize(usable);
      for (std::size_t i = 0; i < usable; ++i) {
        data->samples[i] = static_cast<std::int16_t>(ReadU16(chunk + 8 + 2 * i));
      }
      if (usable == 0) {
        *error = "holds no samples";
        return false;
      }
      return true;
    }
    // Chunks are padded to an even length, so a size of 5 moves on by 14. Chunks of other kinds
    // are skipped here.
    pos += 8 + size + (size & 1);
  }
  *error = haveFormat ? "has no data chunk" : "has no format chunk";
  return false;
}

}  // namespace scene

// The sounds a scene plays: generated signals and mono 16-bit WAV files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scene {

// Every generator is deterministic: the same arguments give the same samples.
std::vector<std::int16_t> GenerateTone(double frequency, std::uint32_t rate, double length,
                                       double amplitude);
std::vector<std::int16_t> GenerateNoise(std::uint32_t rate, double length, double amplitude,
                                        std::uint32_t seed);
// A sweep from startFrequency to endFrequency, linear in frequency.
std::vector<std::int16_t> GenerateChirp(double startFrequency, double endFrequency,
                                        std::uint32_t rate, double length, double amplitude);

struct WavData {
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

// Reads a whole file. On failure returns false and says why in error ("is a
// folder", "cannot be opened: ..."); never throws.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);

// Reads a mono 16-bit PCM WAV file. On failure returns false and says, in
// error, what the file is instead ("not a RIFF WAVE file", "2 channels", ...).
bool ReadMonoWav(const std::string& path, WavData* data, std::string* error);

}  // namespace scene

// Turns a SOFA set of head-related impulse responses into the compiled table
// the binaural renderer reads: for each direction kept, a short
// minimum-phase filter of the left ear and the delay taken out of it, at the
// measurements' own rate, in 16 bits. The set is a mirrored one (checked
// here), so the right ear is the left one of the mirror direction; the
// renderer expands the table for its rates when it first needs it. Compact,
// because it travels inside each DLL.
//
//   make_hrtf_table SOFA-FILE OUTPUT.cpp
//
// Runs on the build machine only; the renderer never reads a file.
#include <mysofa.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <vector>

namespace {

// Must match audio/hrtf/table.h, which the generated file is compiled against.
constexpr int kTaps = 32;
// So that the delays still fit the renderer's 48 samples at 48 kHz.
constexpr double kMaxDelay = 40.0;
constexpr int kRate = 44100;
constexpr std::size_t kDirections = 384;
// Rings of at least this many directions keep every other one: 10 degrees
// apart at ear level instead of 5, which interpolation bridges.
constexpr std::size_t kThinnedRing = 24;
constexpr double kDelayUnit = 256.0;  // stored delays are in 1/256 samples

// The onset of an ear's response: where it first reaches this share of its
// own peak. Relative to each ear's own peak, so that the shadowed far ear,
// whose front rises slowly, is not read late.
constexpr double kOnsetShare = 0.1;
// Long enough that the cepstrum of a 512-tap response does not wrap.
constexpr int kFftSize = 8192;
// The equalisation boosts no frequency by more than 20 dB over 1 kHz.
constexpr double kMaxBoost = 0.1;
// The last taps fade out so that the cut leaves no edge.
constexpr int kFadeTaps = 8;

using Complex = std::complex<double>;

void Fft(std::vector<Complex>& data, bool inverse) {
  const std::size_t n = data.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = (inverse ? 2.0 : -2.0) * M_PI / static_cast<double>(length);
    const Complex step(std::cos(angle), std::sin(angle));
    for (std::size_t start = 0; start < n; start += length) {
      Complex w(1.0, 0.0);
      for (std::size_t k = 0; k < length / 2; ++k) {
        const Complex even = data[start + k];
        const Complex odd = data[start + k + length / 2] * w;
        data[start + k] = even + odd;
        data[start + k + length / 2] = even - odd;
        w *= step;
      }
    }
  }
  if (inverse) {
    for (Complex& value : data) value /= static_cast<double>(n);
  }
}

double Onset(const float* response, unsigned length) {
  double peak = 0.0;
  for (unsigned i = 0; i < length; ++i) peak = std::max(peak, std::fabs(double{response[i]}));
  const double threshold = kOnsetShare * peak;
  for (unsigned i = 1; i < length; ++i) {
    const double after = std::fabs(double{response[i]});
    if (after >= threshold) {
      const double before = std::fabs(double{response[i - 1]});
      return static_cast<double>(i - 1) + (threshold - before) / (after - before);
    }
  }
  return 0.0;
}

std::vector<Complex> Spectrum(const float* response, unsigned length) {
  std::vector<Complex> spectrum(kFftSize);
  for (unsigned i = 0; i < length && i < static_cast<unsigned>(kFftSize); ++i) {
    spectrum[i] = Complex(response[i], 0.0);
  }
  Fft(spectrum, false);
  return spectrum;
}

// The minimum-phase response whose magnitude is the measured one times the
// correction (folded real cepstrum).
std::vector<double> MinimumPhase(const float* response, unsigned length,
                                 const std::vector<double>& correction) {
  std::vector<Complex> spectrum = Spectrum(response, length);
  for (int i = 0; i < kFftSize; ++i) {
    spectrum[i] = Complex(std::log(std::max(std::abs(spectrum[i]) * correction[i], 1e-9)), 0.0);
  }
  Fft(spectrum, true);
  for (int i = 1; i < kFftSize / 2; ++i) spectrum[i] *= 2.0;
  for (int i = kFftSize / 2 + 1; i < kFftSize; ++i) spectrum[i] = 0.0;
  Fft(spectrum, false);
  for (Complex& value : spectrum) value = std::exp(value);
  Fft(spectrum, true);
  std::vector<double> result(kTaps);
  for (int i = 0; i < kTaps; ++i) {
    double fade = 1.0;
    if (i >= kTaps - kFadeTaps) {
      fade = 0.5 + 0.5 * std::cos(M_PI * (i - (kTaps - kFadeTaps) + 1) / (kFadeTaps + 1));
    }
    result[i] = spectrum[i].real() * fade;
  }
  return result;
}

struct Direction {
  double elevation;
  double azimuth;  // degrees clockwise seen from above: to the listener's right
  std::array<double, 2> delays;
  std::array<std::vector<double>, 2> taps;
};

struct Set {
  int rate;
  std::vector<Direction> directions;  // by elevation, then azimuth
};

bool Fail(const char* what) {
  std::cerr << "make_hrtf_table: " << what << "\n";
  return false;
}

bool ReadSet(const char* path, int rate, Set& set) {
  int error = 0;
  MYSOFA_HRTF* hrtf = mysofa_load(path, &error);
  if (hrtf == nullptr || error != MYSOFA_OK) return Fail("cannot read the SOFA file");
  struct Closer {
    MYSOFA_HRTF* hrtf;
    ~Closer() { mysofa_free(hrtf); }
  } closer{hrtf};
  if (mysofa_check(hrtf) != MYSOFA_OK) return Fail("the SOFA file does not pass libmysofa's check");
  if (hrtf->R != 2 || hrtf->DataSamplingRate.elements != 1)
    return Fail("expected two ears, one rate");
  // SOFA's receiver order is its own; the left ear is the one at +y.
  const int left = hrtf->ReceiverPosition.values[1] > 0.0f ? 0 : 1;
  if (std::lround(hrtf->DataSamplingRate.values[0]) != rate &&
      mysofa_resample(hrtf, static_cast<float>(rate)) != MYSOFA_OK) {
    return Fail("cannot resample");
  }
  mysofa_tospherical(hrtf);
  set.rate = rate;

  // Diffuse-field equalisation: what every direction has in common (the
  // ear canal's resonance, the measuring loudspeaker) is taken out, so that
  // on average over all directions the ears hear the sound's own timbre,
  // as they do without headphones. The boost is limited where the
  // measurement has next to nothing (lowest bass, above 20 kHz).
  std::vector<double> correction(kFftSize, 0.0);
  for (unsigned i = 0; i < hrtf->M * hrtf->R; ++i) {
    const std::vector<Complex> spectrum =
        Spectrum(&hrtf->DataIR.values[std::size_t{i} * hrtf->N], hrtf->N);
    for (int k = 0; k < kFftSize; ++k) correction[k] += std::norm(spectrum[k]);
  }
  const double reference =
      std::sqrt(correction[static_cast<std::size_t>(1000.0 * kFftSize / rate)]);
  for (double& value : correction) value = 1.0 / std::max(std::sqrt(value), kMaxBoost * reference);
  for (unsigned m = 0; m < hrtf->M; ++m) {
    const float* position = &hrtf->SourcePosition.values[std::size_t{m} * 3];
    Direction direction;
    direction.elevation = position[1];
    // SOFA counts azimuth counter-clockwise (towards the left).
    direction.azimuth = std::fmod(360.0 - position[0], 360.0);
    if (direction.azimuth < 0.0) direction.azimuth += 360.0;
    for (int ear = 0; ear < 2; ++ear) {
      const int receiver = ear == 0 ? left : 1 - left;
      const float* response = &hrtf->DataIR.values[(std::size_t{m} * hrtf->R + receiver) * hrtf->N];
      direction.delays[ear] = Onset(response, hrtf->N);
      direction.taps[ear] = MinimumPhase(response, hrtf->N, correction);
    }
    set.directions.push_back(direction);
  }
  std::sort(set.directions.begin(), set.directions.end(),
            [](const Direction& a, const Direction& b) {
              return a.elevation != b.elevation ? a.elevation < b.elevation : a.azimuth < b.azimuth;
            });
  // Only the differences between directions and ears matter; the common
  // part is the distance of the measuring loudspeaker. The earliest ear
  // keeps one sample, so that every response starts from silence.
  double earliest = 1e9;
  for (const Direction& direction : set.directions) {
    earliest = std::min({earliest, direction.delays[0], direction.delays[1]});
  }
  // One scale for the whole set: on average over the directions both ears
  // together carry unit power, as a constant-power pan does.
  double power = 0.0;
  for (const Direction& direction : set.directions) {
    for (int ear = 0; ear < 2; ++ear) {
      for (double tap : direction.taps[ear]) power += tap * tap;
    }
  }
  const double scale = 1.0 / std::sqrt(power / static_cast<double>(set.directions.size()));
  for (Direction& direction : set.directions) {
    for (int ear = 0; ear < 2; ++ear) {
      direction.delays[ear] -= earliest - 1.0;
      if (direction.delays[ear] > kMaxDelay)
        return Fail("a delay is longer than the renderer holds");
      for (double& tap : direction.taps[ear]) tap *= scale;
    }
  }
  return true;
}

struct Ring {
  double elevation;
  std::size_t first;
  std::size_t count;
};

// The renderer finds a direction's neighbours by arithmetic, so each ring
// must be measured at even azimuth steps from straight ahead.
bool Rings(const Set& set, std::vector<Ring>& rings) {
  for (std::size_t i = 0; i < set.directions.size(); ++i) {
    if (rings.empty() || rings.back().elevation != set.directions[i].elevation) {
      rings.push_back(Ring{set.directions[i].elevation, i, 0});
    }
    ++rings.back().count;
  }
  for (const Ring& ring : rings) {
    const double step = 360.0 / static_cast<double>(ring.count);
    for (std::size_t k = 0; k < ring.count; ++k) {
      if (std::fabs(set.directions[ring.first + k].azimuth - step * static_cast<double>(k)) >
          0.01) {
        return Fail("a ring is not measured at even azimuth steps");
      }
    }
  }
  return true;
}

bool Write(const char* path, const Set& set, const std::vector<Ring>& rings) {
  double largest = 0.0;
  for (const Direction& direction : set.directions) {
    for (double tap : direction.taps[0]) largest = std::max(largest, std::fabs(tap));
  }
  const double scale = largest / 32767.0;
  std::ofstream out(path);
  if (!out) return Fail("cannot write the output");
  out << "// Generated by make_hrtf_table from the MIT KEMAR measurements (Bill Gardner\n"
         "// and Keith Martin, MIT Media Lab, 1994). Do not edit.\n"
         "#include \"audio/hrtf/table.h\"\n\nnamespace audio::hrtf {\nnamespace {\n\n";
  out << "constexpr Ring kRings[] = {\n" << std::fixed << std::setprecision(1);
  for (const Ring& ring : rings) {
    out << "    {" << ring.elevation << "f, " << ring.first << ", " << ring.count << "},\n";
  }
  out << "};\n\nconstexpr CompactFilter kFilters[] = {\n";
  for (const Direction& direction : set.directions) {
    out << "    {" << std::lround(direction.delays[0] * kDelayUnit) << ", {";
    for (double tap : direction.taps[0]) out << std::lround(tap / scale) << ",";
    out << "}},\n";
  }
  out << "};\n\n}  // namespace\n\nconst CompactTable kCompactTable = {kRings, " << rings.size()
      << ", kFilters, " << std::scientific << std::setprecision(9) << scale << "f};\n\n"
      << "}  // namespace audio::hrtf\n";
  out.close();
  return out.good() || Fail("cannot finish the output");
}

// Every other direction of the dense rings; the rest are left as measured.
Set Thinned(const Set& set, const std::vector<Ring>& rings, std::vector<Ring>& kept) {
  Set result;
  result.rate = set.rate;
  for (const Ring& ring : rings) {
    const bool thin = ring.count >= kThinnedRing && ring.count % 2 == 0;
    kept.push_back(
        Ring{ring.elevation, result.directions.size(), thin ? ring.count / 2 : ring.count});
    for (std::size_t k = 0; k < ring.count; k += thin ? 2 : 1) {
      result.directions.push_back(set.directions[ring.first + k]);
    }
  }
  return result;
}

// The right ear of each direction must be the left ear of its mirror.
bool Mirrored(const Set& set, const std::vector<Ring>& rings) {
  for (const Ring& ring : rings) {
    for (std::size_t k = 0; k < ring.count; ++k) {
      const Direction& direction = set.directions[ring.first + k];
      const Direction& mirror = set.directions[ring.first + (ring.count - k) % ring.count];
      if (std::fabs(direction.delays[1] - mirror.delays[0]) > 1e-9) return false;
      for (int i = 0; i < kTaps; ++i) {
        if (std::fabs(direction.taps[1][i] - mirror.taps[0][i]) > 1e-9) return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_hrtf_table SOFA-FILE OUTPUT.cpp\n";
    return 2;
  }
  Set measured;
  if (!ReadSet(argv[1], kRate, measured)) return 1;
  std::vector<Ring> rings;
  if (!Rings(measured, rings)) return 1;
  std::vector<Ring> kept;
  const Set set = Thinned(measured, rings, kept);
  if (set.directions.size() != kDirections) return Fail("not the number of directions expected"), 1;
  if (!Mirrored(set, kept)) return Fail("the set is not mirrored"), 1;
  return Write(argv[2], set, kept) ? 0 : 1;
}

/*
 * Draws the level history of a LevelMeter as a 1000 by 372 pixel RGB picture and saves it as a PNG
 * through libpng. The picture is first built whole in memory: background, time columns, grid lines
 * and level bars, then the balance strip, with later drawing covering earlier. Time runs from left
 * to right, and a pixel column gathers the meter blocks that fall into its share of the scene. The
 * file is opened only after that, and the rows go to libpng from the top down.
 */
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "outputs.h"

namespace scene {
namespace {

constexpr int kWidth = 1000;
constexpr int kHalfHeight = 180;
// Between the halves a strip shows which side is louder: blue for left,
// orange for right, the stronger the more so (full at 12 dB), over a quarter of a second.
constexpr int kGap = 12;
constexpr int kHeight = 2 * kHalfHeight + kGap;
constexpr double kFloorDb = -60.0;

// Must stay three bytes in the order red, green, blue: the pixel rows are handed to libpng as they
// lie in memory.
struct Rgb {
  unsigned char r, g, b;
};

constexpr Rgb kBackground{24, 26, 32};
constexpr Rgb kGrid{58, 62, 74};
constexpr Rgb kSecond{44, 47, 56};
constexpr Rgb kPeakColour[2] = {{120, 170, 235}, {235, 150, 110}};
constexpr Rgb kRmsColour[2] = {{40, 110, 210}, {210, 90, 40}};

// 0 at the floor, 1 at full scale.
double Height(float gain) {
  // Written as a negated comparison so that a NaN also counts as the floor. For example, -30 dB
  // gives (-30 + 60) / 60 = 0.5, and levels above 0 dB are capped at 1.
  const double db = ToDecibels(gain);
  if (!(db > kFloorDb)) return 0.0;
  return std::min(1.0, (db - kFloorDb) / -kFloorDb);
}

}  // namespace

bool WriteLevelPicture(const std::string& path, const LevelMeter& meter, std::string* error) {
  std::vector<Rgb> pixels(static_cast<std::size_t>(kWidth) * kHeight, kBackground);
  // Does no bounds check; callers keep x within 0 to 999 and y within 0 to 371.
  auto put = [&](int x, int y, Rgb colour) {
    pixels[static_cast<std::size_t>(y) * kWidth + x] = colour;
  };
  const auto history = meter.History();
  const std::uint32_t channels = meter.channels();
  const std::size_t blocks = channels > 0 ? history.size() / channels : 0;
  const double seconds = meter.Seconds();

  // Seconds (or tens of seconds for long scenes) as faint columns.
  const double tick = seconds > 60 ? 10.0 : 1.0;
  for (double t = tick; seconds > 0 && t < seconds; t += tick) {
    const int x = static_cast<int>(t / seconds * kWidth);
    for (int y = 0; y < kHeight; ++y) put(std::min(x, kWidth - 1), y, kSecond);
  }
  // Each half: its channel grows away from the middle gap, so left and right
  // can be compared at a glance. Grid lines every 20 dB.
  for (int half = 0; half < 2; ++half) {
    // The upper half starts at row 179 and grows up, the lower starts at row 192 and grows down.
    // The -20 dB line lies 119 rows from the base, so at rows 60 and 311.
    const int base = half == 0 ? kHalfHeight - 1 : kHalfHeight + kGap;
    const int direction = half == 0 ? -1 : 1;
    for (double db = -20.0; db > kFloorDb; db -= 20.0) {
      const int offset = static_cast<int>((db - kFloorDb) / -kFloorDb * (kHalfHeight - 1));
      for (int x = 0; x < kWidth; ++x) put(x, base + direction * offset, kGrid);
    }
    // With one channel both halves show channel 0; with more than two, only the first two are
    // drawn.
    const std::uint32_t channel =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(half), channels > 0 ? channels - 1 : 0);
    if (blocks == 0) continue;
    for (int x = 0; x < kWidth; ++x) {
      // With 5000 blocks column 1 covers blocks 5 to 9. With fewer blocks than columns the range
      // would be empty, so it is widened to one block and neighbouring columns repeat it.
      const std::size_t first = static_cast<std::size_t>(x) * blocks / kWidth;
      const std::size_t last =
          std::max(first + 1, static_cast<std::size_t>(x + 1) * blocks / kWidth);
      float peak = 0;
      double sum = 0;
      for (std::size_t b = first; b < last && b < blocks; ++b) {
        const auto& block = history[b * channels + channel];
        peak = std::max(peak, block.peak);
        sum += static_cast<double>(block.rms) * block.rms;
      }
      // Squares are averaged before the root, since RMS values do not average directly: 0.3 and
      // 0.4 give 0.354.
      const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(last - first)));
      const int peakHeight = static_cast<int>(Height(peak) * (kHalfHeight - 1));
      const int rmsHeight = static_cast<int>(Height(rms) * (kHalfHeight - 1));
      // The peakHeight test keeps a silent column free of even its base pixel.
      for (int h = 0; h <= peakHeight && peakHeight > 0; ++h) {
        put(x, base + direction * h, h <= rmsHeight ? kRmsColour[half] : kPeakColour[half]);
      }
    }
  }

  if (blocks > 0 && channels >= 2) {
    std::vector<double> left(kWidth, 0.0);
    std::vector<double> right(kWidth, 0.0);
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t first = static_cast<std::size_t>(x) * blocks / kWidth;
      const std::size_t last =
          std::max(first + 1, static_cast<std::size_t>(x + 1) * blocks / kWidth);
      for (std::size_t b = first; b < last && b < blocks; ++b) {
        const auto& l = history[b * channels];
        const auto& r = history[b * channels + 1];
        left[x] += static_cast<double>(l.rms) * l.rms;
        right[x] += static_cast<double>(r.rms) * r.rms;
      }
    }
    // A quarter of a second around each column: the balance of a moving
    // source, not of every wave.
    const int reach = std::max(1, static_cast<int>(0.125 / (seconds > 0 ? seconds : 1) * kWidth));
    for (int x = 0; x < kWidth; ++x) {
      double l = 0;
      double r = 0;
      for (int k = std::max(0, x - reach); k <= std::min(kWidth - 1, x + reach); ++k) {
        l += left[k];
        r += right[k];
      }
      Rgb colour = kGrid;
      if (l > 0 || r > 0) {
        // The tiny constant keeps the logarithm finite when one side is silent. Four times the
        // power on the right gives about 6 dB, so half strength towards orange.
        const double difference = 10.0 * std::log10((r + 1e-20) / (l + 1e-20));
        const double strength = std::min(1.0, std::fabs(difference) / 12.0);
        const Rgb side = difference > 0 ? kRmsColour[1] : kRmsColour[0];
        auto mix = [&](unsigned char from, unsigned char to) {
          return static_cast<unsigned char>(from + (to - from) * strength);
        };
        colour = {mix(kGrid.r, side.r), mix(kGrid.g, side.g), mix(kGrid.b, side.b)};
      }
      for (int y = kHalfHeight + 2; y < kHalfHeight + kGap - 2; ++y) put(x, y, colour);
    }
  }

  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot be created";
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // A libpng error jumps back here and takes the failure branch. The variables used there are set
  // before setjmp and not changed afterwards, so they still hold their values after the jump.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    *error = "could not be written";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) {
    png_write_row(png,
                  reinterpret_cast<png_const_bytep>(&pixels[static_cast<std::size_t>(y) * kWidth]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last buffered bytes, so its result is part of whether the write succeeded.
  return std::fclose(file) == 0;
}

}  // namespace scene

// The level picture, drawn with cairo: one lane per channel (left above
// right, mirrored, with the balance strip between them for stereo), a dB
// scale on each lane, a time axis in seconds, a legend and the scene's name.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "outputs.h"

namespace scene {
namespace {

// Sizes are in pixels. The margins leave 1000 - 72 - 20 = 908 columns for the plot, and the levels
// are drawn one column at a time.
constexpr int kWidth = 1000;
constexpr int kLeftMargin = 72;
constexpr int kRightMargin = 20;
constexpr int kHeader = 58;
constexpr int kFooter = 42;
constexpr int kStereoLane = 170;
constexpr int kBalanceStrip = 14;
constexpr int kSurroundLane = 92;
constexpr int kLaneGap = 8;
// Must stay negative: Height divides by its negation and the dB ticks count down from 0 towards
// it.
constexpr double kFloorDb = -60.0;
// The balance strip compares a quarter of a second around each column (the
// balance of a moving source, not of every wave), full colour at 12 dB.
constexpr double kBalanceSeconds = 0.25;
constexpr double kBalanceFullDb = 12.0;

struct Colour {
  double r, g, b;
};

constexpr Colour kBackground{24 / 255.0, 26 / 255.0, 32 / 255.0};
constexpr Colour kLaneBackground{32 / 255.0, 35 / 255.0, 43 / 255.0};
constexpr Colour kGrid{58 / 255.0, 62 / 255.0, 74 / 255.0};
constexpr Colour kText{210 / 255.0, 214 / 255.0, 222 / 255.0};
constexpr Colour kFaintText{140 / 255.0, 146 / 255.0, 160 / 255.0};
// RMS in the full colour, the peak above it lighter. Left and right keep the
// blue and orange of the balance strip.
constexpr Colour kChannelColour[] = {
    {40 / 255.0, 110 / 255.0, 210 / 255.0}, {210 / 255.0, 90 / 255.0, 40 / 255.0},
    {60 / 255.0, 170 / 255.0, 90 / 255.0},  {170 / 255.0, 80 / 255.0, 190 / 255.0},
    {30 / 255.0, 160 / 255.0, 170 / 255.0}, {200 / 255.0, 160 / 255.0, 40 / 255.0},
    {200 / 255.0, 70 / 255.0, 120 / 255.0}, {120 / 255.0, 140 / 255.0, 60 / 255.0},
};

// Wraps round past the end of the table, so the ninth channel (index 8) gets the first colour
// again.
Colour ChannelColour(std::size_t channel) {
  return kChannelColour[channel % (sizeof kChannelColour / sizeof kChannelColour[0])];
}

// Moves each component 45% of the way to white, which can't pass 1: 0.2 becomes 0.2 + 0.8 * 0.45 =
// 0.56.
Colour Lighter(Colour c) {
  return {c.r + (1 - c.r) * 0.45, c.g + (1 - c.g) * 0.45, c.b + (1 - c.b) * 0.45};
}

// Linear blend: amount 0 gives from, 1 gives to. Callers keep amount within 0..1, so the result
// stays between the two colours.
Colour Mix(Colour from, Colour to, double amount) {
  return {from.r + (to.r - from.r) * amount, from.g + (to.g - from.g) * amount,
          from.b + (to.b - from.b) * amount};
}

// 0 at the floor, 1 at full scale.
double Height(float gain) {
  const double db = ToDecibels(gain);
  // The negated test also sends a NaN to 0. Above the floor the scale is linear in dB: -30 dB
  // gives 30 / 60 = 0.5, and levels over 0 dB are held at 1.
  if (!(db > kFloorDb)) return 0.0;
  return std::min(1.0, (db - kFloorDb) / -kFloorDb);
}

// %g drops trailing zeros and hides the rounding noise of i * step, so 3 * 0.1 prints as 0.3.
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Borrows the cairo context; WriteLevelPicture creates and destroys it. Each drawing call sets the
// colour, and the font or line width it needs, so none depends on what an earlier call left
// behind.
class Drawing {
 public:
  explicit Drawing(cairo_t* cr) : cr_(cr) {}

  void Fill(double x, double y, double w, double h, Colour c) {
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }
  void Line(double x1, double y1, double x2, double y2, Colour c) {
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_set_line_width(cr_, 1.0);
    // Cairo's whole coordinates lie between pixels. The half-pixel shift centres a one-pixel line
    // on a pixel row or column; without it the line would smear over two.
    cairo_move_to(cr_, x1 + 0.5, y1 + 0.5);
    cairo_line_to(cr_, x2 + 0.5, y2 + 0.5);
    cairo_stroke(cr_);
  }
  enum class Align { kLeft, kCentre, kRight };
  // Text with its baseline at y; returns its width.
  double Text(const std::string& text, double x, double y, double size, Colour c,
              Align align = Align::kLeft, bool bold = false) {
    cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t extents;
    // Measured after the face and size are set, since the extents depend on both.
    cairo_text_extents(cr_, text.c_str(), &extents);
    const double start = align == Align::kLeft     ? x
                         : align == Align::kCentre ? x - extents.x_advance / 2
                                                   : x - extents.x_advance;
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_move_to(cr_, start, y);
    cairo_show_text(cr_, text.c_str());
    return extents.x_advance;
  }
  // Right-aligned text on a patch of the lane's background, readable over
  // the level drawn under it.
  void Label(const std::string& text, double right, double y, double size, Colour c) {
    // The same face, weight and size as the bold Text call below, so that the measured patch fits
    // the words drawn on it.
    cairo_select_font_face(cr_, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, text.c_str(), &extents);
    // The patch reaches 4 pixels past the text on both sides and 4 below the baseline, which
    // leaves room for descenders.
    Fill(right - extents.x_advance - 4, y - size, extents.x_advance + 8, size + 4, kLaneBackground);
    Text(text, right, y, size, c, Align::kRight, true);
  }
  // A colour key and its word; returns where the next one goes.
  double Key(double x, double y, Colour c, const std::string& word) {
    Fill(x, y - 9, 10, 10, c);
    // The word starts 14 pixels in, after the 10-pixel square. A 40-pixel word keyed at 72 puts
    // the next key at 72 + 16 + 40 + 14 = 142.
    return x + 16 + Text(word, x + 14, y, 11, kText) + 14;
  }

 private:
  cairo_t* cr_;
};

// Mean square per channel and column, over the history blocks that fall on it.
std::vector<double> ColumnPower(const std::vector<LevelMeter::Block>& history,
                                std::uint32_t channels, std::uint32_t channel, int columns) {
  // The history is interleaved: channel c of block b is at b * channels + c. The division needs at
  // least one channel; the caller gets here only for stereo.
  const std::size_t blocks = history.size() / channels;
  std::vector<double> power(static_cast<std::size_t>(columns), 0.0);
  for (int x = 0; x < columns; ++x) {
    // Multiplying before dividing spreads the blocks evenly over the columns. With 1816 blocks on
    // 908 columns each column takes two; with 454, neighbouring columns share one, because last is
    // held to at least first + 1.
    const std::size_t first = static_cast<std::size_t>(x) * blocks / columns;
    const std::size_t last =
        std::max(first + 1, static_cast<std::size_t>(x + 1) * blocks / columns);
    for (std::size_t b = first; b < last && b < blocks; ++b) {
      const auto& block = history[b * channels + channel];
      power[x] += static_cast<double>(block.rms) * block.rms;
    }
  }
  // These are sums, not divided by the block count. The balance strip uses only the ratio of two
  // channels summed over the same blocks, where the count cancels out.
  return power;
}

}  // namespace

// Picks the smallest step that cuts the length into at most 12 intervals. For 30 s, 2 gives 15 and
// is refused, 5 gives 6 and is taken. Lengths over 7200 s fall through to 1200.
double TimeTickStep(double seconds) {
  static const double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600};
  for (double step : kSteps) {
    if (seconds / step <= 12) return step;
  }
  return 1200;
}

PictureLayout LayOutPicture(std::uint32_t channels, double seconds) {
  PictureLayout layout;
  layout.width = kWidth;
  layout.plotLeft = kLeftMargin;
  layout.plotWidth = kWidth - kLeftMargin - kRightMargin;
  int y = kHeader;
  // A count of 0 also takes this branch and gets one lane, which WriteLevelPicture then leaves
  // without levels.
  if (channels <= 2) {
    layout.lanes.push_back({ChannelName(0, channels), y, kStereoLane, true, 0});
    y += kStereoLane;
    if (channels == 2) {
      // Set for stereo alone; the strip and its legend entries are drawn only when balanceHeight
      // is above 0.
      layout.balanceTop = y;
      layout.balanceHeight = kBalanceStrip;
      y += kBalanceStrip;
      // Right grows downwards, away from the strip, so that the two sides
      // can be compared at a glance.
      layout.lanes.push_back({ChannelName(1, channels), y, kStereoLane, false, 1});
      y += kStereoLane;
    }
  } else {
    for (std::uint32_t c = 0; c < channels; ++c) {
      if (c > 0) y += kLaneGap;
      layout.lanes.push_back({ChannelName(c, channels), y, kSurroundLane, true, c});
      y += kSurroundLane;
    }
  }
  // Stereo comes to 58 + 170 + 14 + 170 + 42 = 454 pixels, six channels to 58 + 6 * 92 + 5 * 8 +
  // 42 = 692.
  layout.height = y + kFooter;
  const double step = TimeTickStep(seconds);
  // The tolerance keeps a tick that falls on the very end despite rounding. A length of 0 gives no
  // ticks, so the time-to-x mapping in WriteLevelPicture never divides by zero.
  for (int i = 0; seconds > 0 && i * step <= seconds + 1e-9; ++i)
    layout.timeTicks.push_back(i * step);
  // The floor (-60 dB) is the lane's edge; its label would meet the next lane's.
  for (double db = 0; db > kFloorDb; db -= 20) layout.dbTicks.push_back(db);
  return layout;
}

std::string PictureTitle(const std::string& scenePath, const std::string& flavour,
                         bool headphones) {
  // Only the file name is kept from the path: scenes/flyby.txt with classic-host gives "flyby.txt
  // - classic-host build".
  return std::filesystem::path(scenePath).filename().string() + " - " + flavour + " build" +
         (headphones ? ", headphones" : "");
}

// Paints back to front, as later fills cover earlier ones: lane background, grid, levels, then the
// lane's name. error is written only on failure.
bool WriteLevelPicture(const std::string& path, const LevelMeter& meter, const std::string& title,
                       std::string* error) {
  const std::uint32_t channels = meter.channels();
  const double seconds = meter.Seconds();
  const PictureLayout layout = LayOutPicture(channels, seconds);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
  cairo_t* cr = cairo_create(surface);
  Drawing draw(cr);
  draw.Fill(0, 0, layout.width, layout.height, kBackground);

  // The scene's name, then what the colours mean.
  draw.Text(title, layout.plotLeft, 22, 14, kText, Drawing::Align::kLeft, true);
  double x = layout.plotLeft;
  for (const auto& lane : layout.lanes) x = draw.Key(x, 44, ChannelColour(lane.channel), lane.name);
  x = draw.Key(x, 44, Lighter(kGrid), "peak (light) over rms (full colour)");
  if (layout.balanceHeight > 0) {
    // A blend of 0.8 is the shade the strip takes at a difference of 0.8 * 12 = 9.6 dB.
    x = draw.Key(x, 44, Mix(kGrid, ChannelColour(0), 0.8), "balance: louder left");
    draw.Key(x - 6, 44, Mix(kGrid, ChannelColour(1), 0.8), "louder right");
  }

  const auto history = meter.History();
  const std::size_t blocks = channels > 0 ? history.size() / channels : 0;
  const double plotRight = layout.plotLeft + layout.plotWidth;
  auto timeX = [&](double t) { return layout.plotLeft + t / seconds * layout.plotWidth; };
  for (const auto& lane : layout.lanes) {
    draw.Fill(layout.plotLeft, lane.top, layout.plotWidth, lane.height, kLaneBackground);
    auto levelY = [&](double height) {
      // Levels span height - 1 so that both ends land on rows inside the lane. In stereo the left
      // lane runs from 227 (floor) up to 58, the right from 242 down to 411.
      const double span = lane.height - 1;
      return lane.upward ? lane.top + span - height * span : lane.top + height * span;
    };
    for (double t : layout.timeTicks) {
      draw.Line(timeX(t), lane.top, timeX(t), lane.top + lane.height - 1, kGrid);
    }
    for (double db : layout.dbTicks) {
      const double y = levelY((db - kFloorDb) / -kFloorDb);
      draw.Line(layout.plotLeft, y, plotRight - 1, y, kGrid);
      char label[16];
      std::snprintf(label, sizeof label, "%g dB", db);
      draw.Text(label, layout.plotLeft - 6, y + 4, 10, kFaintText, Drawing::Align::kRight);
    }
    if (blocks > 0) {
      const Colour rmsColour = ChannelColour(lane.channel);
      const Colour peakColour = Lighter(rmsColour);
      const double baseline = levelY(0);
      for (int column = 0; column < layout.plotWidth; ++column) {
        // The same split of blocks into columns as in ColumnPower, so the balance strip lines up
        // with the levels.
        const std::size_t first = static_cast<std::size_t>(column) * blocks / layout.plotWidth;
        const std::size_t last =
            std::max(first + 1, static_cast<std::size_t>(column + 1) * blocks / layout.plotWidth);
        float peak = 0;
        double sum = 0;
        for (std::size_t b = first; b < last && b < blocks; ++b) {
          const auto& block = history[b * channels + lane.channel];
          peak = std::max(peak, block.peak);
          sum += static_cast<double>(block.rms) * block.rms;
        }
        // Root of the mean square, not the mean of the block values: 0.6 and 0.8 give sqrt(0.5),
        // about 0.707. The divisor is at least 1.
        const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(last - first)));
        const double px = layout.plotLeft + column;
        // The peak goes first and the RMS bar over it, so the lighter colour shows only beyond the
        // RMS. min and fabs give the rectangle's top and height for lanes growing either way; the
        // extra pixel includes the baseline row.
        if (Height(peak) > 0)
          draw.Fill(px, std::min(baseline, levelY(Height(peak))), 1,
                    std::fabs(levelY(Height(peak)) - baseline) + 1, peakColour);
        if (Height(rms) > 0)
          draw.Fill(px, std::min(baseline, levelY(Height(rms))), 1,
                    std::fabs(levelY(Height(rms)) - baseline) + 1, rmsColour);
      }
    }
    // The channel's name inside its lane, clear of the scale.
    const double nameY = lane.upward ? lane.top + 16 : lane.top + lane.height - 8;
    draw.Label(lane.name, plotRight - 8, nameY, 12, kText);
  }

  if (layout.balanceHeight > 0 && blocks > 0) {
    const auto left = ColumnPower(history, channels, 0, layout.plotWidth);
    const auto right = ColumnPower(history, channels, 1, layout.plotWidth);
    // Half the window in columns: for 10 s, 0.125 / 10 * 908 is cut to 11, so up to 23 columns are
    // compared. Long scenes still get one neighbour on each side.
    const int reach = std::max(
        1, static_cast<int>(kBalanceSeconds / 2 / (seconds > 0 ? seconds : 1) * layout.plotWidth));
    for (int column = 0; column < layout.plotWidth; ++column) {
      double l = 0;
      double r = 0;
      for (int k = std::max(0, column - reach); k <= std::min(layout.plotWidth - 1, column + reach);
           ++k) {
        l += left[k];
        r += right[k];
      }
      Colour colour = kGrid;
      if (l > 0 || r > 0) {
        // Powers, hence the factor 10. Right over left makes a positive result mean louder right:
        // twice the power is about 3 dB, a quarter of full colour. The tiny addend keeps the
        // logarithm finite when one side is silent.
        const double difference = 10.0 * std::log10((r + 1e-20) / (l + 1e-20));
        const double strength = std::min(1.0, std::fabs(difference) / kBalanceFullDb);
        colour = Mix(kGrid, ChannelColour(difference > 0 ? 1 : 0), strength);
      }
      draw.Fill(layout.plotLeft + column, layout.balanceTop + 2, 1, layout.balanceHeight - 4,
                colour);
    }
  }

  // The time axis under the last lane.
  const double axisY = layout.height - kFooter + 4;
  draw.Line(layout.plotLeft, axisY, plotRight - 1, axisY, kFaintText);
  for (double t : layout.timeTicks) {
    draw.Line(timeX(t), axisY, timeX(t), axisY + 4, kFaintText);
    draw.Text(Seconds(t), timeX(t), axisY + 17, 10, kFaintText, Drawing::Align::kCentre);
  }
  draw.Text("time (s)", plotRight, axisY + 33, 11, kText, Drawing::Align::kRight);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Cairo keeps an error in the surface and ignores later drawing on it, so this status also
  // reports a surface that could not be created.
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    *error = std::string("could not be written: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace scene

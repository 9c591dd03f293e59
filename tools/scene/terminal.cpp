/*
 * Draws a progress line that overwrites itself and turns a finished run's figures into an aligned
 * text block. The bar remembers when it last drew, so frequent updates cost little, and wiping it
 * does nothing unless a line is on screen. MakeSummary copies only what the meter knows; the
 * caller has to fill in the other fields before FormatSummary lays them out.
 */
#include "terminal.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace scene {
namespace {

// Output beyond 95 characters is cut off, so names and paths of unknown length are joined as
// strings instead of passing through here.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char buffer[96];
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

// Both results are ten characters wide for ordinary levels, which keeps the peak and rms columns
// aligned.
std::string Level(float gain) {
  const double db = ToDecibels(gain);
  if (!std::isfinite(db)) return "    silent";
  return Format("%7.1f dB", db);
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, bool enabled, double total)
    : out_(out), enabled_(enabled), total_(total) {}

ProgressBar::~ProgressBar() { Finish(); }

std::string ProgressBar::Line(double seconds, double total, int width) {
  if (total <= 0) return Format("playing %6.1f s", seconds);
  double fraction = seconds / total;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  // The clamping above keeps this within 0..width; otherwise a negative count below would turn
  // into a huge size. At 5 of 20 s and width 40 it gives 10 '#' and 30 '.'.
  const int filled = static_cast<int>(fraction * width);
  std::string line = "[";
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(width - filled), '.');
  line += "] ";
  line += Format("%3.0f%%", fraction * 100.0);
  line += Format(" %6.1f / %.1f s", seconds, total);
  return line;
}

void ProgressBar::Update(double seconds) {
  if (!enabled_) return;
  const double step = total_ > 0 ? total_ / 100.0 : 0.5;
  // The first call draws at once; after that a 20 s scene redraws every 0.2 s.
  if (drawn_ && seconds - lastDrawn_ < step) return;
  lastDrawn_ = seconds;
  drawn_ = true;
  std::fprintf(out_, "\r%s", Line(seconds, total_, 40).c_str());
  std::fflush(out_);
}

void ProgressBar::Finish() {
  if (!enabled_ || !drawn_) return;
  // Wipe the bar so that the summary starts on a clean line.
  std::fprintf(out_, "\r%*s\r", 72, "");
  std::fflush(out_);
  // Lets a second Finish, such as the destructor's, do nothing.
  drawn_ = false;
}

Summary MakeSummary(const LevelMeter& meter) {
  Summary summary;
  summary.seconds = meter.Seconds();
  summary.rate = meter.rate();
  summary.channels = meter.channels();
  for (std::uint32_t c = 0; c < meter.channels(); ++c) {
    summary.peak.push_back(meter.Peak(c));
    summary.rms.push_back(meter.Rms(c));
  }
  return summary;
}

std::string FormatSummary(const Summary& s) {
  std::string text;
  text +=
      "scene      " + s.sceneFile + " (" + s.flavour + (s.headphones ? ", headphones" : "") + ")\n";
  text += "duration   " + Format("%.3f s", s.seconds);
  if (s.rate > 0) {
    text += Format(", %u Hz, ", static_cast<unsigned>(s.rate)) + std::to_string(s.channels) +
            " channel" + (s.channels == 1 ? "" : "s");
  }
  text += "\n";
  text += "sources    " + std::to_string(s.sources) + ", events " + std::to_string(s.events) + "\n";
  for (std::size_t c = 0; c < s.peak.size(); ++c) {
    std::string name = ChannelName(static_cast<std::uint32_t>(c), s.channels);
    // Pads to the width of the other labels, and cuts a longer name.
    name.resize(11, ' ');
    text += name + "peak " + Level(s.peak[c]) + "   rms " + Level(s.rms[c]) + "\n";
  }
  text += "end-of-sample callbacks " + std::to_string(s.endOfSampleCallbacks) + "\n";
  for (const auto& output : s.outputs) text += "wrote      " + output + "\n";
  if (s.wallSeconds > 0 && s.realTime) {
    text += "played     " + Format("in %.2f s", s.wallSeconds) + "\n";
  } else if (s.wallSeconds > 0) {
    text += "rendered   " +
            Format("in %.2f s (%.1fx real time)", s.wallSeconds, s.seconds / s.wallSeconds) + "\n";
  }
  for (const auto& note : s.notes) text += "note       " + note + "\n";
  return text;
}

}  // namespace scene

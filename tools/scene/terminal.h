// What the player shows on the terminal: a progress bar while it plays and a
// one-screen summary when it is done.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "meter.h"

namespace scene {

// Whether stderr is a terminal (a progress bar would litter a log file).
bool StderrIsTerminal();

class ProgressBar {
 public:
  // total: expected seconds of the scene (<= 0 when it ends by itself and the
  // length is not known beforehand). Draws only when enabled.
  ProgressBar(std::FILE* out, bool enabled, double total);
  ~ProgressBar();
  // Redraws at most every hundredth of the total (or every half second of an
  // open-ended scene).
  void Update(double seconds);
  void Finish();
  // The line as drawn for a position, for tests and for the drawing itself.
  static std::string Line(double seconds, double total, int width);

 private:
  std::FILE* out_;
  bool enabled_;
  double total_;
  double lastDrawn_ = -1;
  bool drawn_ = false;
};

struct Summary {
  std::string sceneFile;
  std::string flavour;      // "classic-host" or "newer-host"
  bool headphones = false;  // asked for with --headphones
  double seconds = 0;       // rendered
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::vector<float> peak;  // per channel
  std::vector<float> rms;
  int endOfSampleCallbacks = 0;
  int sources = 0;
  int events = 0;
  std::vector<std::string> outputs;  // files written
  double wallSeconds = 0;            // 0: not measured
  bool realTime = false;             // played to a device, not rendered
  std::vector<std::string> notes;    // warnings worth a line
};

Summary MakeSummary(const LevelMeter& meter);
std::string FormatSummary(const Summary& summary);

}  // namespace scene

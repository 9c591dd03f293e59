// On Windows the provider plays to the output device through XAudio2, and
// the scene follows the clock, as a game would drive it. The host's timers
// run on the host library's own thread.
#include <chrono>
#include <thread>

#include "session.h"

namespace scene {
namespace {

class RealtimeRenderer final : public Renderer {
 public:
  bool Prepare(const Options& options, std::string* error) override {
    if (options.channels == 0) return true;
    // The device is the system's; under Wine ALSA's configuration decides.
    *error = "--channels is for offline rendering; here the output device decides";
    return false;
  }
  bool Offline() const override { return false; }

  bool Run(ScenePlayer& player, HostLink&, ProgressBar& progress, Summary* summary,
           std::string*) override {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    double seconds = 0;
    for (;;) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      player.AdvanceTo(seconds);
      if (player.Finished(seconds)) break;
      progress.Update(seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    summary->seconds = seconds;
    summary->realTime = true;
    summary->notes.push_back("played to the output device in real time (levels not measured)");
    return true;
  }

  bool Finish(Summary*, std::string*) override { return true; }
};

}  // namespace

std::unique_ptr<Renderer> MakeRenderer() { return std::make_unique<RealtimeRenderer>(); }

}  // namespace scene

// Native rendering: the provider's FAudio engine mixes as fast as it can into
// SDL's disk driver, and the scene is driven from the render tap around each
// mixing quantum. Events and timers follow the count of rendered frames, not
// the clock, so a scene renders to the same bytes on every run.
#include <SDL2/SDL_log.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "audio/channel_mask.h"
#include "audio/faudio/render_tap.h"
#include "outputs.h"
#include "session.h"

namespace scene {
namespace {

class OfflineRenderer final : public Renderer {
 public:
  ~OfflineRenderer() override { audio::faudio::SetRenderTap(nullptr, nullptr, nullptr); }

  bool Prepare(const Options& options, std::string* error) override {
    options_ = options;
    const std::pair<const std::string*, const char*> outputs[] = {
        {&options.wavPath, "the sound"}, {&options.picturePath, "the picture"}};
    for (const auto& [path, what] : outputs) {
      std::string why;
      // A path into folders that do not exist yet (out/flyby.wav in a fresh
      // clone) gets them.
      if (!path->empty() && !CreateParentFolders(*path, &why)) {
        *error = std::string("cannot write ") + what + " to " + *path + ": " + why;
        return false;
      }
      if (!path->empty() && !CanWriteFile(*path, &why)) {
        *error = std::string("cannot write ") + what + " to " + *path + ": " + why;
        return false;
      }
    }
    // SDL's disk driver announces itself as a critical message on every
    // start; here it is the intended device. SDL's other messages still show.
    SDL_LogSetOutputFunction(&SdlLog, nullptr);
    audio::faudio::UseOfflineDevice(options.channels);
    audio::faudio::SetRenderTap(&Before, &After, this);
    return true;
  }

  bool Offline() const override { return true; }

  bool Run(ScenePlayer& player, HostLink& host, ProgressBar& progress, Summary* summary,
           std::string* error) override {
    player_ = &player;
    host_ = &host;
    {
      std::lock_guard lock(mutex_);
      state_ = State::kRecording;
    }
    std::unique_lock lock(mutex_);
    auto lastProgress = std::chrono::steady_clock::now();
    std::uint64_t lastFrames = 0;
    while (state_ == State::kRecording) {
      cv_.wait_for(lock, std::chrono::milliseconds(50));
      const std::uint64_t frames = frames_.load();
      const auto now = std::chrono::steady_clock::now();
      if (frames != lastFrames) {
        lastFrames = frames;
        lastProgress = now;
      } else if (now - lastProgress > std::chrono::seconds(10)) {
        state_ = State::kFailed;
        failure_ = "the audio engine rendered nothing for 10 seconds";
        break;
      }
      if (rate_ > 0) {
        lock.unlock();
        progress.Update(static_cast<double>(frames) / rate_);
        lock.lock();
      }
    }
    const bool ok = state_ == State::kDone;
    state_ = State::kIdle;
    lock.unlock();
    // No more quanta reach the scene, even while the engine runs down.
    audio::faudio::SetRenderTap(nullptr, nullptr, nullptr);
    if (!ok) {
      *error = failure_;
      return false;
    }
    if (meter_) {
      Summary levels = MakeSummary(*meter_);
      summary->seconds = levels.seconds;
      summary->rate = levels.rate;
      summary->channels = levels.channels;
      summary->peak = levels.peak;
      summary->rms = levels.rms;
    }
    return true;
  }

  bool Finish(Summary* summary, std::string* error) override {
    if (wav_ && !wav_->Close()) {
      *error = options_.wavPath + " could not be written";
      return false;
    }
    if (!wav_) {
      *error = "the audio engine rendered nothing";
      return false;
    }
    summary->outputs.push_back(options_.wavPath);
    if (wav_->ClippedSamples() > 0) {
      summary->notes.push_back(
          std::to_string(wav_->ClippedSamples()) +
          " samples were beyond full scale and clipped in the 16-bit file; --float keeps them");
    }
    if (!options_.picturePath.empty()) {
      std::string why;
      const std::string title =
          PictureTitle(options_.scenePath, FlavourName(), options_.headphones);
      if (!WriteLevelPicture(options_.picturePath, *meter_, title, &why)) {
        *error = options_.picturePath + " " + why;
        return false;
      }
      summary->outputs.push_back(options_.picturePath);
    }
    return true;
  }

 private:
  enum class State { kIdle, kRecording, kDone, kFailed };

  static void SdlLog(void*, int, SDL_LogPriority, const char* message) {
    static const char* const kExpected[] = {"You are using the SDL disk i/o audio driver",
                                            "Writing to file ["};
    for (const char* expected : kExpected) {
      if (std::strstr(message, expected) != nullptr) return;
    }
    std::fprintf(stderr, "brevlin-scene: SDL: %s\n", message);
  }

  static void Before(void* user) { static_cast<OfflineRenderer*>(user)->OnBefore(); }
  static void After(void* user, const float* output, std::uint32_t frames, std::uint32_t channels) {
    static_cast<OfflineRenderer*>(user)->OnAfter(output, frames, channels);
  }

  // On the engine thread, before each quantum is mixed.
  void OnBefore() {
    recordThisQuantum_ = false;
    {
      std::lock_guard lock(mutex_);
      if (state_ != State::kRecording) return;
    }
    const double seconds = rate_ > 0 ? static_cast<double>(frames_.load()) / rate_ : 0.0;
    player_->AdvanceTo(seconds);
    host_->AdvanceTimers(seconds);
    if (player_->Finished(seconds)) {
      Stop(State::kDone, "");
      return;
    }
    recordThisQuantum_ = true;
  }

  // On the engine thread, with what the quantum mixed.
  void OnAfter(const float* output, std::uint32_t frames, std::uint32_t channels) {
    if (!recordThisQuantum_) return;
    recordThisQuantum_ = false;
    if (!wav_) {
      // The engine's output format is known only now.
      rate_ = 0;
      std::string why;
      const std::uint32_t rate = RateOfQuantum(frames);
      if (options_.channels != 0 && channels != options_.channels) {
        Stop(State::kFailed, "the device has " + std::to_string(channels) + " channels, not " +
                                 std::to_string(options_.channels));
        return;
      }
      wav_ = WavWriter::Create(options_.wavPath, channels, rate,
                               options_.floatWav ? SampleFormat::kFloat : SampleFormat::kPcm16,
                               options_.channels != 0 ? audio::StandardChannelMask(channels) : 0,
                               &why);
      if (!wav_) {
        Stop(State::kFailed, options_.wavPath + " cannot be created: " + why);
        return;
      }
      meter_.emplace(channels, rate, rate / 200);
      channels_ = channels;
      rate_ = rate;
    }
    if (channels != channels_) {
      Stop(State::kFailed, "the engine's channel count changed while rendering");
      return;
    }
    meter_->Add(output, frames);
    if (!wav_->Write(output, frames)) {
      Stop(State::kFailed, options_.wavPath + " could not be written");
      return;
    }
    frames_ += frames;
  }

  // The tap does not tell the output rate; FAudio mixes a hundredth of a
  // second per quantum.
  static std::uint32_t RateOfQuantum(std::uint32_t quantumFrames) { return quantumFrames * 100; }

  void Stop(State state, const std::string& failure) {
    std::lock_guard lock(mutex_);
    if (state_ != State::kRecording) return;
    state_ = state;
    failure_ = failure;
    cv_.notify_all();
  }

  Options options_;
  ScenePlayer* player_ = nullptr;
  HostLink* host_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::kIdle;
  std::string failure_;
  // Engine thread only, apart from frames_ and rate_ read for the bar.
  bool recordThisQuantum_ = false;
  std::unique_ptr<WavWriter> wav_;
  std::optional<LevelMeter> meter_;
  std::uint32_t channels_ = 0;
  std::atomic<std::uint32_t> rate_{0};
  std::atomic<std::uint64_t> frames_{0};
};

}  // namespace

std::unique_ptr<Renderer> MakeRenderer() { return std::make_unique<OfflineRenderer>(); }

}  // namespace scene

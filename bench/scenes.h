// The scenes that the benchmarks (wall clock) and the instruction counts
// (callgrind) measure, natively on FAudio: an active engine with sounding
// slots, and the bare platform doing only the work those slots need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/platform.h"
#include "engine/records.h"

namespace bench {

// What every measuring program needs for its whole run: FAudio on the offline
// device (mixing as fast as it can, written nowhere), a scratch current
// directory for the settings file that activation reads and may write, and
// the slot lock.
struct Session {
  explicit Session(const char* name);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  std::filesystem::path scratch;
};

// Writes the settings file that turns headphones on (System/Quorrel.ini in
// the current directory, the session's scratch); the next activation reads it.
void WantHeadphones();

// Headphones on for the activations made while it lives. The settings file
// gets its old content back after (or goes, when there was none): the
// benchmarks of one run share the scratch folder and run interleaved, so a
// scene measured later must not inherit them.
class HeadphonesOn {
 public:
  HeadphonesOn();
  ~HeadphonesOn();
  HeadphonesOn(const HeadphonesOn&) = delete;
  HeadphonesOn& operator=(const HeadphonesOn&) = delete;

 private:
  bool existed_ = false;
  std::string previous_;
};

// One second of a tone at 22050 Hz per slot index: the engine refuses a fifth
// slot playing the same data.
const std::vector<std::int16_t>& Tone(int index);

// The device rate as activation clamps it.
std::uint32_t ClampRate(std::uint32_t rate);

// The distinct effects levels that scenes with several levels use, in turn
// (each gives its own room level).
inline constexpr int kLevelCount = 8;
float EffectsLevel(int index);

// An active engine whose slots play their tones around the listener.
struct ActiveEngine {
  std::vector<HostWord> slots;

  explicit ActiveEngine(bool policy = true);
  ~ActiveEngine();
  ActiveEngine(const ActiveEngine&) = delete;
  ActiveEngine& operator=(const ActiveEngine&) = delete;

  // Binds slot `index` to its tone at full volume, at the given effects
  // level, placed on a circle around the listener.
  HostWord Bind(int index, float effectsLevel);
  // Binds and starts `count` slots; slot i uses EffectsLevel(i % levels).
  void Play(int count, int levels = 1);
  // The rate the engine mixes at.
  static std::uint32_t MixingRate();
};

// The objects activation makes, directly on the platform: the engine, its
// mastering voice and `reverbs` reverb submixes with their first parameters.
struct BareEngine {
  audio::Platform& platform = audio::DefaultPlatform();
  audio::Engine* engine = nullptr;
  audio::Voice* master = nullptr;
  std::vector<audio::Effect*> effects;
  std::vector<audio::Voice*> submixes;
  std::uint32_t rate = 0;

  explicit BareEngine(int reverbs);
  ~BareEngine();
  BareEngine(const BareEngine&) = delete;
  BareEngine& operator=(const BareEngine&) = delete;
};

// `voices` voices made as the engine makes its own (their own tones, a
// callback, both sends filtered), voice i feeding reverb i % reverbs: what
// that many sounding slots cannot cost less than.
struct BarePlatform : BareEngine {
  std::vector<audio::Voice*> sources;

  BarePlatform(int voices, int reverbs);
  ~BarePlatform();
};

// The platform calls of one spatial update of a slot of ActiveEngine moved to
// (x, 0, 2), made directly: its source voice, and the submix its reverb send
// goes to.
void BareSpatialCalls(audio::Voice* source, audio::Voice* reverb, float x);

}  // namespace bench

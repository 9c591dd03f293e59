// The two things the player needs from its surroundings, kept behind small
// interfaces so that the scene logic is the same natively and on Windows:
// the host library (which loads the provider and knows what it registered)
// and the renderer (offline through FAudio, or the real output device).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player.h"
#include "terminal.h"

namespace scene {

struct Options {
  std::string scenePath;
  std::string wavPath;      // native: the rendered sound
  std::string picturePath;  // native: the level picture; empty for none
  bool floatWav = false;
  // Native: the offline device's channel count (1, 2, 6 or 8), the WAV then
  // naming its speakers; 0 for FAudio's default (stereo, plain WAV).
  std::uint32_t channels = 0;
  bool quiet = false;
  bool checkOnly = false;
  bool headphones = false;   // Headphones=1 in the program's own settings file
  std::string providerPath;  // Windows: the Brevlin.m3d to load
  std::string hostPath;      // Windows: the Mss32.dll to load
};

class HostLink {
 public:
  virtual ~HostLink() = default;
  // Loads the host library and through it the provider.
  virtual bool Load(std::string* error) = 0;
  // An entry the provider registered under that interface, or null.
  virtual void* Find(const char* interfaceName, const char* entryName) = 0;
  // Offline rendering moves the host's timers by rendered time instead of
  // the clock (a real-time host leaves them to its timer thread): from
  // FollowRenderedTime on, timers fire only through AdvanceTimers.
  virtual void FollowRenderedTime() = 0;
  virtual void AdvanceTimers(double seconds) = 0;
  virtual void Unload() = 0;
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  // Before the provider is activated (the offline tap must see the first
  // quantum of the engine the activation creates).
  virtual bool Prepare(const Options& options, std::string* error) = 0;
  // Whether time is the count of rendered frames rather than the clock.
  virtual bool Offline() const = 0;
  // Plays the opened scene to its end; fills the level part of the summary.
  virtual bool Run(ScenePlayer& player, HostLink& host, ProgressBar& progress, Summary* summary,
                   std::string* error) = 0;
  // After the provider is deactivated: writes the files, adds them to the summary.
  virtual bool Finish(Summary* summary, std::string* error) = 0;
};

std::unique_ptr<HostLink> MakeHostLink(const Options& options);
std::unique_ptr<Renderer> MakeRenderer();

}  // namespace scene

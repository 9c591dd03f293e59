// A scene: the sounds, the listener and the sources of a little play, and
// what happens to them when. Read completely (and checked) before anything
// is played; the format is described in README.md beside this file.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace scene {

// A bad scene: the text is "file:line: expected ..." (or "file: ..." when
// the file itself cannot be read).
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SoundKind { kTone, kNoise, kChirp, kFile };

struct Sound {
  std::string name;
  SoundKind kind = SoundKind::kTone;
  double frequency = 0;     // tone; chirp start
  double endFrequency = 0;  // chirp end
  std::uint32_t rate = 0;   // Hz
  double length = 0;        // seconds
  double amplitude = 0.5;   // 0..1 of full scale
  std::uint32_t seed = 1;   // noise
  std::string path;         // file, resolved against the scene's folder
  int line = 0;
  // Mono 16-bit samples, filled by the parser (generated or read from path).
  std::vector<std::int16_t> samples;
};

// What a set statement changes on the listener or a source.
enum class Property {
  kPosition,     // x y z
  kVelocity,     // x y z in units per second, [magnitude m]
  kOrientation,  // face x y z, up x y z
  kCone,         // inner and outer angle in degrees, outer gain 0..1
  kDistances,    // maximum, minimum
  kVolume,       // gain 0..1
  kOcclusion,
  kObstruction,
  kEffects,       // reverb level 0..1
  kLoopCount,     // 0 = forever
  kLoopBlock,     // start, end in sample frames
  kPlaybackRate,  // Hz, 0 = the sound's own
  kOffset,        // sample frames
  kAutoUpdate,    // 0 off, 1 on
  kSound,         // (re)binds a sound: value 0 is its index
};

enum class ActionKind {
  kSet,     // property of the listener or a source
  kStart,   // M3D_start_3D_sample
  kStop,    // M3D_stop_3D_sample
  kResume,  // M3D_resume_3D_sample
  kEnd,     // M3D_end_3D_sample
  kUpdate,  // M3D_3D_update_position with an interval in milliseconds
  kRoom,    // M3D_set_3D_room_type
};

inline constexpr int kListener = -1;

struct Action {
  double time = 0;  // seconds; setup actions have time 0 and setup = true
  bool setup = false;
  ActionKind kind = ActionKind::kSet;
  int target = kListener;  // source index, or kListener
  Property property = Property::kPosition;
  // Up to six numbers; magnitude given for kVelocity is values[3] with
  // hasMagnitude set.
  std::array<double, 6> values{};
  bool hasMagnitude = false;
  int line = 0;
};

struct Source {
  std::string name;
  int sound = 0;  // index into Scene::sounds
  int line = 0;
};

struct Scene {
  std::string file;
  std::vector<Sound> sounds;
  std::vector<Source> sources;
  // Setup actions first (in file order), then timed events ordered by time
  // and, at equal times, by their order in the file.
  std::vector<Action> actions;
  double duration = -1;  // seconds; < 0: until everything has finished
  double tail = 0.5;     // seconds rendered after the last sound has ended
  int room = 0;          // room type at the start
  // The DopplerScale the provider reads at activation; < 0: whatever the
  // settings file of the current folder says.
  double doppler = -1;
  // "file:line: warning: ..." for what is odd but harmless (events after
  // the duration, which are not played).
  std::vector<std::string> warnings;

  // The time of the last event (0 without events).
  double LastEventTime() const;
};

// The 23 room types by name, index = room type.
const std::vector<std::string>& RoomNames();

// Parses scene text. file names the scene in messages; baseDir resolves the
// paths of file sounds (empty: the current directory).
Scene ParseScene(const std::string& text, const std::string& file, const std::string& baseDir);
// Reads and parses a scene file.
Scene LoadScene(const std::string& path);

}  // namespace scene

/*
 * Plays a scene by calling a sound provider through function pointers that Resolve looks up by
 * interface and name. Open starts the provider and creates the listener and the samples before it
 * applies the setup actions, because actions refer to sources by index. AdvanceTo continues
 * through the same list from the shared position next_, and Apply turns an action into a provider
 * call in the host's units. Finished uses that position and the samples' status to decide when the
 * scene is over. Close undoes as much as Open achieved.
 */
#include "player.h"

#include <cmath>

namespace scene {
namespace {

// Slot status as the provider reports it.
constexpr std::uint32_t kStatusPlaying = 4;

// F is deduced from the member that receives the address, so the cast follows the type declared in
// ProviderEntries. On failure the member is left alone, and only the first missing entry is named.
template <typename F>
bool Find(const ProviderEntries::Lookup& lookup, const char* interfaceName, const char* name,
          F* entry, std::string* missing) {
  void* address = lookup(interfaceName, name);
  if (address == nullptr) {
    if (missing->empty()) *missing = std::string(name) + " in \"" + interfaceName + "\"";
    return false;
  }
  *entry = reinterpret_cast<F>(address);
  return true;
}

float F(double value) { return static_cast<float>(value); }

}  // namespace

bool ProviderEntries::Resolve(const Lookup& lookup, std::string* missing) {
  missing->clear();
  const char* a = kAudioServices;
  const char* s = kSampleServices;
  bool ok = true;
  // &= does not short-circuit, so the remaining entries are still looked up after one is missing.
  ok &= Find(lookup, a, "M3D_startup", &startup, missing);
  ok &= Find(lookup, a, "M3D_shutdown", &shutdown, missing);
  ok &= Find(lookup, a, "M3D_error", &error, missing);
  ok &= Find(lookup, a, "M3D_activate", &activate, missing);
  ok &= Find(lookup, a, "M3D_allocate_3D_sample_handle", &allocateSample, missing);
  ok &= Find(lookup, a, "M3D_release_3D_sample_handle", &releaseSample, missing);
  ok &= Find(lookup, a, "M3D_set_3D_sample_data", &setSampleData, missing);
  ok &= Find(lookup, a, "M3D_start_3D_sample", &startSample, missing);
  ok &= Find(lookup, a, "M3D_stop_3D_sample", &stopSample, missing);
  ok &= Find(lookup, a, "M3D_resume_3D_sample", &resumeSample, missing);
  ok &= Find(lookup, a, "M3D_end_3D_sample", &endSample, missing);
  ok &= Find(lookup, a, "M3D_3D_sample_status", &sampleStatus, missing);
  ok &= Find(lookup, a, "M3D_set_3D_sample_volume", &setVolume, missing);
  ok &= Find(lookup, a, "M3D_set_3D_sample_playback_rate", &setPlaybackRate, missing);
  ok &= Find(lookup, a, "M3D_set_3D_sample_offset", &setOffset, missing);
  ok &= Find(lookup, a, "M3D_set_3D_sample_loop_count", &setLoopCount, missing);
  ok &= Find(lookup, a, "M3D_set_3D_sample_loop_block", &setLoopBlock, missing);
  ok &= Find(lookup, a, "M3D_set_3D_sample_distances", &setDistances, missing);
  ok &= Find(lookup, a, "M3D_3D_open_listener", &openListener, missing);
  ok &= Find(lookup, a, "M3D_3D_close_listener", &closeListener, missing);
  ok &= Find(lookup, a, "M3D_set_3D_position", &setPosition, missing);
  ok &= Find(lookup, a, "M3D_set_3D_velocity", &setVelocity, missing);
  ok &= Find(lookup, a, "M3D_set_3D_velocity_vector", &setVelocityVector, missing);
  ok &= Find(lookup, a, "M3D_set_3D_orientation", &setOrientation, missing);
  ok &= Find(lookup, a, "M3D_3D_update_position", &updatePosition, missing);
  ok &= Find(lookup, a, "M3D_3D_auto_update_position", &autoUpdatePosition, missing);
  ok &= Find(lookup, s, "M3D_set_3D_room_type", &setRoomType, missing);
  ok &= Find(lookup, s, "M3D_set_3D_sample_effects_level", &setEffectsLevel, missing);
  ok &= Find(lookup, s, "M3D_set_3D_EOS", &setEndOfSample, missing);
  ok &= Find(lookup, s, "M3D_set_3D_sample_obstruction", &setObstruction, missing);
  ok &= Find(lookup, s, "M3D_set_3D_sample_occlusion", &setOcclusion, missing);
  ok &= Find(lookup, s, "M3D_set_3D_sample_cone", &setCone, missing);
  return ok;
}

HostVolume ToHostVolume(double gain) {
  if constexpr (kNewerHost) {
    return static_cast<HostVolume>(gain);
  } else {
    // Rounds to the nearest step, halves away from zero: 0.5 * 127 = 63.5 gives 64. The gain is
    // not clamped here, so it has to arrive within 0..1.
    return static_cast<HostVolume>(std::lround(gain * 127.0));
  }
}

std::int32_t ToHostConeLevel(double gain) {
  if constexpr (kNewerHost) {
    // Rounding leaves two levels for gains in 0..1: 0.49 becomes 0 and 0.5 becomes 1.
    return static_cast<std::int32_t>(std::lround(gain));
  } else {
    return static_cast<std::int32_t>(std::lround(gain * 127.0));
  }
}

const char* FlavourName() { return kNewerHost ? "newer-host" : "classic-host"; }

// The scene is held by reference and must outlive the player, as its samples are handed to the
// provider by pointer. The entries are copied.
ScenePlayer::ScenePlayer(const Scene& scene, const ProviderEntries& entries)
    : scene_(scene), entries_(entries) {}

// Does nothing more after an explicit Close, since the flags are cleared by then.
ScenePlayer::~ScenePlayer() { Close(); }

bool ScenePlayer::Open(std::string* error) {
  const std::int32_t startup = entries_.startup();
  if (startup != 0) {
    // The provider may have no error text, so a null is left out of the message.
    const char* text = entries_.error();
    *error = "M3D_startup returned " + std::to_string(startup) +
             (text != nullptr ? std::string(" (") + text + ")" : "");
    return false;
  }
  // Set as soon as startup succeeds, so that Close shuts the provider down even if a later step of
  // Open fails.
  started_ = true;
  const std::int32_t activate = entries_.activate(1);
  if (activate != 0) {
    const char* text = entries_.error();
    *error = "M3D_activate returned " + std::to_string(activate) +
             (text != nullptr ? std::string(" (") + text + ")" : "");
    return false;
  }
  active_ = true;
  listener_ = entries_.openListener();
  entries_.setRoomType(scene_.room);
  for (std::size_t i = 0; i < scene_.sources.size(); ++i) {
    // Allocated one by one so that the address stays fixed while sources_ grows: the provider is
    // given pointers to the state and to the record inside it.
    auto state = std::make_unique<SourceState>();
    state->player = this;
    state->handle = entries_.allocateSample();
    if (state->handle == 0) {
      *error = "M3D_allocate_3D_sample_handle gave no handle for source \"" +
               scene_.sources[i].name + "\"";
      return false;
    }
    // The state's address is the value the provider hands back to OnEndOfSample, which is how the
    // static callback finds its player.
    entries_.setEndOfSample(reinterpret_cast<HostWord>(state.get()), state->handle,
                            &ScenePlayer::OnEndOfSample);
    // A host sample loops forever unless told otherwise; a scene source
    // plays once unless its scene says "loop".
    entries_.setLoopCount(state->handle, 1);
    sources_.push_back(std::move(state));
  }
  // Runs once all sources exist, as an action may name any of them. It stops at the first action
  // that is not setup, so setup actions have to lead the list.
  while (next_ < scene_.actions.size() && scene_.actions[next_].setup) {
    Apply(scene_.actions[next_++]);
  }
  return true;
}

void HOSTCALL ScenePlayer::OnEndOfSample(HostWord value) {
  // Undoes the cast made in Open. The count is atomic, so it can be read while a callback arrives
  // on another thread.
  auto* state = reinterpret_cast<SourceState*>(value);
  state->player->endOfSample_.fetch_add(1);
}

// A target is either kListener or an index into sources_; the index is not checked here.
HostWord ScenePlayer::Handle(int target) const {
  return target == kListener ? listener_ : sources_[static_cast<std::size_t>(target)]->handle;
}

void ScenePlayer::Bind(int source, int sound) {
  SourceState& state = *sources_[static_cast<std::size_t>(source)];
  const Sound& data = scene_.sounds[static_cast<std::size_t>(sound)];
  // The record is part of the source's state, so it lives on after this call. Binding again starts
  // from a fresh record.
  state.record = engine::HostSoundRecord{};
  state.record.formatCode = 1;
  state.record.data = data.samples.data();
  // Two bytes for each 16-bit mono sample: 24000 samples make 48000 bytes.
  state.record.dataLength = static_cast<std::uint32_t>(data.samples.size() * 2);
  state.record.sampleRate = data.rate;
  state.record.channelCount = 1;
  // A refusal does not stop the scene; it is counted for RefusedBinds.
  if (entries_.setSampleData(state.handle, &state.record) == 0) ++refusedBinds_;
}

void ScenePlayer::AdvanceTo(double seconds) {
  // Stops at the first action not yet due, so the list must be in time order. An action due
  // exactly at this time is applied, and a large step applies all that it passed.
  while (next_ < scene_.actions.size() && scene_.actions[next_].time <= seconds) {
    Apply(scene_.actions[next_++]);
  }
}

void ScenePlayer::Apply(const Action& action) {
  const HostWord handle = Handle(action.target);
  const auto& v = action.values;
  switch (action.kind) {
    case ActionKind::kStart:
      entries_.startSample(handle);
      return;
    case ActionKind::kStop:
      entries_.stopSample(handle);
      return;
    case ActionKind::kResume:
      entries_.resumeSample(handle);
      return;
    case ActionKind::kEnd:
      entries_.endSample(handle);
      return;
    case ActionKind::kUpdate:
      entries_.updatePosition(handle, F(v[0]));
      return;
    case ActionKind::kRoom:
      entries_.setRoomType(static_cast<std::int32_t>(v[0]));
      return;
    // Only kSet goes on to the property switch; the kinds above return.
    case ActionKind::kSet:
      break;
  }
  switch (action.property) {
    case Property::kPosition:
      entries_.setPosition(handle, F(v[0]), F(v[1]), F(v[2]));
      break;
    case Property::kVelocity:
      // The scene speaks of units per second, the host of units per millisecond.
      if (action.hasMagnitude) {
        // The direction goes through unchanged and only the magnitude is scaled: 343 units per
        // second becomes 0.343. Without a magnitude, the components carry the speed and are scaled
        // themselves.
        entries_.setVelocity(handle, F(v[0]), F(v[1]), F(v[2]), F(v[3] / 1000.0));
      } else {
        entries_.setVelocityVector(handle, F(v[0] / 1000.0), F(v[1] / 1000.0), F(v[2] / 1000.0));
      }
      break;
    case Property::kOrientation:
      entries_.setOrientation(handle, F(v[0]), F(v[1]), F(v[2]), F(v[3]), F(v[4]), F(v[5]));
      break;
    case Property::kCone:
      entries_.setCone(handle, F(v[0]), F(v[1]), ToHostConeLevel(v[2]));
      break;
    case Property::kDistances:
      entries_.setDistances(handle, F(v[0]), F(v[1]));
      break;
    case Property::kVolume:
      entries_.setVolume(handle, ToHostVolume(v[0]));
      break;
    case Property::kOcclusion:
      entries_.setOcclusion(handle, F(v[0]));
      break;
    case Property::kObstruction:
      entries_.setObstruction(handle, F(v[0]));
      break;
    case Property::kEffects:
      entries_.setEffectsLevel(handle, F(v[0]));
      break;
    case Property::kLoopCount:
      entries_.setLoopCount(handle, static_cast<std::int32_t>(v[0]));
      break;
    case Property::kLoopBlock:
      // Frames in the scene, bytes of 16-bit mono at the host.
      entries_.setLoopBlock(handle, static_cast<std::int32_t>(v[0]) * 2,
                            static_cast<std::int32_t>(v[1]) * 2);
      break;
    case Property::kPlaybackRate:
      entries_.setPlaybackRate(handle, static_cast<std::int32_t>(v[0]));
      break;
    case Property::kOffset:
      // Frames to bytes, as for the loop block: frame 1000 is byte 2000.
      entries_.setOffset(handle, static_cast<std::uint32_t>(v[0]) * 2);
      break;
    case Property::kAutoUpdate:
      entries_.autoUpdatePosition(handle, static_cast<std::int32_t>(v[0]));
      break;
    case Property::kSound:
      Bind(action.target, static_cast<int>(v[0]));
      break;
  }
}

double ScenePlayer::ExpectedLength() const { return scene_.duration >= 0 ? scene_.duration : -1; }

bool ScenePlayer::Finished(double seconds) {
  // A set duration decides alone, even with actions left or sources still playing.
  if (scene_.duration >= 0) return seconds >= scene_.duration;
  // Caps a scene without a duration at an hour, which ends one whose source loops forever.
  if (seconds >= 3600.0) return true;
  if (next_ < scene_.actions.size()) return false;
  bool playing = false;
  for (const auto& source : sources_) {
    playing = playing || entries_.sampleStatus(source->handle) == kStatusPlaying;
  }
  if (playing) {
    // A source heard again restarts the wait for the tail.
    quietSince_ = -1;
    return false;
  }
  // Marks the first call that found everything quiet. With a tail of 2 and silence first seen at
  // 5.0, the scene is over at 7.0; a tail of 0 ends it at once.
  if (quietSince_ < 0) quietSince_ = seconds;
  return seconds - quietSince_ >= scene_.tail;
}

// The flags make this fit for a partly failed Open and for repeated calls: each stage is undone
// only if it was reached, and only once.
void ScenePlayer::Close() {
  if (active_) {
    // A careful host stops automatic updates before the objects go away.
    entries_.autoUpdatePosition(listener_, 0);
    for (const auto& source : sources_) {
      entries_.autoUpdatePosition(source->handle, 0);
      entries_.endSample(source->handle);
      entries_.releaseSample(source->handle);
    }
    // The states go only after their samples are released, because until then the provider holds
    // pointers into them.
    sources_.clear();
    entries_.closeListener(listener_);
    entries_.activate(0);
    active_ = false;
  }
  if (started_) {
    entries_.shutdown();
    started_ = false;
  }
}

}  // namespace scene

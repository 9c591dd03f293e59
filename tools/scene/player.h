// Plays a scene through the provider the way a host does: every call goes
// through an entry found by name in what the provider registered.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "os/abi.h"
#include "provider/entries.h"
#include "provider/host_volume.h"
#include "scene.h"

namespace scene {

inline constexpr const char* kAudioServices = "MSS 3D audio services";
inline constexpr const char* kSampleServices = "MSS 3D sample services";

// The provider's entries the player calls, typed as the host calls them.
struct ProviderEntries {
  std::int32_t(HOSTCALL* startup)() = nullptr;
  std::int32_t(HOSTCALL* shutdown)() = nullptr;
  const char*(HOSTCALL* error)() = nullptr;
  std::int32_t(HOSTCALL* activate)(std::int32_t enable) = nullptr;
  HostWord(HOSTCALL* allocateSample)() = nullptr;
  void(HOSTCALL* releaseSample)(HostWord sample) = nullptr;
  std::int32_t(HOSTCALL* setSampleData)(HostWord sample,
                                        const engine::HostSoundRecord* sound) = nullptr;
  void(HOSTCALL* startSample)(HostWord sample) = nullptr;
  void(HOSTCALL* stopSample)(HostWord sample) = nullptr;
  void(HOSTCALL* resumeSample)(HostWord sample) = nullptr;
  void(HOSTCALL* endSample)(HostWord sample) = nullptr;
  std::uint32_t(HOSTCALL* sampleStatus)(HostWord sample) = nullptr;
  void(HOSTCALL* setVolume)(HostWord sample, HostVolume volume) = nullptr;
  void(HOSTCALL* setPlaybackRate)(HostWord sample, std::int32_t rate) = nullptr;
  void(HOSTCALL* setOffset)(HostWord sample, std::uint32_t offset) = nullptr;
  void(HOSTCALL* setLoopCount)(HostWord sample, std::int32_t count) = nullptr;
  void(HOSTCALL* setLoopBlock)(HostWord sample, std::int32_t start, std::int32_t end) = nullptr;
  void(HOSTCALL* setDistances)(HostWord sample, float maximum, float minimum) = nullptr;
  HostWord(HOSTCALL* openListener)() = nullptr;
  void(HOSTCALL* closeListener)(HostWord listener) = nullptr;
  void(HOSTCALL* setPosition)(HostWord object, float x, float y, float z) = nullptr;
  void(HOSTCALL* setVelocity)(HostWord object, float dx, float dy, float dz,
                              float magnitude) = nullptr;
  void(HOSTCALL* setVelocityVector)(HostWord object, float dx, float dy, float dz) = nullptr;
  void(HOSTCALL* setOrientation)(HostWord object, float faceX, float faceY, float faceZ, float upX,
                                 float upY, float upZ) = nullptr;
  void(HOSTCALL* updatePosition)(HostWord object, float interval) = nullptr;
  void(HOSTCALL* autoUpdatePosition)(HostWord object, std::int32_t enable) = nullptr;
  // MSS 3D sample services
  void(HOSTCALL* setRoomType)(std::int32_t roomType) = nullptr;
  void(HOSTCALL* setEffectsLevel)(HostWord sample, float level) = nullptr;
  provider::EndOfSampleCallback(HOSTCALL* setEndOfSample)(
      HostWord value, HostWord sample, provider::EndOfSampleCallback callback) = nullptr;
  void(HOSTCALL* setObstruction)(HostWord sample, float obstruction) = nullptr;
  void(HOSTCALL* setOcclusion)(HostWord sample, float occlusion) = nullptr;
  void(HOSTCALL* setCone)(HostWord sample, float inner, float outer,
                          std::int32_t outerVolume) = nullptr;

  // Looks every entry up under its interface and name; names the first one
  // missing in missing and returns false when one is.
  using Lookup = std::function<void*(const char* interfaceName, const char* entryName)>;
  bool Resolve(const Lookup& lookup, std::string* missing);
};

// A scene's gain (0..1) as the host flavour passes it: 0..127 for the
// classic host, the gain itself for the newer one.
HostVolume ToHostVolume(double gain);
// A cone's outer level (an integer on both hosts: the newer host's float
// gains do not reach it, so it can only be 0 or 1 there).
std::int32_t ToHostConeLevel(double gain);
const char* FlavourName();

class ScenePlayer {
 public:
  ScenePlayer(const Scene& scene, const ProviderEntries& entries);
  ~ScenePlayer();
  ScenePlayer(const ScenePlayer&) = delete;
  ScenePlayer& operator=(const ScenePlayer&) = delete;

  // Starts and activates the provider, opens the listener, allocates one
  // sample per source and applies the setup. False with error set when the
  // provider refuses.
  bool Open(std::string* error);
  // Applies every event due at or before the given scene time, in order.
  void AdvanceTo(double seconds);
  // Whether the scene is over at this time: its duration reached, or, without
  // one, every event applied, no source playing and the tail rendered.
  bool Finished(double seconds);
  // The time at which the scene is expected to end, when known (else < 0).
  double ExpectedLength() const;
  // Ends and releases every sample, deactivates and shuts down.
  void Close();

  int EndOfSampleCallbacks() const { return endOfSample_.load(); }
  // Binds that the provider refused (set_3D_sample_data returned 0).
  int RefusedBinds() const { return refusedBinds_; }

 private:
  struct SourceState {
    ScenePlayer* player = nullptr;
    HostWord handle = 0;
    engine::HostSoundRecord record{};
  };

  static void HOSTCALL OnEndOfSample(HostWord value);
  void Apply(const Action& action);
  void Bind(int source, int sound);
  HostWord Handle(int target) const;

  const Scene& scene_;
  ProviderEntries entries_;
  HostWord listener_ = 0;
  std::vector<std::unique_ptr<SourceState>> sources_;
  std::size_t next_ = 0;  // first action not yet applied
  bool started_ = false;
  bool active_ = false;
  double quietSince_ = -1;
  std::atomic<int> endOfSample_{0};
  int refusedBinds_ = 0;
};

}  // namespace scene

// A scene that sets the Doppler scale plays with a settings file of its own:
// the provider reads its settings from the current folder when it is
// activated, so for that moment the current folder is a private one.
#pragma once

#include <filesystem>
#include <string>

namespace scene {

class SceneSettings {
 public:
  SceneSettings() = default;
  ~SceneSettings() { Leave(); }
  SceneSettings(const SceneSettings&) = delete;
  SceneSettings& operator=(const SceneSettings&) = delete;

  // Makes a private folder named System the current folder, with a
  // Quorrel.ini holding DopplerScale and the ReverbVolume that the current
  // folder's own settings give (3.0 without them).
  bool Enter(double dopplerScale, std::string* error);
  // Back to the folder before Enter; the private folder is removed.
  void Leave();

 private:
  std::filesystem::path previous_;
  std::filesystem::path root_;
};

}  // namespace scene

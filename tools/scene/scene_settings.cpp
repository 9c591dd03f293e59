/*
 * Builds a throwaway settings folder, makes it current and later undoes both. Enter records the
 * old folder and the private root; Leave takes a non-empty root_ as the sign that there is
 * something to undo, so repeated calls do nothing.
 */
#include "scene_settings.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/strings.h"
#include "settings/settings.h"

namespace scene {

bool SceneSettings::Enter(double dopplerScale, std::string* error) {
  // The reverb volume the provider would read here, left unchanged.
  settings::ValueBuffer reverb;
  COMMON::AString own;
  // Must come before the folder change, while the caller's own settings are still the current
  // ones.
  if (!settings::ResolveSettingsPath(own) || !settings::ReadReverbVolume(own.buffer, reverb)) {
    std::snprintf(reverb, sizeof reverb, "3.0");
  }
  std::error_code failed;
  previous_ = std::filesystem::current_path(failed);
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  root_ = std::filesystem::temp_directory_path(failed) / ("brevlin-scene-" + std::to_string(stamp));
  const std::filesystem::path folder = root_ / "System";
  if (!failed) std::filesystem::create_directories(folder, failed);
  if (failed) {
    *error = "no private folder for the scene's settings: " + failed.message();
    // With root_ empty, Leave does nothing; the current folder has not changed yet.
    root_.clear();
    return false;
  }
  char scale[64];
  std::snprintf(scale, sizeof scale, "%.9g", dopplerScale);
  // The temporary stream closes when this statement ends, before the folder becomes current. A
  // scale of 0.5 gives "DopplerScale=0.5".
  std::ofstream(folder / "Quorrel.ini", std::ios::binary)
      << "[PARAMETERS]\r\nReverbVolume=" << reverb << "\r\nDopplerScale=" << scale << "\r\n";
  std::filesystem::current_path(folder, failed);
  if (failed) {
    *error = "cannot change into the scene's settings folder: " + failed.message();
    Leave();
    return false;
  }
  return true;
}

void SceneSettings::Leave() {
  if (root_.empty()) return;
  std::error_code ignored;
  // Step out first: Windows won't delete a process's current folder.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(root_, ignored);
  root_.clear();
}

}  // namespace scene

// libFuzzer driver for the settings file (see settings_case.h).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "check.h"
#include "settings_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One private directory for the whole run, named System so that the
  // settings path is the file right there.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "brevlin-settings-fuzz-XXXXXX").string();
  const char* root = mkdtemp(pattern.data());
  if (root == nullptr) std::abort();
  const std::filesystem::path dir = std::filesystem::path(root) / "System";
  std::filesystem::create_directory(dir);
  std::filesystem::current_path(dir);
  static std::filesystem::path made;
  made = root;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return brevlin_fuzz::ReportFinding("settings", brevlin_fuzz::RunSettingsCase(data, size));
}

// A private, empty directory that a test works in: created under the system's
// temporary directory, made the current directory, and removed (with the old
// current directory restored) at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "os/testing.h"

namespace brevlin_test {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& leaf = "work")
      : previous_(std::filesystem::current_path()) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = std::filesystem::temp_directory_path() /
            ("brevlin-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    path_ = root_ / leaf;
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
    os::testing::ResetFailures();
  }
  ~ScratchDir() {
    os::testing::ResetFailures();
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    MakeWritable(root_);
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  static void MakeWritable(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }

  std::filesystem::path previous_;
  std::filesystem::path root_;
  std::filesystem::path path_;
};

// Files are written and read as raw bytes, so that tests see the line ends
// exactly as they are on disk.
inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace brevlin_test

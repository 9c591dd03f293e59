// Two game processes that start together load and rewrite one settings file:
// every line of the player's file survives every run. Each child process is
// this program again, loading the host library and the provider and
// activating it once a round (each activation loads the settings and, where
// the key is missing, rewrites the file); the parent puts the player's file
// back without the key before every round and checks it after.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/client.h"
#include "os/os.h"
#include "os/scratch_dir.h"
#include "provider/entries.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAudio = "MSS 3D audio services";
constexpr host::Flavour kFlavour = kNewerHost ? host::Flavour::kNewer : host::Flavour::kClassic;
// Tells a child process its folder, its rounds and its number.
constexpr const char* kChildVariable = "BREVLIN_SETTINGS_CHILD";
constexpr int kRounds = 200;
constexpr auto kRoundTimeout = 60s;

// The player's file: their own keys, another section, a comment, no
// ReverbVolume; and what it must be after any run of both processes.
constexpr char kPlayersFile[] =
    "; my settings\r\n[PARAMETERS]\r\nHeadphones=1\r\nDopplerScale=1.0\r\n[Video]\r\n"
    "Width=1024\r\n";
constexpr char kRewritten[] =
    "; my settings\r\n[PARAMETERS]\r\nHeadphones=1\r\nDopplerScale=1.0\r\nReverbVolume=3.0\r\n"
    "[Video]\r\nWidth=1024\r\n";

using brevlin_test::ReadBytes;
using brevlin_test::WriteBytes;

bool WaitForFile(const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kRoundTimeout;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

fs::path GoFile(const fs::path& signals, int round) {
  return signals / ("go-" + std::to_string(round));
}
fs::path DoneFile(const fs::path& signals, int round, int child) {
  return signals / ("done-" + std::to_string(round) + "-" + std::to_string(child));
}

template <typename Result, typename... Args>
Result Entry(const char* name, Args... args) {
  const os::Proc entry = host::FindEntry(kAudio, name);
  if (entry == nullptr) std::exit(4);
  return host::CallEntry<Result>(entry, args...);
}

// A child: in its game's System folder, one activation a round, each when
// the parent says go.
int RunChild(const std::string& description) {
  std::istringstream fields(description);
  std::string folder, signalFolder;
  int rounds = 0, child = 0;
  if (!std::getline(fields, folder, '|') || !std::getline(fields, signalFolder, '|') ||
      !(fields >> rounds) || !(fields.ignore(1) >> child)) {
    return 2;
  }
  const fs::path signals(signalFolder);
  fs::current_path(folder);
  if (host::LoadHostLibrary(host::Variant::kComplete) == nullptr) return 3;
  const os::Module provider = host::LoadProviderLibrary(kFlavour);
  if (provider == nullptr) return 3;
  if (Entry<std::int32_t>("M3D_startup") != 0) return 3;
  for (int round = 0; round < rounds; ++round) {
    if (!WaitForFile(GoFile(signals, round))) return 5;
    if (Entry<std::int32_t>("M3D_activate", std::int32_t{1}) != 0) return 6;
    if (Entry<std::int32_t>("M3D_activate", std::int32_t{0}) != 0) return 6;
    WriteBytes(DoneFile(signals, round, child), "");
  }
  Entry<std::int32_t>("M3D_shutdown");
  os::FreeLibrary(provider);
  return 0;
}

const char* programPath = nullptr;

// Starts this program as a child with its description; gives a process to
// wait for.
#if defined(_WIN32)
using Process = std::intptr_t;
Process StartChild(const std::string& description) {
  _putenv_s(kChildVariable, description.c_str());
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  const char* const argv[] = {path, nullptr};
  const Process process = _spawnv(_P_NOWAIT, path, argv);
  _putenv_s(kChildVariable, "");
  return process;
}
int WaitForChild(Process process) {
  int status = -1;
  if (_cwait(&status, process, 0) == -1) return -1;
  return status;
}
#else
using Process = pid_t;
Process StartChild(const std::string& description) {
  setenv(kChildVariable, description.c_str(), 1);
  char* const argv[] = {const_cast<char*>(programPath), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) pid = -1;
  unsetenv(kChildVariable);
  return pid;
}
int WaitForChild(Process process) {
  int status = 0;
  if (waitpid(process, &status, 0) != process || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}
#endif

TEST(SettingsInTwoProcesses, LoadingAndRewritingTogetherNeverLosesALine) {
  const fs::path root =
      fs::temp_directory_path() /
      ("brevlin-two-games-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path folder = root / "Game" / "System";
  const fs::path signals = root / "signals";
  fs::create_directories(folder);
  fs::create_directories(signals);
  const fs::path settings = folder / "Quorrel.ini";
  WriteBytes(settings, kPlayersFile);

  Process children[2];
  for (int child = 0; child < 2; ++child) {
    const std::string description = folder.string() + "|" + signals.string() + "|" +
                                    std::to_string(kRounds) + "|" + std::to_string(child);
    children[child] = StartChild(description);
    ASSERT_NE(children[child], Process(-1));
  }
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    WriteBytes(settings, kPlayersFile);
    WriteBytes(GoFile(signals, round), "");
    const bool done =
        WaitForFile(DoneFile(signals, round, 0)) && WaitForFile(DoneFile(signals, round, 1));
    ASSERT_TRUE(done) << "round " << round << ": a child never finished";
    const std::string after = ReadBytes(settings);
    if (after != kRewritten && ++lost <= 3) {
      ADD_FAILURE() << "round " << round << ": the file is now\n" << after;
    }
    // Nothing else is left in the folder: no backup, no new file, no lock.
    int entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      ++entries;
      EXPECT_EQ(entry.path().filename(), "Quorrel.ini") << "round " << round;
    }
    EXPECT_EQ(entries, 1) << "round " << round;
  }
  EXPECT_EQ(lost, 0) << "rounds in which a line of the player's file was lost";
  for (const Process child : children) EXPECT_EQ(WaitForChild(child), 0);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  programPath = argv[0];
  const char* const child = std::getenv(kChildVariable);
  if (child != nullptr && child[0] != 0) return RunChild(child);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

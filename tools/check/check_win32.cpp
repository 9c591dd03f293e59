// brevlin-check: answers a player's first question, "does it work on my
// machine?". It loads Brevlin.m3d as the game's host library would, through
// the project's imitation of that library (kept inside this program and
// written to a private temporary folder only for the run, so that no
// Mss32.dll lies about that a player could mistake for the game's), plays
// a few sounds and says in plain words what worked, with the provider's
// own log at the end for a report. With --headphones it plays them as a
// player with Headphones=1 in the game's settings file hears them.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/hrtf/table.h"
#include "engine/entries.h"
#include "host/client.h"

namespace {

constexpr const char* kSample = "MSS 3D sample services";
constexpr const char* kAudio = "MSS 3D audio services";
constexpr std::uint32_t kRate = 22050;
constexpr int kCaveRoom = 8;
// The resource that holds the host imitation (see CMakeLists.txt), of type RT_RCDATA.
constexpr int kHostResource = 101;

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size) - 1);
  return text;
}

std::wstring Folder(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return Folder(std::wstring(path, length));
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string ErrorText(DWORD error) {
  char text[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  std::string result = text;
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result.empty() ? "error " + std::to_string(error) : result;
}

bool Present(const wchar_t* library) {
  const HMODULE module = LoadLibraryW(library);
  if (module == nullptr) return false;
  FreeLibrary(module);
  return true;
}

// The private folder for one run, with the host imitation and the log.
class RunFolder {
 public:
  bool Create() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
    if (length == 0 || length > MAX_PATH) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = std::wstring(temp, length) + L"brevlin-check-" +
              std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
      if (CreateDirectoryW(path_.c_str(), nullptr)) {
        return CreateDirectoryW(SystemPath().c_str(), nullptr) != 0;
      }
      if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
  }
  // Writes the host imitation kept in this program's resources.
  bool WriteHostLibrary() {
    const HRSRC found =
        FindResourceW(nullptr, MAKEINTRESOURCEW(kHostResource), MAKEINTRESOURCEW(10));
    const HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    const DWORD size = found != nullptr ? SizeofResource(nullptr, found) : 0;
    return bytes != nullptr && size != 0 && WriteNewFile(HostPath(), bytes, size);
  }
  // Brevlin takes headphones from the settings file alone, read at
  // activation, so this run's own file (in the folder that is the run's
  // current directory) asks for them: the player's file stays untouched, and
  // the DLL needs nothing just for this program.
  bool AskForHeadphones() const {
    static constexpr char kSettings[] = "[PARAMETERS]\r\nHeadphones=1\r\n";
    return WriteNewFile(SystemPath() + L"\\Quorrel.ini", kSettings, sizeof kSettings - 1);
  }
  std::wstring HostPath() const { return path_ + L"\\Mss32.dll"; }
  // The settings file the provider reads and writes during the check: the
  // run works in this folder, so that no file of the player's is touched.
  std::wstring SystemPath() const { return path_ + L"\\System"; }
  std::wstring LogPath() const { return path_ + L"\\brevlin.log"; }
  std::string ReadLog() const {
    std::string text;
    const HANDLE file = CreateFileW(LogPath().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
      text.append(buffer, got);
    CloseHandle(file);
    return text;
  }
  // Everything in it goes, then the folder itself.
  bool Remove() {
    if (path_.empty()) return true;
    DeleteFileW(HostPath().c_str());
    DeleteFileW(LogPath().c_str());
    for (const wchar_t* name : {L"Quorrel.ini", L"Quorrel.ini.bak", L"Quorrel.ini.brevlin-new"}) {
      DeleteFileW((SystemPath() + L"\\" + name).c_str());
    }
    RemoveDirectoryW(SystemPath().c_str());
    const bool removed = RemoveDirectoryW(path_.c_str()) != 0;
    if (removed) path_.clear();
    return removed;
  }
  const std::wstring& Path() const { return path_; }

 private:
  // Only into a file that was not there: the folder is this run's alone.
  static bool WriteNewFile(const std::wstring& path, const void* bytes, DWORD size) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes, size, &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
  }

  std::wstring path_;
};

// The version resource's fixed part, found by its signature.
bool ReadVersion(HMODULE module, std::string& version) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const auto* bytes =
      static_cast<const unsigned char*>(loaded != nullptr ? LockResource(loaded) : nullptr);
  const DWORD size = found != nullptr ? SizeofResource(module, found) : 0;
  for (DWORD at = 0; bytes != nullptr && at + 16 <= size; at += 4) {
    std::uint32_t signature, ms, ls;
    std::memcpy(&signature, bytes + at, 4);
    if (signature != 0xFEEF04BDu) continue;
    std::memcpy(&ms, bytes + at + 8, 4);
    std::memcpy(&ls, bytes + at + 12, 4);
    version = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
              std::to_string(ls >> 16);
    return true;
  }
  return false;
}

std::atomic<int> endsReported{0};
void __stdcall OnEndOfSample(HostWord) { ++endsReported; }

std::vector<std::int16_t> Tone(double seconds, double (*shape)(double t)) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    // Short fades: no click at either end.
    const double fade = std::fmin(1.0, std::fmin(t, seconds - t) / 0.02);
    samples[i] = static_cast<std::int16_t>(32767.0 * 0.5 * fade * shape(t));
  }
  return samples;
}

// A steady, slightly bright tone that is easy to place.
double Buzz(double t) {
  constexpr double kTwoPi = 6.283185307179586;
  return 0.7 * std::sin(kTwoPi * 330.0 * t) + 0.3 * std::sin(kTwoPi * 990.0 * t);
}

// Three short knocks, so that the cave's echo is heard between them.
double Knocks(double t) {
  const double since = std::fmod(t, 0.5);
  return since < 0.08 ? std::exp(-since * 40.0) * std::sin(6.283185307179586 * 520.0 * t) : 0.0;
}

class Check {
 public:
  Check(const std::wstring& providerPath, bool headphones)
      : providerPath_(providerPath), headphones_(headphones) {}

  // True when everything worked.
  bool Run(RunFolder& folder) {
    std::printf("Provider: %s\n", Narrow(providerPath_).c_str());
    if (!FileExists(providerPath_)) {
      std::printf("  not found.\n");
      return false;
    }
    bool ok = true;
    const bool xaudio2 = Present(L"XAudio2_7.dll");
    const bool x3daudio = Present(L"X3DAudio1_7.dll");
    std::printf("XAudio2 2.7: %s\n", xaudio2 ? "present" : "MISSING");
    std::printf("X3DAudio 1.7: %s\n", x3daudio ? "present" : "MISSING");
    if (!xaudio2 || !x3daudio) {
      std::printf(
          "  Install the DirectX End-User Runtimes (June 2010) from Microsoft; they bring\n"
          "  XAudio2 2.7 and X3DAudio 1.7, which Windows itself does not include.\n");
      ok = false;
    }

    provider_ = LoadLibraryW(providerPath_.c_str());
    if (provider_ == nullptr) {
      const DWORD error = GetLastError();
      std::printf("Loading: FAILED (%s)\n", ErrorText(error).c_str());
      if (error == ERROR_MOD_NOT_FOUND)
        std::printf("  A DLL it needs is missing: X3DAudio1_7.dll.\n");
      return false;
    }
    std::string version;
    newer_ = os::GetProcAddress(provider_, "_RIB_Main@8") != nullptr;
    const bool versioned = ReadVersion(provider_, version);
    std::printf("Loaded: Brevlin %s, %s-host build\n", versioned ? version.c_str() : "(no version)",
                newer_ ? "newer" : "classic");
    ok = versioned && ok;
    // The newer host registers a provider through RIB_Main when the load did not.
    if (host::FindEntry(kAudio, "M3D_startup") == nullptr && newer_) {
      host::CallEntry<std::int32_t>(os::GetProcAddress(provider_, "_RIB_Main@8"), HostWord{0},
                                    std::int32_t{1});
    }
    if (host::FindEntry(kAudio, "M3D_startup") == nullptr) {
      std::printf("Registration with the host: FAILED\n");
      return false;
    }

    const bool started = Call<std::int32_t>(kAudio, "M3D_startup") == 0;
    std::printf("Start-up: %s\n", started ? "ok" : "FAILED");
    if (!started) PrintErrorText();
    const std::int32_t activation = Call<std::int32_t>(kAudio, "M3D_activate", std::int32_t{1});
    const bool active = started && activation == 0;
    std::printf("Activation: %s\n", active ? "ok" : "FAILED");
    if (!active) PrintErrorText();
    ok = ok && active;

    if (active) {
      unsigned channels = 0;
      unsigned long rate = 0;
      unsigned long mixingRate = 0;
      const std::string log = folder.ReadLog();
      const std::size_t at = log.find("output device 0: ");
      const std::size_t mixing = log.find("; mixing at ", at);
      if (at != std::string::npos && mixing != std::string::npos &&
          std::sscanf(log.c_str() + at, "output device 0: %u channels, %lu Hz", &channels, &rate) ==
              2 &&
          std::sscanf(log.c_str() + mixing, "; mixing at %lu Hz", &mixingRate) == 1) {
        std::printf("Output device: %u channels, %lu Hz\n", channels, rate);
        if (headphones_) PrintHeadphones(channels, mixingRate);
      } else {
        std::printf("Output device: not reported\n");
        ok = false;
      }
      ok = PlaySounds() && ok;
      const bool down = Call<std::int32_t>(kAudio, "M3D_activate", std::int32_t{0}) == 0;
      if (!down) std::printf("Stopping the engine: FAILED\n");
      ok = ok && down;
    }
    if (started) {
      const bool shut = Call<std::int32_t>(kAudio, "M3D_shutdown") == 0;
      if (!shut) std::printf("Shut-down: FAILED\n");
      ok = ok && shut;
    }
    FreeLibrary(provider_);
    provider_ = nullptr;
    return ok;
  }

 private:
  // Entries live in one interface or the other; the host looks them up by name.
  os::Proc Find(const char* interfaceName, const char* name) {
    os::Proc entry = host::FindEntry(interfaceName, name);
    if (entry == nullptr) entry = host::FindEntry(interfaceName == kAudio ? kSample : kAudio, name);
    if (entry == nullptr) std::printf("  the provider has no entry %s\n", name);
    return entry;
  }
  template <typename Result, typename... Args>
  Result Call(const char* interfaceName, const char* name, Args... args) {
    const os::Proc entry = Find(interfaceName, name);
    if (entry == nullptr) return Result{};
    return host::CallEntry<Result>(entry, args...);
  }

  void PrintErrorText() {
    const char* text = Call<const char*>(kAudio, "M3D_error");
    std::printf("  The provider says: %s\n",
                text != nullptr ? text : "(nothing; see the log below)");
  }

  // The provider does not log its choice; it renders for two ears on a
  // stereo device mixing at a rate its filters are made for, and otherwise
  // plays as without headphones.
  static void PrintHeadphones(unsigned channels, unsigned long mixingRate) {
    if (channels == 2 && audio::hrtf::HasTableAt(static_cast<std::uint32_t>(mixingRate))) {
      std::printf("Headphones: on (every sound is rendered for two ears)\n");
    } else {
      std::printf(
          "Headphones: not used on this device (%u channels, mixing at %lu Hz); the sounds\n"
          "  play as without them\n",
          channels, mixingRate);
    }
  }

  void SetVolume(HostWord sample, float gain) {
    if (newer_) {
      Call<void>(kAudio, "M3D_set_3D_sample_volume", sample, gain);
    } else {
      Call<void>(kAudio, "M3D_set_3D_sample_volume", sample,
                 static_cast<std::int32_t>(std::lround(gain * 127.0f)));
    }
  }

  // Plays the sound once while `place` moves it (t from 0 to 1), and waits
  // for the end-of-sample callback.
  bool Play(const char* what, const std::vector<std::int16_t>& samples, float effectsLevel,
            void (*place)(double t, float position[3])) {
    std::printf("Playing %s ... ", what);
    std::fflush(stdout);
    const engine::HostSoundRecord sound{
        1,
        samples.data(),
        static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t)),
        kRate,
        0,
        1};
    const auto sample = Call<HostWord>(kAudio, "M3D_allocate_3D_sample_handle");
    if (sample == 0 || Call<std::int32_t>(kAudio, "M3D_set_3D_sample_data", sample, &sound) != 1) {
      std::printf("FAILED (the sample was refused)\n");
      if (sample != 0) Call<void>(kAudio, "M3D_release_3D_sample_handle", sample);
      return false;
    }
    SetVolume(sample, 1.0f);
    Call<void>(kAudio, "M3D_set_3D_sample_loop_count", sample, std::int32_t{1});
    Call<void>(kSample, "M3D_set_3D_sample_effects_level", sample, effectsLevel);
    Call<void*>(kSample, "M3D_set_3D_EOS", HostWord{0}, sample, &OnEndOfSample);
    float position[3];
    place(0.0, position);
    Call<void>(kAudio, "M3D_set_3D_position", sample, position[0], position[1], position[2]);
    const int endsBefore = endsReported;
    const double seconds = static_cast<double>(samples.size()) / kRate;
    const ULONGLONG start = GetTickCount64();
    Call<void>(kAudio, "M3D_start_3D_sample", sample);
    // Moved while it plays; then up to three seconds more for the callback.
    for (;;) {
      const double elapsed = static_cast<double>(GetTickCount64() - start) / 1000.0;
      if (endsReported != endsBefore || elapsed > seconds + 3.0) break;
      place(std::fmin(1.0, elapsed / seconds), position);
      Call<void>(kAudio, "M3D_set_3D_position", sample, position[0], position[1], position[2]);
      Sleep(15);
    }
    const bool ended = endsReported != endsBefore;
    Call<void>(kAudio, "M3D_release_3D_sample_handle", sample);
    std::printf(ended ? "done, the end was reported\n"
                      : "FAILED (the end of the sound was never reported)\n");
    return ended;
  }

  bool PlaySounds() {
    // x grows to the listener's right; the listener faces +z.
    const std::vector<std::int16_t> buzz = Tone(2.0, &Buzz);
    bool ok = Play("a sound moving from left to right", buzz, 0.0f, [](double t, float p[3]) {
      p[0] = static_cast<float>(-4.0 + 8.0 * t);
      p[1] = 0.0f;
      p[2] = 1.0f;
    });
    ok = Play("a sound going once around you", buzz, 0.0f,
              [](double t, float p[3]) {
                p[0] = static_cast<float>(3.0 * std::sin(6.283185307179586 * t));
                p[1] = 0.0f;
                p[2] = static_cast<float>(3.0 * std::cos(6.283185307179586 * t));
              }) &&
         ok;
    Call<void>(kAudio, "M3D_set_3D_room_type", std::int32_t{kCaveRoom});
    ok = Play("a sound in a cave", Tone(1.5, &Knocks), 1.0f,
              [](double, float p[3]) {
                p[0] = 0.0f;
                p[1] = 0.0f;
                p[2] = 2.0f;
              }) &&
         ok;
    Call<void>(kAudio, "M3D_set_3D_room_type", std::int32_t{0});
    return ok;
  }

  std::wstring providerPath_;
  bool headphones_ = false;
  HMODULE provider_ = nullptr;
  bool newer_ = false;
};

void PrintLog(const std::string& log) {
  std::printf("\nThe provider's log (paste it into a report):\n");
  if (log.empty()) std::printf("  (empty)\n");
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::printf("  %s\n", log.substr(start, end - start).c_str());
    start = end + 1;
  }
}

// A console that opened for this program alone closes with it; the player
// who double-clicked it should still get to read the result.
void WaitIfOwnConsole(bool noWait) {
  DWORD mode = 0;
  DWORD processes[2];
  if (noWait || !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ||
      GetConsoleProcessList(processes, 2) != 1) {
    return;
  }
  std::printf("\nPress Enter to close this window.");
  std::fflush(stdout);
  std::getchar();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::printf("Brevlin Check %s\n\n", BREVLIN_VERSION);
  bool noWait = false;
  bool headphones = false;
  std::vector<std::wstring> providers;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--no-wait") {
      noWait = true;
    } else if (argument == L"--headphones") {
      headphones = true;
    } else if (argument == L"--help" || argument == L"/?") {
      std::printf(
          "Usage: brevlin-check [--headphones] [--no-wait] [path\\to\\Brevlin.m3d ...]\n"
          "Without a path it checks the Brevlin.m3d beside it, or else the ones in its\n"
          "classic-host and newer-host folders. Exit status 0 means everything worked.\n"
          "--headphones plays the sounds as Headphones=1 in the game's Quorrel.ini would\n"
          "(for two ears: put headphones on); the game's own file is not changed.\n");
      return 0;
    } else {
      providers.push_back(argument);
    }
  }
  if (providers.empty()) {
    const std::wstring here = ProgramFolder();
    if (FileExists(here + L"\\Brevlin.m3d")) {
      providers.push_back(here + L"\\Brevlin.m3d");
    } else {
      providers.push_back(here + L"\\classic-host\\Brevlin.m3d");
      providers.push_back(here + L"\\newer-host\\Brevlin.m3d");
    }
  }

  bool allOk = true;
  for (const std::wstring& given : providers) {
    wchar_t full[MAX_PATH * 4];
    const DWORD length =
        GetFullPathNameW(given.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    const std::wstring provider =
        length > 0 && length < std::size(full) ? std::wstring(full, length) : given;
    RunFolder folder;
    if (!folder.Create() || !folder.WriteHostLibrary() ||
        (headphones && !folder.AskForHeadphones())) {
      std::printf("Could not prepare a temporary folder (%s).\n",
                  ErrorText(GetLastError()).c_str());
      folder.Remove();
      return 1;
    }
    // Read by the provider when it is loaded.
    SetEnvironmentVariableW(L"BREVLIN_LOG", L"trace");
    SetEnvironmentVariableW(L"BREVLIN_LOG_FILE", folder.LogPath().c_str());
    wchar_t previous[MAX_PATH * 4];
    const DWORD previousLength =
        GetCurrentDirectoryW(static_cast<DWORD>(std::size(previous)), previous);
    SetCurrentDirectoryW(folder.Path().c_str());
    // Loaded first and by its full path: the provider finds it by name.
    const HMODULE host = LoadLibraryW(folder.HostPath().c_str());
    bool ok = host != nullptr;
    if (host == nullptr) {
      std::printf("Could not load the host imitation (%s).\n", ErrorText(GetLastError()).c_str());
    } else {
      Check check(provider, headphones);
      ok = check.Run(folder);
      FreeLibrary(host);
    }
    if (previousLength > 0 && previousLength < std::size(previous)) {
      SetCurrentDirectoryW(previous);
    }
    PrintLog(folder.ReadLog());
    if (!folder.Remove()) {
      std::printf("Note: the temporary folder %s could not be removed.\n",
                  Narrow(folder.Path()).c_str());
    }
    std::printf("\nResult: %s\n\n",
                ok ? "everything worked." : "something did not work (see above).");
    allOk = allOk && ok;
  }
  WaitIfOwnConsole(noWait);
  return allOk ? 0 : 1;
}

// brevlin-check: answers a player's first question, "does it work on my
// machine?". It loads Brevlin.m3d as the game's host library would, through
// the project's imitation of that library (kept inside this program and
// written to a private temporary folder only for the run, so that no
// Mss32.dll lies about that a player could mistake for the game's), plays
// a few sounds and says in plain words what worked, with the provider's
// own log at the end for a report. With --headphones it plays them as a
// player with Headphones=1 in the game's settings file hears them. A file
// that is not Brevlin is named for what it is and never run; an
// interrupted check removes its temporary folder, and one that could not
// (killed) has it removed by the next run.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/client.h"
#include "provider/entries.h"

namespace {

constexpr const char* kSample = "MSS 3D sample services";
constexpr const char* kAudio = "MSS 3D audio services";
constexpr std::uint32_t kRate = 22050;
constexpr int kCaveRoom = 8;
// The resource that holds the host imitation (see CMakeLists.txt), of type RT_RCDATA.
constexpr int kHostResource = 101;
constexpr wchar_t kFolderPrefix[] = L"brevlin-check-";
// Exit status of an interrupted run, as a shell reports one ended by Ctrl-C.
constexpr int kInterruptedStatus = 130;
constexpr int kUsageStatus = 2;

// Set by the console's Ctrl-C (or Ctrl-Break, or closing the window): the
// check stops at the next step, tears everything down, removes its folder.
std::atomic<bool> interrupted{false};
HANDLE cleanedUp = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  interrupted = true;
  // Closing the window ends the process once this returns: wait a little
  // for the folder to go. Ctrl-C returns at once and the check winds down.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (cleanedUp != nullptr) WaitForSingleObject(cleanedUp, 4000);
  }
  return TRUE;
}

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

// The system's text for an error, its inserts (%1 ...) filled with `subject`
// (a file's name, say) or, without one, left out: "Bad EXE format for %1."
// must not reach a player as it is.
std::string ErrorText(DWORD error, const std::string& subject = std::string()) {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  std::string result;
  for (const char* at = text; *at != 0; ++at) {
    if (at[0] == '%' && at[1] >= '1' && at[1] <= '9') {
      ++at;
      result += subject.empty() ? "this file" : subject;
    } else if (at[0] == '%' && at[1] != 0) {
      // %0, %n, %% and the like: formatting, not text.
      ++at;
      if (*at == '%') result += '%';
      if (*at == 'n') result += ' ';
    } else {
      result += *at;
    }
  }
  while (!result.empty() &&
         (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  return result.empty() ? "error " + std::to_string(error) : result;
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
  return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(temp, length);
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
  // Named after this process, so that a later run can tell a folder whose
  // run is over from one of a check still running.
  bool Create(const std::wstring& temp) {
    if (temp.empty()) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = temp + kFolderPrefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(attempt);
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
    const bool removed = RemoveTree(path_);
    if (removed) path_.clear();
    return removed;
  }
  // The files a run makes, and the folder: nothing else is deleted, so a
  // folder that happens to have the name but holds other files stays.
  static bool RemoveTree(const std::wstring& path) {
    DeleteFileW((path + L"\\Mss32.dll").c_str());
    DeleteFileW((path + L"\\brevlin.log").c_str());
    for (const wchar_t* name : {L"Quorrel.ini", L"Quorrel.ini.bak", L"Quorrel.ini.brevlin-new"}) {
      DeleteFileW((path + L"\\System\\" + name).c_str());
    }
    RemoveDirectoryW((path + L"\\System").c_str());
    return RemoveDirectoryW(path.c_str()) != 0;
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

// The text values of a version resource (ProductName, FileDescription ...):
// VS_VERSIONINFO's StringFileInfo, read from the first string table.
std::map<std::string, std::string> ReadVersionStrings(HMODULE module) {
  std::map<std::string, std::string> strings;
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const auto* bytes =
      static_cast<const unsigned char*>(loaded != nullptr ? LockResource(loaded) : nullptr);
  const DWORD size = found != nullptr ? SizeofResource(module, found) : 0;
  if (bytes == nullptr) return strings;
  // Each block: length, value length, type, a UTF-16 key, padding to 4
  // bytes, its value, padding, its children.
  struct Block {
    DWORD at, end, valueAt;
    WORD valueLength, type;
    std::wstring key;
  };
  const auto word = [&](DWORD at) -> WORD {
    WORD value = 0;
    if (at + 2 <= size) std::memcpy(&value, bytes + at, 2);
    return value;
  };
  const auto read = [&](DWORD at, DWORD limit, Block& block) {
    const WORD length = word(at);
    if (length < 6 || at + length > limit) return false;
    block.at = at;
    block.end = at + length;
    block.valueLength = word(at + 2);
    block.type = word(at + 4);
    block.key.clear();
    DWORD cursor = at + 6;
    for (; cursor + 2 <= block.end && word(cursor) != 0; cursor += 2)
      block.key += static_cast<wchar_t>(word(cursor));
    block.valueAt = (cursor + 2 + 3) & ~3u;
    return true;
  };
  const auto firstChild = [](const Block& block, DWORD valueBytes) {
    return (block.valueAt + valueBytes + 3) & ~3u;
  };
  Block root;
  if (!read(0, size, root)) return strings;
  for (DWORD at = firstChild(root, root.valueLength); at < root.end;) {
    Block info;
    if (!read(at, root.end, info)) break;
    if (info.key == L"StringFileInfo") {
      Block table;
      if (read(firstChild(info, 0), info.end, table)) {
        for (DWORD entry = firstChild(table, 0); entry < table.end;) {
          Block text;
          if (!read(entry, table.end, text)) break;
          // Text values count their length in characters, the terminator included.
          std::wstring value;
          for (DWORD c = text.valueAt; c + 2 <= text.end && word(c) != 0; c += 2)
            value += static_cast<wchar_t>(word(c));
          strings[Narrow(text.key)] = Narrow(value);
          entry = (text.end + 3) & ~3u;
        }
      }
    }
    at = (info.end + 3) & ~3u;
  }
  return strings;
}

// What a file is, read without running any of its code.
struct Identity {
  bool opened = false;  // as an image; otherwise `error` says why not
  DWORD error = 0;
  bool brevlin = false;
  std::string version;  // the fixed version, "" without one
  std::map<std::string, std::string> strings;
};

Identity Identify(const std::wstring& path) {
  Identity identity;
  const HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (image == nullptr) {
    identity.error = GetLastError();
    return identity;
  }
  identity.opened = true;
  ReadVersion(image, identity.version);
  identity.strings = ReadVersionStrings(image);
  identity.brevlin = identity.strings["ProductName"] == "Brevlin";
  FreeLibrary(image);
  return identity;
}

bool EndsWithIgnoringCase(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() &&
         CompareStringOrdinal(text.c_str() + text.size() - end.size(), static_cast<int>(end.size()),
                              end.c_str(), static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

// "this is not Brevlin: ..." for a DLL of something else, by what its own
// version resource says; a .m3d is another 3D provider, most likely the
// game's original one that Brevlin is meant to replace.
void PrintNotBrevlin(const std::wstring& path, const Identity& identity) {
  std::string what;
  const std::string description = identity.strings.count("FileDescription") != 0
                                      ? identity.strings.at("FileDescription")
                                      : std::string();
  const std::string product =
      identity.strings.count("ProductName") != 0 ? identity.strings.at("ProductName") : "";
  const std::string company =
      identity.strings.count("CompanyName") != 0 ? identity.strings.at("CompanyName") : "";
  what = !description.empty() ? "\"" + description + "\""
         : !product.empty()   ? "\"" + product + "\""
                              : "";
  if (!company.empty()) what += (what.empty() ? "by " : " by ") + company;
  if (what.empty()) what = "a DLL without version information";
  if (!identity.version.empty()) what += ", version " + identity.version;
  if (EndsWithIgnoringCase(path, L".m3d")) {
    std::printf(
        "Loading: FAILED, this is not Brevlin but another 3D provider, perhaps the\n"
        "  game's original one: %s.\n"
        "  To use Brevlin, keep a copy of this file and put Brevlin.m3d in its place.\n",
        what.c_str());
  } else {
    std::printf(
        "Loading: FAILED, this is not Brevlin:\n  %s.\n"
        "  Give the path of a Brevlin.m3d from Brevlin's ZIP.\n",
        what.c_str());
  }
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

  const std::string& Problem() const { return problem_; }

  // True when everything worked.
  bool Run(RunFolder& folder) {
    std::printf("Provider: %s\n", Narrow(providerPath_).c_str());
    const DWORD attributes = GetFileAttributesW(providerPath_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      std::printf("  not found.\n");
      problem_ = "the provider file was not found";
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      std::printf("  is a folder, not a provider file: give the path of the Brevlin.m3d in it.\n");
      problem_ = "a folder was given, not a provider file";
      return false;
    }
    // Read as data first: code that is not Brevlin's is never run.
    const Identity identity = Identify(providerPath_);
    if (!identity.opened) {
      std::printf("Loading: FAILED (%s)\n",
                  ErrorText(identity.error, Narrow(providerPath_)).c_str());
      if (identity.error == ERROR_BAD_EXE_FORMAT) {
        std::printf("  This file is not a 32-bit Windows DLL at all (renamed or damaged?).\n");
      }
      problem_ = "the file cannot be loaded";
      return false;
    }
    if (!identity.brevlin) {
      PrintNotBrevlin(providerPath_, identity);
      problem_ = "the file is not Brevlin";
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
      problem_ = "XAudio2 2.7 or X3DAudio 1.7 is not installed";
      ok = false;
    }

    provider_ = LoadLibraryW(providerPath_.c_str());
    if (provider_ == nullptr) {
      const DWORD error = GetLastError();
      std::printf("Loading: FAILED (%s)\n", ErrorText(error, Narrow(providerPath_)).c_str());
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
    if (active) {
      std::printf("Activation: ok\n");
    } else {
      // The reason is the provider's last error line: "no output device",
      // "XAudio2 2.7 is not installed ...".
      const std::string reason = LastErrorLine(folder.ReadLog());
      std::printf("Activation: FAILED (%s)\n",
                  reason.empty() ? "no reason given; see the log below" : reason.c_str());
      if (problem_.empty()) problem_ = reason.empty() ? "Brevlin did not start" : reason;
      if (started) PrintErrorText();
    }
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
        if (headphones_) ok = PrintHeadphones(log) && ok;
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

  // The error text, where the provider has one (start-up refusals).
  void PrintErrorText() {
    const char* text = Call<const char*>(kAudio, "M3D_error");
    if (text != nullptr) std::printf("  The provider says: %s\n", text);
  }

  static std::string LastErrorLine(const std::string& log) {
    static constexpr char kError[] = "brevlin: error: ";
    const std::size_t at = log.rfind(kError);
    if (at == std::string::npos) return {};
    const std::size_t start = at + sizeof kError - 1;
    const std::size_t end = log.find_first_of("\r\n", start);
    return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

  // The provider logs whether Headphones=1 took effect, and why not.
  static bool PrintHeadphones(const std::string& log) {
    static constexpr char kLine[] = "brevlin: info: headphones: ";
    const std::size_t at = log.find(kLine);
    if (at == std::string::npos) {
      std::printf("Headphones: not reported\n");
      return false;
    }
    const std::size_t start = at + sizeof kLine - 1;
    const std::string said = log.substr(start, log.find_first_of("\r\n", start) - start);
    static constexpr char kNotUsed[] = "Headphones=1 not used: ";
    if (said.rfind("on", 0) == 0) {
      std::printf("Headphones: on (every sound is rendered for two ears)\n");
    } else {
      const std::string why =
          said.rfind(kNotUsed, 0) == 0 ? said.substr(sizeof kNotUsed - 1) : said;
      std::printf("Headphones: not used on this device: %s;\n  the sounds play as without them\n",
                  why.c_str());
    }
    return true;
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
      if (endsReported != endsBefore || elapsed > seconds + 3.0 || interrupted) break;
      place(std::fmin(1.0, elapsed / seconds), position);
      Call<void>(kAudio, "M3D_set_3D_position", sample, position[0], position[1], position[2]);
      Sleep(15);
    }
    const bool ended = endsReported != endsBefore;
    Call<void>(kAudio, "M3D_release_3D_sample_handle", sample);
    if (interrupted && !ended) {
      std::printf("interrupted\n");
      return false;
    }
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
    if (interrupted) return false;
    ok = Play("a sound going once around you", buzz, 0.0f,
              [](double t, float p[3]) {
                p[0] = static_cast<float>(3.0 * std::sin(6.283185307179586 * t));
                p[1] = 0.0f;
                p[2] = static_cast<float>(3.0 * std::cos(6.283185307179586 * t));
              }) &&
         ok;
    if (interrupted) return false;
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
  // The first thing that went wrong, for the result line ("no output device").
  std::string problem_;
  HMODULE provider_ = nullptr;
  bool newer_ = false;
};

void PrintLog(const std::string& log) {
  // Empty when no provider was loaded: a loaded one always writes its header.
  if (log.empty()) return;
  std::printf("\nThe provider's log (paste it into a report):\n");
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    // The file's lines end in CR LF; the console adds its own line end.
    const std::size_t last = end > start && log[end - 1] == '\r' ? end - 1 : end;
    std::printf("  %s\n", log.substr(start, last - start).c_str());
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

// Folders that a check killed before it could clean up left behind: named
// after a process that no longer runs. A folder of a check running now
// (another window) is left alone.
void RemoveStaleFolders(const std::wstring& temp) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((temp + kFolderPrefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    const wchar_t* number = found.cFileName + std::size(kFolderPrefix) - 1;
    wchar_t* end = nullptr;
    const unsigned long id = std::wcstoul(number, &end, 10);
    if (end == number || *end != L'-') continue;
    // This run has made no folder yet: one with its own number is an old
    // run's whose number came round again (Wine counts from the same start).
    if (id != GetCurrentProcessId()) {
      const HANDLE process =
          OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
      DWORD code = 0;
      const bool running =
          process != nullptr && GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
      if (process != nullptr) CloseHandle(process);
      if (running) continue;
    }
    const std::wstring path = temp + found.cFileName;
    if (RunFolder::RemoveTree(path)) {
      std::printf("Removed %s, left behind by an interrupted check.\n", Narrow(path).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void PrintHelp() {
  std::printf(
      "Usage: brevlin-check [options] [path\\to\\Brevlin.m3d ...]\n"
      "\n"
      "Checks whether Brevlin works on this machine: whether XAudio2 2.7 and\n"
      "X3DAudio 1.7 are installed, which output device Brevlin would use, whether it\n"
      "starts, and plays three short sounds (one moving from left to right, one going\n"
      "once around you, one in a cave). At the end it prints Brevlin's log for a\n"
      "report. It changes no file of the game's.\n"
      "\n"
      "Without a path it checks the Brevlin.m3d beside it, or else the ones in its\n"
      "classic-host and newer-host folders. A file that is not Brevlin (the game's\n"
      "original provider, say) is named for what it is and not run.\n"
      "\n"
      "Options:\n"
      "  --headphones   play the sounds as Headphones=1 in the game's Quorrel.ini\n"
      "                 would: rendered for two ears (put headphones on); it says\n"
      "                 whether your device allows them. The game's file is not\n"
      "                 changed.\n"
      "  --no-wait      do not wait for Enter at the end (a window opened for this\n"
      "                 program alone, as by a double-click, waits otherwise)\n"
      "  -h, --help     show this text\n"
      "  -v, --version  show the version\n"
      "\n"
      "Exit status: 0 when everything worked, 1 when something did not, 2 for an\n"
      "unknown option, 130 when interrupted (Ctrl-C).\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool noWait = false;
  bool headphones = false;
  std::vector<std::wstring> providers;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--no-wait") {
      noWait = true;
    } else if (argument == L"--headphones") {
      headphones = true;
    } else if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
      std::printf("Brevlin Check %s\n\n", BREVLIN_VERSION);
      PrintHelp();
      return 0;
    } else if (argument == L"--version" || argument == L"-v") {
      std::printf("Brevlin Check %s\n", BREVLIN_VERSION);
      return 0;
    } else if (argument.size() > 1 && argument[0] == L'-' &&
               GetFileAttributesW(argument.c_str()) == INVALID_FILE_ATTRIBUTES) {
      std::printf("Brevlin Check %s\n\nUnknown option %s (brevlin-check --help lists them).\n",
                  BREVLIN_VERSION, Narrow(argument).c_str());
      return kUsageStatus;
    } else {
      providers.push_back(argument);
    }
  }
  std::printf("Brevlin Check %s\n\n", BREVLIN_VERSION);
  if (providers.empty()) {
    const std::wstring here = ProgramFolder();
    if (FileExists(here + L"\\Brevlin.m3d")) {
      providers.push_back(here + L"\\Brevlin.m3d");
    } else {
      providers.push_back(here + L"\\classic-host\\Brevlin.m3d");
      providers.push_back(here + L"\\newer-host\\Brevlin.m3d");
    }
  }
  cleanedUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  const std::wstring temp = TempFolder();
  if (!temp.empty()) RemoveStaleFolders(temp);

  bool allOk = true;
  for (const std::wstring& given : providers) {
    if (interrupted) break;
    wchar_t full[MAX_PATH * 4];
    const DWORD length =
        GetFullPathNameW(given.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    const std::wstring provider =
        length > 0 && length < std::size(full) ? std::wstring(full, length) : given;
    RunFolder folder;
    if (!folder.Create(temp) || !folder.WriteHostLibrary() ||
        (headphones && !folder.AskForHeadphones())) {
      const DWORD error = GetLastError();
      std::printf(
          "Could not prepare a temporary folder in %s: %s\n"
          "  Check that the folder that TEMP names exists and can be written to.\n",
          temp.empty() ? "TEMP" : Narrow(temp).c_str(), ErrorText(error).c_str());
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
    std::string problem;
    if (host == nullptr) {
      std::printf("Could not load the host imitation (%s).\n",
                  ErrorText(GetLastError(), Narrow(folder.HostPath())).c_str());
    } else {
      Check check(provider, headphones);
      ok = check.Run(folder);
      problem = check.Problem();
      FreeLibrary(host);
    }
    if (previousLength > 0 && previousLength < std::size(previous)) {
      SetCurrentDirectoryW(previous);
    }
    if (!interrupted) PrintLog(folder.ReadLog());
    const std::wstring shownFolder = folder.Path();
    if (!folder.Remove()) {
      std::printf("Note: the temporary folder %s could not be removed.\n",
                  Narrow(folder.Path()).c_str());
    }
    if (interrupted) {
      std::printf("\nInterrupted: the check stopped and removed its temporary folder %s.\n",
                  Narrow(shownFolder).c_str());
      std::fflush(stdout);
      SetEvent(cleanedUp);
      return kInterruptedStatus;
    }
    if (ok) {
      std::printf("\nResult: everything worked.\n\n");
    } else if (problem.empty()) {
      std::printf("\nResult: something did not work (see above).\n\n");
    } else {
      std::printf("\nResult: something did not work: %s (see above).\n\n", problem.c_str());
    }
    allOk = allOk && ok;
  }
  SetEvent(cleanedUp);
  WaitIfOwnConsole(noWait);
  return allOk ? 0 : 1;
}

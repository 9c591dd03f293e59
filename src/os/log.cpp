#include "os/log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "os/log_platform.h"

namespace os {
namespace {

constexpr std::size_t kPathSize = 1024;
constexpr std::intptr_t kNoFile = -1;

enum FileState : int { kFileNone, kFileWanted, kFileOpening, kFileOpen, kFileFailed };
enum ConfigState : int { kUnconfigured, kConfiguring, kConfigured };

std::atomic<int> configState{kUnconfigured};
std::atomic<int> level{static_cast<int>(LogLevel::kError)};
char filePath[kPathSize] = {};
std::atomic<int> fileState{kFileNone};
std::intptr_t file = kNoFile;
// Lines from several threads reach the file whole and in turn.
std::atomic_flag fileBusy = ATOMIC_FLAG_INIT;

const char* const kLevelNames[] = {"off", "error", "warn", "info", "trace"};

bool SameWord(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    const char lower = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (lower != *b) return false;
  }
  return *a == 0 && *b == 0;
}

// An unknown word leaves the default: a typo must not silence the errors.
LogLevel ParseLevel(const char* text) {
  if (text == nullptr) return LogLevel::kError;
  for (int i = 0; i <= static_cast<int>(LogLevel::kTrace); ++i) {
    if (SameWord(text, kLevelNames[i])) return static_cast<LogLevel>(i);
  }
  return LogLevel::kError;
}

void Configure(const char* levelText, const char* path) {
  if (fileState.load(std::memory_order_acquire) == kFileOpen) log_platform::CloseLogFile(file);
  file = kNoFile;
  level.store(static_cast<int>(ParseLevel(levelText)), std::memory_order_relaxed);
  const std::size_t length = path != nullptr ? std::strlen(path) : 0;
  if (length == 0 || length >= kPathSize) {
    filePath[0] = 0;
    fileState.store(kFileNone, std::memory_order_release);
    return;
  }
  std::memcpy(filePath, path, length + 1);
  fileState.store(kFileWanted, std::memory_order_release);
}

void ConfigureFromEnvironment() {
  char levelText[16];
  char path[kPathSize];
  const bool haveLevel = log_platform::ReadEnvironment("BREVLIN_LOG", levelText, sizeof levelText);
  const bool havePath = log_platform::ReadEnvironment("BREVLIN_LOG_FILE", path, sizeof path);
  Configure(haveLevel ? levelText : nullptr, havePath ? path : nullptr);
}

void EnsureConfigured() {
  if (configState.load(std::memory_order_acquire) == kConfigured) return;
  int expected = kUnconfigured;
  if (configState.compare_exchange_strong(expected, kConfiguring, std::memory_order_acq_rel)) {
    ConfigureFromEnvironment();
    configState.store(kConfigured, std::memory_order_release);
    return;
  }
  // Another thread is reading the two variables; that takes microseconds.
  while (configState.load(std::memory_order_acquire) != kConfigured) {
  }
}

// At load, so that the values are those the process started the library with.
[[maybe_unused]] const bool configuredAtLoad = (EnsureConfigured(), true);

// A library that is unloaded lets go of its file, so that the file can be
// moved or deleted while the process goes on.
struct CloseAtUnload {
  ~CloseAtUnload() {
    int state = kFileOpen;
    if (fileState.compare_exchange_strong(state, kFileNone, std::memory_order_acq_rel)) {
      log_platform::CloseLogFile(file);
      file = kNoFile;
    }
  }
} closeAtUnload;

// The file is opened by the first line that is written, not at load: a
// library that has nothing to say leaves no file behind.
bool FileReady() {
  int state = fileState.load(std::memory_order_acquire);
  if (state == kFileWanted &&
      fileState.compare_exchange_strong(state, kFileOpening, std::memory_order_acq_rel)) {
    file = log_platform::OpenLogFile(filePath);
    fileState.store(file != kNoFile ? kFileOpen : kFileFailed, std::memory_order_release);
    return file != kNoFile;
  }
  while (state == kFileOpening) state = fileState.load(std::memory_order_acquire);
  return state == kFileOpen;
}

}  // namespace

bool LogEnabled(LogLevel wanted) {
  EnsureConfigured();
  return wanted != LogLevel::kOff &&
         static_cast<int>(wanted) <= level.load(std::memory_order_relaxed);
}

std::size_t FormatLogLine(char* line, std::size_t size, LogLevel lineLevel, const char* format,
                          va_list arguments) {
  if (line == nullptr || size == 0) return 0;
  line[0] = 0;
  if (size < 8) return 0;
  const int index = static_cast<int>(lineLevel);
  const char* name =
      index >= 0 && index <= static_cast<int>(LogLevel::kTrace) ? kLevelNames[index] : "?";
  int prefix = std::snprintf(line, size, "brevlin: %s: ", name);
  if (prefix < 0) prefix = 0;
  std::size_t length =
      static_cast<std::size_t>(prefix) < size ? static_cast<std::size_t>(prefix) : size - 1;
  // Room is kept for the line feed.
  const std::size_t room = size - 1 - length;
  int written = 0;
  if (format != nullptr && room > 0) {
    written = std::vsnprintf(line + length, room, format, arguments);
    if (written < 0) written = 0;
  }
  if (static_cast<std::size_t>(written) >= room) {
    length = size - 2;
    std::memcpy(line + length - 3, "...", 3);
  } else {
    length += static_cast<std::size_t>(written);
  }
  // One message is one line, whatever the text it quotes holds.
  for (std::size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7F) line[i] = '?';
  }
  line[length++] = '\n';
  line[length] = 0;
  return length;
}

void WriteLogLine(const char* line) {
  if (line == nullptr || line[0] == 0) return;
  log_platform::WriteDebugChannel(line);
  if (!FileReady()) return;
  const std::size_t length = std::strlen(line);
  while (fileBusy.test_and_set(std::memory_order_acquire)) {
  }
  log_platform::AppendLogFile(file, line, length);
  fileBusy.clear(std::memory_order_release);
}

void LogV(LogLevel lineLevel, const char* format, va_list arguments) {
  if (!LogEnabled(lineLevel)) return;
  char line[kLogLineSize];
  FormatLogLine(line, sizeof line, lineLevel, format, arguments);
  WriteLogLine(line);
}

void Log(LogLevel lineLevel, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogV(lineLevel, format, arguments);
  va_end(arguments);
}

namespace testing {

void ConfigureLog(const char* levelText, const char* path) {
  EnsureConfigured();
  Configure(levelText, path);
}

}  // namespace testing
}  // namespace os

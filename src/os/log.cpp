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
// Whether the header (and the note of an unknown level word) is out.
std::atomic<bool> started{false};
std::atomic_flag starting = ATOMIC_FLAG_INIT;
std::intptr_t file = kNoFile;
// Lines from several threads reach the file whole and in turn.
std::atomic_flag fileBusy = ATOMIC_FLAG_INIT;

const char* const kLevelNames[] = {"off", "error", "warn", "info", "trace"};

// The words players write, from other programs' logs, for each level.
struct LevelWord {
  const char* word;
  LogLevel level;
};
constexpr LevelWord kLevelWords[] = {
    {"off", LogLevel::kOff},       {"none", LogLevel::kOff},     {"no", LogLevel::kOff},
    {"false", LogLevel::kOff},     {"0", LogLevel::kOff},        {"error", LogLevel::kError},
    {"errors", LogLevel::kError},  {"err", LogLevel::kError},    {"1", LogLevel::kError},
    {"warn", LogLevel::kWarn},     {"warning", LogLevel::kWarn}, {"warnings", LogLevel::kWarn},
    {"2", LogLevel::kWarn},        {"info", LogLevel::kInfo},    {"information", LogLevel::kInfo},
    {"on", LogLevel::kInfo},       {"yes", LogLevel::kInfo},     {"true", LogLevel::kInfo},
    {"3", LogLevel::kInfo},        {"trace", LogLevel::kTrace},  {"debug", LogLevel::kTrace},
    {"verbose", LogLevel::kTrace}, {"all", LogLevel::kTrace},    {"4", LogLevel::kTrace},
};

bool SameWord(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    const char lower = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (lower != *b) return false;
  }
  return *a == 0 && *b == 0;
}

// An unknown word is kept here until the log is started, which names it.
char unknownWord[16] = {};

// An unknown word leaves the default: a typo must not silence the errors.
LogLevel ParseLevel(const char* text) {
  unknownWord[0] = 0;
  if (text == nullptr) return LogLevel::kError;
  for (const LevelWord& known : kLevelWords) {
    if (SameWord(text, known.word)) return known.level;
  }
  (void)std::snprintf(unknownWord, sizeof unknownWord, "%s", text);
  if (unknownWord[0] == 0) std::memcpy(unknownWord, "(empty)", sizeof "(empty)");
  return LogLevel::kError;
}

void Configure(const char* levelText, const char* path) {
  if (fileState.load(std::memory_order_acquire) == kFileOpen) log_platform::CloseLogFile(file);
  file = kNoFile;
  started.store(false, std::memory_order_release);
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
  char levelText[sizeof unknownWord];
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

// The file is opened when the log is started (or by a line before that).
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

void WriteFormatted(LogLevel lineLevel, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The header and the note of an unknown word, once per configuration.
void Start(const char* identity) {
  if (started.load(std::memory_order_acquire)) return;
  while (starting.test_and_set(std::memory_order_acquire)) {
  }
  if (!started.load(std::memory_order_relaxed)) {
    const int current = level.load(std::memory_order_relaxed);
    const bool toFile = current != static_cast<int>(LogLevel::kOff) &&
                        fileState.load(std::memory_order_acquire) == kFileWanted;
    // The file is the player's report: it says what wrote it, and when.
    if (toFile || current >= static_cast<int>(LogLevel::kInfo)) {
      char time[40];
      char process[320];
      log_platform::FormatTimeNow(time, sizeof time);
      log_platform::DescribeProcess(process, sizeof process);
      started.store(true, std::memory_order_release);
      WriteFormatted(LogLevel::kInfo, "%s; log started %s; %s", identity, time, process);
    }
    started.store(true, std::memory_order_release);
    if (unknownWord[0] != 0 && current != static_cast<int>(LogLevel::kOff)) {
      WriteFormatted(LogLevel::kWarn,
                     "BREVLIN_LOG=%s is not a level (off, error, warn, info or trace): error is "
                     "used",
                     unknownWord);
    }
  }
  starting.clear(std::memory_order_release);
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
  if (!started.load(std::memory_order_acquire)) Start("Brevlin " BREVLIN_VERSION);
  log_platform::WriteDebugChannel(line);
  if (!FileReady()) return;
  const std::size_t length = std::strlen(line);
  while (fileBusy.test_and_set(std::memory_order_acquire)) {
  }
  log_platform::AppendLogFile(file, line, length);
  fileBusy.clear(std::memory_order_release);
}

void Utf8ForLog(char* text, std::size_t size, const char16_t* wide, std::size_t count) {
  if (text == nullptr || size == 0) return;
  std::size_t length = 0;
  for (std::size_t i = 0; wide != nullptr && i < count && wide[i] != 0; ++i) {
    std::uint32_t c = wide[i];
    // A surrogate pair is one character; a lone half is none.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00u);
    } else if (c >= 0xD800 && c < 0xE000) {
      c = '?';
    }
    char bytes[4];
    std::size_t used = 0;
    if (c < 0x80) {
      bytes[used++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[used++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[used++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[used++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[used++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[used++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[used++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[used++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    if (length + used >= size) break;
    std::memcpy(text + length, bytes, used);
    length += used;
  }
  text[length] = 0;
}

void LogV(LogLevel lineLevel, const char* format, va_list arguments) {
  if (!LogEnabled(lineLevel)) return;
  char line[kLogLineSize];
  FormatLogLine(line, sizeof line, lineLevel, format, arguments);
  WriteLogLine(line);
}

void StartLog(const char* identity) {
  EnsureConfigured();
  Start(identity != nullptr ? identity : "Brevlin " BREVLIN_VERSION);
}

void Log(LogLevel lineLevel, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogV(lineLevel, format, arguments);
  va_end(arguments);
}

namespace {

// Written whatever the level: the header and the note are about the log itself.
void WriteFormatted(LogLevel lineLevel, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char line[kLogLineSize];
  FormatLogLine(line, sizeof line, lineLevel, format, arguments);
  va_end(arguments);
  WriteLogLine(line);
}

}  // namespace

namespace testing {

void ConfigureLog(const char* levelText, const char* path) {
  EnsureConfigured();
  Configure(levelText, path);
}

}  // namespace testing
}  // namespace os

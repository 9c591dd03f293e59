#include "settings/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/log.h"
#include "os/os.h"

namespace settings {

namespace {

constexpr char kFileName[] = "Quorrel.ini";
constexpr char kSubdirectoryFormat[] = "System\\%s";
constexpr char16_t kSystemName[] = u"System";
constexpr std::uint32_t kSystemNameLength = 6;
constexpr char16_t kSeparator[] = u"\\";
constexpr char kSection[] = "PARAMETERS";
constexpr char kReverbKey[] = "ReverbVolume";
constexpr char kDopplerKey[] = "DopplerScale";
constexpr char kHeadphonesKey[] = "Headphones";
constexpr char kKeySeparator[] = "=";
constexpr char kCommentStart = ';';
constexpr char kDefaultValue[] = "3.0";
constexpr char kBackupSuffix[] = ".bak";
// The complete new content is written under this name first; nothing but a
// rewrite ever makes or removes a file of that name.
constexpr char kTemporarySuffix[] = ".brevlin-new";
// Beside the file while a load and its rewrite run, and gone after: two
// games that start together (a launcher and the game, two instances) take
// turns at the file instead of moving each other's files away.
constexpr char kLockSuffix[] = ".lock";
// A load that waits longer than this for another's uses the defaults and
// leaves the file alone; a load and its rewrite take a few milliseconds.
constexpr std::uint32_t kLockWaitMilliseconds = 2000;
constexpr std::size_t kHeaderLength = 12;
// Older Notepad saves UTF-8 with this mark before the first line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkLength = 3;
// One read takes at most 1023 bytes; a longer line comes in pieces and each
// piece is treated as a line of its own.
constexpr int kLineBufferSize = 1024;
constexpr double kLargestDopplerScale = 10.0;

template <typename Char>
Char LowerAscii(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

// Compares at most n characters, ignoring the case of ASCII letters only, so
// that bytes 0x80-0xFF compare the same under every code page.
template <typename Char>
bool EqualIgnoringCase(const Char* a, const Char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const Char ca = LowerAscii(a[i]);
    if (ca != LowerAscii(b[i])) return false;
    if (ca == 0) return true;
  }
  return true;
}

// A line as read: every byte counts, a NUL included.
struct Line {
  const char* bytes;
  std::size_t length;

  bool Contains(char c) const { return std::memchr(bytes, c, length) != nullptr; }
  bool EndsWithLineFeed() const { return length > 0 && bytes[length - 1] == '\n'; }
};

// The part of a line that headers and keys are matched against: the first
// line without its byte-order mark.
Line Matched(const char* buffer, int count, bool first) {
  const auto length = static_cast<std::size_t>(count);
  if (first && length >= kByteOrderMarkLength &&
      std::memcmp(buffer, kByteOrderMark, kByteOrderMarkLength) == 0) {
    return {buffer + kByteOrderMarkLength, length - kByteOrderMarkLength};
  }
  return {buffer, length};
}

void StoreValue(ValueBuffer& value, const char* text, std::size_t length) {
  // A longer value keeps its first 255 bytes.
  if (length > kValueBufferSize - 1) length = kValueBufferSize - 1;
  std::memcpy(value, text, length);
  value[length] = 0;
}

void StoreDefault(ValueBuffer& value) {
  StoreValue(value, kDefaultValue, sizeof(kDefaultValue) - 1);
}

void BuildHeader(COMMON::AString& header) {
  header.Append("[");
  header.Append(kSection);
  header.Append("]");
}

bool IsHeader(Line line, const COMMON::AString& header) {
  return line.length >= kHeaderLength &&
         EqualIgnoringCase(line.bytes, header.buffer, kHeaderLength);
}

// line contains "=". The key is the text before the first "=" without its
// spaces; every other byte counts.
bool KeyMatches(Line line, const char* key) {
  const std::size_t keyLength = std::strlen(key);
  std::size_t matched = 0;
  for (std::size_t i = 0; i < line.length && line.bytes[i] != '='; ++i) {
    if (line.bytes[i] == ' ') continue;
    if (matched == keyLength || LowerAscii(line.bytes[i]) != LowerAscii(key[matched])) return false;
    ++matched;
  }
  return matched == keyLength;
}

// line contains "=": the text after it, cut before the first ";", without
// line feeds. Returns its length (a NUL in it counts).
std::size_t ExtractValue(Line line, ValueBuffer& value) {
  char text[kLineBufferSize];
  std::size_t length = 0;
  const char* at = static_cast<const char*>(std::memchr(line.bytes, '=', line.length)) + 1;
  for (const char* end = line.bytes + line.length; at < end && *at != kCommentStart; ++at) {
    if (*at != '\n') text[length++] = *at;
  }
  if (length > 0) StoreValue(value, text, length);
  return length;
}

// Owns an open file: closes it on every way out, exceptions included.
class OpenFile {
 public:
  explicit OpenFile(os::TextFile* file) : file_(file) {}
  ~OpenFile() { Close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  os::TextFile* get() const { return file_; }
  // False when the file was not open or its buffered output was lost.
  bool Close() {
    os::TextFile* file = file_;
    file_ = nullptr;
    return file != nullptr && os::CloseTextFile(file);
  }

 private:
  os::TextFile* file_;
};

enum class ReadResult { kFound, kMissing, kReadError };

// The settings file as the log names it: its full path (UTF-8), so that a
// player's report says which folder was looked in. Only the log uses it.
struct ShownPath {
  char text[kLineBufferSize];
};

void ShowPath(const char* path, ShownPath& shown) {
  (void)std::snprintf(shown.text, sizeof shown.text, "%s", path);
  // Without a line to write no platform call is made for it.
  if (!os::LogEnabled(os::LogLevel::kWarn)) return;
  char16_t directory[kLineBufferSize / 4];
  const std::uint32_t size = os::GetCurrentDirectoryW(kLineBufferSize / 4, directory);
  if (size == 0 || size >= kLineBufferSize / 4) return;
  char narrow[kLineBufferSize / 2];
  os::Utf8ForLog(narrow, sizeof narrow, directory, size);
  const std::size_t length = std::strlen(narrow);
  const char* separator = length > 0 && narrow[length - 1] == '\\' ? "" : "\\";
  (void)std::snprintf(shown.text, sizeof shown.text, "%s%s%s", narrow, separator, path);
}

// atof stops at a comma: "1,5" is read as 1. Many players write a decimal
// comma, so the log says what was read and how to write it.
void NoteDecimalComma(const ShownPath& shown, const char* key, const char* value) {
  const char* number = value;
  while (*number == ' ' || *number == '\t') ++number;
  const char* at = number;
  if (*at == '-' || *at == '+') ++at;
  const char* digits = at;
  while (*at >= '0' && *at <= '9') ++at;
  if (at == digits || *at != ',' || at[1] < '0' || at[1] > '9') return;
  const int whole = static_cast<int>(at - number);
  const char* fraction = at + 1;
  int fractionLength = 0;
  while (fraction[fractionLength] >= '0' && fraction[fractionLength] <= '9') ++fractionLength;
  os::Log(
      os::LogLevel::kWarn,
      "settings: %s: %s=%.*s,%.*s is read as %.*s: the decimal separator is a dot (%s=%.*s.%.*s)",
      shown.text, key, whole, number, fractionLength, fraction, whole, number, key, whole, number,
      fractionLength, fraction);
}

// The keys a load may look for; each load wants some of them.
enum Key : unsigned { kReverbVolume, kDopplerScale, kHeadphones, kKeyCount };
constexpr const char* kKeys[kKeyCount] = {kReverbKey, kDopplerKey, kHeadphonesKey};

constexpr unsigned Bit(unsigned key) { return 1u << key; }
constexpr unsigned kEveryKey = Bit(kReverbVolume) | Bit(kDopplerScale) | Bit(kHeadphones);

// What one load found for each key it wanted. A value is left alone unless
// a non-empty value is found for its key.
struct Found {
  ValueBuffer values[kKeyCount];
  ReadResult results[kKeyCount] = {ReadResult::kMissing, ReadResult::kMissing,
                                   ReadResult::kMissing};
};

// One pass over the file for the wanted keys, read no further than the last
// of them to be found.
void ReadValues(const char* path, unsigned wanted, Found& found) {
  for (unsigned k = 0; k < kKeyCount; ++k) {
    if ((wanted & Bit(k)) != 0) found.results[k] = ReadResult::kMissing;
  }
  if (path == nullptr) return;
  COMMON::AString header;
  BuildHeader(header);
  OpenFile input(os::OpenTextFile(path, "r"));
  if (input.get() == nullptr) {
    // A file that is there but cannot be read (locked, no rights) may hold
    // the player's values: it counts as unreadable, not as missing.
    if (!os::PathFileExistsA(path)) return;
    for (unsigned k = 0; k < kKeyCount; ++k) {
      if ((wanted & Bit(k)) != 0) found.results[k] = ReadResult::kReadError;
    }
    return;
  }
  char buffer[kLineBufferSize];
  bool inSection = false;
  bool first = true;
  unsigned open = wanted;  // the keys still looked for
  int count = 0;
  while (open != 0 && (count = os::ReadLine(input.get(), buffer, kLineBufferSize)) != 0) {
    const Line line = Matched(buffer, count, first);
    first = false;
    if (IsHeader(line, header)) {
      inSection = true;
    } else if (inSection && line.Contains('=')) {
      for (unsigned k = 0; k < kKeyCount; ++k) {
        if ((open & Bit(k)) == 0 || !KeyMatches(line, kKeys[k])) continue;
        if (ExtractValue(line, found.values[k]) > 0) {
          found.results[k] = ReadResult::kFound;
          open &= ~Bit(k);
        }
        break;
      }
    } else if (line.Contains('[')) {
      inSection = false;
    }
  }
  if (open == 0 || !os::TextFileFailed(input.get())) return;
  for (unsigned k = 0; k < kKeyCount; ++k) {
    if ((open & Bit(k)) != 0) found.results[k] = ReadResult::kReadError;
  }
}

// The values as the file holds them, or, while a rewrite that did not
// finish has left the player's file under the backup name alone, as the
// backup holds them. fromBackup says which was read.
void ReadSettingsValues(const char* path, unsigned wanted, Found& found, bool& fromBackup) {
  fromBackup = false;
  ReadValues(path, wanted, found);
  unsigned missing = 0;
  for (unsigned k = 0; k < kKeyCount; ++k) {
    if ((wanted & Bit(k)) != 0 && found.results[k] == ReadResult::kMissing) {
      missing |= Bit(k);
    }
  }
  if (missing == 0 || os::PathFileExistsA(path)) return;
  COMMON::AString backup;
  backup.Assign(path);
  backup.Append(kBackupSuffix);
  if (!os::PathFileExistsA(backup.buffer)) return;
  fromBackup = true;
  for (unsigned k = 0; k < kKeyCount; ++k) {
    if ((missing & Bit(k)) != 0) {
      os::Log(os::LogLevel::kInfo, "settings: %s is missing: %s read from %s", path, kKeys[k],
              backup.buffer);
    }
  }
  ReadValues(backup.buffer, missing, found);
}

// The lock on one settings file for a load and its rewrite (kLockSuffix).
class SettingsLock {
 public:
  explicit SettingsLock(const char* path) {
    name_.Assign(path);
    name_.Append(kLockSuffix);
    result_ = os::LockFile(name_.buffer, kLockWaitMilliseconds, &lock_);
    if (result_ == os::FileLockResult::kBusy) {
      os::Log(os::LogLevel::kWarn, "settings: %s is held by another load: the defaults are used",
              name_.buffer);
    } else if (result_ == os::FileLockResult::kUnavailable) {
      // A folder that takes no new file takes no rewrite either (the writer
      // says why), so there is nothing to keep apart.
      os::Log(os::LogLevel::kInfo, "settings: %s cannot be made: going on without it",
              name_.buffer);
    }
  }
  ~SettingsLock() {
    if (result_ == os::FileLockResult::kHeld) os::UnlockFile(name_.buffer, &lock_);
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  bool busy() const { return result_ == os::FileLockResult::kBusy; }

 private:
  COMMON::AString name_;
  os::FileLock lock_;
  os::FileLockResult result_ = os::FileLockResult::kUnavailable;
};

bool WriteLine(os::TextFile* output, const COMMON::AString& text) {
  return os::WriteBytes(output, text.buffer, text.length) && os::WriteBytes(output, "\n", 1);
}

// A line as read keeps its line feed; one without (the file's last line, a
// piece of an over-long line, an empty text) gets one. The bytes are the
// whole line, a byte-order mark included.
bool CopyLine(os::TextFile* output, const char* bytes, int count) {
  const Line line{bytes, static_cast<std::size_t>(count)};
  return os::WriteBytes(output, line.bytes, line.length) &&
         (line.EndsWithLineFeed() || os::WriteBytes(output, "\n", 1));
}

// False as soon as a read or a write fails: the output is then incomplete.
// Allocates nothing.
bool CopyWithDefault(os::TextFile* input, os::TextFile* output, const COMMON::AString& header,
                     const COMMON::AString& keyLine) {
  char buffer[kLineBufferSize];
  int count = input != nullptr ? os::ReadLine(input, buffer, kLineBufferSize) : 0;
  if (count == 0) {
    if (input != nullptr && os::TextFileFailed(input)) return false;
    return WriteLine(output, header) && WriteLine(output, keyLine);
  }
  bool sectionFound = false;
  bool keyWritten = false;
  bool first = true;
  do {
    const Line line = Matched(buffer, count, first);
    first = false;
    bool ok;
    if (!sectionFound) {
      sectionFound = IsHeader(line, header);
      ok = CopyLine(output, buffer, count);
    } else if (!keyWritten && line.Contains('=') && KeyMatches(line, kReverbKey)) {
      // The old line goes, whatever its value was.
      ok = WriteLine(output, keyLine);
      keyWritten = true;
    } else if (!keyWritten && !line.Contains('=') && line.Contains('[')) {
      // The key goes in as the section's last line, before the line ending it.
      ok = WriteLine(output, keyLine) && CopyLine(output, buffer, count);
      keyWritten = true;
    } else {
      ok = CopyLine(output, buffer, count);
    }
    if (!ok) return false;
  } while ((count = os::ReadLine(input, buffer, kLineBufferSize)) > 0);
  if (os::TextFileFailed(input)) return false;
  if (!sectionFound) return WriteLine(output, header) && WriteLine(output, keyLine);
  if (!keyWritten) return WriteLine(output, keyLine);
  return true;
}

// The new content goes under the temporary name, complete and closed, before
// the player's file is touched; then the player's file becomes the backup,
// the new file takes its name and the backup goes. Until the last step
// every failure leaves the player's file under its own name (or moves it
// straight back); a failed last step leaves a complete file that holds the
// key beside the backup. So a load never has to guess what a backup is.
bool Rewrite(const char* path) {
  ShownPath shown;
  ShowPath(path, shown);
  // Every string is built before the first file operation; from there on
  // nothing allocates but the open file records, whose failure is a failed
  // open.
  COMMON::AString backup;
  backup.Assign(path);
  backup.Append(kBackupSuffix);
  COMMON::AString temporary;
  temporary.Assign(path);
  temporary.Append(kTemporarySuffix);
  COMMON::AString header;
  BuildHeader(header);
  COMMON::AString keyLine;
  keyLine.Append(kReverbKey);
  keyLine.Append(kKeySeparator);
  keyLine.Append(kDefaultValue);

  const bool exists = os::PathFileExistsA(path);
  // Each outcome is one line: what the file lacked and what was done.
  const char* const lacking = exists ? "holds no ReverbVolume" : "does not exist";
  // Read-only is the player's way of saying "leave it alone".
  if (exists && os::PathIsReadOnlyA(path)) {
    os::Log(os::LogLevel::kInfo, "settings: %s %s and is read-only: left alone", shown.text,
            lacking);
    return false;
  }
  // A file under the backup name is never ours to delete: it may be the
  // player's own copy, or the only full copy a failed rewrite left.
  if (exists && os::PathFileExistsA(backup.buffer)) {
    os::Log(os::LogLevel::kWarn, "settings: %s %s: left alone, as %s%s is there beside it",
            shown.text, lacking, shown.text, kBackupSuffix);
    return false;
  }
  // What an earlier rewrite left under the temporary name is incomplete.
  os::DeleteFileA(temporary.buffer);

  OpenFile input(exists ? os::OpenTextFile(path, "r") : nullptr);
  if (exists && input.get() == nullptr) {
    os::Log(os::LogLevel::kWarn, "settings: %s %s: left alone, as it cannot be opened", shown.text,
            lacking);
    return false;
  }
  OpenFile output(os::OpenTextFile(temporary.buffer, "wx"));
  if (output.get() == nullptr) {
    // Most often the System folder is missing, which is never created.
    if (exists) {
      os::Log(os::LogLevel::kWarn, "settings: %s %s: left alone, as %s%s cannot be created",
              shown.text, lacking, shown.text, kTemporarySuffix);
    } else {
      os::Log(os::LogLevel::kWarn,
              "settings: %s does not exist and cannot be created (is there no System folder, or "
              "no right to write in it?)",
              shown.text);
    }
    return false;
  }
  bool ok = CopyWithDefault(input.get(), output.get(), header, keyLine);
  // A failed flush at closing loses output just as a failed write does.
  ok = output.Close() && ok;
  input.Close();
  if (!ok) {
    os::Log(os::LogLevel::kWarn, "settings: %s %s: left alone, as writing %s%s failed", shown.text,
            lacking, shown.text, kTemporarySuffix);
    os::DeleteFileA(temporary.buffer);
    return false;
  }
  if (exists && !os::MoveFileA(path, backup.buffer)) {
    os::Log(os::LogLevel::kWarn, "settings: %s %s: left alone, as it cannot become %s%s",
            shown.text, lacking, shown.text, kBackupSuffix);
    os::DeleteFileA(temporary.buffer);
    return false;
  }
  if (!os::MoveFileA(temporary.buffer, path)) {
    os::Log(os::LogLevel::kWarn, "settings: %s %s: left alone, as %s%s cannot take its name",
            shown.text, lacking, shown.text, kTemporarySuffix);
    // Should this fail too, the player's file is under the backup name with
    // no settings file beside it, which the next load puts back.
    if (exists) os::MoveFileA(backup.buffer, path);
    os::DeleteFileA(temporary.buffer);
    return false;
  }
  if (exists) os::DeleteFileA(backup.buffer);
  os::Log(os::LogLevel::kInfo, "settings: %s %s: %s with %s", shown.text, lacking,
          exists ? "rewritten" : "created", keyLine.buffer);
  return true;
}

}  // namespace

namespace {

float ReportedVolume(const ValueBuffer& value) {
  const float volume = static_cast<float>(std::atof(value));
  os::Log(os::LogLevel::kInfo, "settings: reverb volume %.2f", static_cast<double>(volume));
  return volume;
}

// A load's reading, holding the file's lock from the first look at the file
// to the end of its rewrite. Only a load that wants ReverbVolume puts a
// backup back, says what it read and rewrites; the others never write.
void ReadHoldingTheLock(unsigned wanted, Found& found, ShownPath& shown) {
  const bool reverb = (wanted & Bit(kReverbVolume)) != 0;
  COMMON::AString path;
  // Without a path nothing is read, so nothing may be written either: a
  // second resolution that happened to succeed would overwrite a value
  // that was never looked at.
  if (!ResolveSettingsPath(path)) {
    if (reverb)
      os::Log(os::LogLevel::kWarn, "settings: the current directory gives no settings path");
    return;
  }
  const SettingsLock lock(path.buffer);
  if (lock.busy()) return;
  if (reverb) {
    // A backup is put back only where the settings file is missing (the
    // move never replaces a file that exists): then nothing live can be
    // lost. Beside an existing file a backup is never touched.
    COMMON::AString backup;
    backup.Assign(path.buffer);
    backup.Append(kBackupSuffix);
    ShowPath(path.buffer, shown);
    if (os::MoveFileA(backup.buffer, path.buffer)) {
      os::Log(os::LogLevel::kInfo, "settings: %s%s put back as %s (a rewrite had not finished)",
              shown.text, kBackupSuffix, shown.text);
    }
  }
  bool fromBackup = false;
  ReadSettingsValues(path.buffer, wanted, found, fromBackup);
  if (!reverb) {
    if (found.results[kDopplerScale] == ReadResult::kFound) ShowPath(path.buffer, shown);
    return;
  }
  // A file that could not be opened or read to its end may still hold the
  // player's value; it is not rewritten then. Nor is a missing file whose
  // backup could not be put back: a new file beside it would leave the
  // player's lines under the backup name for good. The rewrite touches no
  // other key's line, so what was read of them stands.
  const ValueBuffer& value = found.values[kReverbVolume];
  switch (found.results[kReverbVolume]) {
    case ReadResult::kFound:
      os::Log(os::LogLevel::kInfo, "settings: %s: %s=%s read", shown.text, kReverbKey, value);
      NoteDecimalComma(shown, kReverbKey, value);
      break;
    case ReadResult::kReadError:
      os::Log(os::LogLevel::kWarn, "settings: %s cannot be read: left alone", shown.text);
      break;
    case ReadResult::kMissing: {
      if (fromBackup) {
        os::Log(os::LogLevel::kWarn, "settings: %s%s could not be put back: nothing is written",
                shown.text, kBackupSuffix);
        break;
      }
      // The writer logs what it did, with the reason when it did nothing. The
      // path is the one locked and read: resolved again, it could name
      // another folder by now.
      WriteDefaultReverbVolume(path.buffer);
      break;
    }
  }
}

// The wanted keys' values, each key's default where the file gives none.
Settings LoadKeys(unsigned wanted) noexcept {
  const bool reverb = (wanted & Bit(kReverbVolume)) != 0;
  Found found{};
  // Also the value when the settings path cannot be resolved at all.
  StoreDefault(found.values[kReverbVolume]);
  ShownPath shown{};
  try {
    ReadHoldingTheLock(wanted, found, shown);
  } catch (...) {
    // Out of memory: whatever was read stands.
    if (reverb) os::Log(os::LogLevel::kError, "settings: out of memory");
  }
  Settings chosen{3.0f, 0.0f, false};
  if (reverb) chosen.reverbVolume = ReportedVolume(found.values[kReverbVolume]);
  if (found.results[kDopplerScale] == ReadResult::kFound) {
    const ValueBuffer& value = found.values[kDopplerScale];
    os::Log(os::LogLevel::kInfo, "settings: %s: %s=%s read", shown.text, kDopplerKey, value);
    NoteDecimalComma(shown, kDopplerKey, value);
    chosen.dopplerScale = DopplerScaleFromText(value);
  }
  chosen.headphones = found.results[kHeadphones] == ReadResult::kFound &&
                      HeadphonesFromText(found.values[kHeadphones]);
  return chosen;
}

}  // namespace

bool ResolveSettingsPath(COMMON::AString& path) {
  const std::uint32_t size = os::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return false;
  COMMON::WString directory;
  directory.Resize(size);
  // The string is one longer than the text; that spare terminator position
  // never matches the separator.
  if (os::GetCurrentDirectoryW(size, directory.buffer) != size - 1) return false;
  if (directory.KeepAfterLast(kSeparator) == 0) return false;
  path.Assign(kFileName);
  if (directory.length == kSystemNameLength &&
      EqualIgnoringCase(directory.buffer, kSystemName, kSystemNameLength)) {
    return true;
  }
  path.Format(kSubdirectoryFormat, kFileName);
  return true;
}

bool ReadReverbVolume(const char* path, ValueBuffer& value) {
  Found found{};
  StoreDefault(found.values[kReverbVolume]);
  ReadValues(path, Bit(kReverbVolume), found);
  std::memcpy(value, found.values[kReverbVolume], sizeof value);
  return found.results[kReverbVolume] == ReadResult::kFound;
}

bool WriteDefaultReverbVolume(const char* path) {
  if (path == nullptr) return false;
  try {
    return Rewrite(path);
  } catch (...) {
    return false;
  }
}

float LoadReverbVolume() noexcept { return LoadKeys(Bit(kReverbVolume)).reverbVolume; }

float DopplerScaleFromText(const char* text) noexcept {
  const double scale = std::atof(text);
  // Written so that a NaN fails the first test.
  if (!(scale > 0.0)) return 0.0f;
  if (scale > kLargestDopplerScale) return static_cast<float>(kLargestDopplerScale);
  return static_cast<float>(scale);
}

float LoadDopplerScale() noexcept { return LoadKeys(Bit(kDopplerScale)).dopplerScale; }

bool HeadphonesFromText(const char* text) noexcept {
  if (text == nullptr) return false;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (blank(*text)) ++text;
  if (*text++ != '1') return false;
  while (blank(*text)) ++text;
  return *text == 0;
}

bool LoadHeadphones() noexcept { return LoadKeys(Bit(kHeadphones)).headphones; }

Settings Load() noexcept { return LoadKeys(kEveryKey); }

}  // namespace settings

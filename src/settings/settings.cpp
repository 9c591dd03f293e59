#include "settings/settings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os/os.h"

namespace settings {

namespace {

constexpr char kFileName[] = "Quorrel.ini";
constexpr char kSubdirectoryFormat[] = "System\\%s";
constexpr char16_t kSystemName[] = u"System";
constexpr std::uint32_t kSystemNameLength = 6;
constexpr char16_t kSeparator[] = u"\\";
constexpr char kSection[] = "PARAMETERS";
constexpr char kKey[] = "ReverbVolume";
constexpr char kHeadphonesKey[] = "Headphones";
constexpr char kKeySeparator[] = "=";
constexpr char kCommentStart = ';';
constexpr char kDefaultValue[] = "3.0";
constexpr char kBackupSuffix[] = ".bak";
constexpr std::size_t kHeaderLength = 12;
// One read takes at most 1023 characters; a longer line comes in pieces and
// each piece is treated as a line of its own.
constexpr int kLineBufferSize = 1024;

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

void StoreValue(ValueBuffer& value, const char* text, std::size_t length) {
  // A longer value keeps its first 255 characters.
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

bool IsHeader(const char* line, const COMMON::AString& header) {
  return std::strlen(line) >= kHeaderLength &&
         EqualIgnoringCase(line, header.buffer, kHeaderLength);
}

// line contains "=".
bool KeyMatches(const char* line, const char* wanted = kKey) {
  COMMON::AString key;
  key.Assign(line);
  key.AssignPrefix(key.buffer, static_cast<std::uint32_t>(std::strchr(line, '=') - line));
  key.RemoveChar(' ');
  const std::size_t length = std::strlen(wanted);
  return key.length == length && EqualIgnoringCase(key.buffer, wanted, length);
}

// line contains "=".
void ExtractValue(const char* line, COMMON::AString& value) {
  value.Assign(line);
  value.Assign(std::strchr(value.buffer, '=') + 1);
  if (const char* comment = std::strchr(value.buffer, kCommentStart)) {
    value.AssignPrefix(value.buffer, static_cast<std::uint32_t>(comment - value.buffer));
  }
  value.RemoveChar('\n');
}

// Closes a file on every way out, exceptions included.
struct OpenFile {
  os::TextFile* file;
  ~OpenFile() {
    if (file != nullptr) os::CloseTextFile(file);
  }
};

enum class ReadResult { kFound, kMissing, kReadError };

ReadResult ReadValue(const char* path, ValueBuffer& value, const char* key = kKey) {
  StoreDefault(value);
  if (path == nullptr) return ReadResult::kMissing;
  COMMON::AString header;
  BuildHeader(header);
  OpenFile input{os::OpenTextFile(path, "r")};
  if (input.file == nullptr) {
    // A file that is there but cannot be read (locked, no rights) may hold
    // the player's value: it counts as unreadable, not as missing.
    return os::PathFileExistsA(path) ? ReadResult::kReadError : ReadResult::kMissing;
  }
  char line[kLineBufferSize];
  bool inSection = false;
  while (os::ReadLine(input.file, line, kLineBufferSize)) {
    if (IsHeader(line, header)) {
      inSection = true;
    } else if (inSection && std::strchr(line, '=') != nullptr) {
      if (!KeyMatches(line, key)) continue;
      COMMON::AString text;
      ExtractValue(line, text);
      if (text.length > 0) {
        StoreValue(value, text.buffer, text.length);
        return ReadResult::kFound;
      }
    } else if (std::strchr(line, '[') != nullptr) {
      inSection = false;
    }
  }
  return os::TextFileFailed(input.file) ? ReadResult::kReadError : ReadResult::kMissing;
}

bool WriteLine(os::TextFile* output, const char* text) {
  return os::WriteFormatted(output, "%s\n", text) >= 0;
}

// A line as read keeps its line feed; one without (the file's last line, a
// piece of an over-long line, an empty text) gets one.
bool CopyLine(os::TextFile* output, const char* line) {
  const std::size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') return os::WriteFormatted(output, "%s", line) >= 0;
  return WriteLine(output, line);
}

// False as soon as a read or a write fails: the output is then incomplete.
bool CopyWithDefault(os::TextFile* input, os::TextFile* output, const COMMON::AString& header,
                     const COMMON::AString& keyLine) {
  char line[kLineBufferSize];
  if (input == nullptr || !os::ReadLine(input, line, kLineBufferSize)) {
    if (input != nullptr && os::TextFileFailed(input)) return false;
    return WriteLine(output, header.buffer) && WriteLine(output, keyLine.buffer);
  }
  bool sectionFound = false;
  bool keyWritten = false;
  do {
    bool ok;
    if (!sectionFound) {
      sectionFound = IsHeader(line, header);
      ok = CopyLine(output, line);
    } else if (!keyWritten && std::strchr(line, '=') != nullptr && KeyMatches(line)) {
      // The old line goes, whatever its value was.
      ok = WriteLine(output, keyLine.buffer);
      keyWritten = true;
    } else if (!keyWritten && std::strchr(line, '=') == nullptr &&
               std::strchr(line, '[') != nullptr) {
      // The key goes in as the section's last line, before the line ending it.
      ok = WriteLine(output, keyLine.buffer) && CopyLine(output, line);
      keyWritten = true;
    } else {
      ok = CopyLine(output, line);
    }
    if (!ok) return false;
  } while (os::ReadLine(input, line, kLineBufferSize));
  if (os::TextFileFailed(input)) return false;
  if (!sectionFound) return WriteLine(output, header.buffer) && WriteLine(output, keyLine.buffer);
  if (!keyWritten) return WriteLine(output, keyLine.buffer);
  return true;
}

bool Rewrite(const char* path) {
  // Every string is built before the first file operation, so that an
  // allocation failure cannot interrupt the rename and its undoing.
  COMMON::AString backup;
  backup.Assign(path);
  backup.Append(kBackupSuffix);
  COMMON::AString header;
  BuildHeader(header);
  COMMON::AString keyLine;
  keyLine.Append(kKey);
  keyLine.Append(kKeySeparator);
  keyLine.Append(kDefaultValue);

  os::TextFile* input = nullptr;
  if (os::PathFileExistsA(path)) {
    // A backup that loading could not put back may be the player's only
    // complete copy of the file: it is never deleted to make room.
    if (os::PathFileExistsA(backup.buffer)) return false;
    os::DeleteFileA(backup.buffer);
    if (!os::MoveFileA(path, backup.buffer)) return false;
    input = os::OpenTextFile(backup.buffer, "r");
    if (input == nullptr) {
      // The player's file must not stay under the backup name.
      os::MoveFileA(backup.buffer, path);
      return false;
    }
  }
  // Exclusive creation: should the file exist after all (the existence test
  // was wrong, or someone else made it), it is left alone instead of emptied.
  os::TextFile* output = os::OpenTextFile(path, "wx");
  if (output == nullptr) {
    if (input != nullptr) {
      os::CloseTextFile(input);
      os::MoveFileA(backup.buffer, path);
    }
    return false;
  }
  bool ok;
  try {
    ok = CopyWithDefault(input, output, header, keyLine);
  } catch (...) {
    ok = false;
  }
  // A failed flush at closing loses output just as a failed write does.
  ok = os::CloseTextFile(output) && ok;
  if (input != nullptr) os::CloseTextFile(input);
  if (!ok) {
    // Drop the incomplete rewrite and put the old content back under its name.
    os::DeleteFileA(path);
    if (input != nullptr) os::MoveFileA(backup.buffer, path);
    return false;
  }
  if (input != nullptr) os::DeleteFileA(backup.buffer);
  return true;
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
  return ReadValue(path, value) == ReadResult::kFound;
}

bool WriteDefaultReverbVolume(const char* path) {
  if (path == nullptr) return false;
  try {
    return Rewrite(path);
  } catch (...) {
    return false;
  }
}

float LoadReverbVolume() noexcept {
  // Also the value when the settings path cannot be resolved at all.
  ValueBuffer value;
  StoreDefault(value);
  try {
    COMMON::AString path;
    // Without a path nothing is read, so nothing may be written either: a
    // second resolution that happened to succeed would overwrite a value
    // that was never looked at.
    if (!ResolveSettingsPath(path)) return static_cast<float>(std::atof(value));
    // A rewrite that could not finish may have left the file under its
    // backup name; the move never replaces a file that exists.
    COMMON::AString backup;
    backup.Assign(path.buffer);
    backup.Append(kBackupSuffix);
    os::MoveFileA(backup.buffer, path.buffer);
    // A file that could not be opened or read to its end may still hold the
    // player's value; it is not rewritten then.
    ReadResult result = ReadValue(path.buffer, value);
    if (result == ReadResult::kMissing && os::PathFileExistsA(backup.buffer)) {
      // A finished rewrite always holds the key, so a file without it beside
      // a backup is what a rewrite left when it failed and could not undo
      // itself: the backup holds the player's file.
      os::DeleteFileA(path.buffer);
      if (os::MoveFileA(backup.buffer, path.buffer)) result = ReadValue(path.buffer, value);
    }
    if (result == ReadResult::kMissing) {
      COMMON::AString again;
      if (ResolveSettingsPath(again)) WriteDefaultReverbVolume(again.buffer);
    }
  } catch (...) {
    // Out of memory: whatever the value buffer holds stands.
  }
  return static_cast<float>(std::atof(value));
}

bool HeadphonesFromText(const char* text) noexcept {
  if (text == nullptr) return false;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (blank(*text)) ++text;
  if (*text++ != '1') return false;
  while (blank(*text)) ++text;
  return *text == 0;
}

bool LoadHeadphones() noexcept {
  try {
    COMMON::AString path;
    if (!ResolveSettingsPath(path)) return false;
    ValueBuffer value;
    return ReadValue(path.buffer, value, kHeadphonesKey) == ReadResult::kFound &&
           HeadphonesFromText(value);
  } catch (...) {
    return false;
  }
}

}  // namespace settings

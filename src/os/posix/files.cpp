// Native substitutes for the Win32 directory and file calls and for the
// C runtime's text mode, so that the settings code sees Windows behaviour:
// '\' separates path components, a move never replaces its target, and
// lines end with CR LF on disk.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/testing.h"
#include "os/text_file.h"

namespace os {

using testing::Operation;
using testing::ShouldFail;

namespace {

// Relative paths come with Windows separators; absolute ones are native.
std::string NativePath(const char* path) {
  std::string native(path);
  if (!native.empty() && native[0] != '/') {
    for (char& c : native) {
      if (c == '\\') c = '/';
    }
  }
  return native;
}

// UTF-8 to UTF-16; a byte that starts no valid sequence stands for itself
// (as Latin-1), so that every directory name gives some text.
std::u16string Utf16FromUtf8(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned lead = s[i];
    std::size_t extra = 0;
    char32_t cp = lead;
    if (lead >= 0xC2 && lead < 0xE0) {
      extra = 1;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      extra = 3;
      cp = lead & 0x07u;
    }
    bool valid = lead < 0x80 || extra > 0;
    for (std::size_t k = 1; valid && k <= extra; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0u) != 0x80u) {
        valid = false;
      } else {
        cp = (cp << 6) | (s[i + k] & 0x3Fu);
      }
    }
    if (valid && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

constexpr int kCtrlZ = 0x1A;

}  // namespace

std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) {
  if (ShouldFail(Operation::kGetCurrentDirectory)) return 0;
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return 0;
  std::u16string text = Utf16FromUtf8(cwd);
  std::free(cwd);
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
  }
  const std::size_t needed = text.size() + 1;
  if (needed > 0xFFFFFFFFu) return 0;
  if (buffer == nullptr || size < needed) return static_cast<std::uint32_t>(needed);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return static_cast<std::uint32_t>(text.size());
}

bool PathFileExistsA(const char* path) {
  if (ShouldFail(Operation::kPathFileExists) || path == nullptr) return false;
  struct stat info;
  return ::stat(NativePath(path).c_str(), &info) == 0;
}

bool DeleteFileA(const char* path) {
  if (ShouldFail(Operation::kDeleteFile) || path == nullptr) return false;
  return ::unlink(NativePath(path).c_str()) == 0;
}

bool MoveFileA(const char* existingPath, const char* newPath) {
  if (ShouldFail(Operation::kMoveFile) || existingPath == nullptr || newPath == nullptr) {
    return false;
  }
  const std::string from = NativePath(existingPath);
  const std::string to = NativePath(newPath);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without no-replace renames: a hard link fails just as
  // atomically when the target exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

TextFile* OpenTextFile(const char* path, const char* mode) {
  const TextMode textMode = CheckTextOpen(path, mode);
  if (textMode == TextMode::kNone) return nullptr;
  const bool read = textMode == TextMode::kRead;
  const bool create = textMode == TextMode::kCreate;
  const int flags = read ? O_RDONLY : O_WRONLY | O_CREAT | (create ? O_EXCL : O_TRUNC);
  const int fd = ::open(NativePath(path).c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  // The C runtime on Windows opens no directory as a file.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  FILE* file = ::fdopen(fd, read ? "rb" : "wb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return new TextFile{file, false, false};
}

bool ReadLine(TextFile* file, char* buffer, int size) {
  if (file == nullptr || buffer == nullptr || size <= 0) return false;
  if (ShouldFail(Operation::kReadLine)) {
    file->failed = true;
    return false;
  }
  int count = 0;
  while (count < size - 1 && !file->ended) {
    int c = std::getc(file->file);
    if (c == EOF) break;
    if (c == kCtrlZ) {
      file->ended = true;
      break;
    }
    if (c == '\r') {
      // Text mode: CR LF is one line feed; a lone CR is an ordinary byte.
      const int next = std::getc(file->file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        (void)std::ungetc(next, file->file);
      }
    }
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = 0;
  if (std::ferror(file->file)) {
    file->failed = true;
    return false;
  }
  return count > 0;
}

int WriteFormatted(TextFile* file, const char* format, ...) {
  if (file == nullptr || format == nullptr) return -1;
  if (ShouldFail(Operation::kWrite)) {
    file->failed = true;
    return -1;
  }
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (needed < 0) {
    va_end(again);
    file->failed = true;
    return needed;
  }
  std::vector<char> text(static_cast<std::size_t>(needed) + 1);
  (void)std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  for (int i = 0; i < needed; ++i) {
    if (text[i] == '\n' && std::putc('\r', file->file) == EOF) break;
    if (std::putc(text[i], file->file) == EOF) break;
  }
  if (std::ferror(file->file)) {
    file->failed = true;
    return -1;
  }
  return needed;
}

}  // namespace os

// The current directory and files as Win32 and the C runtime have them; the
// text mode is the runtime's own.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// windows.h first: shlwapi.h needs its types.
#include <shlwapi.h>

#include <cstdarg>
#include <cstdio>

#include "os/os.h"
#include "os/testing.h"
#include "os/text_file.h"

namespace os {

using testing::Operation;
using testing::ShouldFail;

static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) {
  if (ShouldFail(Operation::kGetCurrentDirectory)) return 0;
  return ::GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(buffer));
}

bool PathFileExistsA(const char* path) {
  if (ShouldFail(Operation::kPathFileExists) || path == nullptr) return false;
  return ::PathFileExistsA(path) != FALSE;
}

bool DeleteFileA(const char* path) {
  if (ShouldFail(Operation::kDeleteFile) || path == nullptr) return false;
  return ::DeleteFileA(path) != FALSE;
}

bool MoveFileA(const char* existingPath, const char* newPath) {
  if (ShouldFail(Operation::kMoveFile) || existingPath == nullptr || newPath == nullptr) {
    return false;
  }
  return ::MoveFileA(existingPath, newPath) != FALSE;
}

TextFile* OpenTextFile(const char* path, const char* mode) {
  const TextMode textMode = CheckTextOpen(path, mode);
  if (textMode == TextMode::kNone) return nullptr;
  const bool read = textMode == TextMode::kRead;
  const bool create = textMode == TextMode::kCreate;
  FILE* file = nullptr;
  if (create) {
    // The runtime's fopen knows no exclusive mode; _open does.
    const int fd = ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    file = ::_fdopen(fd, "wt");
    if (file == nullptr) {
      ::_close(fd);
      return nullptr;
    }
  } else {
    // "t" spelled out so that a program-wide binary _fmode cannot change it.
    file = std::fopen(path, read ? "rt" : "wt");
    if (file == nullptr) return nullptr;
  }
  return new TextFile{file, false, false};
}

bool ReadLine(TextFile* file, char* buffer, int size) {
  if (file == nullptr || buffer == nullptr || size <= 0) return false;
  if (ShouldFail(Operation::kReadLine)) {
    file->failed = true;
    buffer[0] = 0;
    return false;
  }
  if (std::fgets(buffer, size, file->file) != nullptr) return true;
  buffer[0] = 0;
  if (std::ferror(file->file)) file->failed = true;
  return false;
}

int WriteFormatted(TextFile* file, const char* format, ...) {
  if (file == nullptr || format == nullptr) return -1;
  if (ShouldFail(Operation::kWrite)) {
    file->failed = true;
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(file->file, format, args);
  va_end(args);
  if (written < 0) file->failed = true;
  return written;
}

}  // namespace os

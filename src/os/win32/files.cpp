// The current directory and files as Win32 and the C runtime have them. The
// runtime's streams are opened in binary mode; text_file.cpp translates.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// windows.h first: shlwapi.h needs its types.
#include <shlwapi.h>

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

bool PathIsReadOnlyA(const char* path) {
  if (path == nullptr) return false;
  const DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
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

// The lock file is opened for nobody else to share and goes when its last
// handle closes, the process's end included. A second opener meets a
// sharing violation while it is held, and an access denial while it is
// being deleted; an access denial for a file that is not there is a folder
// that takes no new file.
FileLockResult LockFile(const char* path, std::uint32_t waitMilliseconds, FileLock* lock) {
  if (path == nullptr || lock == nullptr) return FileLockResult::kUnavailable;
  if (ShouldFail(Operation::kLockFile)) return FileLockResult::kBusy;
  const ULONGLONG deadline = ::GetTickCount64() + waitMilliseconds;
  for (;;) {
    const HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      lock->handle = reinterpret_cast<std::intptr_t>(file);
      return FileLockResult::kHeld;
    }
    const DWORD error = ::GetLastError();
    const bool held =
        error == ERROR_SHARING_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES);
    if (!held) return FileLockResult::kUnavailable;
    if (::GetTickCount64() >= deadline) return FileLockResult::kBusy;
    ::Sleep(2);
  }
}

void UnlockFile(const char*, FileLock* lock) {
  if (lock == nullptr || lock->handle == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(lock->handle));
  lock->handle = -1;
}

TextFile* OpenTextFile(const char* path, const char* mode) {
  const TextMode textMode = CheckTextOpen(path, mode);
  if (textMode == TextMode::kNone) return nullptr;
  const bool read = textMode == TextMode::kRead;
  FILE* file = nullptr;
  if (textMode == TextMode::kCreate) {
    // The runtime's fopen knows no exclusive mode; _open does.
    const int fd = ::_open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    file = ::_fdopen(fd, "wb");
    if (file == nullptr) ::_close(fd);
    TextFile* opened = file != nullptr ? WrapTextFile(file) : nullptr;
    // A new file that cannot be used is not left behind.
    if (opened == nullptr) ::DeleteFileA(path);
    return opened;
  }
  file = std::fopen(path, read ? "rb" : "wb");
  if (file == nullptr) return nullptr;
  return WrapTextFile(file);
}

}  // namespace os

// Native substitutes for the Win32 directory and file calls, so that the
// settings code sees Windows behaviour: '\' separates path components and a
// move never replaces its target.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "os/os.h"
#include "os/testing.h"
#include "os/text_file.h"

namespace os {

using testing::Operation;
using testing::ShouldFail;

namespace {

// Relative paths come with Windows separators; absolute ones are native.
// Built in place, so that no file operation can fail for want of memory
// (a rewrite must be able to undo its moves); a path too long for the
// system gives an empty name, which no call finds.
class NativePath {
 public:
  explicit NativePath(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length >= sizeof(text_)) return;
    std::memcpy(text_, path, length + 1);
    if (text_[0] == '/') return;
    for (std::size_t i = 0; i < length; ++i) {
      if (text_[i] == '\\') text_[i] = '/';
    }
  }
  const char* c_str() const { return text_; }

 private:
  char text_[PATH_MAX] = {};
};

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

}  // namespace

std::uint32_t GetCurrentDirectoryW(std::uint32_t size, char16_t* buffer) {
  if (ShouldFail(Operation::kGetCurrentDirectory)) return 0;
  const std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd == nullptr) return 0;
  std::u16string text;
  try {
    text = Utf16FromUtf8(cwd.get());
  } catch (const std::bad_alloc&) {
    return 0;  // as the system reports a failure
  }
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

bool PathIsReadOnlyA(const char* path) {
  if (path == nullptr) return false;
  struct stat info;
  if (::stat(NativePath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Wine marks a file read-only by the same rule.
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool DeleteFileA(const char* path) {
  if (ShouldFail(Operation::kDeleteFile) || path == nullptr) return false;
  return ::unlink(NativePath(path).c_str()) == 0;
}

bool MoveFileA(const char* existingPath, const char* newPath) {
  if (ShouldFail(Operation::kMoveFile) || existingPath == nullptr || newPath == nullptr) {
    return false;
  }
  const NativePath fromPath(existingPath);
  const NativePath toPath(newPath);
  const char* from = fromPath.c_str();
  const char* to = toPath.c_str();
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without no-replace renames: a hard link fails just as
  // atomically when the target exists.
  if (::link(from, to) != 0) return false;
  if (::unlink(from) != 0) {
    ::unlink(to);
    return false;
  }
  return true;
}

// flock on a file that its holder removes when it lets go. A waiter may have
// opened the file just before it was removed and then lock a file that no
// longer has the name; it checks that what it locked still has it, and
// starts again if not.
FileLockResult LockFile(const char* path, std::uint32_t waitMilliseconds, FileLock* lock) {
  if (path == nullptr || lock == nullptr) return FileLockResult::kUnavailable;
  if (ShouldFail(Operation::kLockFile)) return FileLockResult::kBusy;
  const NativePath name(path);
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + waitMilliseconds;
  for (;;) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return FileLockResult::kUnavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat held {};
      struct stat named {};
      if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        lock->handle = fd;
        return FileLockResult::kHeld;
      }
      ::close(fd);
      continue;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return FileLockResult::kUnavailable;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= deadline) return FileLockResult::kBusy;
    const timespec pause{0, 2000000L};
    ::nanosleep(&pause, nullptr);
  }
}

// The name goes first, while the lock is still held: a waiter that opens it
// afterwards makes a new file and locks that.
void UnlockFile(const char* path, FileLock* lock) {
  if (lock == nullptr || lock->handle == -1) return;
  if (path != nullptr) ::unlink(NativePath(path).c_str());
  ::close(static_cast<int>(lock->handle));
  lock->handle = -1;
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
  if (file == nullptr) ::close(fd);
  TextFile* opened = file != nullptr ? WrapTextFile(file) : nullptr;
  // A new file that cannot be used is not left behind.
  if (opened == nullptr && create) ::unlink(NativePath(path).c_str());
  return opened;
}

}  // namespace os

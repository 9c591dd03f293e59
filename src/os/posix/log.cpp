// The log's native side: standard error stands in for the debugger channel.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/log_platform.h"

namespace os::log_platform {

bool ReadEnvironment(const char* name, char* value, std::size_t size) {
  const char* found = std::getenv(name);
  if (found == nullptr) return false;
  const std::size_t length = std::strlen(found);
  if (length == 0 || length >= size) return false;
  std::memcpy(value, found, length + 1);
  return true;
}

namespace {

// A line written must not change what the caller's errno says.
void WriteAll(int descriptor, const char* text, std::size_t length) {
  const int saved = errno;
  while (length > 0) {
    const ssize_t written = ::write(descriptor, text, length);
    if (written <= 0) break;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  errno = saved;
}

}  // namespace

void WriteDebugChannel(const char* line) { WriteAll(2, line, std::strlen(line)); }

std::intptr_t OpenLogFile(const char* path) {
  const int saved = errno;
  const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  errno = saved;
  return descriptor < 0 ? -1 : descriptor;
}

// Unbuffered: each line is on disk when the call returns.
void AppendLogFile(std::intptr_t file, const char* line, std::size_t length) {
  WriteAll(static_cast<int>(file), line, length);
}

void CloseLogFile(std::intptr_t file) { ::close(static_cast<int>(file)); }

void FormatTimeNow(char* text, std::size_t size) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (::gmtime_r(&now, &parts) == nullptr ||
      std::strftime(text, size, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    (void)std::snprintf(text, size, "(no time)");
  }
}

void DescribeProcess(char* text, std::size_t size) {
  const int saved = errno;
  char path[512];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  path[length > 0 ? length : 0] = 0;
  (void)std::snprintf(text, size, "process %ld, %s", static_cast<long>(::getpid()),
                      length > 0 ? path : "(no path)");
  errno = saved;
}

}  // namespace os::log_platform

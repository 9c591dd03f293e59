// The log's Win32 side: the debugger channel and a plain file. Never the
// console: writing to a game's standard handles can take the game down.
#include "os/log.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "os/log_platform.h"

namespace os::log_platform {
namespace {

// A line written must not change what the caller's next GetLastError says.
class KeepLastError {
 public:
  KeepLastError() : saved(::GetLastError()) {}
  ~KeepLastError() { ::SetLastError(saved); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD saved;
};

}  // namespace

bool ReadEnvironment(const char* name, char* value, std::size_t size) {
  const KeepLastError keep;
  const DWORD length = ::GetEnvironmentVariableA(name, value, static_cast<DWORD>(size));
  return length > 0 && length < size;
}

void WriteDebugChannel(const char* line) {
  const KeepLastError keep;
  ::OutputDebugStringA(line);
}

std::intptr_t OpenLogFile(const char* path) {
  const KeepLastError keep;
  const HANDLE handle =
      ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

// Unbuffered: each line is on disk when the call returns, even if the game
// crashes right after it. Written with CR LF in one call, so that lines of
// two threads never mix, and Notepad shows them as lines.
void AppendLogFile(std::intptr_t file, const char* line, std::size_t length) {
  const KeepLastError keep;
  char text[kLogLineSize + 1];
  if (length == 0 || length > kLogLineSize - 1) return;
  std::memcpy(text, line, length - 1);
  text[length - 1] = '\r';
  text[length] = '\n';
  DWORD written = 0;
  (void)::WriteFile(reinterpret_cast<HANDLE>(file), text, static_cast<DWORD>(length + 1), &written,
                    nullptr);
}

void FormatTimeNow(char* text, std::size_t size) {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  (void)std::snprintf(text, size, "%04u-%02u-%02u %02u:%02u:%02u UTC", now.wYear, now.wMonth,
                      now.wDay, now.wHour, now.wMinute, now.wSecond);
}

void DescribeProcess(char* text, std::size_t size) {
  const KeepLastError keep;
  wchar_t path[MAX_PATH * 2];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  char name[MAX_PATH * 2] = {};
  if (length > 0 && length < MAX_PATH * 2) {
    // Cut at a whole character where the UTF-8 is longer than the room.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    os::Utf8ForLog(name, sizeof name, reinterpret_cast<const char16_t*>(path), length);
  }
  (void)std::snprintf(text, size, "process %lu, %s",
                      static_cast<unsigned long>(::GetCurrentProcessId()),
                      name[0] != 0 ? name : "(no path)");
}

void CloseLogFile(std::intptr_t file) {
  const KeepLastError keep;
  ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace os::log_platform

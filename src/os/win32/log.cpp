// The log's Win32 side: the debugger channel and a plain file. Never the
// console: writing to a game's standard handles can take the game down.
#include <windows.h>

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
// crashes right after it.
void AppendLogFile(std::intptr_t file, const char* line, std::size_t length) {
  const KeepLastError keep;
  DWORD written = 0;
  (void)::WriteFile(reinterpret_cast<HANDLE>(file), line, static_cast<DWORD>(length), &written,
                    nullptr);
}

void CloseLogFile(std::intptr_t file) {
  const KeepLastError keep;
  ::CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace os::log_platform

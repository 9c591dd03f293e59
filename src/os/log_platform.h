// What the log needs of each platform (os/win32/log.cpp, os/posix/log.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace os::log_platform {

// False when the variable is not set or its value does not fit.
bool ReadEnvironment(const char* name, char* value, std::size_t size);
void WriteDebugChannel(const char* line);
// Creates or truncates the file; -1 when it cannot be opened.
std::intptr_t OpenLogFile(const char* path);
void AppendLogFile(std::intptr_t file, const char* line, std::size_t length);
void CloseLogFile(std::intptr_t file);

}  // namespace os::log_platform

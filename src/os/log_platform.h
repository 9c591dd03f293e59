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
// line ends with one line feed, which the platform's line end replaces.
void AppendLogFile(std::intptr_t file, const char* line, std::size_t length);
void CloseLogFile(std::intptr_t file);
// The header's parts: the time now ("2027-01-04 03:40:00 UTC") and the
// process ("process 1234, C:\Games\game.exe", its path in UTF-8).
void FormatTimeNow(char* text, std::size_t size);
void DescribeProcess(char* text, std::size_t size);

}  // namespace os::log_platform

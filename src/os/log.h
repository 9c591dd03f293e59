// The diagnostic log a player can switch on, so that a report can say more
// than "no sound". BREVLIN_LOG=off|error|warn|info|trace (default error; the
// usual synonyms and 0-4 are taken too, an unknown word is named once in the
// log) and BREVLIN_LOG_FILE=path are read once, when the library is loaded.
// Lines go to the debugger channel (OutputDebugStringA; under Wine
// WINEDEBUG=+debugstr shows them; natively standard error) and, when a file
// is named, to that file: started afresh by StartLog with a header line, so
// that a file always belongs to the run that wrote it, and written out line
// by line (CR LF on Windows).
//
// Logging never throws, never allocates, and formats into a fixed buffer on
// the caller's stack; a line too long for it is cut and ends in "...".
#pragma once

#include <cstdarg>
#include <cstddef>

namespace os {

enum class LogLevel : int { kOff = 0, kError = 1, kWarn = 2, kInfo = 3, kTrace = 4 };

// The longest line written, terminator included.
inline constexpr std::size_t kLogLineSize = 512;

bool LogEnabled(LogLevel level);

// Called when the library is loaded, with what it is ("Brevlin 1.0.0,
// classic-host build"): starts the file (truncated) with a header line of
// that, the time and the process, and then names an unknown BREVLIN_LOG
// word. Without a file the header is an info line like any other. A line
// written before StartLog starts the file itself, with a header without it.
void StartLog(const char* identity);

void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogV(LogLevel level, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

// The two halves of Log, for a caller that has to keep a line and write it
// later (from a thread where writing is not allowed). FormatLogLine always
// terminates the line and returns its length; WriteLogLine writes a line
// that FormatLogLine made.
std::size_t FormatLogLine(char* line, std::size_t size, LogLevel level, const char* format,
                          va_list arguments) __attribute__((format(printf, 4, 0)));
void WriteLogLine(const char* line);

// Wide text (UTF-16, up to its terminator or `count` units) as UTF-8 for a
// line: whole characters only, a lone surrogate as '?'; always terminated.
void Utf8ForLog(char* text, std::size_t size, const char16_t* wide, std::size_t count);

}  // namespace os

namespace os::testing {

// Configures the log as loading does, from these values instead of the
// environment (null: the variable is not set). A file named here is started
// by the next StartLog or line.
void ConfigureLog(const char* level, const char* file);

}  // namespace os::testing

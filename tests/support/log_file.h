// The log file as tests read it: the lines after its header (the first
// line, which says what wrote the file and when), with the platform's line
// end (CR LF on Windows) written as "\n". A missing file reads as "".
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace brevlin_test {

#ifdef _WIN32
inline constexpr const char* kLogLineEnd = "\r\n";
#else
inline constexpr const char* kLogLineEnd = "\n";
#endif

// Every line end of the file is the platform's: a bare one shows as "<LF>".
inline std::string LogLinesOf(const std::string& text) {
  const std::string end = kLogLineEnd;
  std::string lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    const std::size_t from = at + 1 - end.size();
    const bool platform = at + 1 >= end.size() && text.compare(from, end.size(), end) == 0;
    lines += platform ? text.substr(start, from - start) + "\n"
                      : text.substr(start, at - start) + "<LF>";
  }
  return lines + text.substr(start);
}

inline std::string LoggedLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string lines = LogLinesOf(text);
  // The header is the first line whenever there is a file.
  const std::size_t headerEnd = lines.find('\n');
  if (lines.rfind("brevlin: info: Brevlin ", 0) != 0 || headerEnd == std::string::npos) {
    return text.empty() ? "" : "(no header) " + lines;
  }
  return lines.substr(headerEnd + 1);
}

// A file in the current directory as the settings code names it in the log:
// its full path with backslashes.
inline std::string ShownPath(const std::string& relative) {
  std::string path = std::filesystem::current_path().string() + "\\" + relative;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace brevlin_test

/*
 * Predicts, from a settings file's bytes alone, the ReverbVolume value a read finds and the bytes
 * a rewrite leaves. ModelRead and ModelRewrite both pass the bytes through TextView, cut the
 * result with Pieces and walk the pieces in file order, sharing the tests for the header and the
 * key. The rewrite builds its text with plain line feeds and turns them into CR LF only at the
 * end.
 */
#include "settings_model.h"

#include <cstring>

namespace brevlin_fuzz {

namespace {

constexpr char kHeader[] = "[PARAMETERS]";
constexpr char kKeyLine[] = "ReverbVolume=3.0\n";

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsHeader(const std::string& line) {
  // Only the first 12 characters count, so "[parameters] old" is a header too.
  return line.size() >= 12 && EqualIgnoringCase(line.substr(0, 12), kHeader);
}

// The first line is matched without a UTF-8 byte-order mark.
std::string Matched(const std::string& line, bool first) {
  return first && line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? line.substr(3) : line;
}

bool Has(const std::string& line, char c) { return line.find(c) != std::string::npos; }

// line contains '='.
bool KeyMatches(const std::string& line) {
  std::string key;
  for (char c : line.substr(0, line.find('='))) {
    // Spaces go wherever they stand, so "Reverb Volume =1" matches; a tab stays and spoils the
    // match.
    if (c != ' ') key += c;
  }
  return EqualIgnoringCase(key, "ReverbVolume");
}

void Copy(std::string& out, const std::string& line) {
  out += line;
  // A 1023-byte piece of a longer line gets a line feed too, so a rewrite breaks a 2000-byte line
  // in two.
  if (line.empty() || line.back() != '\n') out += '\n';
}

std::string WithCrLf(const std::string& text) {
  std::string raw;
  for (char c : text) {
    if (c == '\n') raw += '\r';
    raw += c;
  }
  return raw;
}

}  // namespace

std::string TextView(const std::string& raw) {
  const std::string& kept = raw;
  std::string view;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Only the CR right before an LF goes: CR CR LF becomes CR LF.
    if (kept[i] == '\r' && i + 1 < kept.size() && kept[i + 1] == '\n') continue;
    view += kept[i];
  }
  return view;
}

std::vector<std::string> Pieces(const std::string& view) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < view.size()) {
    std::size_t end = at;
    while (end < view.size() && end - at < 1023) {
      if (view[end++] == '\n') break;
    }
    pieces.push_back(view.substr(at, end - at));
    at = end;
  }
  return pieces;
}

std::optional<std::string> ModelRead(const std::string& raw) {
  bool inSection = false;
  bool first = true;
  for (const std::string& piece : Pieces(TextView(raw))) {
    const std::string line = Matched(piece, first);
    first = false;
    if (IsHeader(line)) {
      inSection = true;
    } else if (inSection && Has(line, '=')) {
      // '=' is tested before '[', so "a=[b" does not end the section.
      if (!KeyMatches(line)) continue;
      std::string value = line.substr(line.find('=') + 1);
      value = value.substr(0, value.find(';'));
      std::string kept;
      for (char c : value) {
        if (c != '\n') kept += c;
      }
      // An empty value, as in "ReverbVolume=;3", does not end the search: a later key line may
      // still give one.
      if (!kept.empty()) return kept.substr(0, 255);
    } else if (Has(line, '[')) {
      inSection = false;
    }
  }
  return std::nullopt;
}

std::string ModelRewrite(const std::string* raw) {
  const std::vector<std::string> lines =
      raw != nullptr ? Pieces(TextView(*raw)) : std::vector<std::string>{};
  std::string out;
  if (lines.empty()) return WithCrLf(std::string(kHeader) + "\n" + kKeyLine);
  bool sectionFound = false;
  bool keyWritten = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Matched(lines[i], i == 0);
    if (!sectionFound) {
      sectionFound = IsHeader(line);
      Copy(out, lines[i]);
    } else if (keyWritten) {
      // Only the first key line is replaced; later ones are copied as they are.
      Copy(out, line);
    } else if (Has(line, '=') && KeyMatches(line)) {
      out += kKeyLine;
      keyWritten = true;
    } else if (Has(line, '=')) {
      Copy(out, line);
    } else if (Has(line, '[')) {
      // The section ends without the key, so the key goes in before the line that ends it.
      out += kKeyLine;
      keyWritten = true;
      Copy(out, line);
    } else {
      Copy(out, line);
    }
  }
  if (!sectionFound) {
    out += std::string(kHeader) + "\n" + kKeyLine;
  } else if (!keyWritten) {
    out += kKeyLine;
  }
  return WithCrLf(out);
}

}  // namespace brevlin_fuzz

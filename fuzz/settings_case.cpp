#include "settings_case.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include "check.h"
#include "os/testing.h"
#include "settings/settings.h"
#include "settings_model.h"

namespace brevlin_fuzz {

namespace {

constexpr char kPath[] = "Quorrel.ini";
constexpr char kBackup[] = "Quorrel.ini.bak";
constexpr char kTemporary[] = "Quorrel.ini.brevlin-new";

// No value means the file could not be opened, while an empty file gives an empty string; the
// checks in Run depend on that difference.
std::optional<std::string> ReadRaw(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the bytes are written out before the settings code opens the
// file.
void WriteRaw(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Shown(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "(none)";
}

// The reader's contract: a terminated value, "3.0" when nothing was found.
// A found value is shown up to its first NUL, as the conversion sees it.
std::optional<std::string> Read(const char* what) {
  settings::ValueBuffer value;
  // Filled with a nonzero byte so that a missing terminator shows; leftover zeros would hide it.
  // The string below may be built only after that check.
  std::memset(value, 0x55, sizeof(value));
  const bool found = settings::ReadReverbVolume(kPath, value);
  Check(std::memchr(value, 0, sizeof(value)) != nullptr,
        std::string(what) + ": value not terminated");
  const std::string text(value);
  if (!found) {
    Check(text == "3.0", std::string(what) + ": not found, but the value is \"" + text + "\"");
    return std::nullopt;
  }
  return text;
}

// NaN differs from itself under ==, yet a file that holds one must count as loaded correctly.
bool SameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void Run(const std::uint8_t* data, std::size_t size) {
  os::testing::ResetFailures();
  std::remove(kPath);
  std::remove(kBackup);
  std::remove(kTemporary);
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  const bool exists = (flags & 1) != 0;
  const bool load = (flags & 2) != 0;
  // One failure per case, at any call of any file operation; operations 9
  // to 11 inject nothing.
  const int faultOp = size > 1 ? data[1] % 12 : 11;
  const int faultNth = size > 2 ? data[2] % 6 + 1 : 1;
  const std::size_t header = size < 3 ? size : 3;
  const std::string original(reinterpret_cast<const char*>(data) + header, size - header);
  if (exists) WriteRaw(kPath, original);

  std::optional<std::string> expectedValue =
      exists ? ModelRead(original) : std::optional<std::string>{};
  if (expectedValue) expectedValue = expectedValue->substr(0, expectedValue->find('\0'));
  const std::optional<std::string> value = Read("first read");
  Check(value == expectedValue,
        "first read gave " + Shown(value) + ", expected " + Shown(expectedValue));

  const bool armed = faultOp < static_cast<int>(os::testing::Operation::kCount);
  if (armed) os::testing::FailNextCall(static_cast<os::testing::Operation>(faultOp), faultNth);
  const bool rewritten = settings::WriteDefaultReverbVolume(kPath);
  os::testing::ResetFailures();

  const std::optional<std::string> after = ReadRaw(kPath);
  const std::optional<std::string> backup = ReadRaw(kBackup);
  const std::string expectedFile = ModelRewrite(exists ? &original : nullptr);
  if (rewritten) {
    Check(after.has_value(), "rewrite reported success, but there is no file");
    Check(*after == expectedFile, "rewritten file differs from the expected rewrite");
    Check(!ReadRaw(kTemporary), "a successful rewrite left its temporary file");
    const std::optional<std::string> reread = Read("read after the rewrite");
    Check(reread.has_value(), "nothing found after the rewrite");
    Check(*reread == "3.0" || reread == value,
          "read after the rewrite gave " + Shown(reread) + ", original " + Shown(value));
  } else {
    Check(armed, "rewrite failed without an injected failure");
    if (exists) {
      // The player's file stays under its name, or (only when moving it back
      // failed) under the backup name with no file beside it.
      Check(after == original || (!after && backup == original),
            "a failed rewrite lost the file's content (file " +
                std::string(after ? "changed" : "gone") + ", backup " +
                std::string(backup == original ? "intact" : "not intact") + ")");
    }
  }

  if (load) {
    // An activation's load: every value in one pass before any rewrite.
    const settings::Settings loaded = settings::Load();
    const float volume = loaded.reverbVolume;
    const std::optional<std::string> now = ReadRaw(kPath);
    Check(now.has_value(), "no file after loading");
    // Whatever became of the rewrite, the next activation finds the
    // player's file, or its rewrite with the default.
    Check(now == expectedFile || (exists && now == original),
          "after loading the file is neither the original nor its rewrite");
    const std::optional<std::string> reread = Read("read after loading");
    Check(reread.has_value(), "nothing found after loading");
    const float expected = static_cast<float>(std::atof(reread->c_str()));
    Check(SameFloat(volume, expected), "loading gave another value than the file holds");
    if (!rewritten && exists && after == original) {
      Check(SameFloat(volume, value ? static_cast<float>(std::atof(value->c_str())) : 3.0f),
            "loading an untouched file gave another value than its first read");
    }
    // The rewrite touches no other key's line: what the one pass read of
    // them is what their own loads read from the file as it is now.
    Check(SameFloat(loaded.dopplerScale, settings::LoadDopplerScale()),
          "the activation's load gave another Doppler scale than its own load");
    Check(loaded.headphones == settings::LoadHeadphones(),
          "the activation's load gave another headphones choice than its own load");
  }
}

}  // namespace

std::string RunSettingsCase(const std::uint8_t* data, std::size_t size) {
  std::string finding = FindingOf([&] { Run(data, size); });
  // A check that failed may have left a failure armed.
  if (!finding.empty()) os::testing::ResetFailures();
  return finding;
}

}  // namespace brevlin_fuzz

// Each decision the settings code makes is in the diagnostic log: the value
// read, the file rewritten or created, left alone and why, the backup put
// back, and the volume that results.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/log.h"
#include "os/scratch_dir.h"
#include "os/testing.h"
#include "settings/settings.h"
#include "support/log_file.h"

namespace {

namespace fs = std::filesystem;
using brevlin_test::ScratchDir;
using brevlin_test::WriteBytes;

// Relative, so it is found through the current directory; the log spells the same file with a
// backslash, as the expected lines below do.
const fs::path kIni = fs::path("System") / "Quorrel.ini";
const fs::path kBackup = fs::path("System") / "Quorrel.ini.bak";

struct LogCase {
  const char* name;
  const char* file;    // null: no settings file
  const char* backup;  // null: no backup
  bool readOnly;
  os::testing::Operation failing;  // kCount: none
  // The log, in order; "@" stands for the settings file's full path.
  const char* lines;
};

// Each outcome is one line with the file's full path: what the file lacked
// and what was done, or why nothing was.
const LogCase kCases[] = {
    {"value read", "[PARAMETERS]\nReverbVolume=2.5\n", nullptr, false,
     os::testing::Operation::kCount,
     "brevlin: info: settings: @: ReverbVolume=2.5 read\n"
     "brevlin: info: settings: reverb volume 2.50\n"},
    {"decimal comma", "[PARAMETERS]\nReverbVolume = 1,5 ; softer\n", nullptr, false,
     os::testing::Operation::kCount,
     "brevlin: info: settings: @: ReverbVolume= 1,5  read\n"
     "brevlin: warn: settings: @: ReverbVolume=1,5 is read as 1: the decimal separator is a dot "
     "(ReverbVolume=1.5)\n"
     "brevlin: info: settings: reverb volume 1.00\n"},
    {"key missing", "[PARAMETERS]\nOther=1\n", nullptr, false, os::testing::Operation::kCount,
     "brevlin: info: settings: @ holds no ReverbVolume: rewritten with ReverbVolume=3.0\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"no file", nullptr, nullptr, false, os::testing::Operation::kCount,
     "brevlin: info: settings: @ does not exist: created with ReverbVolume=3.0\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"backup put back", nullptr, "[PARAMETERS]\nReverbVolume=1.5\n", false,
     os::testing::Operation::kCount,
     "brevlin: info: settings: @.bak put back as @ (a rewrite had not finished)\n"
     "brevlin: info: settings: @: ReverbVolume=1.5 read\n"
     "brevlin: info: settings: reverb volume 1.50\n"},
    {"read-only left alone", "[PARAMETERS]\n", nullptr, true, os::testing::Operation::kCount,
     "brevlin: info: settings: @ holds no ReverbVolume and is read-only: left alone\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"backup beside it left alone", "[PARAMETERS]\n", "mine\n", false,
     os::testing::Operation::kCount,
     "brevlin: warn: settings: @ holds no ReverbVolume: left alone, as @.bak is there beside it\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"unreadable left alone", "[PARAMETERS]\nReverbVolume=2\n", nullptr, false,
     os::testing::Operation::kOpenRead,
     "brevlin: warn: settings: @ cannot be read: left alone\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"failed write left alone", "[PARAMETERS]\n", nullptr, false, os::testing::Operation::kWrite,
     "brevlin: warn: settings: @ holds no ReverbVolume: left alone, as writing @.brevlin-new "
     "failed\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    // As without a System folder: nothing can be created there.
    {"cannot be created", nullptr, nullptr, false, os::testing::Operation::kOpenWrite,
     "brevlin: warn: settings: @ does not exist and cannot be created (is there no System "
     "folder, or no right to write in it?)\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"no path", nullptr, nullptr, false, os::testing::Operation::kGetCurrentDirectory,
     "brevlin: warn: settings: the current directory gives no settings path\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
};

std::string WithPath(const char* lines, const std::string& path) {
  std::string text = lines;
  for (std::size_t at = 0; (at = text.find('@', at)) != std::string::npos; at += path.size()) {
    text.replace(at, 1, path);
  }
  return text;
}

TEST(SettingsLog, SaysEachDecision) {
  for (const LogCase& c : kCases) {
    ScratchDir dir("Game");
    fs::create_directory("System");
    if (c.file != nullptr) WriteBytes(kIni, c.file);
    if (c.backup != nullptr) WriteBytes(kBackup, c.backup);
    if (c.readOnly) {
      fs::permissions(kIni,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    // Outside the game folder, as a player would put it.
    const std::string log = (dir.path().parent_path() / "brevlin.log").string();
    os::testing::ConfigureLog("info", log.c_str());
    if (c.failing != os::testing::Operation::kCount) os::testing::FailEveryCall(c.failing);
    settings::LoadReverbVolume();
    os::testing::ResetFailures();
    os::testing::ConfigureLog(nullptr, nullptr);
    if (c.readOnly) fs::permissions(kIni, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(brevlin_test::LoggedLines(log),
              WithPath(c.lines, brevlin_test::ShownPath("System\\Quorrel.ini")))
        << c.name;
  }
}

}  // namespace

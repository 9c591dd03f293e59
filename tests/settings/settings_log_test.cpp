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

namespace {

namespace fs = std::filesystem;
using brevlin_test::ReadBytes;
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
  // Armed for the load alone. kCount stands one past the real operations, so it can serve as the
  // value for no failure.
  os::testing::Operation failing;  // kCount: none
  // Compared as one string with the whole log file, so an extra, missing or reordered line fails
  // the case.
  std::string lines;               // the log, in order
};

// Each case ends with the volume that results, printed with two decimals, while the file lines
// quote the value's text as it stands: ReverbVolume=2.5 is read, then reverb volume 2.50. A
// default that could not be written still gives 3.00, so the last line alone does not tell a
// written default from an unwritten one; the lines before it do.
const LogCase kCases[] = {
    {"value read", "[PARAMETERS]\nReverbVolume=2.5\n", nullptr, false,
     os::testing::Operation::kCount,
     "brevlin: info: settings: System\\Quorrel.ini: ReverbVolume=2.5 read\n"
     "brevlin: info: settings: reverb volume 2.50\n"},
    {"key missing", "[PARAMETERS]\nOther=1\n", nullptr, false, os::testing::Operation::kCount,
     "brevlin: info: settings: System\\Quorrel.ini holds no ReverbVolume: the default is written\n"
     "brevlin: info: settings: System\\Quorrel.ini rewritten with ReverbVolume=3.0\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"no file", nullptr, nullptr, false, os::testing::Operation::kCount,
     "brevlin: info: settings: System\\Quorrel.ini holds no ReverbVolume: the default is written\n"
     "brevlin: info: settings: System\\Quorrel.ini created with ReverbVolume=3.0\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"backup put back", nullptr, "[PARAMETERS]\nReverbVolume=1.5\n", false,
     os::testing::Operation::kCount,
     "brevlin: info: settings: System\\Quorrel.ini.bak put back as System\\Quorrel.ini (a rewrite "
     "had not finished)\n"
     "brevlin: info: settings: System\\Quorrel.ini: ReverbVolume=1.5 read\n"
     "brevlin: info: settings: reverb volume 1.50\n"},
    {"read-only left alone", "[PARAMETERS]\n", nullptr, true, os::testing::Operation::kCount,
     "brevlin: info: settings: System\\Quorrel.ini holds no ReverbVolume: the default is written\n"
     "brevlin: info: settings: System\\Quorrel.ini is read-only: left alone\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"backup beside it left alone", "[PARAMETERS]\n", "mine\n", false,
     os::testing::Operation::kCount,
     "brevlin: info: settings: System\\Quorrel.ini holds no ReverbVolume: the default is written\n"
     "brevlin: warn: settings: System\\Quorrel.ini.bak is there beside it: System\\Quorrel.ini "
     "left alone\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"unreadable left alone", "[PARAMETERS]\nReverbVolume=2\n", nullptr, false,
     os::testing::Operation::kOpenRead,
     "brevlin: warn: settings: System\\Quorrel.ini cannot be read: left alone\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"failed write left alone", "[PARAMETERS]\n", nullptr, false, os::testing::Operation::kWrite,
     "brevlin: info: settings: System\\Quorrel.ini holds no ReverbVolume: the default is written\n"
     "brevlin: warn: settings: writing System\\Quorrel.ini.brevlin-new failed: "
     "System\\Quorrel.ini left alone\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
    {"no path", nullptr, nullptr, false, os::testing::Operation::kGetCurrentDirectory,
     "brevlin: warn: settings: the current directory gives no settings path\n"
     "brevlin: info: settings: reverb volume 3.00\n"},
};

// Builds each case's files in its own scratch folder, runs one load with the log sent to a file,
// and compares that file. The steps are ordered so that only the load runs under the injected
// failure.
TEST(SettingsLog, SaysEachDecision) {
  for (const LogCase& c : kCases) {
    ScratchDir dir("Game");
    fs::create_directory("System");
    if (c.file != nullptr) WriteBytes(kIni, c.file);
    if (c.backup != nullptr) WriteBytes(kBackup, c.backup);
    // Permissions go last, since WriteBytes could not fill a file that is already read-only.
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
    // The failure is lifted and the log configuration cleared before ReadBytes, so that neither
    // affects reading the log back.
    os::testing::ResetFailures();
    os::testing::ConfigureLog(nullptr, nullptr);
    // Undoes the change made above before dir goes out of scope at the end of the iteration.
    if (c.readOnly) fs::permissions(kIni, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ReadBytes(log), c.lines) << c.name;
  }
}

}  // namespace

// The diagnostic log: which levels each BREVLIN_LOG value lets through, the
// file (truncated at the first line, every line on disk at once, nothing
// written when nothing is said) and lines that do not fit the buffer.
#include "os/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/scratch_dir.h"

namespace {

using brevlin_test::ReadBytes;
using brevlin_test::ScratchDir;
using brevlin_test::WriteBytes;
using os::LogLevel;

// Log settings belong to the process, so TearDown puts the defaults back. It runs before dir is
// destroyed, while the scratch folder still exists. dir is declared before file because file's
// initialiser uses it.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { os::testing::ConfigureLog(nullptr, nullptr); }
  ScratchDir dir;
  std::string file = (dir.path() / "brevlin.log").string();
};

// A value must match a level's name as a whole, in either case of letters; unset, empty or unknown
// text such as tracer falls back to error.
TEST_F(LogTest, EachValueLetsThroughItsLevelAndTheMoreSevere) {
  struct Case {
    const char* value;
    LogLevel most;  // the least severe level written
  } const cases[] = {
      {nullptr, LogLevel::kError}, {"off", LogLevel::kOff},     {"error", LogLevel::kError},
      {"warn", LogLevel::kWarn},   {"info", LogLevel::kInfo},   {"trace", LogLevel::kTrace},
      {"TRACE", LogLevel::kTrace}, {"Info", LogLevel::kInfo},   {"verbose", LogLevel::kError},
      {"", LogLevel::kError},      {"info ", LogLevel::kError}, {"tracer", LogLevel::kError},
  };
  for (const Case& c : cases) {
    os::testing::ConfigureLog(c.value, nullptr);
    for (int level = 1; level <= 4; ++level) {
      EXPECT_EQ(os::LogEnabled(static_cast<LogLevel>(level)), level <= static_cast<int>(c.most))
          << (c.value != nullptr ? c.value : "(unset)") << ", level " << level;
    }
    EXPECT_FALSE(os::LogEnabled(LogLevel::kOff));
  }
}

TEST_F(LogTest, TheFileIsTruncatedAtTheFirstLineAndHoldsEachLineAtOnce) {
  WriteBytes(file, "an old run's lines\n");
  os::testing::ConfigureLog("warn", file.c_str());
  // Nothing said yet: the old file is still whole.
  EXPECT_EQ(ReadBytes(file), "an old run's lines\n");
  // The first line let through empties the old file. The checks read it while the log is still set
  // up, so each line has to reach the disk without a close.
  os::Log(LogLevel::kError, "CreateMasteringVoice failed: 0x%08lX", 0x88960001ul);
  EXPECT_EQ(ReadBytes(file), "brevlin: error: CreateMasteringVoice failed: 0x88960001\n");
  os::Log(LogLevel::kInfo, "not at this level");
  os::Log(LogLevel::kWarn, "handle %d refused", 7);
  EXPECT_EQ(ReadBytes(file),
            "brevlin: error: CreateMasteringVoice failed: 0x88960001\n"
            "brevlin: warn: handle 7 refused\n");
}

TEST_F(LogTest, NoFileIsMadeWhenNothingIsSaidOrNoneIsAskedFor) {
  os::testing::ConfigureLog("trace", file.c_str());
  os::testing::ConfigureLog("trace", nullptr);
  os::Log(LogLevel::kError, "only to the debugger channel");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogTest, AFileThatCannotBeOpenedLosesOnlyTheFile) {
  const std::string missing = (dir.path() / "no such folder" / "brevlin.log").string();
  os::testing::ConfigureLog("error", missing.c_str());
  os::Log(LogLevel::kError, "first");
  os::Log(LogLevel::kError, "second");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(os::LogEnabled(LogLevel::kError));
}

TEST_F(LogTest, WritingALineLeavesTheCallersErrorAlone) {
  const std::string missing = (dir.path() / "no such folder" / "brevlin.log").string();
  // One path fails to open and the other is written; in both cases errno must come back as it was.
  for (const char* path : {missing.c_str(), file.c_str()}) {
    os::testing::ConfigureLog("error", path);
    errno = ERANGE;
    os::Log(LogLevel::kError, "a line");
    EXPECT_EQ(errno, ERANGE) << path;
  }
}

TEST_F(LogTest, ALineIsCutToTheBufferAndKeptOnOneLine) {
  os::testing::ConfigureLog("error", file.c_str());
  const std::string longText(3 * os::kLogLineSize, 'x');
  os::Log(LogLevel::kError, "%s", longText.c_str());
  os::Log(LogLevel::kError, "value read: \"%s\"", "Reverb\r\nVolume\x1b[31m");
  const std::string text = ReadBytes(file);
  const std::size_t firstEnd = text.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  // firstEnd is the line feed's index; one more makes a count and another takes in the terminator,
  // so the cut line fills the buffer exactly.
  EXPECT_EQ(firstEnd + 2, os::kLogLineSize);
  EXPECT_EQ(text.substr(firstEnd - 3, 4), "...\n");
  // CR, LF and the escape byte each turn into one question mark.
  EXPECT_EQ(text.substr(firstEnd + 1), "brevlin: error: value read: \"Reverb??Volume?[31m\"\n");
}

// The attribute has the compiler check the arguments against the format; GCC takes it here on a
// declaration, not on the definition.
std::size_t Format(char* line, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
std::size_t Format(char* line, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::size_t length = os::FormatLogLine(line, size, LogLevel::kWarn, format, arguments);
  va_end(arguments);
  return length;
}

TEST_F(LogTest, FormattingFitsAnyBuffer) {
  // Size 1 has room for the terminator alone. The prefix "brevlin: warn: " is 15 characters, so 16
  // could hold it only without a line feed, 17 fits prefix, line feed and terminator, and 40 cuts
  // the message.
  for (const std::size_t size : {1, 8, 16, 17, 40}) {
    char line[64];
    // The fill at line[size] shows a write just past the size given; line has 64 bytes, so that
    // index exists for each size.
    std::memset(line, '#', sizeof line);
    const std::size_t length = Format(line, size, "%s", "a message longer than some buffers");
    EXPECT_LT(length, size) << size;
    EXPECT_EQ(line[length], 0) << size;
    EXPECT_EQ(line[size], '#') << size;
    if (length > 0) {
      EXPECT_EQ(line[length - 1], '\n') << size;
    }
  }
}

}  // namespace

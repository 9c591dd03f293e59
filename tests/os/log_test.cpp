// The diagnostic log: which levels each BREVLIN_LOG value lets through, the
// file (started afresh with a header when the log is started, every line on
// disk at once, in the platform's line ends), an unknown level word named
// once, lines that do not fit the buffer and wide text quoted in UTF-8.
#include "os/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "os/scratch_dir.h"
#include "support/log_file.h"

namespace {

using brevlin_test::ReadBytes;
using brevlin_test::ScratchDir;
using brevlin_test::WriteBytes;
using os::LogLevel;

using brevlin_test::LoggedLines;

// Points the log at a fresh scratch directory for each test. TearDown runs before the members are
// destroyed, so the log has dropped its file setting by the time the directory is removed.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { os::testing::ConfigureLog(nullptr, nullptr); }
  // Must be declared before file, whose initializer calls dir.path(); members are built in
  // declaration order.
  ScratchDir dir;
  std::string file = (dir.path() / "brevlin.log").string();
};

// Words match in either case and digits stand for levels, but only as a whole: "info " with a
// trailing space and "tracer" fall back to error, as do an unset and an empty value.
TEST_F(LogTest, EachValueLetsThroughItsLevelAndTheMoreSevere) {
  struct Case {
    const char* value;
    LogLevel most;  // the least severe level written
  } const cases[] = {
      {nullptr, LogLevel::kError}, {"off", LogLevel::kOff},      {"error", LogLevel::kError},
      {"warn", LogLevel::kWarn},   {"info", LogLevel::kInfo},    {"trace", LogLevel::kTrace},
      {"TRACE", LogLevel::kTrace}, {"Info", LogLevel::kInfo},    {"verbose", LogLevel::kTrace},
      {"Debug", LogLevel::kTrace}, {"warning", LogLevel::kWarn}, {"none", LogLevel::kOff},
      {"0", LogLevel::kOff},       {"1", LogLevel::kError},      {"2", LogLevel::kWarn},
      {"3", LogLevel::kInfo},      {"4", LogLevel::kTrace},      {"on", LogLevel::kInfo},
      {"", LogLevel::kError},      {"info ", LogLevel::kError},  {"tracer", LogLevel::kError},
      {"5", LogLevel::kError},     {"loud", LogLevel::kError},
  };
  for (const Case& c : cases) {
    os::testing::ConfigureLog(c.value, nullptr);
    // Relies on the enum's numeric order, with a larger number for a less severe level and kOff
    // below 1. For "off" none of the four may pass; for "trace" all four must.
    for (int level = 1; level <= 4; ++level) {
      EXPECT_EQ(os::LogEnabled(static_cast<LogLevel>(level)), level <= static_cast<int>(c.most))
          << (c.value != nullptr ? c.value : "(unset)") << ", level " << level;
    }
    // kOff is only a threshold, so a message at that level is refused even when the setting is
    // trace.
    EXPECT_FALSE(os::LogEnabled(LogLevel::kOff));
  }
}

TEST_F(LogTest, StartingTruncatesTheFileToAHeaderAndEachLineIsOnDiskAtOnce) {
  WriteBytes(file, "an old run's lines\n");
  os::testing::ConfigureLog("error", file.c_str());
  // Nothing to say in this run: the file still belongs to it alone.
  os::StartLog("Brevlin 9.8.7 (test build) loaded");
  const std::string header = ReadBytes(file);
  // regex_match has to cover the whole file, so a leftover of the old run or a second line fails
  // the test as surely as a malformed header does.
  const std::regex headerLine(
      std::string("brevlin: info: Brevlin 9\\.8\\.7 \\(test build\\) loaded; log started "
                  "20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC; "
                  "process [0-9]+, .*log_test[^\n]*") +
      brevlin_test::kLogLineEnd);
  EXPECT_TRUE(std::regex_match(header, headerLine)) << header;
  os::Log(LogLevel::kError, "CreateMasteringVoice failed: 0x%08lX", 0x88960001ul);
  EXPECT_EQ(LoggedLines(file), "brevlin: error: CreateMasteringVoice failed: 0x88960001\n");
  os::Log(LogLevel::kInfo, "not at this level");
  os::Log(LogLevel::kWarn, "handle %d refused", 7);
  EXPECT_EQ(LoggedLines(file), "brevlin: error: CreateMasteringVoice failed: 0x88960001\n");
  // Configuring again makes the next start a first one: the file is truncated once more, and the
  // error line written above must be gone.
  os::testing::ConfigureLog("warn", file.c_str());
  os::StartLog("Brevlin 9.8.7 (test build) loaded");
  os::Log(LogLevel::kWarn, "handle %d refused", 7);
  EXPECT_EQ(LoggedLines(file), "brevlin: warn: handle 7 refused\n");
  // Started once: a second start of the same configuration adds nothing.
  os::StartLog("again");
  EXPECT_EQ(LoggedLines(file), "brevlin: warn: handle 7 refused\n");
}

TEST_F(LogTest, ALineBeforeTheStartStartsTheFileWithAHeaderOfItsOwn) {
  WriteBytes(file, "an old run's lines\n");
  os::testing::ConfigureLog("error", file.c_str());
  os::Log(LogLevel::kError, "early");
  const std::string text = ReadBytes(file);
  // Searching backwards from position 0 can only match at the very beginning, so this is a prefix
  // test. With no StartLog text to use, the header carries the library's own version.
  EXPECT_EQ(
      text.rfind(std::string("brevlin: info: Brevlin ") + BREVLIN_VERSION + "; log started ", 0),
      0u)
      << text;
  EXPECT_EQ(LoggedLines(file), "brevlin: error: early\n");
}

TEST_F(LogTest, AnUnknownLevelWordIsNamedOnceAfterTheHeader) {
  // The cast gives both list elements one type, since a bare nullptr would keep the list from
  // being deduced. The file is read after both passes, so it also shows that the pass without a
  // path added nothing to it.
  for (const char* path : {file.c_str(), static_cast<const char*>(nullptr)}) {
    os::testing::ConfigureLog("loud", path);
    os::StartLog("Brevlin (test build) loaded");
    os::Log(LogLevel::kError, "first");
    os::Log(LogLevel::kError, "second");
    os::testing::ConfigureLog(nullptr, nullptr);
  }
  EXPECT_EQ(LoggedLines(file),
            "brevlin: warn: BREVLIN_LOG=loud is not a level (off, error, warn, info or trace): "
            "error is used\n"
            "brevlin: error: first\n"
            "brevlin: error: second\n");
}

TEST_F(LogTest, NoFileIsMadeWhenNoneIsAskedForOrTheLogIsOff) {
  os::testing::ConfigureLog("trace", file.c_str());
  // Replaces the file setting before a line is written; configuring alone must not create the
  // file.
  os::testing::ConfigureLog("trace", nullptr);
  os::StartLog("Brevlin (test build) loaded");
  os::Log(LogLevel::kError, "only to the debugger channel");
  os::testing::ConfigureLog("off", file.c_str());
  os::StartLog("Brevlin (test build) loaded");
  os::Log(LogLevel::kError, "nowhere");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(LogTest, AFileThatCannotBeOpenedLosesOnlyTheFile) {
  // The parent folder does not exist, so opening fails on every attempt.
  const std::string missing = (dir.path() / "no such folder" / "brevlin.log").string();
  os::testing::ConfigureLog("error", missing.c_str());
  os::Log(LogLevel::kError, "first");
  os::Log(LogLevel::kError, "second");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(os::LogEnabled(LogLevel::kError));
}

TEST_F(LogTest, WritingALineLeavesTheCallersErrorAlone) {
  const std::string missing = (dir.path() / "no such folder" / "brevlin.log").string();
  // Covers both ways through the first write: an open that fails, which would normally set errno,
  // and one that succeeds.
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
  const std::string text = LoggedLines(file);
  const std::size_t firstEnd = text.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  // firstEnd is the index of the newline, so the line has firstEnd + 1 characters, and the
  // terminating zero makes up the full buffer size.
  EXPECT_EQ(firstEnd + 2, os::kLogLineSize);
  EXPECT_EQ(text.substr(firstEnd - 3, 4), "...\n");
  // The carriage return, the line feed and the escape character each become one question mark, so
  // quoted text can neither start a new line nor send a terminal sequence.
  EXPECT_EQ(text.substr(firstEnd + 1), "brevlin: error: value read: \"Reverb??Volume?[31m\"\n");
}

// Turns variable arguments into the va_list that FormatLogLine takes. The attribute has the
// compiler check calls as it does for printf, and it sits on a separate declaration because GCC
// does not accept it there on a definition.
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
  // The prefix "brevlin: warn: " takes 15 characters: 8 cuts into it, 16 leaves room for just the
  // terminator and 17 for a newline too. All sizes stay below 64, so line[size] is a valid guard
  // byte.
  for (const std::size_t size : {1, 8, 16, 17, 40}) {
    char line[64];
    std::memset(line, '#', sizeof line);
    const std::size_t length = Format(line, size, "%s", "a message longer than some buffers");
    EXPECT_LT(length, size) << size;
    EXPECT_EQ(line[length], 0) << size;
    EXPECT_EQ(line[size], '#') << size;
    // With size 1 only the terminator fits; the length is 0 and line[length - 1] would lie before
    // the array.
    if (length > 0) {
      EXPECT_EQ(line[length - 1], '\n') << size;
    }
  }
}

TEST_F(LogTest, WideTextIsQuotedInUtf8WithWholeCharactersOnly) {
  // The size includes the terminator: "ab" and the two-byte sign would need 5 bytes, so a size of
  // 4 keeps only "ab". Half a surrogate pair standing alone becomes a question mark.
  struct Case {
    const char16_t* wide;
    std::size_t size;  // of the output buffer
    const char* utf8;
  } const cases[] = {
      {u"Speakers (Realtek(R) Audio)", 64, "Speakers (Realtek(R) Audio)"},
      {u"Lautsprecher (Realtek\u00AE Audio)", 64, "Lautsprecher (Realtek\xC2\xAE Audio)"},
      {u"\u30B9\u30D4\u30FC\u30AB\u30FC", 64,
       "\xE3\x82\xB9\xE3\x83\x94\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xBC"},
      {u"\U0001F3A7 USB", 64, "\xF0\x9F\x8E\xA7 USB"},
      {u"lone \xD800 half", 64, "lone ? half"},
      // Cut before a character that does not fit whole.
      {u"ab\u00AE", 4, "ab"},
      {u"\U0001F3A7", 4, ""},
  };
  for (const Case& c : cases) {
    char text[64];
    std::memset(text, '#', sizeof text);
    // The length counts 16-bit units, not characters: the headphone sign is a surrogate pair and
    // counts as 2, yet gives four bytes of UTF-8.
    os::Utf8ForLog(text, c.size, c.wide, std::char_traits<char16_t>::length(c.wide));
    EXPECT_STREQ(text, c.utf8) << c.utf8;
  }
  // A name that fills its field has no terminator of its own.
  const char16_t full[3] = {u'a', u'b', u'c'};
  char text[8];
  // The count of 3 is the only bound on the input here, as no zero follows the last unit.
  os::Utf8ForLog(text, sizeof text, full, 3);
  EXPECT_STREQ(text, "abc");
}

}  // namespace

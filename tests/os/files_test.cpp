/*
 * Checks the Windows-style file calls of the os layer against real files in a scratch directory.
 * Most tests prepare files with the standard library or raw byte helpers, act through os, and then
 * look at the disk from outside, so a mistake in the layer cannot hide itself. Text files turn LF
 * into CR LF when written and back when read, and leave all other bytes alone. Failures are
 * injected per operation and counted by call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "os/scratch_dir.h"
#include "os/testing.h"

namespace {

using brevlin_test::ReadBytes;
using brevlin_test::ScratchDir;
using brevlin_test::WriteBytes;
using os::testing::Operation;

// Asks for the size first, which includes the terminator, then fetches the text, whose returned
// length does not: 12 and then 11 for a path of 11 characters. The buffer starts filled with
// question marks, so the final null must come from the call.
std::u16string CurrentDirectory() {
  const std::uint32_t size = os::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::u16string text(size, u'?');
  const std::uint32_t written = os::GetCurrentDirectoryW(size, text.data());
  EXPECT_EQ(written, size - 1);
  EXPECT_EQ(text[size - 1], u'\0');
  text.resize(written);
  return text;
}

TEST(CurrentDirectory, ReportsSizeThenTextWithBackslashes) {
  ScratchDir dir("Some Dir");
  const std::uint32_t size = os::GetCurrentDirectoryW(0, nullptr);
  // The tail checked below has 9 characters and the terminator makes 10, so a full path must need
  // more than 10.
  ASSERT_GT(size, 10u);
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(os::GetCurrentDirectoryW(4, small), size) << "too small a buffer asks for the size";
  const std::u16string text = CurrentDirectory();
  ASSERT_EQ(text.size(), size - 1);
  const std::u16string tail = u"\\Some Dir";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find(u'/'), std::u16string::npos);
}

// The injected failure is used up by one call; the second succeeds without a reset.
TEST(CurrentDirectory, InjectedFailureGivesZero) {
  ScratchDir dir;
  os::testing::FailNextCall(Operation::kGetCurrentDirectory);
  EXPECT_EQ(os::GetCurrentDirectoryW(0, nullptr), 0u);
  EXPECT_GT(os::GetCurrentDirectoryW(0, nullptr), 0u);
}

// On POSIX systems a backslash is a legal character in a file name. The checks through forward
// slashes prove that sub\b.txt became a file inside sub and not one oddly named file beside it.
TEST(Files, BackslashSeparatesRelativePaths) {
  ScratchDir dir;
  std::filesystem::create_directory("sub");
  WriteBytes("sub/a.txt", "x");
  EXPECT_TRUE(os::PathFileExistsA("sub\\a.txt"));
  EXPECT_TRUE(os::PathFileExistsA("sub"));
  EXPECT_FALSE(os::PathFileExistsA("sub\\missing.txt"));
  EXPECT_TRUE(os::MoveFileA("sub\\a.txt", "sub\\b.txt"));
  EXPECT_EQ(ReadBytes("sub/b.txt"), "x");
  EXPECT_FALSE(std::filesystem::exists("sub/a.txt"));
  EXPECT_TRUE(os::DeleteFileA("sub\\b.txt"));
  EXPECT_FALSE(std::filesystem::exists("sub/b.txt"));
  EXPECT_FALSE(os::DeleteFileA("sub\\b.txt")) << "nothing left to delete";
}

// Both files must keep their content, since POSIX rename would silently replace the target.
TEST(Files, MoveNeverReplacesAnExistingTarget) {
  ScratchDir dir;
  WriteBytes("from", "old");
  WriteBytes("to", "keep");
  EXPECT_FALSE(os::MoveFileA("from", "to"));
  EXPECT_EQ(ReadBytes("from"), "old");
  EXPECT_EQ(ReadBytes("to"), "keep");
  EXPECT_FALSE(os::MoveFileA("absent", "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists("elsewhere"));
}

// One holder at a time, a bounded wait for the next, and no file left once
// it is let go.
TEST(FileLocks, OneHolderAtATimeAndNothingLeftBehind) {
  ScratchDir dir;
  std::filesystem::create_directory("sub");
  os::FileLock first;
  ASSERT_EQ(os::LockFile("sub\\a.lock", 0, &first), os::FileLockResult::kHeld);
  os::FileLock second;
  EXPECT_EQ(os::LockFile("sub\\a.lock", 0, &second), os::FileLockResult::kBusy);
  // With a wait of 50 the call still ends in kBusy, so the wait is bounded.
  EXPECT_EQ(os::LockFile("sub\\a.lock", 50, &second), os::FileLockResult::kBusy) << "after waiting";
  os::FileLock other;
  EXPECT_EQ(os::LockFile("sub\\b.lock", 0, &other), os::FileLockResult::kHeld)
      << "another name is another lock";
  os::UnlockFile("sub\\b.lock", &other);
  os::UnlockFile("sub\\a.lock", &first);
  // The lock's file lives in sub while the lock is held, and the unlock removes it.
  EXPECT_TRUE(std::filesystem::is_empty("sub"));
  // The same object failed to get the lock twice above and can still take it now.
  ASSERT_EQ(os::LockFile("sub\\a.lock", 0, &second), os::FileLockResult::kHeld);
  os::UnlockFile("sub\\a.lock", &second);
  EXPECT_TRUE(std::filesystem::is_empty("sub"));
  // Where no file can be made there is no lock to wait for.
  EXPECT_EQ(os::LockFile("missing\\a.lock", 1000, &second), os::FileLockResult::kUnavailable);
}

// A waiter gets the lock as soon as the holder lets go, within its wait.
TEST(FileLocks, AWaiterTakesItWhenTheHolderLetsGo) {
  ScratchDir dir;
  os::FileLock held;
  ASSERT_EQ(os::LockFile("a.lock", 0, &held), os::FileLockResult::kHeld);
  // The thread unlocks through a reference to held, so it is joined before held goes out of scope.
  std::thread holder([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    os::UnlockFile("a.lock", &held);
  });
  os::FileLock waiter;
  // The holder lets go after about 100 ms, far inside the limit of 10000.
  EXPECT_EQ(os::LockFile("a.lock", 10000, &waiter), os::FileLockResult::kHeld);
  holder.join();
  os::UnlockFile("a.lock", &waiter);
  EXPECT_FALSE(std::filesystem::exists("a.lock"));
}

TEST(TextFiles, WritingTurnsEveryLineFeedIntoCrLf) {
  ScratchDir dir;
  os::TextFile* file = os::OpenTextFile("out.txt", "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(os::WriteBytes(file, "a\n", 2));
  // Existing CRs are not looked at: CR LF becomes CR CR LF, and a lone CR stays as it is.
  EXPECT_TRUE(os::WriteBytes(file, "b\r\nc\rd", 6));
  // The length is given because the text starts with a null byte, which would otherwise end it at
  // once.
  const std::string bytes("\0|\x1a\x80\xff\n", 6);
  EXPECT_TRUE(os::WriteBytes(file, bytes.data(), bytes.size()));
  EXPECT_TRUE(os::WriteBytes(file, nullptr, 0));
  EXPECT_FALSE(os::TextFileFailed(file));
  EXPECT_TRUE(os::CloseTextFile(file));
  // The three writes of 2, 6 and 6 bytes hold one LF each and grow to 3, 7 and 7, which makes 17.
  EXPECT_EQ(ReadBytes("out.txt"), std::string("a\r\nb\r\r\nc\rd\0|\x1a\x80\xff\r\n", 17));
}

// Reads until ReadLine gives 0. That value means the end or a failure, so the failure flag is
// checked afterwards. Lines are built from the returned count, which keeps null bytes inside them.
std::vector<std::string> ReadAllLines(const char* path, int size) {
  std::vector<std::string> lines;
  os::TextFile* file = os::OpenTextFile(path, "r");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return lines;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  while (const int count = os::ReadLine(file, buffer.data(), size)) {
    lines.emplace_back(buffer.data(), static_cast<std::size_t>(count));
  }
  EXPECT_FALSE(os::TextFileFailed(file));
  EXPECT_TRUE(os::CloseTextFile(file));
  return lines;
}

// size is the whole buffer handed to ReadLine, terminator included, so 4 leaves room for 3 bytes
// of text.
struct ReadCase {
  const char* name;
  std::string disk;
  int size;
  std::vector<std::string> lines;
};

// Test listings show the case by its name.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class TextRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TextRead, SplitsAndTranslatesLineEndsOnly) {
  ScratchDir dir;
  WriteBytes("in.txt", GetParam().disk);
  EXPECT_EQ(ReadAllLines("in.txt", GetParam().size), GetParam().lines);
}

// The bound applies after translation. With size 4, ab and its CR LF fit as three bytes; with size
// 3 only ab fits, and the next read returns the line end whole as a single LF. A CR without LF
// after it is ordinary text, even as the last byte of the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRead,
    ::testing::Values(ReadCase{"CrLfAndBareLf", "a\r\nb\nc", 64, {"a\n", "b\n", "c"}},
                      ReadCase{"LoneCrStays", "a\rb\r\n\r\n", 64, {"a\rb\n", "\n"}},
                      ReadCase{"HighBytes", "\x80\xfe\xff\r\n", 64, {"\x80\xfe\xff\n"}},
                      ReadCase{"BoundedPieces", "abcdef\r\n", 4, {"abc", "def", "\n"}},
                      ReadCase{"CrLfCountsAsOneAtTheBound", "ab\r\ncd\r\n", 4, {"ab\n", "cd\n"}},
                      ReadCase{"CrLfNotSplitByTheBound", "ab\r\n", 3, {"ab", "\n"}},
                      ReadCase{"CrAtTheEnd", "abc\r", 64, {"abc\r"}},
                      // The Windows runtime's text mode would end the file at the Ctrl-Z.
                      ReadCase{"CtrlZIsAByte",
                               "x\r\na\x1a"
                               "b\r\nc",
                               64,
                               {"x\n",
                                "a\x1a"
                                "b\n",
                                "c"}},
                      ReadCase{"NulIsAByte",
                               std::string("a\0b\r\n\0", 6),
                               64,
                               {std::string("a\0b\n", 4), std::string(1, '\0')}},
                      ReadCase{"EmptyFile", "", 64, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(TextFiles, ReadLineCountsAndTerminates) {
  ScratchDir dir;
  WriteBytes("in.txt", std::string("a\0b\r\nc", 6));
  os::TextFile* file = os::OpenTextFile("in.txt", "r");
  ASSERT_NE(file, nullptr);
  char buffer[16];
  // The fill makes a missing terminator visible, as no byte is zero by chance.
  std::memset(buffer, 'z', sizeof buffer);
  // Five bytes on disk give 4: a, the null byte, b and LF, the CR being dropped. The terminator is
  // the fifth byte in the buffer and is not counted.
  ASSERT_EQ(os::ReadLine(file, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 5), std::string("a\0b\n\0", 5));
  ASSERT_EQ(os::ReadLine(file, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "c");
  EXPECT_EQ(os::ReadLine(file, buffer, sizeof buffer), 0);
  // At the end of the file the buffer is emptied, so the previous line does not linger in it.
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(os::TextFileFailed(file)) << "end of file is no failure";
  EXPECT_TRUE(os::CloseTextFile(file));
}

TEST(Files, ReadOnlyIsTheFileAttribute) {
  ScratchDir dir;
  WriteBytes("plain", "x");
  WriteBytes("locked", "x");
  // Only the write bits are taken away; locked otherwise matches plain.
  std::filesystem::permissions("locked",
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::create_directory("folder");
  EXPECT_TRUE(os::PathIsReadOnlyA("locked"));
  EXPECT_FALSE(os::PathIsReadOnlyA("plain"));
  EXPECT_FALSE(os::PathIsReadOnlyA("folder"));
  // A missing file and a null path both count as not read-only.
  EXPECT_FALSE(os::PathIsReadOnlyA("missing"));
  EXPECT_FALSE(os::PathIsReadOnlyA(nullptr));
}

TEST(TextFiles, OpenRefusals) {
  ScratchDir dir;
  EXPECT_EQ(os::OpenTextFile("missing.txt", "r"), nullptr);
  std::filesystem::create_directory("folder");
  // On Linux a plain fopen of a directory for reading succeeds and only the read fails, so this
  // refusal has to come from the open itself.
  EXPECT_EQ(os::OpenTextFile("folder", "r"), nullptr);
  EXPECT_EQ(os::OpenTextFile("nofolder\\x.txt", "w"), nullptr);
  EXPECT_EQ(os::OpenTextFile("x.txt", "a"), nullptr) << "only r, w and wx";
  // The unsupported mode was turned down before any file was made.
  EXPECT_FALSE(std::filesystem::exists("x.txt"));
  WriteBytes("kept.txt", "content");
  // The mode wx creates only: an existing file is refused and not truncated.
  EXPECT_EQ(os::OpenTextFile("kept.txt", "wx"), nullptr);
  EXPECT_EQ(ReadBytes("kept.txt"), "content");
  os::TextFile* created = os::OpenTextFile("new.txt", "wx");
  ASSERT_NE(created, nullptr);
  os::WriteBytes(created, "n\n", 2);
  EXPECT_TRUE(os::CloseTextFile(created));
  EXPECT_EQ(ReadBytes("new.txt"), "n\r\n");
}

// The number picks which coming call fails: with 2 the first move works, the second fails and the
// third works again. Without a number it is the very next call.
TEST(FaultInjection, FailsExactlyTheChosenCall) {
  ScratchDir dir;
  WriteBytes("a", "1");
  os::testing::FailNextCall(Operation::kMoveFile, 2);
  EXPECT_TRUE(os::MoveFileA("a", "b"));
  EXPECT_FALSE(os::MoveFileA("b", "c"));
  EXPECT_TRUE(std::filesystem::exists("b")) << "a failed move moves nothing";
  EXPECT_TRUE(os::MoveFileA("b", "c"));
  // The failed move is counted like the two that worked.
  EXPECT_EQ(os::testing::CallCount(Operation::kMoveFile), 3);

  os::testing::FailNextCall(Operation::kDeleteFile);
  EXPECT_FALSE(os::DeleteFileA("c"));
  EXPECT_TRUE(std::filesystem::exists("c"));
  os::testing::FailNextCall(Operation::kPathFileExists);
  // An injected failure looks like a missing file here, though c is still on disk.
  EXPECT_FALSE(os::PathFileExistsA("c"));
  EXPECT_TRUE(os::PathFileExistsA("c"));

  os::testing::FailNextCall(Operation::kOpenWrite);
  EXPECT_EQ(os::OpenTextFile("w.txt", "w"), nullptr);
  EXPECT_FALSE(std::filesystem::exists("w.txt"));
  os::testing::FailNextCall(Operation::kOpenRead);
  EXPECT_EQ(os::OpenTextFile("c", "r"), nullptr);

  os::TextFile* out = os::OpenTextFile("w.txt", "w");
  ASSERT_NE(out, nullptr);
  os::testing::FailNextCall(Operation::kWrite);
  EXPECT_FALSE(os::WriteBytes(out, "lost\n", 5));
  // The failed write leaves a mark on the file that can be asked for later, before the close.
  EXPECT_TRUE(os::TextFileFailed(out));
  os::testing::FailNextCall(Operation::kClose);
  EXPECT_FALSE(os::CloseTextFile(out));
  // Nothing of the failed write reached the disk, not even a part of it.
  EXPECT_EQ(ReadBytes("w.txt"), "");

  os::TextFile* in = os::OpenTextFile("c", "r");
  ASSERT_NE(in, nullptr);
  char line[8];
  os::testing::FailNextCall(Operation::kReadLine);
  // The return value is the same 0 as at the end of the file; only the flag tells them apart.
  EXPECT_EQ(os::ReadLine(in, line, sizeof line), 0);
  EXPECT_TRUE(os::TextFileFailed(in)) << "unlike end of file";
  EXPECT_TRUE(os::CloseTextFile(in));

  os::testing::ResetFailures();
  // A reset clears the call counts as well as the pending failures.
  EXPECT_EQ(os::testing::CallCount(Operation::kMoveFile), 0);
}

}  // namespace

#include "settings/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/alloc_probe.h"
#include "common/strings.h"
#include "os/os.h"
#include "os/scratch_dir.h"
#include "os/testing.h"

namespace {

namespace fs = std::filesystem;
using brevlin_test::ReadBytes;
using brevlin_test::ScratchDir;
using brevlin_test::WriteBytes;
using os::testing::Operation;

const fs::path kIni = fs::path("System") / "Quorrel.ini";
const fs::path kBackup = fs::path("System") / "Quorrel.ini.bak";
// What the writer makes of a missing or empty file. The same two lines are appended when a file
// has content but no header that counts.
const std::string kFresh = "[PARAMETERS]\r\nReverbVolume=3.0\r\n";

// Counts the settings file too, so a result of 1 for System means that no backup or temporary file
// lies beside it.
long EntriesIn(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

// A game folder with its System subfolder, made the current directory.
class GameDir : public ::testing::Test {
 protected:
  // The member dir_ is constructed before this body runs, so System is created inside the scratch
  // folder and not wherever the test program was started.
  GameDir() : dir_("Game") { fs::create_directory("System"); }
  ScratchDir dir_;
};

struct LoadCase {
  const char* name;
  // Tells a missing file from an empty one; before is the empty string in both cases.
  bool exists;
  std::string before;  // on disk, bytes as they are
  // Compared exactly, so cases use values a float holds without rounding, such as 2.5.
  float volume;
  // Equal to before, line ends included, when a value was found; a rewrite shows up as CRLF on
  // every line.
  std::string after;  // on disk afterwards
};

// Test listings show the case by its name.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class Load : public GameDir, public ::testing::WithParamInterface<LoadCase> {};

// One load per case, in a new folder. The value and the bytes are checked together because a right
// value could still hide an unwanted rewrite, and a finished rewrite must have removed its backup.
TEST_P(Load, ReadsTheValueOrWritesTheDefault) {
  const LoadCase& c = GetParam();
  if (c.exists) WriteBytes(kIni, c.before);
  EXPECT_EQ(settings::LoadReverbVolume(), c.volume);
  EXPECT_EQ(ReadBytes(kIni), c.after);
  EXPECT_FALSE(fs::exists(kBackup));
}

// The bytes of a literal, embedded NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the terminating NUL, so it is taken off: "A\0B" has N = 4 and gives 3 bytes. Building
  // the string from the pointer alone would stop after the A.
  return std::string(text, N - 1);
}

// The NUL is followed by a letter on purpose of the literal: an octal digit after \0 would be
// taken into the same escape.
const std::string kNul = Bytes("[PARAMETERS]\nA=1\0junk\nB=2\n");
// Reads as 2, not 2.5: the number ends at the NUL, yet the value is not empty, so the file is
// kept.
const std::string kNulInValue = Bytes("[PARAMETERS]\nReverbVolume=2\0.5\n");
// The NUL is part of the key, so the key does not match and the default is added as a new line.
const std::string kNulInKey = Bytes("[PARAMETERS]\nReverb\0Volume=2\n");
// Text mode ends at the Ctrl-Z and a C string at the NUL: read that way, the
// rest of the first line and the whole [Other] section would be lost.
const std::string kNulAndCtrlZ =
    Bytes("; A\0B\r\n[PARAMETERS]\r\nA=1\r\n\x1a\r\n[Other]\r\nX=1\r\nY=22\r\nZZZ=333\r\n");
// The Ctrl-Z line belongs to [PARAMETERS] like any other, so the new line goes after it and before
// [Other].
const std::string kNulAndCtrlZAfter = Bytes(
    "; A\0B\r\n[PARAMETERS]\r\nA=1\r\n\x1a\r\nReverbVolume=3.0\r\n[Other]\r\nX=1\r\nY=22\r\n"
    "ZZZ=333\r\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, Load,
    ::testing::Values(
        LoadCase{"NoFile", false, "", 3.0f, kFresh}, LoadCase{"EmptyFile", true, "", 3.0f, kFresh},
        LoadCase{"PlainValue", true, "[PARAMETERS]\r\nReverbVolume=2.5\r\n", 2.5f,
                 "[PARAMETERS]\r\nReverbVolume=2.5\r\n"},
        LoadCase{"LowerCaseHeaderWithComment", true, "[parameters] ; main\nReverbVolume=1.5\n",
                 1.5f, "[parameters] ; main\nReverbVolume=1.5\n"},
        LoadCase{"IndentedHeaderIsNoHeader", true, " [PARAMETERS]\nReverbVolume=2.0\n", 3.0f,
                 " [PARAMETERS]\r\nReverbVolume=2.0\r\n" + kFresh},
        LoadCase{"SpacesInKeyAndComment", true,
                 "[PARAMETERS]\r\n Reverb Volume = 2.5 ; quieter\r\n", 2.5f,
                 "[PARAMETERS]\r\n Reverb Volume = 2.5 ; quieter\r\n"},
        LoadCase{"CapitalKeyAndNegativeValue", true, "[PARAMETERS]\nREVERBVOLUME=-1.5\n", -1.5f,
                 "[PARAMETERS]\nREVERBVOLUME=-1.5\n"},
        LoadCase{"EmptyValueIsReplacedInPlace", true, "[PARAMETERS]\nA=1\nReverbVolume=\nB=2\n",
                 3.0f, "[PARAMETERS]\r\nA=1\r\nReverbVolume=3.0\r\nB=2\r\n"},
        LoadCase{"NonNumericValueIsZeroAndKept", true, "[PARAMETERS]\nReverbVolume=loud\n", 0.0f,
                 "[PARAMETERS]\nReverbVolume=loud\n"},
        LoadCase{"KeyOnlyInAnotherSection", true, "[PARAMETERS]\nA=1\n[Other]\nReverbVolume=2.0\n",
                 3.0f,
                 "[PARAMETERS]\r\nA=1\r\nReverbVolume=3.0\r\n[Other]\r\nReverbVolume=2.0\r\n"},
        LoadCase{"SectionLastWithoutFinalLineEnd", true, "[Other]\nX=1\n[PARAMETERS]\nA=1", 3.0f,
                 "[Other]\r\nX=1\r\n[PARAMETERS]\r\nA=1\r\nReverbVolume=3.0\r\n"},
        // The header is the file's last bytes: it is the section all the same.
        LoadCase{"HeaderLastWithoutLineEnd", true, "[Other]\nX=1\n[PARAMETERS]", 3.0f,
                 "[Other]\r\nX=1\r\n[PARAMETERS]\r\nReverbVolume=3.0\r\n"},
        LoadCase{"KeyThatIsOnlyAPrefixIsAnotherKey", true, "[PARAMETERS]\nReverb=5\n", 3.0f,
                 "[PARAMETERS]\r\nReverb=5\r\nReverbVolume=3.0\r\n"},
        // Only a line without "=" can be a header.
        LoadCase{"BracketInAValueKeepsTheSection", true, "[PARAMETERS]\nA=[x]\nReverbVolume=2\n",
                 2.0f, "[PARAMETERS]\nA=[x]\nReverbVolume=2\n"},
        LoadCase{"BracketInAValueKeepsTheSectionForTheWriter", true, "[PARAMETERS]\nA=[x]\nB=1\n",
                 3.0f, "[PARAMETERS]\r\nA=[x]\r\nB=1\r\nReverbVolume=3.0\r\n"},
        LoadCase{"ValueWithoutFinalLineEnd", true, "[PARAMETERS]\nReverbVolume=2.5", 2.5f,
                 "[PARAMETERS]\nReverbVolume=2.5"},
        LoadCase{"CommentWithBracketEndsTheSection", true,
                 "[PARAMETERS]\n; see [notes]\nReverbVolume=2.0\n", 3.0f,
                 "[PARAMETERS]\r\nReverbVolume=3.0\r\n; see [notes]\r\nReverbVolume=2.0\r\n"},
        LoadCase{"CommentWithEqualsIsAnUnmatchedKey", true, "[PARAMETERS]\n;ReverbVolume=2\n", 3.0f,
                 "[PARAMETERS]\r\n;ReverbVolume=2\r\nReverbVolume=3.0\r\n"},
        LoadCase{"TabBeforeKeyDoesNotMatch", true, "[PARAMETERS]\n\tReverbVolume=2\n", 3.0f,
                 "[PARAMETERS]\r\n\tReverbVolume=2\r\nReverbVolume=3.0\r\n"},
        LoadCase{"SecondSectionGivesTheValue", true,
                 "[PARAMETERS]\nReverbVolume=\n[x]\n[PARAMETERS]\nReverbVolume=4\n", 4.0f,
                 "[PARAMETERS]\nReverbVolume=\n[x]\n[PARAMETERS]\nReverbVolume=4\n"},
        LoadCase{"WriterWorksInTheFirstSectionOnly", true,
                 "[PARAMETERS]\n[x]\n[PARAMETERS]\nReverbVolume=;\n", 3.0f,
                 "[PARAMETERS]\r\nReverbVolume=3.0\r\n[x]\r\n[PARAMETERS]\r\nReverbVolume=;\r\n"},
        LoadCase{"CommentRightAfterEqualsIsEmpty", true,
                 "[PARAMETERS]\nReverbVolume=;x\nReverbVolume=2\n", 2.0f,
                 "[PARAMETERS]\nReverbVolume=;x\nReverbVolume=2\n"},
        LoadCase{"HighBytesAreCopied", true, "\x80\xFF=\xE9\n[PARAMETERS]\nK\xE4y=\xFC\n", 3.0f,
                 "\x80\xFF=\xE9\r\n[PARAMETERS]\r\nK\xE4y=\xFC\r\nReverbVolume=3.0\r\n"},
        LoadCase{"HighByteValueIsZero", true, "[PARAMETERS]\nReverbVolume=\xB2\n", 0.0f,
                 "[PARAMETERS]\nReverbVolume=\xB2\n"},
        LoadCase{"LoneCrKeepsOneLine", true, "[PARAMETERS]\rReverbVolume=2.0\n", 3.0f,
                 "[PARAMETERS]\rReverbVolume=2.0\r\nReverbVolume=3.0\r\n"},
        LoadCase{"LoneCrInsideAValue", true, "[PARAMETERS]\r\nReverbVolume=2.5\r7\r\n", 2.5f,
                 "[PARAMETERS]\r\nReverbVolume=2.5\r7\r\n"},
        // Lines are bytes: a NUL or a Ctrl-Z is kept with everything after it.
        LoadCase{"NulInsideALine", true, kNul, 3.0f,
                 Bytes("[PARAMETERS]\r\nA=1\0junk\r\nB=2\r\nReverbVolume=3.0\r\n")},
        LoadCase{"NulInsideTheValue", true, kNulInValue, 2.0f, kNulInValue},
        LoadCase{"NulBeforeTheEqualsSign", true, kNulInKey, 3.0f,
                 Bytes("[PARAMETERS]\r\nReverb\0Volume=2\r\nReverbVolume=3.0\r\n")},
        LoadCase{"NulAndCtrlZBeforeAnotherSection", true, kNulAndCtrlZ, 3.0f, kNulAndCtrlZAfter},
        LoadCase{"ValueAfterACtrlZ", true, "; old\x1a\r\n[PARAMETERS]\r\nReverbVolume=1.0\r\n",
                 1.0f, "; old\x1a\r\n[PARAMETERS]\r\nReverbVolume=1.0\r\n"},
        // Older Notepad starts a UTF-8 file with a byte-order mark.
        LoadCase{"ByteOrderMarkBeforeTheHeader", true,
                 "\xEF\xBB\xBF[PARAMETERS]\r\nReverbVolume=0\r\n", 0.0f,
                 "\xEF\xBB\xBF[PARAMETERS]\r\nReverbVolume=0\r\n"},
        LoadCase{"ByteOrderMarkIsKeptOnRewrite", true, "\xEF\xBB\xBF[parameters]\nA=1\n", 3.0f,
                 "\xEF\xBB\xBF[parameters]\r\nA=1\r\nReverbVolume=3.0\r\n"},
        LoadCase{"ByteOrderMarkOnlyBeforeTheFirstLine", true,
                 "; x\n\xEF\xBB\xBF[PARAMETERS]\nReverbVolume=2\n", 3.0f,
                 "; x\r\n\xEF\xBB\xBF[PARAMETERS]\r\nReverbVolume=2\r\n" + kFresh}),
    [](const auto& param) { return std::string(param.param.name); });

// Over-long lines come in pieces of 1023 characters, each a line of its own.
struct LongCase {
  // Counts the x characters only, without the CRLF that the test adds.
  std::size_t length;
  std::string pieces;  // how the line comes out
};

void PrintTo(const LongCase& c, std::ostream* out) { *out << c.length << " characters"; }

class LongLine : public GameDir, public ::testing::WithParamInterface<LongCase> {};

// The file lacks the key, so the load has to rewrite it, and the pieces in which the long line was
// read become visible as separate lines. The short line B=2 after it shows that reading falls back
// into step.
TEST_P(LongLine, IsRewrittenInPiecesOf1023) {
  const std::string x(GetParam().length, 'x');
  WriteBytes(kIni, "[PARAMETERS]\r\n" + x + "\r\nB=2\r\n");
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes(kIni),
            "[PARAMETERS]\r\n" + GetParam().pieces + "B=2\r\nReverbVolume=3.0\r\n");
}

const std::string k1023(1023, 'x');

// At 1022 the line end still fits into the piece. At 1023 the text fills the piece and the line
// end comes out as an empty line of its own; at 1024 one x is left over for a second line. 2046 is
// twice 1023, so two full pieces are again followed by an empty line.
INSTANTIATE_TEST_SUITE_P(Lengths, LongLine,
                         ::testing::Values(LongCase{1022, std::string(1022, 'x') + "\r\n"},
                                           LongCase{1023, k1023 + "\r\n\r\n"},
                                           LongCase{1024, k1023 + "\r\nx\r\n"},
                                           LongCase{2046, k1023 + "\r\n" + k1023 + "\r\n\r\n"}));

// The 1023 x characters fill the first piece exactly, so the second one starts with the key and
// matches like a line of its own. A value is found, so the file is not rewritten and the long line
// stays whole.
TEST_F(GameDir, KeyInTheSecondPieceOfALongLineIsFound) {
  const std::string file = "[PARAMETERS]\r\n" + k1023 + "ReverbVolume=2.5\r\n";
  WriteBytes(kIni, file);
  EXPECT_EQ(settings::LoadReverbVolume(), 2.5f);
  EXPECT_EQ(ReadBytes(kIni), file);
}

TEST_F(GameDir, LongValueKeepsItsFirst255Characters) {
  // 255 spaces, then a digit that only an uncut value would reach.
  WriteBytes(kIni, "[PARAMETERS]\r\nReverbVolume=" + std::string(255, ' ') + "7\r\n");
  settings::ValueBuffer value;
  EXPECT_TRUE(settings::ReadReverbVolume("System\\Quorrel.ini", value));
  // The buffer takes 255 characters and the terminating NUL; the 7 is the 256th character of the
  // value and is cut off.
  EXPECT_EQ(std::strlen(value), 255u);
  EXPECT_EQ(std::string(value), std::string(255, ' '));
  // Spaces alone are not an empty value: they convert to 0 instead of giving way to the default.
  EXPECT_EQ(settings::LoadReverbVolume(), 0.0f);
}

// ReadReverbVolume hands back text, not a number, and its result tells whether the file supplied
// it. A missing file and an empty value both give false with "3.0" in the buffer.
TEST_F(GameDir, ReaderKeepsTheValueTextAndFallsBackToTheDefault) {
  settings::ValueBuffer value;
  // Filled with junk so that "3.0" can only come from the call, terminator included.
  std::memset(value, 'z', sizeof value);
  EXPECT_FALSE(settings::ReadReverbVolume("System\\Quorrel.ini", value));
  EXPECT_STREQ(value, "3.0");
  WriteBytes(kIni, "[PARAMETERS]\nReverb Volume = 2.5 ; quieter\n");
  EXPECT_TRUE(settings::ReadReverbVolume("System\\Quorrel.ini", value));
  // The value runs from the equals sign to the semicolon, and the spaces on both sides stay in it.
  EXPECT_STREQ(value, " 2.5 ");
  WriteBytes(kIni, "[PARAMETERS]\nReverbVolume=\n");
  // The buffer still holds " 2.5 " from the call before, so this also shows that old text is
  // replaced.
  EXPECT_FALSE(settings::ReadReverbVolume("System\\Quorrel.ini", value));
  EXPECT_STREQ(value, "3.0");
}

// The writer does not create the folder it needs. The load still returns the default, and the
// direct call at the end reports the failure as false.
TEST_F(GameDir, NoSystemFolderGivesTheDefaultAndCreatesNothing) {
  fs::remove("System");
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_FALSE(fs::exists("System"));
  EXPECT_TRUE(fs::is_empty("."));
  EXPECT_FALSE(settings::WriteDefaultReverbVolume("System\\Quorrel.ini"));
}

TEST_F(GameDir, UnresolvedPathGivesTheDefaultAndTouchesNoFile) {
  WriteBytes(kIni, "[PARAMETERS]\nReverbVolume=\n");
  os::testing::FailEveryCall(Operation::kGetCurrentDirectory);
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes(kIni), "[PARAMETERS]\nReverbVolume=\n");
  // The default is returned without even trying to open a file, not after a failed attempt.
  EXPECT_EQ(os::testing::CallCount(Operation::kOpenRead), 0);
}

TEST_F(GameDir, FirstResolutionFailingWritesNothing) {
  // The value was never read, so a later successful resolution must not
  // overwrite it with the default.
  WriteBytes(kIni, "[PARAMETERS]\nReverbVolume=2.5\n");
  // The number picks the call to fail, counted from here: the first one fails and those after it
  // succeed.
  os::testing::FailNextCall(Operation::kGetCurrentDirectory, 1);
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes(kIni), "[PARAMETERS]\nReverbVolume=2.5\n");
}

// Only the backup exists, as when a rewrite stopped between moving the old file away and putting
// the new one in. The load renames it back before reading, so its 2.5 is found and no default is
// written.
TEST_F(GameDir, BackupLeftByAnInterruptedRewriteIsPutBack) {
  WriteBytes(kBackup, "[PARAMETERS]\r\nReverbVolume=2.5\r\n");
  EXPECT_EQ(settings::LoadReverbVolume(), 2.5f);
  EXPECT_EQ(ReadBytes(kIni), "[PARAMETERS]\r\nReverbVolume=2.5\r\n");
  EXPECT_FALSE(fs::exists(kBackup));
}

// Should the backup not go back (say the folder takes no rename just then),
// its values are read from it and no new file is made beside it, which
// would leave the player's lines under the backup name for good.
TEST_F(GameDir, ABackupThatCannotGoBackIsReadAndNothingIsWritten) {
  const std::string players = "[PARAMETERS]\r\nReverbVolume=2.5\r\nDopplerScale=2.0\r\n";
  WriteBytes(kBackup, players);
  os::testing::FailNextCall(Operation::kMoveFile);
  EXPECT_EQ(settings::LoadReverbVolume(), 2.5f);
  EXPECT_EQ(settings::LoadDopplerScale(), 2.0f);
  EXPECT_FALSE(fs::exists(kIni));
  EXPECT_EQ(ReadBytes(kBackup), players);
  // Without the key in the backup the default is used, and still nothing
  // is made beside it.
  WriteBytes(kBackup, "[PARAMETERS]\r\nHeadphones=1\r\n");
  os::testing::FailNextCall(Operation::kMoveFile);
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_TRUE(settings::LoadHeadphones());
  EXPECT_FALSE(fs::exists(kIni));
  EXPECT_EQ(EntriesIn("System"), 1);
}

// A load that cannot have the file's lock (another game holds it past the
// wait) uses the defaults and neither reads nor writes the file.
TEST_F(GameDir, ALoadThatCannotHaveTheLockUsesTheDefaultsAndWritesNothing) {
  const std::string players = "[PARAMETERS]\r\nDopplerScale=2.0\r\nHeadphones=1\r\n";
  WriteBytes(kIni, players);
  os::testing::FailEveryCall(Operation::kLockFile);
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(settings::LoadDopplerScale(), 0.0f);
  EXPECT_FALSE(settings::LoadHeadphones());
  os::testing::ResetFailures();
  EXPECT_EQ(ReadBytes(kIni), players);
  EXPECT_EQ(EntriesIn("System"), 1);
  // With the lock, the same file gives its values and gets its key.
  EXPECT_EQ(settings::LoadDopplerScale(), 2.0f);
  EXPECT_TRUE(settings::LoadHeadphones());
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes(kIni), players + "ReverbVolume=3.0\r\n");
  EXPECT_EQ(EntriesIn("System"), 1) << "the lock file went with the lock";
}

// Held by another (here a second handle in this process, as another game
// would hold it), the lock is waited for and then the load proceeds.
TEST_F(GameDir, ALoadWaitsForTheLockHeldByAnother) {
  WriteBytes(kIni, "[PARAMETERS]\r\nReverbVolume=1.5\r\n");
  os::FileLock other;
  ASSERT_EQ(os::LockFile("System\\Quorrel.ini.lock", 0, &other), os::FileLockResult::kHeld);
  std::thread releaser([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    os::UnlockFile("System\\Quorrel.ini.lock", &other);
  });
  EXPECT_EQ(settings::LoadReverbVolume(), 1.5f);
  releaser.join();
  EXPECT_EQ(EntriesIn("System"), 1);
}

TEST_F(GameDir, BackupBesideAnExistingFileIsNotPutBack) {
  WriteBytes(kIni, "[PARAMETERS]\r\nReverbVolume=1.5\r\n");
  WriteBytes(kBackup, "[PARAMETERS]\r\nReverbVolume=2.5\r\n");
  // The live file has a value, so no rewrite is needed and the backup is not touched either.
  EXPECT_EQ(settings::LoadReverbVolume(), 1.5f);
  EXPECT_EQ(ReadBytes(kBackup), "[PARAMETERS]\r\nReverbVolume=2.5\r\n");
}

// Players back their files up by hand under the backup name. Beside a live
// file such a backup is never put back, and the rewrite, which needs that
// name, leaves both alone.
TEST_F(GameDir, HandMadeBackupBesideAFileWithoutTheKeyIsLeftAlone) {
  // Has the section but not the key, so the load wants to rewrite and is stopped only by the
  // backup.
  const std::string live = "[Video]\r\nWidth=1920\r\n[PARAMETERS]\r\nOther=1\r\n";
  const std::string handMade = "[Video]\r\nWidth=640\r\n";
  WriteBytes(kIni, live);
  WriteBytes(kBackup, handMade);
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes(kIni), live);
  EXPECT_EQ(ReadBytes(kBackup), handMade);
}

// Should the backup not go back, the rewrite does not delete it to make room.
TEST_F(GameDir, RewriteNeverDeletesABackupItFinds) {
  WriteBytes(kIni, "[PARAMETERS]\r\n");
  WriteBytes(kBackup, "[PARAMETERS]\r\nA=1\r\n");
  // Called directly, without the load's step that puts a backup back, so the refusal has to come
  // from the writer itself.
  EXPECT_FALSE(settings::WriteDefaultReverbVolume("System\\Quorrel.ini"));
  EXPECT_EQ(ReadBytes(kBackup), "[PARAMETERS]\r\nA=1\r\n");
  EXPECT_EQ(ReadBytes(kIni), "[PARAMETERS]\r\n");
}

// Read-only is the player's way of saying "leave it alone".
TEST_F(GameDir, ReadOnlySettingsFileIsReadAndNeverRewritten) {
  const std::string file = "[PARAMETERS]\r\nA=1\r\n";
  WriteBytes(kIni, file);
  fs::permissions(kIni, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes(kIni), file);
  EXPECT_FALSE(fs::exists(kBackup));
  // The refusal must leave no temporary file either, which the check for a backup alone would
  // miss.
  EXPECT_EQ(EntriesIn("System"), 1);
  EXPECT_FALSE(settings::WriteDefaultReverbVolume("System\\Quorrel.ini"));

  const std::string valued = "[PARAMETERS]\r\nReverbVolume=1.5\r\n";
  // WriteBytes needs the file writable for a moment. Only the owner's bit is given back, so only
  // that bit is removed again below.
  fs::permissions(kIni, fs::perms::owner_write, fs::perm_options::add);
  WriteBytes(kIni, valued);
  fs::permissions(kIni, fs::perms::owner_write, fs::perm_options::remove);
  // Being read-only stops the rewrite, not the reading: a value that is present is used as usual.
  EXPECT_EQ(settings::LoadReverbVolume(), 1.5f);
  EXPECT_EQ(ReadBytes(kIni), valued);
}

// The rewritten content is complete and closed before the player's file is
// touched: a close that loses the output leaves nothing of the attempt.
TEST_F(GameDir, FailedCloseOfTheRewriteLeavesTheFileAsItWas) {
  const std::string file = Bytes("; mine\r\n[PARAMETERS]\r\nA=1\0x\r\n");
  WriteBytes(kIni, file);
  os::testing::FailNextCall(Operation::kClose, 2);  // the first closes the reader
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  // With fewer than two closes the armed failure would not have been reached and the checks below
  // would prove nothing.
  EXPECT_GE(os::testing::CallCount(Operation::kClose), 2);
  os::testing::ResetFailures();
  EXPECT_EQ(ReadBytes(kIni), file);
  EXPECT_EQ(EntriesIn("System"), 1) << "no backup and no temporary file";
}

// An earlier rewrite that could not remove its temporary file left it; the
// next rewrite removes it.
TEST_F(GameDir, LeftOverTemporaryFileIsRemovedByTheNextRewrite) {
  WriteBytes(kIni, "[PARAMETERS]\r\n");
  // Cut off in the middle of the key, like a write that was interrupted. Had any of it been reused
  // or appended to, the result would differ from kFresh.
  WriteBytes(kIni.string() + ".brevlin-new", "[PARAMETERS]\r\nRev");
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes(kIni), kFresh);
  EXPECT_EQ(EntriesIn("System"), 1);
}

// The file itself stays writable; what the folder forbids is the creating and renaming that a
// rewrite depends on. The load must then return the default and leave the content alone.
TEST_F(GameDir, ReadOnlyFolderKeepsTheFile) {
  const std::string file = "[PARAMETERS]\r\nA=1\r\n";
  WriteBytes(kIni, file);
  fs::permissions("System",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Tried out instead of read from the permission bits, because root is not bound by them and
  // Windows does not apply the read-only attribute to a folder's contents. If the rename works, it
  // is undone and the test is skipped.
  if (os::MoveFileA("System\\Quorrel.ini", "System\\probe")) {
    os::MoveFileA("System\\probe", "System\\Quorrel.ini");
    GTEST_SKIP() << "this user may change a read-only folder";
  }
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes(kIni), file);
  EXPECT_FALSE(fs::exists(kBackup));
}

// Whether the test has no file open that it had not before: natively the
// descriptor table; on Windows an open file cannot be renamed.
class OpenFiles {
 public:
  OpenFiles() : before_(Count()) {}
  // On Windows each file in System is renamed and renamed back, and one that refuses is taken to
  // be open. Elsewhere the descriptor count is compared with the one from construction, so the
  // object must be created before the load it watches.
  bool Unchanged() const {
#ifdef _WIN32
    for (const auto& entry : fs::directory_iterator("System")) {
      std::error_code error;
      const fs::path probe = entry.path().string() + ".probe";
      fs::rename(entry.path(), probe, error);
      if (error) return false;
      fs::rename(probe, entry.path(), error);
    }
    return true;
#else
    return Count() == before_;
#endif
  }

 private:
  static long Count() {
#ifdef _WIN32
    return 0;
#else
    std::error_code error;
    // The iterator's own descriptor is counted as well, but in both counts alike, so it cancels
    // out. If the folder cannot be opened the range is empty and both counts are 0.
    return std::distance(fs::directory_iterator("/proc/self/fd", error), fs::directory_iterator());
#endif
  }
  long before_;
};

// Every allocation that a load makes, failed in turn: the file is the
// player's or its complete rewrite, nothing else lies beside it, and no
// file stays open.
TEST_F(GameDir, OutOfMemoryAtEveryAllocationLosesNothing) {
  const std::string file = "; game\r\n[Video]\r\nW=640\r\n[PARAMETERS]\r\nA=1\r\n";
  const std::string rewritten = file + "ReverbVolume=3.0\r\n";
  WriteBytes(kIni, file);
  int allocations;
  {
    // A clean load under the probe gives the number of allocations that the loop below has to
    // fail.
    alloc_probe::Scope scope;
    EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
    allocations = alloc_probe::Allocations();
  }
  ASSERT_EQ(ReadBytes(kIni), rewritten);
  // The path and the rewrite's names, and the file records.
  ASSERT_GE(allocations, 6);
  std::printf("[ a load that rewrites makes %d allocations ]\n", allocations);
  for (int n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    // The round before may have completed its rewrite, so the file without the key is put back
    // each time.
    WriteBytes(kIni, file);
    const OpenFiles openFiles;
    // Armed last and stopped right after the load, so that the strings and assertions of the test
    // itself do not use up the count.
    alloc_probe::FailNth(n);
    const float volume = settings::LoadReverbVolume();
    alloc_probe::Stop();
    EXPECT_EQ(volume, 3.0f);
    const std::string now = ReadBytes(kIni);
    // Either state is acceptable, depending on whether the failure came before or after the new
    // file was in place; a mixture or a partial file is not.
    EXPECT_TRUE(now == file || now == rewritten) << now;
    EXPECT_EQ(EntriesIn("System"), 1);
    EXPECT_TRUE(openFiles.Unchanged());
  }
}

struct DopplerCase {
  const char* name;
  std::string file;
  float scale;
};

// Test listings show the case by its name.
void PrintTo(const DopplerCase& c, std::ostream* out) { *out << c.name; }

class Doppler : public GameDir, public ::testing::WithParamInterface<DopplerCase> {};

// Read with ReverbVolume's rules, clamped, and never written: the file is
// left exactly as it was.
TEST_P(Doppler, IsReadClampedAndNeverWritten) {
  const DopplerCase& c = GetParam();
  WriteBytes(kIni, c.file);
  EXPECT_EQ(settings::LoadDopplerScale(), c.scale);
  EXPECT_EQ(ReadBytes(kIni), c.file);
  EXPECT_EQ(EntriesIn("System"), 1);
}

// Results lie between 0 and 10: 11 and the overflowing 1e999 give 10, while -1, nan and plain text
// give 0. A missing key gives 0 as well, unlike ReverbVolume with its default of 3. An empty value
// is passed over for a later one, so the empty line followed by DopplerScale=3 gives 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, Doppler,
    ::testing::Values(
        DopplerCase{"One", "[PARAMETERS]\r\nDopplerScale=1.0\r\n", 1.0f},
        DopplerCase{"SpacesCaseAndComment", "[parameters]\n Doppler scale = 2.5 ; x\n", 2.5f},
        DopplerCase{"BesideReverbVolume", "[PARAMETERS]\nReverbVolume=1\nDopplerScale=0.5\n", 0.5f},
        DopplerCase{"AboveTenIsTen", "[PARAMETERS]\nDopplerScale=11\n", 10.0f},
        DopplerCase{"OverflowIsTen", "[PARAMETERS]\nDopplerScale=1e999\n", 10.0f},
        DopplerCase{"NegativeIsZero", "[PARAMETERS]\nDopplerScale=-1\n", 0.0f},
        DopplerCase{"NanIsZero", "[PARAMETERS]\nDopplerScale=nan\n", 0.0f},
        DopplerCase{"TextIsZero", "[PARAMETERS]\nDopplerScale=fast\n", 0.0f},
        DopplerCase{"EmptyThenLaterValue", "[PARAMETERS]\nDopplerScale=\nDopplerScale=3\n", 3.0f},
        DopplerCase{"OtherSectionIsNotRead", "[PARAMETERS]\nA=1\n[Other]\nDopplerScale=1\n", 0.0f},
        DopplerCase{"MissingIsZero", "[PARAMETERS]\nA=1\n", 0.0f},
        DopplerCase{"AfterAByteOrderMarkAndACtrlZ",
                    "\xEF\xBB\xBF[PARAMETERS]\n\x1a\nDopplerScale=1.5\n", 1.5f}),
    [](const auto& param) { return std::string(param.param.name); });

// Only ReverbVolume is ever inserted; a DopplerScale line stays as it was.
TEST_F(GameDir, RewriteInsertsOnlyTheReverbVolume) {
  WriteBytes(kIni, "[PARAMETERS]\r\nDopplerScale=1.0\r\n");
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(settings::LoadDopplerScale(), 1.0f);
  EXPECT_EQ(ReadBytes(kIni), "[PARAMETERS]\r\nDopplerScale=1.0\r\nReverbVolume=3.0\r\n");
  fs::remove(kIni);
  // With the file gone the scale is 0, and the next check shows that this reader does not write a
  // default as LoadReverbVolume would.
  EXPECT_EQ(settings::LoadDopplerScale(), 0.0f);
  EXPECT_FALSE(fs::exists(kIni)) << "reading the Doppler scale creates no file";
}

// An activation's load takes the lock once and reads the file once for all
// three values; only a missing reverb volume is written.
TEST_F(GameDir, AnActivationsLoadReadsTheFileOnceForEveryValue) {
  const std::string players = "[PARAMETERS]\r\nDopplerScale=2.0\r\nHeadphones=1\r\n";
  const std::string rewritten = players + "ReverbVolume=3.0\r\n";
  WriteBytes(kIni, players);
  os::testing::ResetFailures();
  settings::Settings read = settings::Load();
  EXPECT_EQ(read.reverbVolume, 3.0f);
  EXPECT_EQ(read.dopplerScale, 2.0f);
  EXPECT_TRUE(read.headphones);
  EXPECT_EQ(ReadBytes(kIni), rewritten);
  EXPECT_EQ(os::testing::CallCount(Operation::kLockFile), 1);
  EXPECT_EQ(os::testing::CallCount(Operation::kOpenRead), 2) << "the read and the rewrite's copy";
  os::testing::ResetFailures();
  read = settings::Load();
  EXPECT_EQ(read.reverbVolume, 3.0f);
  EXPECT_EQ(read.dopplerScale, 2.0f);
  EXPECT_TRUE(read.headphones);
  EXPECT_EQ(os::testing::CallCount(Operation::kOpenRead), 1);
  // Without the lock: every default, and the file as it was.
  os::testing::ResetFailures();
  os::testing::FailEveryCall(Operation::kLockFile);
  read = settings::Load();
  EXPECT_EQ(os::testing::CallCount(Operation::kLockFile), 1);
  os::testing::ResetFailures();
  EXPECT_EQ(read.reverbVolume, 3.0f);
  EXPECT_EQ(read.dopplerScale, 0.0f);
  EXPECT_FALSE(read.headphones);
  EXPECT_EQ(ReadBytes(kIni), rewritten);
  EXPECT_EQ(EntriesIn("System"), 1);
}

struct ResolveCase {
  const char* name;
  // Name of the scratch folder that becomes the current directory; the path is chosen from this
  // last component.
  const char* leaf;
  const char* path;
};

// Test listings show the case by its name.
void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

// The path is relative to the current directory: inside a folder called System it is the bare file
// name, otherwise it leads through the System subfolder. Buffer and length are checked together,
// so a wrong length fails too.
TEST_P(Resolve, FindsTheFileFromTheLastComponent) {
  ScratchDir dir(GetParam().leaf);
  COMMON::AString path;
  ASSERT_TRUE(settings::ResolveSettingsPath(path));
  ASSERT_NE(path.buffer, nullptr);
  EXPECT_EQ(std::string(path.buffer, path.length), GetParam().path);
}

// The whole component has to match, whatever its case: sYsTeM counts as System, while Systems and
// Syste, one letter longer and shorter, do not.
INSTANTIATE_TEST_SUITE_P(Cases, Resolve,
                         ::testing::Values(ResolveCase{"Game", "Game", "System\\Quorrel.ini"},
                                           ResolveCase{"System", "System", "Quorrel.ini"},
                                           ResolveCase{"MixedCase", "sYsTeM", "Quorrel.ini"},
                                           ResolveCase{"Longer", "Systems", "System\\Quorrel.ini"},
                                           ResolveCase{"Shorter", "Syste", "System\\Quorrel.ini"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ResolveAtTheRoot, EmptyLastComponentMeansTheSubfolder) {
  ScratchDir dir;
  // A root path ends in its separator and has no last component to compare, so the ordinary
  // subfolder path is expected.
  fs::current_path(fs::current_path().root_path());
  COMMON::AString path;
  ASSERT_TRUE(settings::ResolveSettingsPath(path));
  EXPECT_STREQ(path.buffer, "System\\Quorrel.ini");
}

// Resolving asks for the current directory at least twice, and a failure of either call must be
// reported. Each round uses a new string and resets the failures, so the rounds do not influence
// each other.
TEST(ResolveFailure, EitherDirectoryCallFailing) {
  ScratchDir dir;
  for (int call = 1; call <= 2; ++call) {
    os::testing::FailNextCall(Operation::kGetCurrentDirectory, call);
    COMMON::AString path;
    EXPECT_FALSE(settings::ResolveSettingsPath(path)) << "call " << call;
    os::testing::ResetFailures();
  }
}

// Covers the other resolved path from end to end: the default is created directly in the current
// directory, and a value put there is then read from the same place.
TEST(LoadInSystem, CurrentDirectoryNamedSystemHoldsTheFile) {
  ScratchDir dir("sYsTeM");
  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadBytes("Quorrel.ini"), kFresh);
  WriteBytes("Quorrel.ini", "[PARAMETERS]\nReverbVolume=0.5\n");
  EXPECT_EQ(settings::LoadReverbVolume(), 0.5f);
}

// Every file operation that a load makes, failed in turn, one call at a time:
// the player's lines must come through each failure, and a later load must
// finish the job.
struct FaultCase {
  const char* name;
  std::string before;
  // What a load without failures returns; under a failure 3.0 is accepted too.
  float volume;
  bool rewrites;
};

// Test listings show the case by its name.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultAtEveryCall : public ::testing::TestWithParam<FaultCase> {};

// A clean load first records the final content and how often each operation was called. Then every
// one of those calls is failed in a load of its own, and a second load without failures must reach
// the same result as the clean one.
TEST_P(FaultAtEveryCall, ContentSurvives) {
  const FaultCase& c = GetParam();
  std::string rewritten;
  // Indexed by Operation, with kCount as the size, so an operation added before kCount is covered
  // without a change here.
  std::vector<int> calls(static_cast<std::size_t>(Operation::kCount));
  {
    ScratchDir dir("Game");
    fs::create_directory("System");
    WriteBytes(kIni, c.before);
    EXPECT_EQ(settings::LoadReverbVolume(), c.volume);
    rewritten = ReadBytes(kIni);
    for (std::size_t op = 0; op < calls.size(); ++op) {
      calls[op] = os::testing::CallCount(static_cast<Operation>(op));
    }
  }
  // The clean run must have reached the operations worth failing.
  EXPECT_GT(calls[static_cast<std::size_t>(Operation::kReadLine)], 0);
  // If the rewrite did not happen, or no longer went through these operations, the loops below
  // would pass without failing the calls that matter.
  if (c.rewrites) {
    EXPECT_NE(rewritten, c.before);
    EXPECT_GE(calls[static_cast<std::size_t>(Operation::kMoveFile)], 2);
    EXPECT_GT(calls[static_cast<std::size_t>(Operation::kWrite)], 0);
  }
  for (std::size_t op = 0; op < calls.size(); ++op) {
    for (int n = 1; n <= calls[op]; ++n) {
      SCOPED_TRACE("operation " + std::to_string(op) + ", call " + std::to_string(n));
      ScratchDir dir("Game");
      fs::create_directory("System");
      WriteBytes(kIni, c.before);
      // Armed after the files are written, so that n counts the calls of the load as it did in the
      // clean run.
      os::testing::FailNextCall(static_cast<Operation>(op), n);
      const float volume = settings::LoadReverbVolume();
      os::testing::ResetFailures();
      // A failure while reading may hide the value, in which case the default is returned: the
      // Kept case may give 2.5 or 3.0.
      EXPECT_TRUE(volume == c.volume || volume == 3.0f) << volume;
      const std::string now = ReadBytes(kIni);
      // Checked before the second load, so the settings file must already be back under its own
      // name with whole content, even if a rename in the middle of the rewrite failed.
      EXPECT_TRUE(now == c.before || now == rewritten) << now;
      EXPECT_EQ(settings::LoadReverbVolume(), c.volume);
      EXPECT_EQ(ReadBytes(kIni), rewritten);
    }
  }
}

// Rewritten has an empty value with lines and sections on both sides, so a loss before or after
// the replaced line would show. Kept has its value on the last line, so the lines before it are
// read first; its content must stay the same throughout.
INSTANTIATE_TEST_SUITE_P(
    Files, FaultAtEveryCall,
    ::testing::Values(FaultCase{"Rewritten",
                                "; game settings\r\n[Video]\r\nW=640\r\n[PARAMETERS]\r\nA=1\r\n"
                                "ReverbVolume=\r\nB=2\r\n[Audio]\r\nC=3\r\n",
                                3.0f, true},
                      FaultCase{"Kept", "[PARAMETERS]\r\nA=1\r\nB=2\r\nReverbVolume=2.5\r\n", 2.5f,
                                false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace

/*
 * Checks the narrow and the 16-bit string through their public buffer and length, and through the
 * heap traffic they cause. A typical test sets up a text outside any recording, opens a probe
 * scope around a single operation, and compares block counts, block sizes and the buffer pointer;
 * an unchanged pointer with no allocation shows that the operation left the block alone. Injected
 * allocation failures then show what state a string keeps when an operation throws half way.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

#include "alloc_probe.h"

namespace {

using COMMON::AString;
using COMMON::WString;

std::string Text(const AString& s) {
  return s.buffer == nullptr ? std::string() : std::string(s.buffer, s.length);
}

// Holds the invariants: null buffer means length 0; otherwise terminated at length.
void ExpectWellFormed(const AString& s) {
  if (s.buffer == nullptr) {
    EXPECT_EQ(s.length, 0u);
  } else {
    EXPECT_EQ(s.buffer[s.length], '\0');
  }
}

AString& Make(AString& s, const char* text) { return s.Assign(text); }

TEST(AStringResize, ShrinksGrowsAndEmpties) {
  AString s;
  {
    // The scope stays this small because the assertions and Text may allocate too, which would
    // spoil the counts.
    alloc_probe::Scope probe;
    s.Resize(0);
    EXPECT_EQ(alloc_probe::Allocations(), 0);
  }
  EXPECT_EQ(s.buffer, nullptr);

  Make(s, "hello");
  {
    alloc_probe::Scope probe;
    s.Resize(3);
    EXPECT_EQ(alloc_probe::Allocations(), 1);
    // Three characters and the terminator; shrinking moves to an exact new block and frees the old
    // one instead of keeping spare room.
    EXPECT_EQ(alloc_probe::LastSize(), 4u);
    EXPECT_EQ(alloc_probe::Frees(), 1);
  }
  EXPECT_EQ(Text(s), "hel");
  EXPECT_EQ(s.buffer[3], '\0');

  s.Resize(8);
  // Only the old prefix and the terminator are checked after growing from 3 to 8; the characters
  // between them are not part of what the test fixes.
  EXPECT_EQ(s.length, 8u);
  EXPECT_EQ(std::string(s.buffer, 3), "hel");
  EXPECT_EQ(s.buffer[8], '\0');

  char* same = s.buffer;
  {
    alloc_probe::Scope probe;
    s.Resize(8);
    EXPECT_EQ(alloc_probe::Allocations(), 0);
  }
  EXPECT_EQ(s.buffer, same);

  s.Resize(0);
  EXPECT_EQ(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0u);
}

TEST(AStringAssign, NullEmptyAndText) {
  AString s;
  Make(s, "abc");
  // Null and empty text differ: null drops the buffer, while "" leaves a block of one byte that
  // holds just the terminator.
  s.Assign(nullptr);
  EXPECT_EQ(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0u);
  {
    alloc_probe::Scope probe;
    EXPECT_EQ(&s.Assign(""), &s);
    EXPECT_EQ(alloc_probe::LastSize(), 1u);
  }
  ASSERT_NE(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.buffer[0], '\0');
  {
    alloc_probe::Scope probe;
    s.Assign("ReverbVolume");
    EXPECT_EQ(alloc_probe::LastSize(), 13u);
  }
  EXPECT_EQ(Text(s), "ReverbVolume");
}

TEST(AStringAssign, OwnBufferCutsAtAnEmbeddedZero) {
  AString s;
  Make(s, "abcdef");
  // The length is still 6 after this write. Assigning the buffer to itself measures the text again
  // up to the first 0, which gives 2.
  s.buffer[2] = '\0';
  s.Assign(s.buffer);
  EXPECT_EQ(Text(s), "ab");
  ExpectWellFormed(s);

  char* same = s.buffer;
  {
    alloc_probe::Scope probe;
    s.Assign(s.buffer);  // no 0 inside: nothing changes
    EXPECT_EQ(alloc_probe::Allocations(), 0);
  }
  EXPECT_EQ(s.buffer, same);
  EXPECT_EQ(Text(s), "ab");
}

TEST(AStringAssign, FromInsideItsOwnBuffer) {
  AString s;
  Make(s, "key=value");
  // The source lies in the block that Assign replaces, so the text has to be copied out before
  // that block is freed.
  s.Assign(s.buffer + 4);
  EXPECT_EQ(Text(s), "value");
  // This points at the terminator, so it is an empty text rather than null and the string ends
  // with a buffer of length 0.
  s.Assign(s.buffer + s.length);
  ASSERT_NE(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0u);
}

struct PrefixCase {
  const char* text;
  std::uint32_t n;
  const char* expected;  // null: no buffer
};

// GoogleTest finds this function by its name and argument type. The null check matters because
// streaming a null char pointer is undefined.
void PrintTo(const PrefixCase& c, std::ostream* out) {
  *out << (c.text != nullptr ? c.text : "(null)") << " / " << c.n;
}

class AStringAssignPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(AStringAssignPrefix, TakesAtMostN) {
  AString s;
  // The string starts with a text of its own, so the cases without a buffer show that the old one
  // was dropped.
  Make(s, "old");
  s.AssignPrefix(GetParam().text, GetParam().n);
  ExpectWellFormed(s);
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(s.buffer, nullptr);
  } else {
    ASSERT_NE(s.buffer, nullptr);
    EXPECT_EQ(Text(s), GetParam().expected);
  }
}

// A limit of 0 gives no buffer, but an empty text with a limit of 5 gives an empty one. With
// 0xFFFFFFFF, adding 1 for the terminator to the limit itself would wrap to 0 in 32 bits; the real
// length of 3 has to decide.
INSTANTIATE_TEST_SUITE_P(Cases, AStringAssignPrefix,
                         ::testing::Values(PrefixCase{"ReverbVolume=3.0", 12, "ReverbVolume"},
                                           PrefixCase{"abc", 10, "abc"},
                                           PrefixCase{"abc", 0, nullptr}, PrefixCase{"", 5, ""},
                                           PrefixCase{nullptr, 5, nullptr},
                                           PrefixCase{"abc", 0xFFFFFFFFu, "abc"}));

TEST(AStringAssignPrefix, NeverReadsBeyondN) {
  // No terminator within reach: the scan must stop at n.
  const char unterminated[3] = {'x', 'y', 'z'};
  AString s;
  s.AssignPrefix(unterminated, 3);
  EXPECT_EQ(Text(s), "xyz");
}

TEST(AStringAssignPrefix, OwnBufferShrinksInPlaceOfCopying) {
  AString s;
  Make(s, "ReverbVolume=3.0");
  // Source and destination are the same block here: 12 of the 16 characters stay, and the new
  // terminator replaces the '='.
  s.AssignPrefix(s.buffer, 12);
  EXPECT_EQ(Text(s), "ReverbVolume");
  ExpectWellFormed(s);
}

TEST(AStringAppend, BuildsTextAndSkipsEmpty) {
  AString s;
  s.Append("ReverbVolume");
  EXPECT_EQ(Text(s), "ReverbVolume");
  {
    alloc_probe::Scope probe;
    s.Append("=");
    // Twelve characters, the appended one and the terminator make 14, and the old block of 13 is
    // the one freed.
    EXPECT_EQ(alloc_probe::LastSize(), 14u);
    EXPECT_EQ(alloc_probe::Frees(), 1);
  }
  s.Append("3.0");
  EXPECT_EQ(Text(s), "ReverbVolume=3.0");
  char* same = s.buffer;
  {
    alloc_probe::Scope probe;
    s.Append("");
    EXPECT_EQ(alloc_probe::Allocations(), 0);
  }
  EXPECT_EQ(s.buffer, same);
  ExpectWellFormed(s);

  AString empty;
  empty.Append("");
  EXPECT_EQ(empty.buffer, nullptr);
}

TEST(AStringAppend, OfItsOwnText) {
  AString s;
  Make(s, "ab");
  // The appended text is the string's own block, so that block must stay readable until both
  // halves are copied.
  s.Append(s.buffer);
  EXPECT_EQ(Text(s), "abab");
}

TEST(AStringFormat, FormatsIntoAnExactBlock) {
  AString s;
  {
    alloc_probe::Scope probe;
    EXPECT_EQ(&s.Format("System\\%s", "Quorrel.ini"), &s);
    // the temporary block and the string's own, both exactly 19 characters
    EXPECT_EQ(alloc_probe::Size(0), 19u);
    EXPECT_EQ(alloc_probe::Size(1), 19u);
    // The string had no buffer before, so the one block freed is the temporary.
    EXPECT_EQ(alloc_probe::Frees(), 1);
  }
  EXPECT_EQ(Text(s), "System\\Quorrel.ini");
}

TEST(AStringFormat, EmptyResultKeepsTheOldText) {
  AString s;
  Make(s, "keep");
  char* same = s.buffer;
  // An empty result is not like Assign(""): the string keeps both its text and its block.
  s.Format("%s", "");
  EXPECT_EQ(s.buffer, same);
  EXPECT_EQ(Text(s), "keep");
}

TEST(AStringFormat, EmbeddedZeroCutsTheResult) {
  AString s;
  // The %c writes a 0 as the third of five characters, and the string takes only what comes before
  // it.
  s.Format("ab%cde", 0);
  EXPECT_EQ(Text(s), "ab");
  ExpectWellFormed(s);
}

TEST(AStringRemoveChar, RemovesEveryOccurrence) {
  AString s;
  Make(s, " Reverb Volume ");
  // Three of the 15 characters are spaces, which leaves 12.
  EXPECT_EQ(s.RemoveChar(' '), 3u);
  EXPECT_EQ(Text(s), "ReverbVolume");
  ExpectWellFormed(s);

  char* same = s.buffer;
  {
    alloc_probe::Scope probe;
    EXPECT_EQ(s.RemoveChar('\n'), 0u);
    EXPECT_EQ(alloc_probe::Allocations(), 0);
  }
  EXPECT_EQ(s.buffer, same);

  Make(s, "\n\n\n");
  // When nothing is left the buffer goes away altogether, unlike after Assign("").
  EXPECT_EQ(s.RemoveChar('\n'), 3u);
  EXPECT_EQ(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0u);

  AString none;
  EXPECT_EQ(none.RemoveChar(' '), 0u);
}

TEST(AStringRemoveChar, ComparesHighBytesAsTheyAre) {
  AString s;
  // The byte 0xE9 is negative where char is signed, so a comparison that widened only one side
  // would miss it.
  Make(s, "a\xE9z\xE9");
  EXPECT_EQ(s.RemoveChar('\xE9'), 2u);
  EXPECT_EQ(Text(s), "az");
  {
    alloc_probe::Scope probe;
    s.RemoveChar('z');
    EXPECT_EQ(alloc_probe::LastSize(), 2u);
  }
  EXPECT_EQ(Text(s), "a");
}

// A failed allocation leaves every operation's string as it was.
TEST(AStringAllocationFailure, LeavesTheStringUnchanged) {
  AString s;
  Make(s, "hello world");
  char* before = s.buffer;
  // Comparing the pointer as well as the text catches an operation that replaced the block with an
  // equal copy.
  const auto expectUnchanged = [&] {
    EXPECT_EQ(s.buffer, before);
    EXPECT_EQ(Text(s), "hello world");
  };
  // Each FailNth starts a fresh record, so the counts read below belong to the one operation that
  // follows it.
  alloc_probe::FailNth(1);
  EXPECT_THROW(s.Resize(4), std::bad_alloc);
  expectUnchanged();
  alloc_probe::FailNth(1);
  EXPECT_THROW(s.Assign("other"), std::bad_alloc);
  expectUnchanged();
  alloc_probe::FailNth(1);
  EXPECT_THROW(s.AssignPrefix("other", 3), std::bad_alloc);
  expectUnchanged();
  alloc_probe::FailNth(1);
  EXPECT_THROW(s.Append("!"), std::bad_alloc);
  expectUnchanged();
  for (int n = 1; n <= 2; ++n) {  // the temporary block, then the string's
    alloc_probe::FailNth(n);
    EXPECT_THROW(s.Format("%d", 12345), std::bad_alloc);
    // With n = 1 the temporary block itself is refused and there is nothing to free; with n = 2
    // the string's block is refused and the temporary is freed on the way out.
    EXPECT_EQ(alloc_probe::Frees(), n - 1) << "the temporary block is freed";
    expectUnchanged();
  }
  alloc_probe::Stop();

  // RemoveChar has compacted in place by then, but length and block stand.
  alloc_probe::FailNth(1);
  EXPECT_THROW(s.RemoveChar(' '), std::bad_alloc);
  alloc_probe::Stop();
  EXPECT_EQ(s.buffer, before);
  // Ten characters remain of "hello world", but the shorter block was refused. The length
  // therefore stays 11 and the old terminator at index 11 still closes the buffer.
  EXPECT_EQ(s.length, 11u);
  EXPECT_EQ(std::string(s.buffer, 10), "helloworld");
  EXPECT_EQ(s.buffer[11], '\0');
}

TEST(AStringAllocationFailure, OversizedBlockIsRequestedAsTheLargestSize) {
  AString s;
  Make(s, "x");
  alloc_probe::Start();
  // This length and its terminator come to 2^32, which a 32-bit sum would turn into 0. The request
  // is made as SIZE_MAX instead, which the probe records and refuses.
  EXPECT_THROW(s.Resize(0xFFFFFFFFu), std::bad_alloc);
  EXPECT_EQ(alloc_probe::LastSize(), SIZE_MAX);
  alloc_probe::Stop();
  EXPECT_EQ(Text(s), "x");
}

std::u16string Text(const WString& s) {
  return s.buffer == nullptr ? std::u16string() : std::u16string(s.buffer, s.length);
}

TEST(WString, HoldsSixteenBitCharacters) {
  // The operand of sizeof is not evaluated, so no string is constructed here.
  static_assert(sizeof(*WString().buffer) == 2);
  WString s;
  {
    alloc_probe::Scope probe;
    s.Assign(u"D:\\Games\\System");
    EXPECT_EQ(alloc_probe::LastSize(), 32u) << "16 characters of 2 bytes";
  }
  EXPECT_EQ(s.length, 15u);
  EXPECT_EQ(s.buffer[15], u'\0');
  s.Assign(nullptr);
  EXPECT_EQ(s.buffer, nullptr);
  s.Assign(u"");
  ASSERT_NE(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0u);
}

TEST(WString, ResizeKeepsThePrefix) {
  WString s;
  s.Assign(u"hello");
  s.Resize(3);
  EXPECT_EQ(Text(s), u"hel");
  s.Resize(6);
  EXPECT_EQ(s.length, 6u);
  EXPECT_EQ(s.buffer[6], u'\0');
  EXPECT_EQ(std::u16string(s.buffer, 3), u"hel");
  char16_t* same = s.buffer;
  s.Resize(6);
  EXPECT_EQ(s.buffer, same);
  s.Resize(0);
  EXPECT_EQ(s.buffer, nullptr);
}

TEST(WString, ByteSizeBeyondThirtyTwoBitsFailsInsteadOfWrapping) {
  WString s;
  s.Assign(u"keep");
  alloc_probe::Start();
  // 0x7FFFFFFF characters and the terminator need 2^32 bytes.
  EXPECT_THROW(s.Resize(0x7FFFFFFFu), std::bad_alloc);
  EXPECT_EQ(alloc_probe::LastSize(), SIZE_MAX);
  // In 32 bits, 0x80000001 characters of 2 bytes would wrap to a request for 2 bytes, which would
  // succeed.
  EXPECT_THROW(s.Resize(0x80000000u), std::bad_alloc);
  EXPECT_EQ(alloc_probe::LastSize(), SIZE_MAX);
  // One character fewer still fits in 32 bits and is asked for as it is.
  EXPECT_THROW(s.Resize(0x7FFFFFFEu), std::bad_alloc);
  // 0x7FFFFFFF characters with the terminator, times 2. The throw comes from the probe's own limit
  // of 2^30 bytes, not from the string.
  EXPECT_EQ(alloc_probe::LastSize(), 0xFFFFFFFEu);
  alloc_probe::Stop();
  EXPECT_EQ(Text(s), u"keep");
}

struct KeepCase {
  const char* name;
  std::u16string stored;  // may hold 0 characters inside
  const char16_t* separator;
  // The number of characters cut from the front, the separator included; 0 means that no separator
  // was found.
  std::uint32_t dropped;
  std::u16string kept;
  // Tells an empty text in a block of its own from no block at all; the kept text is empty in
  // both.
  bool keptHasBuffer;
};

// Test listings show the case by its name.
void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

class WStringKeepAfterLast : public ::testing::TestWithParam<KeepCase> {};

TEST_P(WStringKeepAfterLast, KeepsTheLastComponent) {
  const KeepCase& c = GetParam();
  WString s;
  // Resize and a raw copy bring in the 0 characters, at which Assign would stop.
  s.Resize(static_cast<std::uint32_t>(c.stored.size()));
  if (!c.stored.empty()) std::memcpy(s.buffer, c.stored.data(), c.stored.size() * 2);
  char16_t* before = s.buffer;
  EXPECT_EQ(s.KeepAfterLast(c.separator), c.dropped);
  EXPECT_EQ(Text(s), c.kept);
  EXPECT_EQ(s.buffer != nullptr, c.keptHasBuffer);
  if (c.dropped == 0) {
    EXPECT_EQ(s.buffer, before) << "unchanged";
  }
  if (s.buffer != nullptr) {
    EXPECT_EQ(s.buffer[s.length], u'\0');
  }
}

// In "D:\Games\System" the last backslash is at index 8, so 9 characters go. In "a::b::c" the last
// separator starts at 4 and is 2 long, so 6 go. A 0 inside the text does not stop the search, but
// it does end the text that is kept: "x\y", a 0 and "z" leave "y".
INSTANTIATE_TEST_SUITE_P(
    Cases, WStringKeepAfterLast,
    ::testing::Values(
        KeepCase{"Path", u"D:\\Games\\System", u"\\", 9, u"System", true},
        KeepCase{"DriveRoot", u"D:\\", u"\\", 3, u"", true},
        KeepCase{"NoSeparator", u"Games", u"\\", 0, u"Games", true},
        KeepCase{"NoStorage", u"", u"\\", 0, u"", false},
        KeepCase{"SpareTerminatorNeverMatches", std::u16string(u"C:\\a\0", 5), u"\\", 3, u"a",
                 true},
        KeepCase{"SeparatorAfterEmbeddedZero", std::u16string(u"a\0b\\c", 5), u"\\", 4, u"c", true},
        KeepCase{"KeptTextEndsAtEmbeddedZero", std::u16string(u"x\\y\0z", 5), u"\\", 2, u"y", true},
        KeepCase{"LongerSeparator", u"a::b::c", u"::", 6, u"c", true},
        KeepCase{"SeparatorLongerThanText", u":", u"::", 0, u":", true},
        KeepCase{"ForwardSlashIsOrdinary", u"C:\\x/y", u"\\", 3, u"x/y", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(WString, KeepAfterLastWithFailedAllocationIsUnchanged) {
  WString s;
  s.Assign(u"C:\\dir");
  char16_t* before = s.buffer;
  alloc_probe::FailNth(1);
  // The single allocation here is the block for the kept text; it is refused before the string
  // gives up its old one.
  EXPECT_THROW(s.KeepAfterLast(u"\\"), std::bad_alloc);
  alloc_probe::Stop();
  EXPECT_EQ(s.buffer, before);
  EXPECT_EQ(Text(s), u"C:\\dir");
}

}  // namespace

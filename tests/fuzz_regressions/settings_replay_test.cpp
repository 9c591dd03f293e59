// The settings fuzz case replayed with its seeds and its findings, and the
// rewrite under two failures at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "os/scratch_dir.h"
#include "os/testing.h"
#include "replay.h"
#include "settings/settings.h"
#include "settings_case.h"

namespace {

class SettingsReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(SettingsReplay, HoldsAgainstTheModel) {
  brevlin_test::ScratchDir dir("System");
  const std::vector<std::uint8_t> input = brevlin_test::ReadInput(GetParam());
  EXPECT_EQ(brevlin_fuzz::RunSettingsCase(input.data(), input.size()), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, SettingsReplay,
                         ::testing::ValuesIn(brevlin_test::InputsIn({BREVLIN_SETTINGS_INPUTS})),
                         [](const auto& input) { return brevlin_test::InputName(input.param); });

std::optional<std::string> ReadRaw(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A write fails during the rewrite, and so does the deletion of the
// incomplete output. The player's file was never touched (once it lay under
// the backup name beside the incomplete file, and a load that took the
// incomplete file for the player's lost Width=640 and Other=1); the next
// activation removes the left-over and finishes the rewrite.
TEST(SettingsUnderTwoFailures, AFailedWriteAndAFailedCleanUpLoseNoLine) {
  brevlin_test::ScratchDir dir("System");
  const std::string original = "[Video]\r\nWidth=640\r\n[PARAMETERS]\r\nOther=1\r\n";
  {
    std::ofstream out("Quorrel.ini", std::ios::binary);
    out << original;
  }
  // The second write (the line after [Video]) and the second deletion (the
  // incomplete output; the first removes a left-over of an earlier rewrite)
  // fail.
  os::testing::FailNextCall(os::testing::Operation::kWrite, 2);
  os::testing::FailNextCall(os::testing::Operation::kDeleteFile, 2);
  EXPECT_FALSE(settings::WriteDefaultReverbVolume("Quorrel.ini"));
  os::testing::ResetFailures();
  ASSERT_EQ(ReadRaw("Quorrel.ini"), original);
  EXPECT_FALSE(ReadRaw("Quorrel.ini.bak").has_value());
  ASSERT_TRUE(ReadRaw("Quorrel.ini.brevlin-new").has_value()) << "the incomplete output stayed";

  EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
  EXPECT_EQ(ReadRaw("Quorrel.ini"), original + "ReverbVolume=3.0\r\n");
  EXPECT_FALSE(ReadRaw("Quorrel.ini.brevlin-new").has_value());
  EXPECT_FALSE(ReadRaw("Quorrel.ini.bak").has_value());
}

}  // namespace

// The strings fuzz case replayed with its seeds and its findings.
#include <gtest/gtest.h>

#include "replay.h"
#include "strings_case.h"

namespace {

class StringsReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(StringsReplay, HoldsAgainstTheModel) {
  const std::vector<std::uint8_t> input = brevlin_test::ReadInput(GetParam());
  EXPECT_EQ(brevlin_fuzz::RunStringsCase(input.data(), input.size()), "");
}

// Each input file becomes one test named by the letters and digits of its file name, so a-1 and
// a_1 would both become a1 and clash: GoogleTest needs distinct names.
INSTANTIATE_TEST_SUITE_P(Inputs, StringsReplay,
                         ::testing::ValuesIn(brevlin_test::InputsIn({BREVLIN_STRINGS_INPUTS})),
                         [](const auto& input) { return brevlin_test::InputName(input.param); });

}  // namespace

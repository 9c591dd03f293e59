// The host-entry fuzz case replayed with its seeds and its findings, on the
// recording fake.
#include <gtest/gtest.h>

#include "entries_case.h"
#include "replay.h"

namespace {

class EntriesReplay : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { brevlin_fuzz::SetUpEntries(); }
};

TEST_P(EntriesReplay, KeepsEveryInvariant) {
  const std::vector<std::uint8_t> input = brevlin_test::ReadInput(GetParam());
  EXPECT_EQ(brevlin_fuzz::RunEntriesCase(input.data(), input.size()), "");
}

INSTANTIATE_TEST_SUITE_P(BREVLIN_FLAVOUR_INPUTS, EntriesReplay,
                         ::testing::ValuesIn(brevlin_test::InputsIn({BREVLIN_ENTRIES_INPUTS})),
                         [](const auto& input) { return brevlin_test::InputName(input.param); });

}  // namespace

// The log as the process's environment sets it up at load: CTest starts this
// program with BREVLIN_LOG=info and BREVLIN_LOG_FILE naming a file in the
// working directory, which a run before this one has left behind.
#include <gtest/gtest.h>

#include <cstdlib>

#include "os/log.h"
#include "os/scratch_dir.h"
#include "support/log_file.h"

namespace {

TEST(LogFromTheEnvironment, LevelAndFileAreThoseTheProcessStartedWith) {
  EXPECT_TRUE(os::LogEnabled(os::LogLevel::kInfo));
  EXPECT_FALSE(os::LogEnabled(os::LogLevel::kTrace));
  os::Log(os::LogLevel::kInfo, "from the environment");
  os::Log(os::LogLevel::kTrace, "not at this level");
  const char* file = std::getenv("BREVLIN_LOG_FILE");
  ASSERT_NE(file, nullptr);
  // The first line started the file afresh, behind its header.
  EXPECT_EQ(brevlin_test::LoggedLines(file), "brevlin: info: from the environment\n");
}

}  // namespace

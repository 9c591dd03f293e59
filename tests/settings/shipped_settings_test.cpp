// What players are given to copy: the Quorrel.ini in the release ZIP and the
// Settings example of the players' README. Both must read as the defaults
// (nothing switched on that the player did not ask for), and the shipped
// file must name every key the settings code reads, each after a comment
// that says what it does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "os/scratch_dir.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;

// The README's example: the indented block after "**Settings.**".
std::string ReadmeExample() {
  const std::string readme = brevlin_test::ReadBytes(fs::path(BREVLIN_SOURCE_DIR) / "README.md");
  const std::size_t settings = readme.find("**Settings.**");
  const std::size_t start = readme.find("\n    [PARAMETERS]", settings);
  if (settings == std::string::npos || start == std::string::npos) return {};
  std::string block;
  std::istringstream lines(readme.substr(start + 1));
  for (std::string line; std::getline(lines, line) && line.rfind("    ", 0) == 0;) {
    block += line.substr(4) + "\n";
  }
  return block;
}

TEST(ShippedSettings, ReadAsTheDefaultsAndAreLeftAsTheyAre) {
  const std::string shipped =
      brevlin_test::ReadBytes(fs::path(BREVLIN_SOURCE_DIR) / "packaging" / "Quorrel.ini");
  const std::string example = ReadmeExample();
  ASSERT_FALSE(shipped.empty());
  ASSERT_NE(example.find("ReverbVolume"), std::string::npos) << example;
  for (const std::string& text : {shipped, example}) {
    SCOPED_TRACE(text);
    brevlin_test::ScratchDir dir("Game");
    fs::create_directory("System");
    brevlin_test::WriteBytes("System/Quorrel.ini", text);
    EXPECT_EQ(settings::LoadReverbVolume(), 3.0f);
    EXPECT_EQ(settings::LoadDopplerScale(), 0.0f);
    EXPECT_FALSE(settings::LoadHeadphones());
    // A value was found: the file is not rewritten.
    EXPECT_EQ(brevlin_test::ReadBytes("System/Quorrel.ini"), text);
  }
}

TEST(ShippedSettings, EveryKeyIsThereAfterItsExplanation) {
  const std::string shipped =
      brevlin_test::ReadBytes(fs::path(BREVLIN_SOURCE_DIR) / "packaging" / "Quorrel.ini");
  const std::string example = ReadmeExample();
  std::vector<std::string> lines;
  std::istringstream in(shipped);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  for (const char* key : {"ReverbVolume=", "DopplerScale=", "Headphones="}) {
    SCOPED_TRACE(key);
    std::size_t at = 0;
    while (at < lines.size() && lines[at].find(key) == std::string::npos) ++at;
    ASSERT_LT(at, lines.size()) << "not in the shipped file";
    ASSERT_GT(at, 0u);
    // The line above it explains it: a comment, not another key.
    EXPECT_EQ(lines[at - 1].rfind("; ", 0), 0u) << lines[at - 1];
    EXPECT_EQ(lines[at - 1].find('='), std::string::npos) << lines[at - 1];
    EXPECT_NE(example.find(key), std::string::npos) << "not in the README's example";
  }
}

}  // namespace

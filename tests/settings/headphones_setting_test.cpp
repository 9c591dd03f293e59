// The Headphones key: read like ReverbVolume, never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/scratch_dir.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using brevlin_test::ReadBytes;
using brevlin_test::ScratchDir;
using brevlin_test::WriteBytes;

// Checks that the key is on for the text 1 alone, with blanks around it allowed, and that reading
// it leaves the disk as it was. Bare texts go through HeadphonesFromText, whole files through
// LoadHeadphones in a scratch directory.
TEST(HeadphonesSetting, OnlyOneMeansOn) {
  const struct {
    const char* text;
    bool on;
  } cases[] = {{"1", true},  {" 1 ", true},  {"1\r", true},  {"\t1", true},
               {"0", false}, {"2", false},   {"11", false},  {"1.0", false},
               {"", false},  {"yes", false}, {"1 x", false}, {"-1", false}};
  for (const auto& c : cases) EXPECT_EQ(settings::HeadphonesFromText(c.text), c.on) << c.text;
  EXPECT_FALSE(settings::HeadphonesFromText(nullptr));
}

// The file is the player's: whatever it holds, or when it is missing,
// reading the key changes nothing on disk.
TEST(HeadphonesSetting, IsReadFromTheFileAndNeverWritten) {
  ScratchDir dir("Game");
  fs::create_directory("System");
  const fs::path ini = fs::path("System") / "Quorrel.ini";
  // A missing file means off and must not be created by the read.
  EXPECT_FALSE(settings::LoadHeadphones());
  EXPECT_FALSE(fs::exists(ini));
  // Blanks and letter case in the key do not matter, and text after a semicolon is dropped: "Head
  // Phones = 1 ; for the night" is on. Under [OTHER] the key is ignored.
  const struct {
    std::string file;
    bool on;
  } cases[] = {
      {"[PARAMETERS]\r\nHeadphones=1\r\n", true},
      {"[PARAMETERS]\nReverbVolume=2.0\nHead Phones = 1 ; for the night\n", true},
      {"[PARAMETERS]\nheadphones=1\n", true},
      {"[PARAMETERS]\nHeadphones=0\n", false},
      {"[PARAMETERS]\nReverbVolume=1\n", false},
      {"[OTHER]\nHeadphones=1\n", false},
  };
  for (const auto& c : cases) {
    WriteBytes(ini, c.file);
    EXPECT_EQ(settings::LoadHeadphones(), c.on) << c.file;
    EXPECT_EQ(ReadBytes(ini), c.file);
  }
}

}  // namespace

// The level picture: where its parts go, and what a rendered picture shows.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "meter.h"
#include "outputs.h"

namespace scene {
namespace {

// These tests check the level picture in two stages. The first two call LayOutPicture alone and
// compare lane names, edges and ticks as plain numbers, with nothing drawn. The render test then
// feeds synthetic samples through a LevelMeter and WriteLevelPicture, reads the PNG back and
// samples pixels at coordinates taken from a layout of its own. That works only while this layout
// has the same channel count and duration as the rendered picture. The last two tests cover the
// reasons given for unusable paths and the wording of the title.
TEST(ScenePicture, StereoIsMirroredWithABalanceStripElseOneLanePerChannel) {
  struct Case {
    std::uint32_t channels;
    std::vector<std::string> lanes;
    bool balance;
  };
  const Case cases[] = {
      {1, {"mono"}, false},
      {2, {"left", "right"}, true},
      {6, {"left", "right", "centre", "LFE", "rear left", "rear right"}, false},
      {8,
       {"left", "right", "centre", "LFE", "rear left", "rear right", "side left", "side right"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    const PictureLayout layout = LayOutPicture(c.channels, 5.0);
    std::vector<std::string> names;
    for (const auto& lane : layout.lanes) names.push_back(lane.name);
    EXPECT_EQ(names, c.lanes);
    EXPECT_EQ(layout.balanceHeight > 0, c.balance);
    // Lanes follow each other down the picture without overlapping.
    for (std::size_t i = 1; i < layout.lanes.size(); ++i) {
      EXPECT_GE(layout.lanes[i].top, layout.lanes[i - 1].top + layout.lanes[i - 1].height);
    }
    // Strictly less: some height must remain under the last lane, where the render test looks for
    // the time labels.
    EXPECT_LT(layout.lanes.back().top + layout.lanes.back().height, layout.height);
    if (c.balance) {
      EXPECT_TRUE(layout.lanes[0].upward);
      EXPECT_FALSE(layout.lanes[1].upward);
      EXPECT_EQ(layout.balanceTop, layout.lanes[0].top + layout.lanes[0].height);
    }
  }
  EXPECT_EQ(LayOutPicture(2, 5.0).dbTicks, (std::vector<double>{0, -20, -40}));
}

TEST(ScenePicture, TheTimeAxisIsLabelledInRoundSeconds) {
  // These pairs give between 5 and 12 intervals: 25 s in steps of 5 makes 5, 3600 s in steps of
  // 300 makes 12.
  const std::pair<double, double> steps[] = {{0.8, 0.1}, {5, 0.5},  {12, 1},    {25, 5},
                                             {100, 10},  {600, 60}, {3600, 300}};
  for (const auto& [seconds, step] : steps) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(TimeTickStep(seconds), step);
    const auto ticks = LayOutPicture(2, seconds).timeTicks;
    // Stops here on an empty list, since front() and back() would be undefined on it.
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front(), 0.0);
    // The tolerance is for steps such as 0.1, which binary doubles cannot hold exactly, so a tick
    // meant for the very end may land a hair past it.
    EXPECT_LE(ticks.back(), seconds + 1e-9);
    // No further step may fit: for 25 s in steps of 5 a last tick at 20 fails, because 20 + 5 is
    // not above 25.
    EXPECT_GT(ticks.back() + step, seconds);
  }
}

class Png {
 public:
  // cairo returns an error surface rather than null when the file cannot be read, so the
  // destructor needs no check; ok() must hold before any pixel is read.
  explicit Png(const std::string& path)
      : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(surface_); }
  bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  // Rows are found by the stride, which counts bytes and may include padding. The mask drops the
  // top byte, alpha or unused, so 0xFF203040 reads as 0x203040. Coordinates are not range-checked.
  std::uint32_t At(int x, int y) const {
    const auto* row = cairo_image_surface_get_data(surface_) +
                      static_cast<std::size_t>(y) * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
  }
  // How many different colours the rectangle holds.
  std::size_t Colours(int x, int y, int w, int h) const {
    std::vector<std::uint32_t> seen;
    for (int j = y; j < y + h; ++j) {
      for (int i = x; i < x + w; ++i) {
        if (std::find(seen.begin(), seen.end(), At(i, j)) == seen.end()) seen.push_back(At(i, j));
      }
    }
    return seen.size();
  }

 private:
  cairo_surface_t* surface_;
};

// A 5.1 render with sound only in the centre channel: only the centre lane
// shows a level, and the title and the labels are drawn as text.
TEST(ScenePicture, EachChannelOfASurroundRenderHasItsLane) {
  constexpr std::uint32_t kChannels = 6;
  constexpr std::uint32_t kRate = 8000;
  LevelMeter meter(kChannels, kRate, kRate / 200);
  // Two seconds of interleaved silence: 8000 * 2 frames of 6 samples, 96000 floats.
  std::vector<float> frames(static_cast<std::size_t>(kRate) * 2 * kChannels, 0.0f);
  for (std::size_t i = 0; i < frames.size() / kChannels; ++i) {
    // Offset 2 in each frame is the centre, third in the lane order; the other five channels stay
    // at zero.
    frames[i * kChannels + 2] = 0.5f * static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
  }
  meter.Add(frames.data(), frames.size() / kChannels);
  const auto path = std::filesystem::temp_directory_path() /
                    ("brevlin_scene_picture_" +
                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".png");
  std::string error;
  ASSERT_TRUE(WriteLevelPicture(path.string(), meter, "centre.scene", &error)) << error;
  const Png png(path.string());
  // The surface already holds the decoded pixels, so the file can go before the assertions that
  // might end the test early.
  std::filesystem::remove(path);
  ASSERT_TRUE(png.ok());
  const PictureLayout layout = LayOutPicture(kChannels, meter.Seconds());
  EXPECT_EQ(png.width(), layout.width);
  EXPECT_EQ(png.height(), layout.height);
  // The bottom quarter of each lane is below -45 dB: level colour only where
  // there is sound (the lane background and a grid line otherwise).
  const int x = layout.plotLeft + layout.plotWidth / 3;
  const auto& quiet = layout.lanes[0];
  // The reference colour comes from a silent lane of the same picture, so the test does not depend
  // on a particular palette.
  const std::uint32_t background = png.At(x, quiet.top + quiet.height / 2 - 3);
  for (const auto& lane : layout.lanes) {
    SCOPED_TRACE(lane.name);
    // Halfway up the bottom quarter: in a lane 80 pixels high, 10 pixels above its lower edge.
    const int y = lane.top + lane.height - lane.height / 8;
    if (lane.channel == 2) {
      EXPECT_NE(png.At(x, y), background);
    } else {
      EXPECT_EQ(png.At(x, y), background);
    }
  }
  // Text: the title above the first lane and the scale left of each lane
  // are more than a flat fill.
  EXPECT_GT(png.Colours(layout.plotLeft, 4, 200, 24), 4u);
  // A flat fill counts as one colour; smoothed glyph edges add the shades that pass four. The
  // strip ends 2 pixels short of the plot.
  EXPECT_GT(png.Colours(0, layout.lanes[0].top, layout.plotLeft - 2, 20), 4u);
  EXPECT_GT(png.Colours(layout.plotLeft, layout.height - 30, layout.plotWidth, 28), 4u);
}

TEST(ScenePicture, AnUnwritablePathSaysWhy) {
  LevelMeter meter(2, 8000, 40);
  std::vector<float> frames(200, 0.25f);
  // Add counts frames, not samples: 200 floats in 2 channels are 100 frames.
  meter.Add(frames.data(), 100);
  std::string error;
  EXPECT_FALSE(WriteLevelPicture("/nonexistent-folder/x.png", meter, "x", &error));
  EXPECT_NE(error.find("could not be written"), std::string::npos) << error;
  EXPECT_FALSE(CanWriteFile("/nonexistent-folder/x.png", &error));
  // Compared whole, so the text must be exactly the system's own; the later "is a folder" also
  // shows that a new reason replaces the old one in the same string.
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(CanWriteFile(std::filesystem::temp_directory_path().string(), &error));
  EXPECT_EQ(error, "is a folder");
  // The check leaves no file behind.
  const auto probe = std::filesystem::temp_directory_path() / "brevlin_scene_probe.png";
  // A probe left by an interrupted run would make the existence check below say nothing about
  // CanWriteFile.
  std::filesystem::remove(probe);
  EXPECT_TRUE(CanWriteFile(probe.string(), &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(probe));
}

TEST(ScenePicture, TheTitleNamesTheSceneTheBuildAndHeadphones) {
  // The folders are dropped but the extension stays, for relative and absolute paths alike.
  EXPECT_EQ(PictureTitle("examples/circle.scene", "classic-host", false),
            "circle.scene - classic-host build");
  EXPECT_EQ(PictureTitle("/a/b/circle.scene", "newer-host", true),
            "circle.scene - newer-host build, headphones");
}

}  // namespace
}  // namespace scene

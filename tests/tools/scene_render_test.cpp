// Renders scenes with the real program: the provider, the host imitation and
// FAudio together, as a person runs it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SceneRender : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brevlin_scene_render_" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs brevlin-scene on the text; returns its exit status, stdout in *out.
  int Render(const std::string& text, const std::string& name, const std::string& options,
             std::string* out) {
    const fs::path scene = dir_ / (name + ".scene");
    std::ofstream(scene) << text;
    const fs::path log = dir_ / (name + ".log");
    // Under the sanitizers the program inherits the test's suppressions of
    // what FAudio itself reports; its leaks are found by the full stack,
    // which SDL's allocator hides from the fast unwinder.
    const std::string command = std::string("ASAN_OPTIONS=fast_unwind_on_malloc=0 \"") +
                                BREVLIN_SCENE_PROGRAM + "\" " + options + " -o \"" +
                                (dir_ / (name + ".wav")).string() + "\" \"" + scene.string() +
                                "\" >\"" + log.string() + "\" 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    *out = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return status;
  }

  std::vector<char> Bytes(const std::string& file) {
    std::ifstream in(dir_ / file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // RMS of each channel of a 16-bit stereo WAV written by the program.
  std::pair<double, double> StereoRms(const std::string& file) {
    const std::vector<char> bytes = Bytes(file);
    EXPECT_GT(bytes.size(), 44u);
    const std::size_t frames = (bytes.size() - 44) / 4;
    double left = 0;
    double right = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      auto sample = [&](std::size_t at) {
        return static_cast<double>(
            static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8));
      };
      left += sample(44 + 4 * i) * sample(44 + 4 * i);
      right += sample(46 + 4 * i) * sample(46 + 4 * i);
    }
    const auto count = static_cast<double>(frames);
    return {std::sqrt(left / count), std::sqrt(right / count)};
  }

  fs::path dir_;
};

const char kTone[] =
    "sound beep tone 440 rate 22050 length 0.4\n"
    "source s sound beep\n";

TEST_F(SceneRender, SameSceneGivesTheSameBytes) {
  const std::string scene = std::string(kTone) +
                            "source s position 3 0 2\n"
                            "source s velocity -10 0 0\n"
                            "source s autoupdate on\n"
                            "at 0 start s\n"
                            "at 0.15 set s volume 0.5\n"
                            "from 0 to 0.3 every 0.05 move listener 0 0 0 to 0 0 1\n"
                            "at 0.2 room cave\n";
  std::string out;
  ASSERT_EQ(Render(scene, "first", "--no-picture", &out), 0) << out;
  ASSERT_EQ(Render(scene, "second", "--no-picture", &out), 0) << out;
  const auto first = Bytes("first.wav");
  EXPECT_GT(first.size(), 44u + 4u * 4000u);
  EXPECT_TRUE(first == Bytes("second.wav"));
  ASSERT_EQ(Render(scene, "float", "--float --no-picture", &out), 0) << out;
  // Float samples: twice the bytes of 16-bit ones, plus a longer header.
  EXPECT_GE(Bytes("float.wav").size(), 2 * (first.size() - 44) + 44);
}

TEST_F(SceneRender, SourceIsLouderOnItsSide) {
  struct Case {
    const char* position;
    bool right;
  };
  for (const Case c : {Case{"5 0 0", true}, Case{"-5 0 0", false}}) {
    SCOPED_TRACE(c.position);
    std::string out;
    const std::string name = c.right ? "right" : "left";
    ASSERT_EQ(Render(std::string(kTone) + "source s position " + c.position + "\nat 0 start s\n",
                     name, "", &out),
              0)
        << out;
    const auto [left, right] = StereoRms(name + ".wav");
    const double louder = c.right ? right / left : left / right;
    EXPECT_GT(20 * std::log10(louder), 1.0) << "left " << left << " right " << right;
    // Played once: one end-of-sample callback, and the picture beside the sound.
    EXPECT_NE(out.find("end-of-sample callbacks 1\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir_ / (name + ".png")));
  }
}

TEST_F(SceneRender, BadSceneStopsBeforePlaying) {
  std::string out;
  EXPECT_NE(Render(std::string(kTone) + "at 0 start s\nat 1 explode s\n", "bad", "", &out), 0);
  EXPECT_NE(out.find("bad.scene:4: expected an event"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "bad.wav"));
}

}  // namespace

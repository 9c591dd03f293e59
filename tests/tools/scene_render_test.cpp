// Renders scenes with the real program: the provider, the host imitation and
// FAudio together, as a person runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

  // Runs brevlin-scene with these arguments in the test's folder; returns
  // its exit status, stdout and stderr in *out.
  int Run(const std::string& arguments, std::string* out) {
    const fs::path log = dir_ / "program.log";
    // Under the sanitizers the program inherits the test's suppressions of
    // what FAudio itself reports; its leaks are found by the full stack,
    // which SDL's allocator hides from the fast unwinder.
    const std::string command =
        "cd \"" + dir_.string() + "\" && ASAN_OPTIONS=fast_unwind_on_malloc=0 \"" +
        BREVLIN_SCENE_PROGRAM + "\" " + arguments + " >\"" + log.string() + "\" 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    *out = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Runs brevlin-scene on the text as NAME.scene, the sound to NAME.wav.
  int Render(const std::string& text, const std::string& name, const std::string& options,
             std::string* out) {
    std::ofstream(dir_ / (name + ".scene"), std::ios::binary) << text;
    return Run(options + " -o " + name + ".wav " + name + ".scene", out);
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
    // SDL's announcement of its disk driver, the intended device here, is
    // not passed on.
    EXPECT_EQ(out.find("disk i/o audio driver"), std::string::npos) << out;
    EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
  }
}

// Whatever is wrong with the input or the outputs ends with a reason and a
// status, before anything is written, never an abort or a lost file.
TEST_F(SceneRender, BadInputAndOutputsAreRefusedWithAReason) {
  fs::create_directories(dir_ / "folder");
  std::ofstream(dir_ / "ok.scene") << kTone << "at 0 start s\n";
  std::ofstream(dir_ / "folder.scene") << "sound w file folder\n";
  std::ofstream(dir_ / "binary.scene", std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n\0\x1b[31m", 12);
  std::ofstream(dir_ / "kept.wav") << "a file of the user's";
  struct Case {
    const char* arguments;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"folder.scene", 1,
       "folder.scene:1: expected a mono 16-bit PCM WAV file, but \"folder\" is a folder"},
      {"folder", 1, "folder: is a folder"},
      {"binary.scene", 1, "binary.scene:1: expected a statement"},
      {"-o kept.wav --picture kept.wav ok.scene", 2,
       "the sound and the picture would both be written to kept.wav"},
      {"-o kept.wav --picture ./folder/../kept.wav ok.scene", 2, "would both be written"},
      {"-o out.png ok.scene", 2, "would both be written to out.png"},
      {"-o ok.scene ok.scene", 2, "the sound (-o) would overwrite the scene ok.scene"},
      {"--picture missing/x.png -o new.wav ok.scene", 1,
       "cannot write the picture to missing/x.png: No such file or directory"},
      {"--picture folder -o new.wav ok.scene", 1,
       "cannot write the picture to folder: is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::string out;
    EXPECT_EQ(Run(c.arguments, &out), c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // Nothing raw from a binary file reaches the terminal.
    for (const char ch : out) EXPECT_TRUE(ch == '\n' || (ch >= ' ' && ch < 127)) << out;
  }
  EXPECT_FALSE(fs::exists(dir_ / "new.wav"));
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
  std::ifstream kept(dir_ / "kept.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()),
            "a file of the user's");
}

TEST_F(SceneRender, VersionAndHelp) {
  std::string out;
  EXPECT_EQ(Run("--version", &out), 0);
  EXPECT_EQ(out, std::string("brevlin-scene ") + BREVLIN_VERSION + " (classic-host build)\n");
  EXPECT_EQ(Run("--help", &out), 0);
  EXPECT_NE(out.find("--version"), std::string::npos) << out;
  EXPECT_NE(out.find("The scene format is described in tools/scene/README.md"), std::string::npos)
      << out;
}

// Events cut off by the duration are a warning with their line, and the
// scene still plays.
TEST_F(SceneRender, EventsAfterTheDurationAreAWarning) {
  std::string out;
  EXPECT_EQ(Render(std::string("duration 0.3\n") + kTone + "at 0 start s\nat 0.5 stop s\n", "late",
                   "--no-picture", &out),
            0)
      << out;
  EXPECT_NE(out.find("late.scene:5: warning: the event at 0.5 s is after the scene's duration of "
                     "0.3 s and not played"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists(dir_ / "late.wav"));
}

TEST_F(SceneRender, BadSceneStopsBeforePlaying) {
  std::string out;
  EXPECT_NE(Render(std::string(kTone) + "at 0 start s\nat 1 explode s\n", "bad", "", &out), 0);
  EXPECT_NE(out.find("bad.scene:4: expected an event"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "bad.wav"));
}

}  // namespace

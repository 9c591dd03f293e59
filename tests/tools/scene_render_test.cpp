// Renders scenes with the real program: the provider, the host imitation and
// FAudio together, as a person runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// A 16-bit PCM WAV as the program writes it: its format and its samples.
struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t channelMask = 0;             // 0 without an extensible format chunk
  std::vector<std::vector<double>> samples;  // per channel

  // Frames [begin, end) in seconds of one channel (or of all summed when
  // channel is -1).
  std::vector<double> Span(int channel, double begin, double end) const {
    std::vector<double> out;
    if (samples.empty()) return out;
    const auto first = static_cast<std::size_t>(begin * rate);
    const std::size_t last = std::min(samples[0].size(), static_cast<std::size_t>(end * rate));
    for (std::size_t i = first; i < last; ++i) {
      double value = 0;
      for (int c = 0; c < channels; ++c) {
        if (channel < 0 || channel == c) value += samples[static_cast<std::size_t>(c)][i];
      }
      out.push_back(value);
    }
    return out;
  }
};

std::uint32_t Little(const std::vector<char>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

Wav ParseWav(const std::vector<char>& bytes) {
  Wav wav;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id(bytes.data() + at, 4);
    const std::uint32_t size = Little(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (id == "fmt ") {
      wav.channels = static_cast<std::uint16_t>(Little(bytes, body + 2, 2));
      wav.rate = Little(bytes, body + 4, 4);
      if (size >= 24) wav.channelMask = Little(bytes, body + 20, 4);
    } else if (id == "data" && wav.channels > 0) {
      wav.samples.assign(wav.channels, {});
      const std::size_t end = std::min(bytes.size(), body + size);
      for (std::size_t i = body; i + 2 * wav.channels <= end; i += 2 * wav.channels) {
        for (std::size_t c = 0; c < wav.channels; ++c) {
          wav.samples[c].push_back(
              static_cast<std::int16_t>(static_cast<std::uint16_t>(Little(bytes, i + 2 * c, 2))));
        }
      }
    }
    at = body + size + (size & 1);
  }
  return wav;
}

double Decibels(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v * v;
  const double rms = values.empty() ? 0 : std::sqrt(sum / static_cast<double>(values.size()));
  return 20 * std::log10(std::max(rms, 1e-9) / 32768.0);
}

// The frequency of a steady tone from its zero crossings, interpolated
// between samples: from the first crossing to the last.
double ToneFrequency(const std::vector<double>& values, std::uint32_t rate) {
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    if ((values[i - 1] < 0) != (values[i] < 0) && values[i - 1] != values[i]) {
      const double at = static_cast<double>(i - 1) + values[i - 1] / (values[i - 1] - values[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 3) return 0;
  return (crossings - 1) / 2.0 / ((last - first) / rate);
}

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

// A 1000 Hz tone passing 4 units in front of the listener at 30 units a
// second: with a Doppler scale of 1 it sounds higher while it comes and
// lower while it goes (about 1096 and 920 Hz with sound at 343.5 units a
// second); with the default 0 it stays at 1000 Hz.
TEST_F(SceneRender, PassingToneChangesPitchOnlyWithDoppler) {
  const std::string passing =
      "duration 4\n"
      "sound t tone 1000 rate 44100 length 0.5\n"
      "source s sound t\n"
      "source s loop 0\n"
      "source s distances 500 6\n"
      "at 0 start s\n"
      "from 0 to 4 every 0.02 move s -60 0 4 to 60 0 4\n";
  struct Case {
    const char* name;
    const char* line;
    double approaching;  // expected Hz, within 2 %
    double receding;
  };
  for (const Case c : {Case{"doppler", "doppler 1.0\n", 1096, 920}, Case{"flat", "", 1000, 1000}}) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(Render(passing + c.line, c.name, "--no-picture", &out), 0) << out;
    const Wav wav = ParseWav(Bytes(std::string(c.name) + ".wav"));
    ASSERT_GT(wav.rate, 0u);
    // Well before and well after the pass (at 2 s), where the source moves
    // almost straight toward or away from the listener.
    const double approaching = ToneFrequency(wav.Span(-1, 0.6, 1.2), wav.rate);
    const double receding = ToneFrequency(wav.Span(-1, 2.8, 3.4), wav.rate);
    std::printf("[ %s ] approaching %.1f Hz, receding %.1f Hz\n", c.name, approaching, receding);
    EXPECT_NEAR(approaching, c.approaching, c.approaching * 0.02);
    EXPECT_NEAR(receding, c.receding, c.receding * 0.02);
    if (c.approaching == 1000) {
      EXPECT_NEAR(approaching, 1000, 1.0);
      EXPECT_NEAR(receding, 1000, 1.0);
    }
  }
}

TEST_F(SceneRender, ChannelsOptionSetsTheDeviceAndTheWavMask) {
  struct Case {
    const char* channels;
    std::uint16_t count;
    std::uint32_t mask;
  };
  for (const Case c :
       {Case{"1", 1, 0x4}, Case{"2", 2, 0x3}, Case{"6", 6, 0x3F}, Case{"8", 8, 0x63F}}) {
    SCOPED_TRACE(c.channels);
    std::string out;
    const std::string name = std::string("channels") + c.channels;
    ASSERT_EQ(Render(std::string(kTone) + "at 0 start s\n", name,
                     std::string("--no-picture --channels ") + c.channels, &out),
              0)
        << out;
    const Wav wav = ParseWav(Bytes(name + ".wav"));
    EXPECT_EQ(wav.channels, c.count);
    EXPECT_EQ(wav.channelMask, c.mask);
  }
  std::string out;
  EXPECT_NE(Render(kTone, "five", "--channels 5", &out), 0);
  EXPECT_NE(out.find("--channels takes 1, 2, 6 or 8"), std::string::npos) << out;
}

// On 5.1 and 7.1 devices each source's direct sound lands in the speaker of
// its direction, and nowhere else. The listener faces +z; +x is right.
TEST_F(SceneRender, SurroundPutsEachSourceInItsSpeaker) {
  struct Case {
    const char* where;
    const char* position;
    int channel;  // in the WAV's order: FL FR FC LFE BL BR (SL SR)
  };
  const Case cases[] = {{"front left", "-5 0 5", 0},
                        {"front right", "5 0 5", 1},
                        {"ahead", "0 0 5", 2},
                        {"rear left", "-5 0 -5", 4},
                        {"rear right", "5 0 -5", 5}};
  for (const char* channels : {"6", "8"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(channels) + " channels, " + c.where);
      std::string out;
      // No reverb send: the direct sound alone.
      ASSERT_EQ(Render(std::string(kTone) + "source s position " + c.position +
                           "\nsource s effects 0\nat 0 start s\n",
                       "surround", std::string("--no-picture --channels ") + channels, &out),
                0)
          << out;
      const Wav wav = ParseWav(Bytes("surround.wav"));
      ASSERT_EQ(wav.channels, std::atoi(channels));
      const double heard = Decibels(wav.Span(c.channel, 0.05, 0.35));
      std::printf("[ %s ch, %s ] channel %d at %.1f dBFS", channels, c.where, c.channel, heard);
      EXPECT_GT(heard, -40.0);
      for (int other = 0; other < wav.channels; ++other) {
        if (other == c.channel) continue;
        const double level = Decibels(wav.Span(other, 0.05, 0.35));
        std::printf(", %d: %.1f", other, level);
        EXPECT_LT(level, heard - 40.0) << "channel " << other;
      }
      std::printf("\n");
    }
  }
}

// The rooms' reverb is mixed into the surround output too: after the dry
// sound has ended, its tail is still heard.
TEST_F(SceneRender, ReverbReachesSurroundDevices) {
  for (const char* channels : {"6", "8"}) {
    SCOPED_TRACE(channels);
    std::string out;
    ASSERT_EQ(Render(std::string(kTone) + "source s position 0 0 20\nroom cave\ntail 1\n"
                                          "at 0 start s\n",
                     "reverb", std::string("--no-picture --channels ") + channels, &out),
              0)
        << out;
    const Wav wav = ParseWav(Bytes("reverb.wav"));
    ASSERT_EQ(wav.channels, std::atoi(channels));
    // The tone lasts 0.4 s; from 0.5 s on only the reverb sounds.
    const double tail = Decibels(wav.Span(-1, 0.5, 1.0));
    std::printf("[ %s ch ] reverb tail %.1f dBFS", channels, tail);
    for (int c = 0; c < wav.channels; ++c) {
      std::printf(", %d: %.1f", c, Decibels(wav.Span(c, 0.5, 1.0)));
    }
    std::printf("\n");
    EXPECT_GT(tail, -40.0);
  }
}

double Energy(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v * v;
  return sum;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 1.0;
}

// On 5.1 and 7.1 the room comes from every side: a clap's tail in a cave has
// its rear pair within 6 dB of its front pair, nothing in the centre or the
// LFE, and two front channels that are not one signal (the one-channel room
// of stereo gives both the same). FAudio names its 8-channel device 0xFF:
// its extra pair is the front centre pair by the mask, where X3DAudio places
// nothing of the room either.
TEST_F(SceneRender, SurroundRoomComesFromAllAround) {
  const std::string scene =
      "sound clap noise rate 44100 length 0.06 amplitude 0.4 seed 7\n"
      "source s sound clap\nsource s position 0 0 3\nsource s effects 1\n"
      "room cave\ntail 2.5\nat 0 start s\n";
  for (const char* channels : {"6", "8"}) {
    SCOPED_TRACE(channels);
    std::string out;
    ASSERT_EQ(Render(scene, "room", std::string("--no-picture --channels ") + channels, &out), 0)
        << out;
    const Wav wav = ParseWav(Bytes("room.wav"));
    ASSERT_EQ(wav.channels, std::atoi(channels));
    // From 0.2 s on the clap is over, and its reflections; the tail rings.
    std::vector<double> energy;
    for (int c = 0; c < wav.channels; ++c) energy.push_back(Energy(wav.Span(c, 0.2, 2.5)));
    const double front = (energy[0] + energy[1]) / 2;
    ASSERT_GT(front, 0.0);
    const auto relative = [&](int c) {
      return 10 * std::log10(std::max(energy[c], 1e-30) / front);
    };
    const double correlation = Correlation(wav.Span(0, 0.2, 2.5), wav.Span(1, 0.2, 2.5));
    std::printf("[ %s ch ] tail against the front pair:", channels);
    for (int c = 0; c < wav.channels; ++c) std::printf(" %d: %.1f dB", c, relative(c));
    std::printf("; front correlation %.3f\n", correlation);
    EXPECT_GT(Decibels(wav.Span(0, 0.2, 2.5)), -60.0) << "the tail is there";
    for (const int rear : {4, 5}) EXPECT_NEAR(relative(rear), 0.0, 6.0) << "channel " << rear;
    for (const int silent : {2, 3}) EXPECT_LT(relative(silent), -90.0) << "channel " << silent;
    for (int c = 6; c < wav.channels; ++c) EXPECT_LT(relative(c), -90.0) << "channel " << c;
    EXPECT_LT(std::fabs(correlation), 0.5);
  }
}

// On a 5.1 device a source straight ahead sounds in the centre speaker alone,
// and the reverb everywhere but there (read in the front left): there the two
// can be told apart. The direct sound fades with distance; the reverb does not.
TEST_F(SceneRender, DirectSoundFadesWithDistanceAndTheReverbDoesNot) {
  double direct[2];
  double reverb[2];
  const char* distances[] = {"6", "60"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(distances[i]);
    std::string out;
    ASSERT_EQ(Render(std::string(kTone) + "source s distances 500 6\nsource s position 0 0 " +
                         distances[i] + "\nat 0 start s\n",
                     "distance", "--no-picture --channels 6", &out),
              0)
        << out;
    const Wav wav = ParseWav(Bytes("distance.wav"));
    ASSERT_EQ(wav.channels, 6);
    direct[i] = Decibels(wav.Span(2, 0.1, 0.35));
    reverb[i] = Decibels(wav.Span(0, 0.1, 0.35));
  }
  std::printf("[ 6 and 60 units ] direct %.1f and %.1f dBFS, reverb %.1f and %.1f dBFS\n",
              direct[0], direct[1], reverb[0], reverb[1]);
  EXPECT_LT(direct[1], direct[0] - 15.0);
  EXPECT_NEAR(reverb[1], reverb[0], 1.0);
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
      // A missing folder is made, but not where a file stands.
      {"--picture kept.wav/x.png -o new.wav ok.scene", 1,
       "cannot write the picture to kept.wav/x.png: cannot create the folder kept.wav"},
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

// The README's own example writes into out/, which a fresh clone lacks.
TEST_F(SceneRender, MissingOutputFoldersAreMade) {
  std::ofstream(dir_ / "ok.scene") << kTone << "at 0 start s\n";
  std::string out;
  ASSERT_EQ(Run("-o out/deeper/ok.wav --picture pictures/ok.png ok.scene", &out), 0) << out;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "deeper" / "ok.wav")) << out;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "pictures" / "ok.png")) << out;
}

// A 16-bit file cannot hold what is beyond full scale: the summary says how
// much was clipped and what keeps it, also with --quiet; a float file and a
// quiet scene say nothing of it.
TEST_F(SceneRender, ClippingIn16BitsIsAWarning) {
  // Two full-scale sources in front add up to twice full scale.
  const std::string loud =
      "sound loud tone 440 rate 22050 length 0.3 amplitude 1\n"
      "source a sound loud\nsource b sound loud\n"
      "source a position 0 0 1\nsource b position 0 0 1\n"
      "at 0 start a\nat 0 start b\n";
  struct Case {
    const char* scene;
    const char* options;
    bool warned;
  } const cases[] = {
      {loud.c_str(), "--no-picture", true},
      {loud.c_str(), "--no-picture -q", true},
      {loud.c_str(), "--no-picture --float", false},
      {"sound beep tone 440 rate 22050 length 0.3 amplitude 0.2\nsource s sound beep\n"
       "at 0 start s\n",
       "--no-picture", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.scene);
    std::string out;
    ASSERT_EQ(Render(c.scene, "loud", c.options, &out), 0) << out;
    const std::size_t at = out.find(
        " samples were beyond full scale and clipped in the 16-bit "
        "file; --float keeps them");
    EXPECT_EQ(at != std::string::npos, c.warned) << out;
    if (at != std::string::npos) {
      // A count, and a real one.
      const std::size_t start = out.rfind(' ', at - 1) + 1;
      EXPECT_GT(std::stol(out.substr(start, at - start)), 1000) << out;
    }
  }
}

TEST_F(SceneRender, HeadphonesAndCountsAreSaidAsTheyAre) {
  std::ofstream(dir_ / "one.scene") << kTone << "at 0 start s\n";
  std::string out;
  ASSERT_EQ(Run("--check one.scene", &out), 0) << out;
  EXPECT_NE(out.find("one.scene: 1 sound, 1 source, 1 event, last at 0.000 s"), std::string::npos)
      << out;
  std::ofstream(dir_ / "two.scene")
      << kTone << "source t sound beep\nat 0 start s\nat 0.1 start t\n";
  ASSERT_EQ(Run("--check two.scene", &out), 0) << out;
  EXPECT_NE(out.find("two.scene: 1 sound, 2 sources, 2 events"), std::string::npos) << out;
  ASSERT_EQ(Run("--headphones --no-picture one.scene", &out), 0) << out;
  // With headphones the paths are absolute: the run has a folder of its own.
  EXPECT_NE(out.find("one.scene (classic-host, headphones)\n"), std::string::npos) << out;
  ASSERT_EQ(Run("--no-picture one.scene", &out), 0) << out;
  EXPECT_NE(out.find("scene      one.scene (classic-host)\n"), std::string::npos) << out;
}

// What examples/circle.scene promises: with headphones the right ear is
// louder all through the half turn on the right, the left ear all through
// the one on the left (each quarter second but those around the turning
// points in front and behind), on both turns.
TEST_F(SceneRender, TheCircleExampleTakesTurnsAsItsCommentSays) {
  std::string out;
  ASSERT_EQ(Run("--headphones --no-picture -o circle.wav \"" BREVLIN_EXAMPLES_DIR "/circle.scene\"",
                &out),
            0)
      << out;
  const Wav wav = ParseWav(Bytes("circle.wav"));
  ASSERT_EQ(wav.channels, 2);
  std::string balances;
  for (int quarter = 0; quarter < 32; ++quarter) {
    const double begin = quarter * 0.25;
    const double balance =
        Decibels(wav.Span(1, begin, begin + 0.25)) - Decibels(wav.Span(0, begin, begin + 0.25));
    balances += std::to_string(balance) + " ";
    const int inTurn = quarter % 16;
    if (inTurn == 0 || inTurn == 7 || inTurn == 8 || inTurn == 15) continue;
    EXPECT_GT(inTurn < 8 ? balance : -balance, 1.0) << "quarter " << quarter << ": " << balances;
  }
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

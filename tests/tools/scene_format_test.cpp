/*
 * Checks how scene text becomes a list of timed actions, and which message or warning a bad or
 * doubtful scene gives. The parser tests feed ParseScene a string, mostly a short prelude plus the
 * lines under test, and look at the returned Scene or the ParseError thrown. The sound tests call
 * the generators directly and write small WAV and scene files to a temporary folder for
 * ReadMonoWav and LoadScene. The last tests check the level meter, the progress and summary texts,
 * and the example scenes on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "meter.h"
#include "scene.h"
#include "sounds.h"
#include "terminal.h"

namespace scene {
namespace {

const char kPrelude[] =
    "sound beep tone 440 rate 22050 length 0.5\n"
    "source car sound beep\n";

// One statement that must be refused. Each is parsed in a scene of its own, so no case affects
// another.
struct BadLine {
  const char* line;  // appended after the prelude, as line 3
  // Looked for anywhere in the message, so it may stop early where another case already checks the
  // full wording.
  const char* expected;
};

// Every message names the file and the line, then what was expected there.
TEST(SceneFormat, BadLinesNameFileLineAndWhatWasExpected) {
  // Several cases sit on the edge of a rule. NaN has its own because it compares false with both
  // ends of a range, so a test for "below 0 or above 1" would let it through. distances takes the
  // maximum first, so "5 10" has its minimum too large. A loop block of 100 to 100 is empty and
  // refused, while an end of 0 is allowed and means the end of the sound. The last word has 44
  // characters, of which the message shows 40 and then "...".
  const BadLine cases[] = {
      {"jump 3",
       "expected a statement (sound, source, listener, room, duration, tail, doppler, at or "
       "from)"},
      {"sound", "expected a sound name, found the end of the line"},
      {"sound beep tone 440 rate 22050 length 1", "expected a sound name not used before"},
      {"sound s tone 440 rate 22050", "expected \"length\", found the end of the line"},
      {"sound s tone fast rate 22050 length 1",
       "expected a frequency in Hz above 0, found \"fast\""},
      {"sound s tone 440 rate 500 length 1", "expected a sample rate in Hz from 1000 to 192000"},
      {"sound s tone 440 rate 22050.5 length 1", "expected a sample rate in Hz from 1000"},
      {"sound s noise rate 22050 length 0", "expected a length in seconds above 0"},
      {"sound s tone 440 rate 22050 length 1 seed 3",
       "expected \"amplitude\" or the end of the line"},
      {"sound s noise rate 22050 length 1 amplitude 2",
       "expected an amplitude from 0 to 1, found \"2\""},
      {"sound s hum 50", "expected a sound kind (tone, noise, chirp or file), found \"hum\""},
      {"sound s file missing.wav",
       "expected a mono 16-bit PCM WAV file, but \"missing.wav\" cannot be opened"},
      {"source bus position 1 2 3",
       "expected \"sound\" (a new source is declared with: source NAME sound SOUND)"},
      {"source bus sound horn", "expected the name of a sound declared above, found \"horn\""},
      {"source car position 1 2", "expected position z (a number), found the end of the line"},
      {"source car position 1 2 3 4", "expected the end of the line, found \"4\""},
      {"source car volume 1.5", "expected a volume gain from 0 to 1, found \"1.5\""},
      {"source car volume nan", "expected a volume gain from 0 to 1, found \"nan\""},
      // What a float cannot hold would reach the provider as infinity.
      {"source car position 1e39 0 0",
       "expected position x (a number) that fits a 32-bit float, found \"1e39\""},
      {"at 1 move car 0 -3.5e38 0", "expected position y (a number) that fits a 32-bit float"},
      {"source car cone 90 180", "expected an outer gain from 0 to 1, found the end of the line"},
      {"source car loop -1", "expected a loop count"},
      {"source car autoupdate maybe", "expected \"on\" or \"off\", found \"maybe\""},
      {"source car colour red", "expected a source property"},
      {"listener cone 1 2 3",
       "expected a listener property (position, velocity, orientation or autoupdate)"},
      {"room kitchen", "expected a room type (0 to 22 or a name such as generic, cave, hallway)"},
      {"room 23", "expected a room type"},
      {"duration -1", "expected a duration in seconds above 0, at most 3600, found \"-1\""},
      {"duration 0", "expected a duration in seconds above 0"},
      {"doppler 11", "expected a Doppler scale from 0 to 10, found \"11\""},
      {"doppler -0.5", "expected a Doppler scale from 0 to 10, found \"-0.5\""},
      {"at 1",
       "expected an event (start, stop, resume, end, set, move, update or room), found the end"},
      {"at soon start car", "expected a time in seconds from 0 to 3600, found \"soon\""},
      {"at 1 start bus", "expected the name of a source declared above, found \"bus\""},
      {"at 1 start listener", "expected the name of a source declared above, found \"listener\""},
      {"at 1 set listener volume 1", "expected a listener property"},
      {"at 1 move car 1 2", "expected position z (a number)"},
      {"from 2 to 1 every 0.1 move car 0 0 0 to 1 1 1",
       "expected an end time not before the start time"},
      {"from 0 to 1 every 0 move car 0 0 0 to 1 1 1",
       "expected a step in seconds from 0.001 to 3600"},
      {"from 0 to 1 every 0.1 spin car", "expected a sweep (move or circle), found \"spin\""},
      {"from 0 to 1 every 0.1 circle car 0 0 0 radius 5",
       "expected \"period\", found the end of the line"},
      {"from 0 to 1 every 0.1 circle car 0 0 0 radius 5 period 0",
       "expected a period other than 0"},
      {"sound s file \"unterminated.wav", "expected a closing '\"', found the end of the line"},
      {"source car distances 5 10",
       "expected a minimum distance not above the maximum 5, found \"10\""},
      {"at 1 set car distances 0.5 2", "expected a minimum distance not above the maximum 0.5"},
      {"source car loopblock 3000 1000",
       "expected a loop end after the loop start 3000 (or 0 for the end of the sound), found "
       "\"1000\""},
      {"source car loopblock 100 100", "expected a loop end after the loop start 100"},
      // Bytes that would upset a terminal are shown escaped; UTF-8 text is kept.
      {"\x01\x1b[2J\xff\xfe\x7f rest", "found \"\\x01\\x1b[2J\\xff\\xfe\\x7f\""},
      {"Ger\xc3\xa4usch", "found \"Ger\xc3\xa4usch\""},
      {"\xe4\xf6 latin-1", "found \"\\xe4\\xf6\""},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGH",
       "found \"abcdefghijklmnopqrstuvwxyz0123456789ABCD\"..."},
  };
  for (const auto& c : cases) {
    // Names the offending line in any failure below, as all cases share the same checks.
    SCOPED_TRACE(c.line);
    try {
      ParseScene(std::string(kPrelude) + c.line + "\n", "bad.scene", "");
      // Reached only if nothing was thrown. It does not end the test, so the remaining cases still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const ParseError& e) {
      const std::string message = e.what();
      // rfind with position 0 can match only at the very start, so this asks whether the message
      // begins with the file and line.
      EXPECT_EQ(message.rfind("bad.scene:3: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
  }
}

// A loop count of 0 repeats without end, so such a scene has no natural end and must state its
// duration.
TEST(SceneFormat, ForeverLoopNeedsADuration) {
  try {
    ParseScene(std::string(kPrelude) + "\nsource car loop 0\nat 0 start car\n", "loop.scene", "");
    ADD_FAILURE() << "accepted";
  } catch (const ParseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("loop.scene:4: expected a duration statement", 0), 0u)
        << e.what();
  }
  // With a duration the same loop is accepted, even though nothing starts the source.
  EXPECT_NO_THROW(ParseScene(std::string(kPrelude) + "duration 2\nsource car loop 0\n", "ok", ""));
}

// Events past the end of the scene do not make it invalid: it is still returned, with a warning
// for each statement concerned.
TEST(SceneFormat, LooseEndsThatAreHarmlessAreWarnings) {
  struct Case {
    const char* lines;
    std::vector<std::string> warnings;
  };
  // An event exactly at the duration is not late, as the first case shows. In the second the
  // duration comes after the events, so lateness can be judged only once the whole text is read.
  // In the third the sweep has steps at 1, 1.5, 2, 2.5 and 3 s; with a duration of 1.5 s the first
  // late one is at 2 s, and the sweep gets one warning, not three.
  const Case cases[] = {
      {"duration 2\nat 0 start car\nat 2 stop car\n", {}},
      {"at 0 start car\nat 3 stop car\nduration 2\n",
       {"late.scene:4: warning: the event at 3 s is after the scene's duration of 2 s and not "
        "played"}},
      {"duration 1.5\nfrom 1 to 3 every 0.5 move car 0 0 0 to 1 0 0\nat 9 room cave\n",
       {"late.scene:4: warning: its events from 2 s on are after the scene's duration of 1.5 s "
        "and not played",
        "late.scene:5: warning: the event at 9 s is after the scene's duration of 1.5 s and not "
        "played"}},
      // Without a duration the scene lasts until its last event.
      {"at 30 start car\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    // Compares the whole list, so a surplus warning or a different order fails too.
    EXPECT_EQ(ParseScene(std::string(kPrelude) + c.lines, "late.scene", "").warnings, c.warnings);
  }
}

// A scene saved by a Windows editor starts with a byte order mark.
TEST(SceneFormat, AByteOrderMarkStartsAScene) {
  const Scene s = ParseScene("\xef\xbb\xbf" + std::string(kPrelude), "bom.scene", "");
  EXPECT_EQ(s.sounds.size(), 1u);
  // Anywhere else it is not a statement.
  try {
    ParseScene(std::string(kPrelude) + "\xef\xbb\xbfroom cave\n", "bom.scene", "");
    ADD_FAILURE() << "accepted";
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("bom.scene:3: expected a statement"), std::string::npos);
  }
}

// The statements are mixed on purpose: events stand before setup lines, and the later event before
// the earlier ones. Parsing must put all setup first, then the events by time, with ties left in
// file order.
TEST(SceneFormat, SetupKeepsFileOrderAndEventsAreOrderedByTime) {
  const Scene s = ParseScene(std::string(kPrelude) +
                                 "at 2 stop car  # comments and blank lines are fine\n"
                                 "\n"
                                 "at 1 start car\n"
                                 "source car position 1 -2 3.5\n"
                                 "at 1 set car volume 0.25\n"
                                 "listener orientation 0 0 1 0 1 0\n"
                                 "room cave\n"
                                 "doppler 1.5\n",
                             "ok.scene", "");
  // The room was given by name and is stored as its number.
  EXPECT_EQ(s.room, 8);
  EXPECT_EQ(s.doppler, 1.5);
  // A negative scale means that the scene gave none. It cannot be mistaken for a given one, since
  // the statement accepts only 0 to 10.
  EXPECT_LT(ParseScene(kPrelude, "plain.scene", "").doppler, 0) << "the folder's settings";
  ASSERT_EQ(s.sources.size(), 1u);
  ASSERT_EQ(s.sounds.size(), 1u);
  // 0.5 s at 22050 samples a second.
  EXPECT_EQ(s.sounds[0].samples.size(), 11025u);
  // Declaration (bind, full volume), then the two setup lines, then events.
  ASSERT_EQ(s.actions.size(), 7u);
  // The declaration of car alone yields two actions: its sound is bound and its volume is set to
  // 1.
  EXPECT_TRUE(s.actions[0].setup);
  EXPECT_EQ(s.actions[0].property, Property::kSound);
  EXPECT_EQ(s.actions[1].property, Property::kVolume);
  EXPECT_EQ(s.actions[1].values[0], 1.0);
  // This line follows two "at" lines in the text, yet comes before their actions because it has no
  // time.
  EXPECT_EQ(s.actions[2].property, Property::kPosition);
  EXPECT_EQ(s.actions[2].values[1], -2.0);
  EXPECT_EQ(s.actions[3].target, kListener);
  EXPECT_EQ(s.actions[3].property, Property::kOrientation);
  EXPECT_FALSE(s.actions[4].setup);
  EXPECT_EQ(s.actions[4].kind, ActionKind::kStart);
  EXPECT_EQ(s.actions[5].kind, ActionKind::kSet);  // same time: file order
  EXPECT_EQ(s.actions[5].values[0], 0.25);
  EXPECT_EQ(s.actions[6].kind, ActionKind::kStop);
  EXPECT_EQ(s.actions[6].time, 2.0);
  EXPECT_EQ(s.actions[6].line, 3);
  EXPECT_EQ(s.LastEventTime(), 2.0);
}

// A sweep is expanded while parsing into ordinary timed actions, two for each step, with both end
// times included.
TEST(SceneFormat, SweepsCarryTheMotionsVelocity) {
  const Scene s = ParseScene(std::string(kPrelude) +
                                 "from 1 to 3 every 1 move car -20 0 5 to 20 0 5\n"
                                 "from 0 to 2 every 0.5 circle listener 0 0 0 radius 2 period 2\n",
                             "sweep.scene", "");
  std::vector<Action> moves;
  std::vector<Action> circle;
  for (const auto& a : s.actions) {
    // The setup actions from the prelude are left out, so the indexes below count sweep actions
    // only.
    if (a.setup) continue;
    (a.target == kListener ? circle : moves).push_back(a);
  }
  // Steps at 1, 2 and 3 s: the even indexes hold velocities and the odd ones positions. So
  // moves[3] is the position at 2 s, halfway between -20 and 20, and moves[5] the one at 3 s,
  // exactly on the end point.
  ASSERT_EQ(moves.size(), 6u);  // 3 steps, velocity then position
  EXPECT_EQ(moves[0].property, Property::kVelocity);
  EXPECT_DOUBLE_EQ(moves[0].values[0], 20.0);  // 40 units in 2 s
  EXPECT_EQ(moves[3].property, Property::kPosition);
  EXPECT_DOUBLE_EQ(moves[3].values[0], 0.0);
  EXPECT_DOUBLE_EQ(moves[5].values[0], 20.0);
  EXPECT_DOUBLE_EQ(moves[5].time, 3.0);
  // Five steps, from 0 to 2 s every 0.5 s. circle[3] is the position at 0.5 s, a quarter of the 2
  // s period, and circle[5] the one at 1 s, half of it.
  ASSERT_EQ(circle.size(), 10u);
  // A quarter turn after the start the point is at +x... and half a turn later at -z.
  EXPECT_NEAR(circle[3].values[0], 2.0, 1e-9);
  EXPECT_NEAR(circle[3].values[2], 0.0, 1e-9);
  EXPECT_NEAR(circle[5].values[2], -2.0, 1e-9);
  // Speed on the circle: 2 pi r / period.
  EXPECT_NEAR(std::hypot(circle[2].values[0], circle[2].values[2]), 2 * 3.14159265358979 * 2 / 2,
              1e-9);
}

TEST(SceneSounds, GeneratorsAreRepeatableAndShaped) {
  // The last argument is the seed: the same one gives the same samples, and another one must give
  // different noise.
  EXPECT_EQ(GenerateNoise(8000, 0.1, 0.5, 7), GenerateNoise(8000, 0.1, 0.5, 7));
  EXPECT_NE(GenerateNoise(8000, 0.1, 0.5, 7), GenerateNoise(8000, 0.1, 0.5, 8));
  // 0.01 s at 8000 Hz gives 80 samples, and one period of 1000 Hz takes 8 of them. The sine is
  // therefore 0 at sample 0, at its top at 2 and at its bottom at 6. Full amplitude is 32767 both
  // ways, so -32768 does not occur there.
  const auto tone = GenerateTone(1000, 8000, 0.01, 1.0);
  ASSERT_EQ(tone.size(), 80u);
  EXPECT_EQ(tone[0], 0);
  EXPECT_EQ(tone[2], 32767);  // a quarter period of 8 samples
  EXPECT_EQ(tone[6], -32767);
  const auto chirp = GenerateChirp(100, 2000, 8000, 1.0, 0.5);
  ASSERT_EQ(chirp.size(), 8000u);
  // Zero crossings grow denser as the frequency rises.
  auto crossings = [&](std::size_t from, std::size_t to) {
    int n = 0;
    // Zero counts as not negative, so a wave passing through an exact 0, such as -5, 0, 5, is
    // counted once and not twice.
    for (std::size_t i = from + 1; i < to; ++i) n += (chirp[i - 1] < 0) != (chirp[i] < 0);
    return n;
  };
  // Compares the first and the last eighth of a second of a chirp from 100 to 2000 Hz; a tone that
  // stayed at one pitch would give about equal counts.
  EXPECT_GT(crossings(7000, 8000), 5 * crossings(0, 1000));
}

// Binary mode keeps the bytes as they are, where Windows would otherwise turn each "\n" into CR
// LF. The stream is a temporary, so the file is flushed and closed when the statement ends and can
// be read at once.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The n lowest bytes of v, lowest first, as WAV files store numbers: Le(0x1234, 2) gives 34 12. n
// must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
std::string Le(std::uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

// Builds a whole WAV file in memory at a fixed 11025 Hz, with a 16-byte format chunk. For mono
// 16-bit the derived fields are 22050 bytes a second and 2 bytes a frame. No pad byte is added, so
// data should have an even length, as RIFF chunks are aligned to two bytes.
std::string Wav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                const std::string& data) {
  const std::string fmt = "fmt " + Le(16, 4) + Le(tag, 2) + Le(channels, 2) + Le(11025, 4) +
                          Le(11025 * channels * bits / 8, 4) + Le(channels * bits / 8, 2) +
                          Le(bits, 2);
  const std::string body =
      "WAVE" + fmt + "data" + Le(static_cast<std::uint32_t>(data.size()), 4) + data;
  // The RIFF size counts what follows it, not its own 8 bytes: with 4 bytes of data the body is 4
  // + 24 + 8 + 4 = 40 and the file 48 bytes long.
  return "RIFF" + Le(static_cast<std::uint32_t>(body.size()), 4) + body;
}

TEST(SceneSounds, WavFilesMustBeMono16BitPcm) {
  // The folder's name is fixed. If a failed ASSERT leaves it behind, the next run finds it, which
  // create_directories accepts, and writes the files anew.
  const auto dir = std::filesystem::temp_directory_path() / "brevlin_scene_wav_test";
  std::filesystem::create_directories(dir);
  // The second sample has its top bit set and must be read as signed: 0xfffe is -2.
  WriteBytes((dir / "good.wav").string(), Wav(1, 1, 16, Le(0x1234, 2) + Le(0xfffe, 2)));
  WriteBytes((dir / "stereo.wav").string(), Wav(1, 2, 16, Le(0, 4)));
  WriteBytes((dir / "eight.wav").string(), Wav(1, 1, 8, "ab"));
  WriteBytes((dir / "float.wav").string(), Wav(3, 1, 32, Le(0, 4)));
  WriteBytes((dir / "text.wav").string(), "hello, not a wave file");

  WavData data;
  std::string error;
  ASSERT_TRUE(ReadMonoWav((dir / "good.wav").string(), &data, &error)) << error;
  EXPECT_EQ(data.rate, 11025u);
  ASSERT_EQ(data.samples.size(), 2u);
  EXPECT_EQ(data.samples[0], 0x1234);
  EXPECT_EQ(data.samples[1], -2);

  // A scene's file sound is found beside the scene.
  std::ofstream(dir / "a.scene") << "sound w file good.wav\n";
  // The scene names good.wav without a folder, so this works only if the name is resolved against
  // the scene's folder and not the current one.
  EXPECT_EQ(LoadScene((dir / "a.scene").string()).sounds[0].samples.size(), 2u);

  // float.wav has both a wrong format and 32-bit samples; the format is the one reported.
  const std::pair<const char*, const char*> bad[] = {{"stereo.wav", "has 2 channels"},
                                                     {"eight.wav", "has 8-bit samples"},
                                                     {"float.wav", "is not PCM (format 3)"},
                                                     {"text.wav", "is not a RIFF WAVE file"}};
  for (const auto& [file, why] : bad) {
    EXPECT_FALSE(ReadMonoWav((dir / file).string(), &data, &error)) << file;
    // The reader's message is the bare reason without the path, which lets the scene parser put it
    // into a longer sentence of its own.
    EXPECT_EQ(error, why);
  }
  // A folder or a missing file where a file is expected is a message.
  std::filesystem::create_directories(dir / "folder.wav");
  // The same folder is tried in two roles, as a sound named by a scene and as the scene itself.
  // none.scene is never created.
  const std::pair<std::string, std::string> unreadable[] = {
      {(dir / "c.scene").string(),
       "c.scene:1: expected a mono 16-bit PCM WAV file, but \"folder.wav\" is a folder"},
      {(dir / "folder.wav").string(), "folder.wav: is a folder"},
      {(dir / "none.scene").string(), "none.scene: cannot be opened: No such file"},
  };
  // Written after the table that names it but before the loop that loads it.
  std::ofstream(dir / "c.scene") << "sound w file folder.wav\n";
  for (const auto& [path, message] : unreadable) {
    try {
      LoadScene(path);
      ADD_FAILURE() << path << " accepted";
    } catch (const ParseError& e) {
      // Searched for, not compared whole, because the full path of the folder comes before the
      // file's name.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  std::ofstream(dir / "b.scene") << "\nsound w file stereo.wav\n";
  try {
    LoadScene((dir / "b.scene").string());
    ADD_FAILURE() << "accepted";
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("b.scene:2: expected a mono 16-bit PCM WAV file, but "
                                         "\"stereo.wav\" has 2 channels"),
              std::string::npos)
        << e.what();
  }
  std::filesystem::remove_all(dir);
}

TEST(SceneOutput, MeterAndProgressBar) {
  // Two channels at 100 frames a second, with a history block for every 10 frames.
  LevelMeter meter(2, 100, 10);
  std::vector<float> frames;
  for (int i = 0; i < 25; ++i) {
    frames.push_back(0.5f);
    // One full-scale negative sample on the right, in the second block. It shows that a peak is
    // taken from the absolute value.
    frames.push_back(i == 12 ? -1.0f : 0.0f);
  }
  // The count is in frames, not floats: 25 frames are 50 values, left and right in turn.
  meter.Add(frames.data(), 25);
  EXPECT_EQ(meter.frames(), 25u);
  EXPECT_FLOAT_EQ(meter.Peak(0), 0.5f);
  EXPECT_FLOAT_EQ(meter.Peak(1), 1.0f);
  EXPECT_FLOAT_EQ(meter.Rms(0), 0.5f);
  EXPECT_FLOAT_EQ(meter.Rms(1), 0.2f);  // sqrt(1/25)
  const auto history = meter.History();
  ASSERT_EQ(history.size(), 6u);  // 3 blocks (the last partial) x 2 channels
  // History runs block by block with the channels side by side, so index 3 is the right channel of
  // the second block, where the spike is. Index 1 is the same channel one block earlier and must
  // still be silent.
  EXPECT_FLOAT_EQ(history[3].peak, 1.0f);
  EXPECT_FLOAT_EQ(history[1].peak, 0.0f);

  // A quarter of 10 cells is 2.5, and only the full cells are drawn.
  EXPECT_EQ(ProgressBar::Line(2.5, 10, 10), "[##........]  25%    2.5 / 10.0 s");
  // Past the end the bar and the percentage stop at full, while the time shown goes on.
  EXPECT_EQ(ProgressBar::Line(12, 10, 4), "[####] 100%   12.0 / 10.0 s");
  // Without a total there is no share to show, so the bar gives way to the elapsed time. 1.25 lies
  // exactly between two tenths and comes out as 1.2.
  EXPECT_EQ(ProgressBar::Line(1.25, 0, 4), "playing    1.2 s");

  // Duration and levels follow from the meter alone: 25 frames at 100 Hz are 0.250 s, and an rms
  // of 0.2 is 20 log10(0.2), about -14.0 dB. The fields below are filled in by hand.
  Summary summary = MakeSummary(meter);
  summary.sceneFile = "x.scene";
  summary.flavour = "classic-host";
  summary.endOfSampleCallbacks = 3;
  const std::string text = FormatSummary(summary);
  EXPECT_NE(text.find("duration   0.250 s, 100 Hz, 2 channels"), std::string::npos) << text;
  EXPECT_NE(text.find("left       peak    -6.0 dB   rms    -6.0 dB"), std::string::npos) << text;
  EXPECT_NE(text.find("right      peak     0.0 dB   rms   -14.0 dB"), std::string::npos) << text;
  EXPECT_NE(text.find("end-of-sample callbacks 3"), std::string::npos) << text;
}

}  // namespace
}  // namespace scene

namespace scene {
namespace {

// The shipped examples are read with the same parser as any scene.
TEST(SceneExamples, EveryExampleIsAValidScene) {
  int count = 0;
  // BREVLIN_EXAMPLES_DIR has to be defined as a path when this is compiled. Subfolders are not
  // searched.
  for (const auto& entry : std::filesystem::directory_iterator(BREVLIN_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".scene") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++count;
    try {
      const Scene s = LoadScene(entry.path().string());
      EXPECT_FALSE(s.sources.empty());
      // A negative duration counts as 0 here, so an example needs either a positive duration or an
      // event later than 0 s.
      EXPECT_GT(s.LastEventTime() + std::max(0.0, s.duration), 0.0);
    } catch (const ParseError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // Without this an empty folder would pass, since the loop body would never run.
  EXPECT_GE(count, 4);
}

}  // namespace
}  // namespace scene

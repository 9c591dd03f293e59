/*
 * Turns the text of a scene into a Scene with its sounds, sources and an ordered list of actions.
 * Each line is split into tokens by a LineParser, and SceneParser picks a handler by the first
 * word. Names must be declared on an earlier line than the one that uses them, since handlers turn
 * them into indexes at once. Sweeps are expanded into plain timed actions while parsing, and
 * generated or loaded samples are stored with their sound. After the last line, Finish checks the
 * whole, sorts the events and hands the scene over; input errors leave as a ParseError that starts
 * with the file.
 */
#include "scene.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>
#include <string_view>

#include "sounds.h"

namespace scene {
namespace {

// Keeps a scene from asking for hours of audio or millions of calls by a
// slip of the finger; far beyond what a scene shows.
constexpr double kMaxSeconds = 3600.0;
// Bounds generated sounds: 600 s at the highest rate of 192000 Hz is already 115.2 million
// samples.
constexpr double kMaxSoundSeconds = 600.0;
constexpr std::size_t kMaxActions = 1'000'000;
// The provider has 64 sample slots.
constexpr std::size_t kMaxSources = 64;

// A token as a message shows it: in quotes, with control characters and
// bytes that are not UTF-8 as \xNN (a binary file must not reach the
// terminal raw), and cut short when it is long.
std::string Quoted(const std::string& token) {
  // Counted in characters, not bytes: a UTF-8 sequence or one \xNN escape counts as one, so the
  // result can be longer than 40 bytes.
  constexpr std::size_t kShown = 40;
  std::string shown;
  std::size_t i = 0;
  std::size_t characters = 0;
  while (i < token.size() && characters < kShown) {
    const auto byte = static_cast<unsigned char>(token[i]);
    // The high bits of the first byte give the length of a UTF-8 sequence: 0xC3 >> 5 is 6, so two
    // bytes. A continuation byte or an impossible lead byte gives 0, which leads to the escape
    // below.
    std::size_t length = byte < 0x80         ? 1
                         : (byte >> 5) == 6  ? 2
                         : (byte >> 4) == 14 ? 3
                         : (byte >> 3) == 30 ? 4
                                             : 0;
    // A sequence cut off by the end of the token, or with a wrong continuation byte, drops to
    // length 0, which also ends this loop. Its first byte is then escaped alone and the next byte
    // is judged afresh.
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= token.size() || (static_cast<unsigned char>(token[i + k]) >> 6) != 2) length = 0;
    }
    if (length == 1 && byte >= 0x20 && byte != 0x7f) {
      shown += token[i];
    } else if (length > 1) {
      shown.append(token, i, length);
    } else {
      static const char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
      // The length may be 0 here; without this the same byte would be escaped again until the
      // character limit.
      length = 1;
    }
    i += length;
    ++characters;
  }
  // If bytes are left, the character limit ended the loop, and the dots go outside the closing
  // quote so that they are not taken for part of the token.
  return "\"" + shown + (i < token.size() ? "\"..." : "\"");
}

// A number read from the scene, as short as it was probably written.
std::string Shown(double value) {
  // %g keeps six significant digits: 12.50 becomes 12.5 and 1234567 becomes 1.23457e+06. Even a
  // negative value with a three-digit exponent takes 13 characters, well within the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string At(const std::string& file, int line) {
  return file + ":" + std::to_string(line) + ": ";
}

// A cursor over the tokens of one line. The reading methods move past a token once it has the
// right form and leave it unread otherwise, so Fail can show the token at the cursor. Checks of
// range or meaning come after the move and use FailPrevious.
class LineParser {
 public:
  // The file and line are set before Tokenize runs, because an unclosed quote makes it throw with
  // both in the message.
  LineParser(const std::string& file, int line, const std::string& text)
      : file_(file), line_(line) {
    Tokenize(text);
  }

  bool Empty() const { return tokens_.empty(); }
  bool AtEnd() const { return next_ >= tokens_.size(); }
  // Must not be called at the end of the line; callers test AtEnd or Empty first.
  const std::string& Peek() const { return tokens_[next_]; }

  [[noreturn]] void Fail(const std::string& what) const {
    const std::string found = AtEnd() ? "the end of the line" : Quoted(tokens_[next_]);
    throw ParseError(At(file_, line_) + "expected " + what + ", found " + found);
  }
  // For a value that is well formed but not allowed; points at the token just read.
  [[noreturn]] void FailPrevious(const std::string& what) const {
    // At least one token must have been read, or the index would wrap below zero.
    throw ParseError(At(file_, line_) + "expected " + what + ", found " +
                     Quoted(tokens_[next_ - 1]));
  }

  // Takes any token, even an empty quoted one. Callers that have already peeked at the token pass
  // an empty description, since the call cannot fail then.
  std::string Word(const std::string& what) {
    if (AtEnd()) Fail(what);
    return tokens_[next_++];
  }

  void Keyword(const std::string& keyword) {
    if (AtEnd() || tokens_[next_] != keyword) Fail("\"" + keyword + "\"");
    ++next_;
  }

  // On a mismatch the cursor stays put, so the caller can try another keyword or report the token.
  bool TryKeyword(const std::string& keyword) {
    if (AtEnd() || tokens_[next_] != keyword) return false;
    ++next_;
    return true;
  }

  // The whole token must be a number: "12abc" is refused because parsing stops before its end. An
  // empty quoted token fails as well, since its data still ends in a null character and from_chars
  // finds no digits.
  double Number(const std::string& what) {
    if (AtEnd()) Fail(what);
    const std::string& token = tokens_[next_];
    double value = 0;
    const char* begin = token.data();
    const char* end = begin + token.size();
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is skipped by hand.
    if (*begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // from_chars also reads "inf" and "nan" as valid values, hence the separate test for a finite
    // one.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) Fail(what);
    // The host passes 32-bit floats: a value beyond their range (1e39)
    // would reach the provider as infinity, which is refused like "inf".
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
      Fail(what + " that fits a 32-bit float");
    }
    ++next_;
    return value;
  }

  // Both bounds are allowed values. Number has already refused NaN, which would slip through these
  // two comparisons.
  double NumberIn(const std::string& what, double low, double high) {
    const double value = Number(what);
    if (value < low || value > high) FailPrevious(what);
    return value;
  }

  // Reads through a double, so "1e3" and "3.0" are accepted as 1000 and 3. Doubles hold whole
  // numbers exactly up to 2^53, far above the largest bound used here, 4294967295. The range is
  // checked before the cast because converting a double that does not fit is undefined.
  std::int64_t Integer(const std::string& what, std::int64_t low, std::int64_t high) {
    const double value = Number(what);
    if (value != std::floor(value) || value < static_cast<double>(low) ||
        value > static_cast<double>(high)) {
      FailPrevious(what);
    }
    return static_cast<std::int64_t>(value);
  }

  void EndOfLine() {
    if (!AtEnd()) Fail("the end of the line");
  }

  int line() const { return line_; }
  const std::string& file() const { return file_; }

 private:
  // Splits at blanks and drops everything from a # outside quotes. A quote opens a quoted token
  // just at the start of a token; inside a bare word it is an ordinary character, so ab"c d" gives
  // the two tokens ab"c and d". There are no escapes within quotes.
  void Tokenize(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      // std::getline leaves the carriage return of a Windows line ending in the text; treated as a
      // blank, it does not stick to the last token.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '#') {
        break;
      } else if (c == '"') {
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string::npos) {
          throw ParseError(At(file_, line_) + "expected a closing '\"', found the end of the line");
        }
        // The quotes are dropped, so a quoted word matches a keyword like a bare one. An empty
        // pair still counts as a token.
        tokens_.push_back(text.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        // Stops in front of a # without consuming it, so the outer loop sees it and ends the line:
        // a#b gives the token a.
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r' &&
               text[j] != '#') {
          ++j;
        }
        tokens_.push_back(text.substr(i, j - i));
        i = j;
      }
    }
  }

  std::string file_;
  int line_;
  std::vector<std::string> tokens_;
  // Index of the next unread token; equal to the number of tokens at the end of the line.
  std::size_t next_ = 0;
};

// Collects the scene over many calls: Line for each line in file order, then Finish once. The two
// maps give the position of a name in the scene's sounds and sources and must grow together with
// those lists.
class SceneParser {
 public:
  SceneParser(const std::string& file, const std::string& baseDir) : baseDir_(baseDir) {
    scene_.file = file;
  }

  // Peeks at the first word without reading it, so that an unknown statement is shown by Fail. The
  // sound, source, at and from handlers read their keyword themselves; for the others it is
  // skipped here. A repeated room, duration, doppler or tail replaces the earlier value.
  void Line(int number, const std::string& text) {
    LineParser p(scene_.file, number, text);
    if (p.Empty()) return;
    const std::string word = p.Peek();
    if (word == "sound") {
      SoundLine(p);
    } else if (word == "source") {
      SourceLine(p);
    } else if (word == "listener") {
      p.Word("");
      Action action = Setup(p);
      action.target = kListener;
      ListenerProperty(p, &action);
      Push(p, action);
    } else if (word == "room") {
      p.Word("");
      scene_.room = Room(p);
      p.EndOfLine();
    } else if (word == "duration") {
      p.Word("");
      scene_.duration =
          p.NumberIn("a duration in seconds above 0, at most 3600", 0.01, kMaxSeconds);
      p.EndOfLine();
    } else if (word == "doppler") {
      p.Word("");
      scene_.doppler = p.NumberIn("a Doppler scale from 0 to 10", 0, 10);
      p.EndOfLine();
    } else if (word == "tail") {
      p.Word("");
      scene_.tail = p.NumberIn("a tail in seconds from 0 to 60", 0, 60);
      p.EndOfLine();
    } else if (word == "at") {
      AtLine(p);
    } else if (word == "from") {
      SweepLine(p);
    } else {
      p.Fail("a statement (sound, source, listener, room, duration, tail, doppler, at or from)");
    }
  }

  // Runs the checks that need the whole scene, then puts the actions in playing order. A negative
  // duration means that no duration statement was read, since accepted values start at 0.01. The
  // scene is moved out at the end, so this must be the last call.
  Scene Finish() {
    if (scene_.duration < 0) {
      for (const auto& action : scene_.actions) {
        // One loop count of 0 is enough, in a setup line or in an event, even if a later action
        // changes it.
        if (action.kind == ActionKind::kSet && action.property == Property::kLoopCount &&
            action.values[0] == 0) {
          throw ParseError(At(scene_.file, action.line) +
                           "expected a duration statement in a scene whose source loops "
                           "forever (loop 0), found none");
        }
      }
    }
    // Cutting a scene short with its duration is a way to hear its start, so
    // what lies beyond is worth a warning (once per line), not a refusal.
    if (scene_.duration >= 0) {
      std::map<int, std::pair<double, bool>> late;  // line: first time, several
      for (const auto& action : scene_.actions) {
        // An event exactly at the duration is not late. With a duration of 5, a sweep from 4 to 6
        // every 0.5 is late at 5.5 and 6, and its line is reported once with "its events from 5.5
        // s on are".
        if (action.setup || action.time <= scene_.duration) continue;
        auto [entry, added] = late.try_emplace(action.line, action.time, false);
        // A sweep step pushes two actions with the same time, so a second action alone does not
        // mean several events; a different time does.
        if (!added && action.time != entry->second.first) entry->second.second = true;
        entry->second.first = std::min(entry->second.first, action.time);
      }
      for (const auto& [line, what] : late) {
        const auto& [first, several] = what;
        scene_.warnings.push_back(At(scene_.file, line) + "warning: " +
                                  (several ? "its events from " + Shown(first) + " s on are"
                                           : "the event at " + Shown(first) + " s is") +
                                  " after the scene's duration of " + Shown(scene_.duration) +
                                  " s and not played");
      }
    }
    // Setup keeps file order; events are ordered by time, file order at ties.
    std::stable_partition(scene_.actions.begin(), scene_.actions.end(),
                          [](const Action& a) { return a.setup; });
    // Setup actions have no time of their own, so the sort must begin behind them.
    auto firstEvent = std::find_if(scene_.actions.begin(), scene_.actions.end(),
                                   [](const Action& a) { return !a.setup; });
    // The stable sort also keeps the velocity of a sweep step in front of its position, as they
    // were pushed.
    std::stable_sort(firstEvent, scene_.actions.end(),
                     [](const Action& a, const Action& b) { return a.time < b.time; });
    // A member is not moved implicitly on return; without std::move all the samples would be
    // copied.
    return std::move(scene_);
  }

 private:
  // The setup flag, not the time, is what sets these actions apart: Finish and LastEventTime skip
  // the time of an action that has it.
  Action Setup(const LineParser& p) {
    Action action;
    action.setup = true;
    action.line = p.line();
    return action;
  }

  // All actions enter the scene here, so the limit holds for the total over all lines. The parser
  // is passed for the position in the message.
  void Push(const LineParser& p, const Action& action) {
    if (scene_.actions.size() >= kMaxActions) {
      throw ParseError(At(p.file(), p.line()) +
                       "expected at most 1000000 actions in a scene, found more");
    }
    scene_.actions.push_back(action);
  }

  // Tries the token as a name first, then as a number. A name gives its position in RoomNames, so
  // "cave" and 8 mean the same room.
  int Room(LineParser& p) {
    const std::string what = "a room type (0 to 22 or a name such as generic, cave, hallway)";
    if (p.AtEnd()) p.Fail(what);
    const auto& names = RoomNames();
    auto it = std::find(names.begin(), names.end(), p.Peek());
    if (it != names.end()) {
      p.Word("");
      return static_cast<int>(it - names.begin());
    }
    // A trial that leaves the token unread: a word that is no number is shown together with the
    // list of choices, and Integer then reads the token again and checks whole number and range.
    double value = 0;
    const std::string& token = p.Peek();
    auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || ptr != token.data() + token.size()) p.Fail(what);
    return static_cast<int>(p.Integer(what, 0, 22));
  }

  // Returns the position in the scene's sounds. A sound is entered in the map at the end of its
  // line, so just the lines above count.
  int FindSound(LineParser& p) {
    const std::string name = p.Word("a sound name");
    auto it = soundIndex_.find(name);
    if (it == soundIndex_.end()) p.FailPrevious("the name of a sound declared above");
    return it->second;
  }

  // A source name, or "listener" when allowed.
  int Target(LineParser& p, bool allowListener) {
    const std::string what = allowListener ? "\"listener\" or the name of a source declared above"
                                           : "the name of a source declared above";
    const std::string name = p.Word(what);
    // Cannot hide a source, because SourceLine refuses to declare one with this name.
    if (allowListener && name == "listener") return kListener;
    auto it = sourceIndex_.find(name);
    if (it == sourceIndex_.end()) p.FailPrevious(what);
    return it->second;
  }

  // Fills three values starting at first. Orientation and the sweep's move call it with 0 and 3,
  // so the values of an action must hold at least six.
  void Vector(LineParser& p, Action* action, int first, const char* what) {
    static const char* const kAxes[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
      action->values[first + i] = p.Number(std::string(what) + " " + kAxes[i] + " (a number)");
    }
  }

  // Reads the whole statement into a local Sound and registers it as the last step, so a line that
  // fails leaves the map and the list as they were.
  void SoundLine(LineParser& p) {
    p.Keyword("sound");
    Sound sound;
    sound.line = p.line();
    sound.name = p.Word("a sound name");
    if (soundIndex_.count(sound.name)) p.FailPrevious("a sound name not used before");
    const std::string kind = p.Word("a sound kind (tone, noise, chirp or file)");
    if (kind == "file") {
      sound.kind = SoundKind::kFile;
      const std::string path = p.Word("the path of a mono 16-bit WAV file");
      std::filesystem::path resolved(path);
      // Relative paths count from the base directory, which LoadScene sets to the folder of the
      // scene file. With an empty base they count from the current directory.
      if (resolved.is_relative() && !baseDir_.empty())
        resolved = std::filesystem::path(baseDir_) / resolved;
      sound.path = resolved.string();
      // Checked before the file is read, so a stray word at the end of the line is reported first.
      p.EndOfLine();
      WavData wav;
      std::string error;
      if (!ReadMonoWav(sound.path, &wav, &error)) {
        throw ParseError(At(p.file(), p.line()) + "expected a mono 16-bit PCM WAV file, but " +
                         Quoted(path) + " " + error);
      }
      sound.rate = wav.rate;
      sound.samples = std::move(wav.samples);
      // The length follows from the samples: 44100 samples at 22050 Hz give 2 s.
      sound.length = static_cast<double>(sound.samples.size()) / sound.rate;
    } else if (kind == "tone" || kind == "noise" || kind == "chirp") {
      if (kind == "tone") {
        sound.kind = SoundKind::kTone;
        sound.frequency = p.NumberIn("a frequency in Hz above 0", 1e-3, 1e6);
      } else if (kind == "chirp") {
        sound.kind = SoundKind::kChirp;
        sound.frequency = p.NumberIn("a start frequency in Hz above 0", 1e-3, 1e6);
        sound.endFrequency = p.NumberIn("an end frequency in Hz above 0", 1e-3, 1e6);
      } else {
        sound.kind = SoundKind::kNoise;
      }
      p.Keyword("rate");
      sound.rate = static_cast<std::uint32_t>(
          p.Integer("a sample rate in Hz from 1000 to 192000", 1000, 192000));
      p.Keyword("length");
      sound.length = p.NumberIn("a length in seconds above 0, at most 600", 1e-3, kMaxSoundSeconds);
      // The options may come in either order, and a repeated one replaces the earlier value. The
      // seed keyword is tried for noise alone, so on a tone or chirp it ends in the failure below.
      while (!p.AtEnd()) {
        if (p.TryKeyword("amplitude")) {
          sound.amplitude = p.NumberIn("an amplitude from 0 to 1", 0, 1);
        } else if (sound.kind == SoundKind::kNoise && p.TryKeyword("seed")) {
          sound.seed =
              static_cast<std::uint32_t>(p.Integer("a seed from 1 to 4294967295", 1, 4294967295LL));
        } else {
          p.Fail(sound.kind == SoundKind::kNoise ? "\"amplitude\", \"seed\" or the end of the line"
                                                 : "\"amplitude\" or the end of the line");
        }
      }
      // Generation has to wait until the options are read, since amplitude and seed go into the
      // samples.
      switch (sound.kind) {
        case SoundKind::kTone:
          sound.samples = GenerateTone(sound.frequency, sound.rate, sound.length, sound.amplitude);
          break;
        case SoundKind::kChirp:
          sound.samples = GenerateChirp(sound.frequency, sound.endFrequency, sound.rate,
                                        sound.length, sound.amplitude);
          break;
        default:
          sound.samples = GenerateNoise(sound.rate, sound.length, sound.amplitude, sound.seed);
          break;
      }
      if (sound.samples.empty()) p.FailPrevious("a sound at least one sample long");
    } else {
      p.FailPrevious("a sound kind (tone, noise, chirp or file)");
    }
    // The size before the push is the index the sound is about to get. The name must be used
    // before the move, which may leave it empty.
    soundIndex_[sound.name] = static_cast<int>(scene_.sounds.size());
    scene_.sounds.push_back(std::move(sound));
  }

  // The first line with a name declares the source; later ones set a property. A second "source a
  // sound s" is therefore no error but binds the source to another sound during setup.
  void SourceLine(LineParser& p) {
    p.Keyword("source");
    const std::string name = p.Word("a source name");
    auto it = sourceIndex_.find(name);
    if (it == sourceIndex_.end()) {
      // Reserved, because Target would resolve the name to the listener and the source could not
      // be reached.
      if (name == "listener") p.FailPrevious("a source name other than \"listener\"");
      // Declaration: "source NAME sound SOUND".
      if (p.AtEnd() || p.Peek() != "sound") {
        p.Fail("\"sound\" (a new source is declared with: source NAME sound SOUND)");
      }
      p.Word("");
      if (scene_.sources.size() >= kMaxSources) {
        p.FailPrevious("at most 64 sources (the provider's sample slots)");
      }
      Source source;
      source.name = name;
      source.line = p.line();
      source.sound = FindSound(p);
      p.EndOfLine();
      const int index = static_cast<int>(scene_.sources.size());
      sourceIndex_[name] = index;
      scene_.sources.push_back(source);
      // Declaring a source pushes two setup actions, the sound first and then the volume. Setup
      // keeps file order, so a later "source a volume 0.5" comes after the 1.0 set here and wins.
      Action bind = Setup(p);
      bind.target = index;
      bind.property = Property::kSound;
      bind.values[0] = source.sound;
      Push(p, bind);
      // A host sample starts silent; a scene source starts at full volume
      // unless it says otherwise.
      Action volume = Setup(p);
      volume.target = index;
      volume.property = Property::kVolume;
      volume.values[0] = 1.0;
      Push(p, volume);
      return;
    }
    Action action = Setup(p);
    action.target = it->second;
    SourceProperty(p, &action);
    Push(p, action);
  }

  // Reads up to the end of the line, so callers must not check for it again. They set the target
  // themselves, and AtLine also the time and kind.
  void ListenerProperty(LineParser& p, Action* action) {
    const std::string what = "a listener property (position, velocity, orientation or autoupdate)";
    const std::string word = p.Word(what);
    if (word == "position" || word == "velocity" || word == "orientation" || word == "autoupdate") {
      CommonProperty(p, word, action);
    } else {
      p.FailPrevious(what);
    }
    p.EndOfLine();
  }

  // Expects one of the four words its callers have already checked; anything but the first three
  // is read as autoupdate. The end of the line is left to the caller.
  void CommonProperty(LineParser& p, const std::string& word, Action* action) {
    if (word == "position") {
      action->property = Property::kPosition;
      Vector(p, action, 0, "position");
    } else if (word == "velocity") {
      action->property = Property::kVelocity;
      Vector(p, action, 0, "velocity");
      if (p.TryKeyword("magnitude")) {
        action->values[3] = p.Number("a magnitude (a number)");
        // Tells a magnitude of 0 that was written from one that was left out.
        action->hasMagnitude = true;
      }
    } else if (word == "orientation") {
      action->property = Property::kOrientation;
      // The face direction takes values 0 to 2 and the up direction values 3 to 5.
      Vector(p, action, 0, "face");
      Vector(p, action, 3, "up");
    } else {  // autoupdate
      action->property = Property::kAutoUpdate;
      const std::string state = p.Word("\"on\" or \"off\"");
      if (state == "on") {
        action->values[0] = 1;
      } else if (state == "off") {
        action->values[0] = 0;
      } else {
        p.FailPrevious("\"on\" or \"off\"");
      }
    }
  }

  // Serves both setup lines and "at T set", so it fills in just the property and its values. Like
  // ListenerProperty, it reads to the end of the line.
  void SourceProperty(LineParser& p, Action* action) {
    const std::string what =
        "a source property (position, velocity, orientation, cone, distances, volume, "
        "occlusion, obstruction, effects, loop, loopblock, rate, offset, autoupdate or sound)";
    const std::string word = p.Word(what);
    if (word == "position" || word == "velocity" || word == "orientation" || word == "autoupdate") {
      CommonProperty(p, word, action);
    } else if (word == "cone") {
      action->property = Property::kCone;
      action->values[0] = p.Number("an inner angle in degrees (a number)");
      action->values[1] = p.Number("an outer angle in degrees (a number)");
      action->values[2] = p.NumberIn("an outer gain from 0 to 1", 0, 1);
    } else if (word == "distances") {
      action->property = Property::kDistances;
      action->values[0] = p.Number("a maximum distance (a number)");
      action->values[1] = p.Number("a minimum distance (a number)");
      // The maximum is written first: "distances 50 2" means at most 50, at least 2. Equal values
      // are accepted.
      if (action->values[1] > action->values[0]) {
        p.FailPrevious("a minimum distance not above the maximum " + Shown(action->values[0]));
      }
    } else if (word == "volume") {
      action->property = Property::kVolume;
      action->values[0] = p.NumberIn("a volume gain from 0 to 1", 0, 1);
    } else if (word == "occlusion") {
      action->property = Property::kOcclusion;
      action->values[0] = p.Number("an occlusion (a number, 0 to 1)");
    } else if (word == "obstruction") {
      action->property = Property::kObstruction;
      action->values[0] = p.Number("an obstruction (a number, 0 to 1)");
    } else if (word == "effects") {
      action->property = Property::kEffects;
      action->values[0] = p.Number("an effects level (a number, 0 to 1)");
    } else if (word == "loop") {
      action->property = Property::kLoopCount;
      action->values[0] = static_cast<double>(
          p.Integer("a loop count (a whole number from 0, forever, to 1000000)", 0, 1000000));
    } else if (word == "loopblock") {
      action->property = Property::kLoopBlock;
      action->values[0] = static_cast<double>(
          p.Integer("a loop start in sample frames (a whole number from 0)", 0, 1 << 30));
      action->values[1] = static_cast<double>(
          p.Integer("a loop end in sample frames (a whole number from 0)", 0, 1 << 30));
      // An end of 0 loops to the end of the sound.
      if (action->values[1] != 0 && action->values[1] <= action->values[0]) {
        p.FailPrevious("a loop end after the loop start " + Shown(action->values[0]) +
                       " (or 0 for the end of the sound)");
      }
    } else if (word == "rate") {
      action->property = Property::kPlaybackRate;
      action->values[0] = static_cast<double>(
          p.Integer("a playback rate in Hz (a whole number from 0 to 1000000)", 0, 1000000));
    } else if (word == "offset") {
      action->property = Property::kOffset;
      action->values[0] = static_cast<double>(
          p.Integer("an offset in sample frames (a whole number from 0)", 0, 1 << 30));
    } else if (word == "sound") {
      action->property = Property::kSound;
      action->values[0] = FindSound(p);
    } else {
      p.FailPrevious(what);
    }
    p.EndOfLine();
  }

  double Time(LineParser& p) {
    return p.NumberIn("a time in seconds from 0 to 3600", 0, kMaxSeconds);
  }

  // Every branch reads its operands to the end of the line, directly or through a property method,
  // so the single Push at the bottom sees a complete action.
  void AtLine(LineParser& p) {
    p.Keyword("at");
    Action action;
    action.line = p.line();
    action.time = Time(p);
    const std::string what = "an event (start, stop, resume, end, set, move, update or room)";
    const std::string word = p.Word(what);
    if (word == "start" || word == "stop" || word == "resume" || word == "end") {
      action.kind = word == "start"    ? ActionKind::kStart
                    : word == "stop"   ? ActionKind::kStop
                    : word == "resume" ? ActionKind::kResume
                                       : ActionKind::kEnd;
      // The listener is not allowed here, as these four events act on a source's playback.
      action.target = Target(p, false);
      p.EndOfLine();
    } else if (word == "set") {
      action.kind = ActionKind::kSet;
      action.target = Target(p, true);
      if (action.target == kListener) {
        ListenerProperty(p, &action);
      } else {
        SourceProperty(p, &action);
      }
    } else if (word == "move") {
      // A short form: "at 2 move a 1 0 0" gives the same action as "at 2 set a position 1 0 0".
      action.kind = ActionKind::kSet;
      action.property = Property::kPosition;
      action.target = Target(p, true);
      Vector(p, &action, 0, "position");
      p.EndOfLine();
    } else if (word == "update") {
      action.kind = ActionKind::kUpdate;
      action.target = Target(p, true);
      action.values[0] = p.Number("an interval in milliseconds (a number)");
      p.EndOfLine();
    } else if (word == "room") {
      action.kind = ActionKind::kRoom;
      action.values[0] = Room(p);
      p.EndOfLine();
    } else {
      p.FailPrevious(what);
    }
    Push(p, action);
  }

  // from T1 to T2 every DT move TARGET x y z to x y z
  // from T1 to T2 every DT circle TARGET cx cy cz radius R period P
  void SweepLine(LineParser& p) {
    // The whole line is read and checked before the first action is pushed. Each step then becomes
    // a velocity and a position with the same time.
    p.Keyword("from");
    const double start = Time(p);
    p.Keyword("to");
    const double end = Time(p);
    if (end < start) p.FailPrevious("an end time not before the start time");
    p.Keyword("every");
    const double step = p.NumberIn("a step in seconds from 0.001 to 3600", 0.001, kMaxSeconds);
    const std::string what = "a sweep (move or circle)";
    const std::string word = p.Word(what);
    const bool circle = word == "circle";
    if (!circle && word != "move") p.FailPrevious(what);
    const int target = Target(p, true);
    // Holds the points read from the line and is never pushed itself: values 0 to 2 are the centre
    // or start, 3 to 5 the end of a move.
    Action shape;
    double radius = 0;
    double period = 0;
    if (circle) {
      Vector(p, &shape, 0, "centre");
      p.Keyword("radius");
      radius = p.Number("a radius (a number)");
      p.Keyword("period");
      period = p.Number("a period in seconds (a number, negative turns the other way)");
      // The angular speed below divides by the period.
      if (period == 0) p.FailPrevious("a period other than 0");
    } else {
      Vector(p, &shape, 0, "start position");
      p.Keyword("to");
      Vector(p, &shape, 3, "end position");
    }
    p.EndOfLine();
    // The small addition makes up for rounding: 0.3 / 0.1 comes out just below 3, and without it
    // the step at 0.3 would be lost. The 1 counts the step at the start, giving 4 steps here. If
    // the step does not divide the span, the last one falls before the end: 0 to 1 every 0.3 stops
    // at 0.9.
    const auto steps = static_cast<std::size_t>(std::floor((end - start) / step + 1e-9)) + 1;
    // Two actions per step are counted ahead, so a sweep that is too long fails before any of it
    // is stored.
    if (steps * 2 + scene_.actions.size() > kMaxActions) {
      p.FailPrevious("a step that gives at most 1000000 actions in the scene");
    }
    // The motion's own velocity goes with every position, so that a moving
    // source is heard moving (Doppler) and not only heard somewhere else.
    const double span = end - start;
    for (std::size_t i = 0; i < steps; ++i) {
      // Computed from the index, not by adding up steps, so rounding errors do not build up over a
      // long sweep.
      const double t = start + static_cast<double>(i) * step;
      Action position;
      position.line = p.line();
      position.time = t;
      position.target = target;
      position.property = Property::kPosition;
      // The copy takes over line, time and target, which the two actions must share.
      Action velocity = position;
      velocity.property = Property::kVelocity;
      if (circle) {
        // The circle lies in the x-z plane and starts at the centre plus the radius along z. With
        // radius 2 and period 4, omega is about 1.571; after 1 s the offset is x = 2, z = 0 and
        // the velocity about x = 0, z = -3.14, the derivative of the position. A negative period
        // flips the sign of omega and with it the direction.
        const double omega = 2.0 * std::numbers::pi / period;
        const double angle = omega * (t - start);
        position.values[0] = shape.values[0] + radius * std::sin(angle);
        position.values[1] = shape.values[1];
        position.values[2] = shape.values[2] + radius * std::cos(angle);
        velocity.values[0] = radius * omega * std::cos(angle);
        velocity.values[1] = 0;
        velocity.values[2] = -radius * omega * std::sin(angle);
      } else {
        // Equal start and end times give a single step, placed at the end position with zero
        // velocity, which avoids a division by zero. Otherwise a move in x from 0 to 8 over 4 s is
        // at 2 after 1 s (f = 0.25), with a constant velocity of 2.
        const double f = span > 0 ? (t - start) / span : 1.0;
        for (int k = 0; k < 3; ++k) {
          position.values[k] = shape.values[k] + f * (shape.values[3 + k] - shape.values[k]);
          velocity.values[k] = span > 0 ? (shape.values[3 + k] - shape.values[k]) / span : 0.0;
        }
      }
      Push(p, velocity);
      Push(p, position);
    }
  }

  Scene scene_;
  std::string baseDir_;
  // Indexes rather than pointers, since a growing vector may move its elements.
  std::map<std::string, int> soundIndex_;
  std::map<std::string, int> sourceIndex_;
};

}  // namespace

// Looks at every event instead of taking the last entry, so it does not depend on the sorting. A
// scene with setup alone gives 0.
double Scene::LastEventTime() const {
  double last = 0;
  for (const auto& action : actions) {
    if (!action.setup) last = std::max(last, action.time);
  }
  return last;
}

// The position in the list is the room number, so the order must not change. Its 23 names match
// the range 0 to 22 that the parser accepts for numbers. The list is static, so the returned
// reference stays valid.
const std::vector<std::string>& RoomNames() {
  static const std::vector<std::string> kNames = {
      "generic",    "paddedcell",    "room",       "bathroom",  "livingroom", "stoneroom",
      "auditorium", "concerthall",   "cave",       "arena",     "hangar",     "carpetedhallway",
      "hallway",    "stonecorridor", "alley",      "forest",    "city",       "mountains",
      "quarry",     "plain",         "parkinglot", "sewerpipe", "underwater"};
  return kNames;
}

// Works on text in memory; the file name serves for messages and is kept in the scene. Blank and
// comment lines are counted too, so that the numbers agree with an editor.
Scene ParseScene(const std::string& text, const std::string& file, const std::string& baseDir) {
  SceneParser parser(file, baseDir);
  // Windows editors like to start a UTF-8 file with a byte order mark.
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  // Left in place, the mark would stick to the first word of the file, and that statement would be
  // refused as unknown.
  std::istringstream in(text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size())
                                                         : text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    parser.Line(number, line);
  }
  return parser.Finish();
}

// A file that cannot be read is reported without a line number, as no line is at fault. The folder
// of "scenes/a.txt" is "scenes"; for a bare "a.txt" it is empty, and relative sound paths then
// stay as written.
Scene LoadScene(const std::string& path) {
  std::string text;
  std::string error;
  if (!ReadWholeFile(path, &text, &error)) throw ParseError(path + ": " + error);
  const std::string baseDir = std::filesystem::path(path).parent_path().string();
  return ParseScene(text, path, baseDir);
}

}  // namespace scene

// brevlin-scene: plays a scene file through the provider, as a host would.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "scene_settings.h"
#include "session.h"

namespace scene {
namespace {

// A game folder of our own with System/Quorrel.ini holding the given text,
// the current directory while it lives.
class SettingsFolder {
 public:
  // The old directory is recorded in the initialiser, before the body moves the process elsewhere;
  // the destructor depends on it to find the way back.
  explicit SettingsFolder(const std::string& text) : previous(std::filesystem::current_path()) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock stamp sets this run's folder apart from earlier ones. The stamped folder is the
    // parent and "Game" lies inside it, which is why the destructor removes parent_path() and not
    // the folder itself.
    folder = std::filesystem::temp_directory_path() / ("brevlin-scene-" + std::to_string(stamp)) /
             "Game";
    std::filesystem::create_directories(folder / "System");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything can read it. Binary mode keeps the text's line ends as given.
    std::ofstream(folder / "System" / "Quorrel.ini", std::ios::binary) << text;
    std::filesystem::current_path(folder);
  }
  // The order matters: Windows does not remove a directory that is some process's current one, so
  // the program steps out first. The error_code overloads keep a failed clean-up from throwing out
  // of a destructor.
  ~SettingsFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
    std::filesystem::remove_all(folder.parent_path(), ignored);
  }
  // A copy would remove the folder while the other object still relies on it.
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;

 private:
  std::filesystem::path previous;
  std::filesystem::path folder;
};

// Relative paths are resolved against the current directory, so this must run before a
// SettingsFolder changes it. An empty path stays empty, because that means "use the default
// library" or "no picture".
void AbsolutePaths(Options& options) {
  for (std::string* path : {&options.scenePath, &options.wavPath, &options.picturePath,
                            &options.providerPath, &options.hostPath}) {
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  }
}

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: brevlin-scene [options] SCENE\n"
               "Plays SCENE through the Brevlin provider (%s build).\n"
               "  -o, --output FILE   the rendered sound (default: the scene's name .wav)\n"
               "  --picture FILE      the level picture (default: the output's name .png)\n"
               "  --no-picture        no picture\n"
               "  --float             32-bit float samples instead of 16-bit\n"
               "  --channels N        render for a device of 1, 2, 6 (5.1) or 8 (7.1) channels\n"
               "  --provider FILE     the Brevlin.m3d to play through (Windows)\n"
               "  --host FILE         the Mss32.dll that loads it (Windows)\n"
               "  --headphones        binaural sound for headphones (Headphones=1 in a\n"
               "                      settings file of the program's own)\n"
               "  --check             only read and check the scene\n"
               "  -q, --quiet         no summary\n"
               "  -h, --help          this text\n"
               "  --version           the program's version\n"
               "The scene format is described in tools/scene/README.md of the Brevlin\n"
               "sources; examples/ there has scenes to start from.\n",
               FlavourName());
}

// Whether two paths name the same file, whether or not it exists yet.
bool SameFile(const std::string& a, const std::string& b) {
  // equivalent() needs files that exist, which an output often does not yet. The fallback resolves
  // the part of each path that exists and tidies the rest, so with a folder out present, out/a.wav
  // and out/../out/a.wav match. A path that cannot be resolved counts as different.
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  const auto first = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const auto second = std::filesystem::weakly_canonical(b, error);
  return !error && first == second;
}

// One of the files the program writes must not be another one it reads or
// writes: the picture would replace the sound, or the sound the scene.
bool OutputsAreDistinct(const Options& options) {
  const std::pair<const std::string*, const char*> outputs[] = {
      {&options.wavPath, "the sound (-o)"}, {&options.picturePath, "the picture (--picture)"}};
  for (const auto& [path, what] : outputs) {
    if (!path->empty() && SameFile(*path, options.scenePath)) {
      std::fprintf(stderr, "brevlin-scene: %s would overwrite the scene %s\n", what,
                   options.scenePath.c_str());
      return false;
    }
  }
  // Run fills in wavPath before calling this, so only the picture can be empty here.
  if (!options.picturePath.empty() && SameFile(options.wavPath, options.picturePath)) {
    std::fprintf(stderr,
                 "brevlin-scene: the sound and the picture would both be written to %s; "
                 "give --picture another name or --no-picture\n",
                 options.wavPath.c_str());
    return false;
  }
  return true;
}

// Reads the command line into *options, the defaults of the output files
// filled in. Returns the exit status when the program ends there (help, the
// version, a mistake in the arguments), nothing when there is a scene to read.
std::optional<int> ReadArguments(int argc, char** argv, Options* options) {
  bool noPicture = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "brevlin-scene: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "-o" || arg == "--output") {
      options->wavPath = value("--output");
    } else if (arg == "--picture") {
      options->picturePath = value("--picture");
    } else if (arg == "--no-picture") {
      noPicture = true;
    } else if (arg == "--float") {
      options->floatWav = true;
    } else if (arg == "--channels") {
      const std::string count = value("--channels");
      if (count != "1" && count != "2" && count != "6" && count != "8") {
        std::fprintf(stderr, "brevlin-scene: --channels takes 1, 2, 6 or 8, not %s\n",
                     count.c_str());
        return 2;
      }
      options->channels = static_cast<std::uint32_t>(std::stoul(count));
    } else if (arg == "--provider") {
      options->providerPath = value("--provider");
    } else if (arg == "--host") {
      options->hostPath = value("--host");
    } else if (arg == "--headphones") {
      options->headphones = true;
    } else if (arg == "--check") {
      options->checkOnly = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options->quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("brevlin-scene %s (%s build)\n", BREVLIN_VERSION, FlavourName());
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "brevlin-scene: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    } else if (options->scenePath.empty()) {
      options->scenePath = arg;
    } else {
      std::fprintf(stderr, "brevlin-scene: one scene at a time\n");
      return 2;
    }
  }
  if (options->scenePath.empty()) {
    Usage(stderr);
    return 2;
  }
  if (options->wavPath.empty()) {
    options->wavPath = std::filesystem::path(options->scenePath).stem().string() + ".wav";
  }
  if (noPicture) {
    options->picturePath.clear();
  } else if (options->picturePath.empty()) {
    options->picturePath =
        std::filesystem::path(options->wavPath).replace_extension(".png").string();
  }
  if (!OutputsAreDistinct(*options)) return 2;
  return std::nullopt;
}

std::size_t EventCount(const Scene& scene) {
  std::size_t events = 0;
  for (const auto& action : scene.actions) events += action.setup ? 0 : 1;
  return events;
}

// --check: what the scene holds, in one line.
void PrintCheck(const Options& options, const Scene& scene) {
  const auto counted = [](std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  std::printf("%s: %s, %s, %s, last at %.3f s\n", options.scenePath.c_str(),
              counted(scene.sounds.size(), "sound", "sounds").c_str(),
              counted(scene.sources.size(), "source", "sources").c_str(),
              counted(EventCount(scene), "event", "events").c_str(), scene.LastEventTime());
}

// Plays the scene through the provider and writes what the options ask for;
// the program's exit status.
int Play(Options options, const Scene& scene) {
  // The provider reads its settings from the current directory when it is
  // activated: with headphones, that is a game folder of the program's own.
  std::optional<SettingsFolder> settings;
  if (options.headphones) {
    AbsolutePaths(options);
    settings.emplace("[PARAMETERS]\nHeadphones=1\n");
  }

  auto host = MakeHostLink(options);
  auto renderer = MakeRenderer();
  std::string error;
  if (!renderer->Prepare(options, &error) || !host->Load(&error)) {
    std::fprintf(stderr, "brevlin-scene: %s\n", error.c_str());
    return 1;
  }
  // Before the provider can start a timer (the setup may switch automatic
  // position updates on).
  if (renderer->Offline()) host->FollowRenderedTime();
  ProviderEntries entries;
  std::string missing;
  if (!entries.Resolve([&](const char* i, const char* n) { return host->Find(i, n); }, &missing)) {
    std::fprintf(stderr, "brevlin-scene: the provider registered no entry %s\n", missing.c_str());
    host->Unload();
    return 1;
  }

  Summary summary;
  bool ok = true;
  std::chrono::duration<double> wall{};
  {
    ScenePlayer player(scene, entries);
    SceneSettings sceneSettings;
    const bool opened =
        (scene.doppler < 0 || sceneSettings.Enter(scene.doppler, &error)) && player.Open(&error);
    // The provider has read its settings at the activation.
    sceneSettings.Leave();
    if (!opened) {
      std::fprintf(stderr, "brevlin-scene: %s\n", error.c_str());
      player.Close();
      host->Unload();
      return 1;
    }
    const double expected = scene.duration >= 0 ? scene.duration : scene.LastEventTime();
    // A bar for scenes long enough to wait for; never into a file.
    ProgressBar progress(stderr, expected > 3.0 && StderrIsTerminal(),
                         scene.duration >= 0 ? scene.duration : -1);
    const auto started = std::chrono::steady_clock::now();
    ok = renderer->Run(player, *host, progress, &summary, &error);
    wall = std::chrono::steady_clock::now() - started;
    progress.Finish();
    summary.endOfSampleCallbacks = player.EndOfSampleCallbacks();
    if (player.RefusedBinds() > 0) {
      summary.notes.push_back("the provider refused " + std::to_string(player.RefusedBinds()) +
                              " sound binding(s)");
    }
    player.Close();
  }
  host->Unload();
  if (ok) ok = renderer->Finish(&summary, &error);
  if (!ok) {
    std::fprintf(stderr, "brevlin-scene: %s\n", error.c_str());
    return 1;
  }
  summary.sceneFile = options.scenePath;
  summary.flavour = FlavourName();
  summary.headphones = options.headphones;
  summary.sources = static_cast<int>(scene.sources.size());
  summary.events = static_cast<int>(EventCount(scene));
  summary.wallSeconds = wall.count();
  if (!options.quiet) {
    std::fputs(FormatSummary(summary).c_str(), stdout);
  } else {
    // A warning is worth a line even without the summary.
    for (const auto& note : summary.notes)
      std::fprintf(stderr, "brevlin-scene: %s\n", note.c_str());
  }
  return 0;
}

int Run(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = ReadArguments(argc, argv, &options)) return *status;
  // The whole scene is read and checked before anything is played.
  Scene scene;
  try {
    scene = LoadScene(options.scenePath);
  } catch (const ParseError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  for (const auto& warning : scene.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  if (options.checkOnly) {
    PrintCheck(options, scene);
    return 0;
  }
  return Play(options, scene);
}

}  // namespace
}  // namespace scene

int main(int argc, char** argv) {
  // Whatever goes wrong ends with a message and status 1, never an abort.
  try {
    // Catching here also guarantees that the stack unwinds, so a SettingsFolder restores the
    // directory and removes its files even after an exception.
    return scene::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brevlin-scene: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "brevlin-scene: an unexpected error\n");
  }
  return 1;
}

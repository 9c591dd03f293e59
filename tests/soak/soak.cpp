// Long run through a real Brevlin.m3d and the project's Mss32.dll, beside a
// program in the same process that does the same platform work without the
// provider. Three phases, each judged whole against the bare platform's
// own growth in the same phase:
//
//   loads        load, start-up, activation, one play to its end-of-sample
//                callback, teardown, shut-down, unload;
//   activations  activation, one play, teardown, in one start-up;
//   plays        bind, start, end-of-sample callback, end, in batches of 64
//                in one activation.
//
// Then, in that activation, 100,000 spatial updates of eight sounding voices
// must leave no heap behind: each update's parameters reach the voice's own
// effect through the block the platform made for them with the voice, not
// through a copy kept per call.
//
// What either side keeps for good (COM, the audio device, XAudio2's threads
// and caches) is made by the warm-up before the first measurement; what the
// platform keeps per cycle it keeps for the bare program too, so only what
// Brevlin adds counts. With BREVLIN_SOAK_BLOCKS set, every phase lists the
// heap blocks its Brevlin side left behind, grouped by heap and size.
//
// Usage: brevlin-soak classic|newer [loads] [activations] [plays]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "audio/platform.h"
#include "host/client.h"
#include "provider/entries.h"

// The process queries, declared here (kernel32).
extern "C" {
__declspec(dllimport) void* __stdcall GetCurrentProcess();
__declspec(dllimport) unsigned long __stdcall GetCurrentProcessId();
__declspec(dllimport) int __stdcall GetProcessHandleCount(void* process, unsigned long* count);
__declspec(dllimport) unsigned long __stdcall GetProcessHeaps(unsigned long count, void** heaps);
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) int __stdcall HeapLock(void* heap);
__declspec(dllimport) int __stdcall HeapUnlock(void* heap);
__declspec(dllimport) int __stdcall HeapWalk(void* heap, void* entry);
__declspec(dllimport) void* __stdcall CreateToolhelp32Snapshot(unsigned long flags,
                                                               unsigned long processId);
__declspec(dllimport) int __stdcall Thread32First(void* snapshot, void* entry);
__declspec(dllimport) int __stdcall Thread32Next(void* snapshot, void* entry);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
}

namespace {

constexpr const char* kAudio = "MSS 3D audio services";
constexpr const char* kSampleServices = "MSS 3D sample services";
constexpr int kSlots = 64;
constexpr std::uint32_t kRate = 22050;
// One play of the load and activation phases: 20 ms.
constexpr int kPlayFrames = kRate / 50;
// The plays phase: about 3 ms each, 64 at once.
constexpr int kShortFrames = 64;
// What Brevlin may add to the bare platform's growth over a whole phase.
constexpr std::int64_t kHeapAllowance = 64 << 10;
constexpr long long kHandleAllowance = 50;
constexpr long long kThreadAllowance = 3;

using HostSound = engine::HostSoundRecord;

// ---- Measuring -------------------------------------------------------------

// One entry of the system's handle list (ntdll's SystemHandleInformation).
struct SystemHandleEntry {
  unsigned long ownerProcessId;
  unsigned char objectType;
  unsigned char flags;
  unsigned short value;
  void* object;
  unsigned long access;
};
using QuerySystemInformation = long(__stdcall*)(int informationClass, void* information,
                                                unsigned long size, unsigned long* written);
constexpr int kSystemHandleInformation = 16;

// Wine answers GetProcessHandleCount with 0; its system handle list shows
// the process's handles all the same.
unsigned long Handles() {
  unsigned long counted = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &counted) && counted != 0) return counted;
  static std::vector<unsigned char> buffer(8 << 20);
  const auto query = reinterpret_cast<QuerySystemInformation>(
      os::GetProcAddress(os::GetModuleHandleW(u"ntdll.dll"), "NtQuerySystemInformation"));
  if (query == nullptr) return 0;
  unsigned long written = 0;
  if (query(kSystemHandleInformation, buffer.data(), static_cast<unsigned long>(buffer.size()),
            &written) != 0) {
    return 0;
  }
  unsigned long count = 0;
  std::memcpy(&count, buffer.data(), sizeof(count));
  const auto* entries = reinterpret_cast<const SystemHandleEntry*>(buffer.data() + sizeof(count));
  unsigned long mine = 0;
  for (unsigned long i = 0; i < count; ++i) {
    if (entries[i].ownerProcessId == GetCurrentProcessId()) ++mine;
  }
  return mine;
}

// The toolhelp thread record.
struct ThreadEntry {
  unsigned long size;
  unsigned long usage;
  unsigned long threadId;
  unsigned long ownerProcessId;
  long basePriority;
  long deltaPriority;
  unsigned long flags;
};
constexpr unsigned long kSnapThreads = 0x4;

unsigned long Threads() {
  void* snapshot = CreateToolhelp32Snapshot(kSnapThreads, 0);
  if (snapshot == reinterpret_cast<void*>(-1)) return 0;
  unsigned long mine = 0;
  ThreadEntry entry{};
  entry.size = sizeof entry;
  for (int more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.ownerProcessId == GetCurrentProcessId()) ++mine;
    entry.size = sizeof entry;
  }
  CloseHandle(snapshot);
  return mine;
}

// One entry of a heap walk.
struct HeapEntry {
  void* data;
  std::uint32_t size;
  std::uint8_t overhead;
  std::uint8_t regionIndex;
  std::uint16_t flags;
  union {
    struct {
      void* memory;
      std::uint32_t reserved[3];
    } block;
    struct {
      std::uint32_t committedSize;
      std::uint32_t uncommittedSize;
      void* firstBlock;
      void* lastBlock;
    } region;
  };
};
constexpr std::uint16_t kHeapEntryBusy = 0x0004;

struct Block {
  int heap;
  const void* address;
  std::uint32_t size;
  bool operator<(const Block& other) const {
    return std::tie(heap, address, size) < std::tie(other.heap, other.address, other.size);
  }
};

// Calls visit(heap index, block) for every block in use in every heap of
// the process. Wine's commit charge moves only when a heap takes in more
// pages, so a small leak would hide in it for a long time; the blocks show
// it at once.
template <typename Visit>
void WalkHeaps(Visit visit) {
  static std::vector<void*> heaps(1024);
  const unsigned long count =
      GetProcessHeaps(static_cast<unsigned long>(heaps.size()), heaps.data());
  for (unsigned long i = 0; i < count && i < heaps.size(); ++i) {
    if (!HeapLock(heaps[i])) continue;
    HeapEntry entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.flags & kHeapEntryBusy) != 0) visit(static_cast<int>(i), entry);
    }
    HeapUnlock(heaps[i]);
  }
}

// Allocates nothing while it walks, so the count is of the programs' blocks
// alone.
std::int64_t HeapBytes() {
  std::int64_t bytes = 0;
  WalkHeaps([&bytes](int, const HeapEntry& entry) { bytes += entry.size; });
  return bytes;
}

// For the listing only: a copy of every block's place and size.
std::vector<Block> HeapBlocks() {
  std::vector<Block> blocks;
  blocks.reserve(1 << 18);
  WalkHeaps([&blocks](int heap, const HeapEntry& entry) {
    if (blocks.size() < blocks.capacity()) blocks.push_back({heap, entry.data, entry.size});
  });
  return blocks;
}

struct Usage {
  std::int64_t heapBytes = 0;
  long long handles = 0;
  long long threads = 0;
};

// The handle list's buffer is made by the first call, before any heap walk
// that counts.
Usage Measure() {
  const auto handles = static_cast<long long>(Handles());
  const auto threads = static_cast<long long>(Threads());
  return {HeapBytes(), handles, threads};
}

Usage Growth(const Usage& before, const Usage& after) {
  return {after.heapBytes - before.heapBytes, after.handles - before.handles,
          after.threads - before.threads};
}

// The blocks in `after` that were not in `before`, by heap and size.
void PrintNewBlocks(std::vector<Block> before, std::vector<Block> after) {
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  std::vector<Block> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  std::map<std::pair<int, std::uint32_t>, std::pair<int, const void*>> groups;
  for (const Block& block : added) {
    auto& group = groups[{block.heap, block.size}];
    if (group.first++ == 0) group.second = block.address;
  }
  void* processHeap = GetProcessHeap();
  std::vector<void*> heaps(1024);
  GetProcessHeaps(static_cast<unsigned long>(heaps.size()), heaps.data());
  for (const auto& [key, group] : groups) {
    if (group.first < 2 && key.second < 1024) continue;
    const auto* bytes = static_cast<const unsigned char*>(group.second);
    bool zero = true;
    for (std::uint32_t i = 0; i < key.second && zero; ++i) zero = bytes[i] == 0;
    std::printf("  heap %d%s: %d new block(s) of %u bytes%s, the first begins", key.first,
                heaps[static_cast<std::size_t>(key.first)] == processHeap ? " (process)" : "",
                group.first, key.second, zero ? ", zero-filled" : "");
    for (std::uint32_t i = 0; i < 16 && i < key.second; ++i) std::printf(" %02x", bytes[i]);
    std::printf("\n");
  }
}

// ---- The bare platform -------------------------------------------------------

std::atomic<int> bareEnds{0};

// Counts buffer ends, as the provider's callback would report them.
class BareCallback final : public audio::IXAudio2VoiceCallback {
 public:
  void AUDIOCALL OnVoiceProcessingPassStart(std::uint32_t) override {}
  void AUDIOCALL OnVoiceProcessingPassEnd() override {}
  void AUDIOCALL OnStreamEnd() override {}
  void AUDIOCALL OnBufferStart(void*) override {}
  void AUDIOCALL OnBufferEnd(void*) override { ++bareEnds; }
  void AUDIOCALL OnLoopEnd(void*) override {}
  void AUDIOCALL OnVoiceError(void*, audio::HRESULT) override {}
};
BareCallback bareCallback;

audio::XAUDIO2FX_REVERB_PARAMETERS SomeReverb() {
  audio::XAUDIO2FX_REVERB_PARAMETERS reverb{};
  reverb.WetDryMix = 100.0f;
  reverb.ReflectionsDelay = 5;
  reverb.ReverbDelay = 5;
  reverb.RearDelay = 5;
  reverb.PositionLeft = 6;
  reverb.PositionRight = 6;
  reverb.PositionMatrixLeft = 27;
  reverb.PositionMatrixRight = 27;
  reverb.EarlyDiffusion = 8;
  reverb.LateDiffusion = 8;
  reverb.LowEQGain = 8;
  reverb.LowEQCutoff = 4;
  reverb.HighEQGain = 8;
  reverb.HighEQCutoff = 4;
  reverb.RoomFilterFreq = 5000.0f;
  reverb.DecayTime = 1.0f;
  reverb.Density = 100.0f;
  reverb.RoomSize = 100.0f;
  return reverb;
}

bool Fail(const char* what) {
  std::fprintf(stderr, "soak: %s\n", what);
  return false;
}

bool WaitFor(const std::atomic<int>& count, int wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count.load() < wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The platform objects of one activation: the engine, the mastering voice
// and a reverb submix voice with its effect and its parameters for every
// slot.
class BareEngine {
 public:
  BareEngine() : platform(audio::DefaultPlatform()) {
    if (platform.CreateEngine(&engine) < 0 || engine == nullptr) return;
    audio::XAUDIO2_DEVICE_DETAILS details{};
    if (platform.Initialize(engine, 0, 0xFFFFFFFFu) < 0 ||
        platform.GetDeviceDetails(engine, 0, &details) < 0) {
      return;
    }
    const std::uint32_t rate = std::clamp(details.OutputFormat.Format.nSamplesPerSec,
                                          std::uint32_t{20000}, std::uint32_t{48000});
    platform.CreateMasteringVoice(engine, &mastering, 0, rate, 0, 0, nullptr);
    const audio::XAUDIO2FX_REVERB_PARAMETERS reverb = SomeReverb();
    for (int i = 0; mastering != nullptr && i < kSlots; ++i) {
      if (platform.CreateReverb(&effects[i]) < 0 || effects[i] == nullptr) break;
      audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{effects[i], 1, 1};
      const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
      if (platform.CreateSubmixVoice(engine, &submixes[i], 1, rate, 0, 0, nullptr, &chain) >= 0 &&
          submixes[i] != nullptr) {
        platform.SetEffectParameters(submixes[i], 0, &reverb, sizeof reverb, 0);
      }
    }
  }
  ~BareEngine() {
    for (int i = 0; i < kSlots; ++i) {
      if (submixes[i] != nullptr) platform.DestroyVoice(submixes[i]);
      if (effects[i] != nullptr) platform.ReleaseEffect(effects[i]);
    }
    if (mastering != nullptr) platform.DestroyVoice(mastering);
    if (engine != nullptr) platform.ReleaseEngine(engine);
  }
  BareEngine(const BareEngine&) = delete;
  BareEngine& operator=(const BareEngine&) = delete;

  bool ok() const { return submixes[kSlots - 1] != nullptr; }

  // One source voice per sound, sending to the mastering voice and to its
  // slot's reverb, played to its buffer's end and destroyed.
  bool Play(const std::vector<std::vector<std::int16_t>>& sounds, int count) {
    audio::WAVEFORMATEX format{};
    format.wFormatTag = 1;
    format.nChannels = 1;
    format.nSamplesPerSec = kRate;
    format.nBlockAlign = 2;
    format.nAvgBytesPerSec = 2 * kRate;
    format.wBitsPerSample = 16;
    audio::Voice* voices[kSlots] = {};
    bareEnds = 0;
    for (int i = 0; i < count; ++i) {
      audio::XAUDIO2_SEND_DESCRIPTOR sendList[2] = {
          {audio::XAUDIO2_SEND_USEFILTER, mastering},
          {audio::XAUDIO2_SEND_USEFILTER, submixes[i]},
      };
      const audio::XAUDIO2_VOICE_SENDS sends{2, sendList};
      if (platform.CreateSourceVoice(engine, &voices[i], &format, 0, 2.0f, &bareCallback, &sends,
                                     nullptr) < 0 ||
          voices[i] == nullptr) {
        return Fail("the bare platform made no source voice");
      }
      audio::XAUDIO2_BUFFER buffer{};
      buffer.Flags = 0x40;  // end of stream
      buffer.AudioBytes = static_cast<std::uint32_t>(sounds[i].size() * sizeof(std::int16_t));
      buffer.pAudioData = reinterpret_cast<const std::uint8_t*>(sounds[i].data());
      platform.SubmitSourceBuffer(voices[i], &buffer, nullptr);
      platform.Start(voices[i], 0, 0);
    }
    const bool ended = WaitFor(bareEnds, count);
    for (int i = 0; i < count; ++i) platform.DestroyVoice(voices[i]);
    return ended || Fail("the bare platform's buffer end never came");
  }

 private:
  audio::Platform& platform;
  audio::Engine* engine = nullptr;
  audio::Voice* mastering = nullptr;
  audio::Voice* submixes[kSlots] = {};
  audio::Effect* effects[kSlots] = {};
};

// What start-up and shut-down do on the platform: COM on this thread.
struct BareCom {
  bool initialized = os::CoInitializeMultithreaded();
  ~BareCom() {
    if (initialized) os::CoUninitialize();
  }
};

// ---- Brevlin -----------------------------------------------------------------

std::atomic<int> ends{0};
std::atomic<std::uint32_t> endedMask[2];

using EndCallback = void(HOSTCALL*)(HostWord value);

void HOSTCALL EndOfSample(HostWord value) {
  endedMask[value / 32].fetch_or(1u << (value % 32));
  ++ends;
}

template <typename Result, typename... Args>
Result Call(const char* interfaceName, const char* name, Args... args) {
  const os::Proc entry = host::FindEntry(interfaceName, name);
  if (entry == nullptr) {
    std::fprintf(stderr, "no entry %s\n", name);
    std::exit(2);
  }
  return host::CallEntry<Result>(entry, args...);
}
template <typename Result, typename... Args>
Result Entry(const char* name, Args... args) {
  return Call<Result>(kAudio, name, args...);
}

// Spatial updates of sounding voices, each one's filters to its own effect:
// the heap they leave behind, after a first round that lets the platform
// make what it keeps for good. Runs on an active engine.
constexpr int kSpatialVoices = 8;
bool SpatialUpdates(int count, const std::vector<std::vector<std::int16_t>>& sounds,
                    std::int64_t& heapGrowth) {
  HostWord handles[kSpatialVoices];
  HostSound records[kSpatialVoices];
  for (int i = 0; i < kSpatialVoices; ++i) {
    handles[i] = Entry<HostWord>("M3D_allocate_3D_sample_handle");
    if (handles[i] == 0) return Fail("no sample handle");
    const std::vector<std::int16_t>& sound = sounds[static_cast<std::size_t>(i)];
    records[i] = HostSound{
        1, sound.data(), static_cast<std::uint32_t>(sound.size() * sizeof(std::int16_t)), kRate, 0,
        1};
    if (Entry<std::int32_t>("M3D_set_3D_sample_data", handles[i],
                            static_cast<const HostSound*>(&records[i])) != 1) {
      return Fail("bind refused");
    }
    // Looping for ever while it is moved.
    Entry<void>("M3D_set_3D_sample_loop_count", handles[i], std::int32_t{0});
    Entry<void>("M3D_start_3D_sample", handles[i]);
  }
  auto update = [&](int n) {
    const HostWord handle = handles[n % kSpatialVoices];
    const float x = static_cast<float>(n % 200) * 0.1f - 10.0f;
    Entry<void>("M3D_set_3D_position", handle, x, 0.0f, 4.0f);
    if (n % 16 == 0) {
      Call<void>(kSampleServices, "M3D_set_3D_sample_occlusion", handle,
                 static_cast<float>(n % 5) * 0.25f);
    }
  };
  for (int n = 0; n < 1000; ++n) update(n);
  const Usage before = Measure();
  for (int n = 0; n < count; ++n) update(n);
  heapGrowth = Growth(before, Measure()).heapBytes;
  for (HostWord handle : handles) Entry<void>("M3D_release_3D_sample_handle", handle);
  return true;
}

// Binds each slot its own sound (the same data may play in only a few slots
// at once), starts them, waits for every end and ends the slots.
bool PlayBatch(const HostWord* handles, const std::vector<std::vector<std::int16_t>>& sounds,
               int count) {
  HostSound records[kSlots];
  ends = 0;
  endedMask[0] = 0;
  endedMask[1] = 0;
  for (int i = 0; i < count; ++i) {
    records[i] = HostSound{1,
                           sounds[i].data(),
                           static_cast<std::uint32_t>(sounds[i].size() * sizeof(std::int16_t)),
                           kRate,
                           0,
                           1};
    if (Entry<std::int32_t>("M3D_set_3D_sample_data", handles[i],
                            static_cast<const HostSound*>(&records[i])) != 1) {
      return Fail("bind refused");
    }
    // Handed on by the host library inside its lock, as a real host does.
    host::SetEndOfSample(host::FindEntry(kSampleServices, "M3D_set_3D_EOS"), handles[i],
                         static_cast<HostWord>(i), &EndOfSample);
    Entry<void>("M3D_start_3D_sample", handles[i]);
  }
  if (!WaitFor(ends, count)) {
    std::fprintf(stderr, "soak: %d of %d end-of-sample callbacks came\n", ends.load(), count);
    return Fail("an end-of-sample callback never came");
  }
  for (int i = 0; i < count; ++i) {
    if ((endedMask[i / 32] >> (i % 32) & 1) == 0)
      return Fail("a sample ended twice, another never");
    if (Entry<std::uint32_t>("M3D_3D_sample_status", handles[i]) != 2) {
      return Fail("an ended sample is not done");
    }
    Entry<void>("M3D_end_3D_sample", handles[i]);
  }
  return true;
}

// `count` handles, played in batches `plays` times over, and released.
bool Plays(const std::vector<std::vector<std::int16_t>>& sounds, int count, int plays) {
  HostWord handles[kSlots];
  for (int i = 0; i < count; ++i) {
    handles[i] = Entry<HostWord>("M3D_allocate_3D_sample_handle");
    if (handles[i] == 0) return Fail("no sample handle");
    // A loop count of 0 would loop without end; 1 plays once.
    Entry<void>("M3D_set_3D_sample_loop_count", handles[i], std::int32_t{1});
  }
  for (int done = 0; done < plays; done += count) {
    if (!PlayBatch(handles, sounds, std::min(count, plays - done))) return false;
  }
  for (int i = 0; i < count; ++i) Entry<void>("M3D_release_3D_sample_handle", handles[i]);
  if (Entry<std::int32_t>("M3D_active_3D_sample_count") != 0) return Fail("handles left active");
  return true;
}

bool ActivateAndPlay(const std::vector<std::vector<std::int16_t>>& sound) {
  if (Entry<std::int32_t>("M3D_activate", std::int32_t{1}) != 0) return Fail("activation failed");
  if (!Plays(sound, 1, 1)) return false;
  return Entry<std::int32_t>("M3D_activate", std::int32_t{0}) == 0 || Fail("teardown failed");
}

bool LoadAndPlay(host::Flavour flavour, const std::vector<std::vector<std::int16_t>>& sound) {
  const os::Module module = host::LoadProviderLibrary(flavour);
  if (module == nullptr) return Fail("no Brevlin.m3d");
  bool ok = Entry<std::int32_t>("M3D_startup") == 0 || Fail("startup failed");
  ok = ok && ActivateAndPlay(sound);
  ok = Entry<std::int32_t>("M3D_shutdown") == 0 && ok;
  os::FreeLibrary(module);
  // What the host library notes of every registration is the host's, not
  // the provider's.
  host::HostControl()->ClearRecords();
  return ok;
}

// ---- Phases -------------------------------------------------------------------

struct Phase {
  const char* name;
  int cycles;
  std::function<bool()> bare;
  std::function<bool()> brevlin;
};

bool Run(const Phase& phase, bool listBlocks) {
  constexpr int kWarmUp = 3;
  for (int i = 0; i < kWarmUp; ++i) {
    if (!phase.bare() || !phase.brevlin()) return false;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<Block> bareBlocks = listBlocks ? HeapBlocks() : std::vector<Block>{};
  const Usage bareBefore = Measure();
  for (int i = 0; i < phase.cycles; ++i) {
    if (!phase.bare()) return false;
  }
  const Usage bare = Growth(bareBefore, Measure());
  const auto t1 = std::chrono::steady_clock::now();
  if (listBlocks) {
    std::printf("%s: what the bare platform left\n", phase.name);
    PrintNewBlocks(bareBlocks, HeapBlocks());
  }
  const std::vector<Block> blocksBefore = listBlocks ? HeapBlocks() : std::vector<Block>{};
  const Usage brevlinBefore = Measure();
  for (int i = 0; i < phase.cycles; ++i) {
    if (!phase.brevlin()) return false;
  }
  const Usage brevlin = Growth(brevlinBefore, Measure());
  const auto t2 = std::chrono::steady_clock::now();
  std::printf(
      "%s, %d cycles: bare platform %+lld bytes of heap, %+lld handles, %+lld threads (%.1f s); "
      "Brevlin %+lld bytes, %+lld handles, %+lld threads (%.1f s)\n",
      phase.name, phase.cycles, static_cast<long long>(bare.heapBytes), bare.handles, bare.threads,
      std::chrono::duration<double>(t1 - t0).count(), static_cast<long long>(brevlin.heapBytes),
      brevlin.handles, brevlin.threads, std::chrono::duration<double>(t2 - t1).count());
  if (listBlocks) {
    std::printf("%s: what Brevlin left\n", phase.name);
    PrintNewBlocks(blocksBefore, HeapBlocks());
  }
  bool ok = true;
  if (brevlin.heapBytes - bare.heapBytes > kHeapAllowance) ok = Fail("the heap grew");
  if (brevlin.handles - bare.handles > kHandleAllowance) ok = Fail("the handle count grew");
  if (brevlin.threads - bare.threads > kThreadAllowance) ok = Fail("the thread count grew");
  return ok;
}

std::vector<std::vector<std::int16_t>> Sounds(int count, int frames) {
  std::vector<std::vector<std::int16_t>> sounds(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    sounds[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) {
      sounds[static_cast<std::size_t>(i)][static_cast<std::size_t>(f)] =
          static_cast<std::int16_t>((f % 16 - 8) * 1000 + i);
    }
  }
  return sounds;
}

}  // namespace

int main(int argc, char** argv) {
  const bool newer = argc > 1 && std::strcmp(argv[1], "newer") == 0;
  const int loads = argc > 2 ? std::atoi(argv[2]) : 100;
  const int activations = argc > 3 ? std::atoi(argv[3]) : 200;
  const int plays = argc > 4 ? std::atoi(argv[4]) : 4096;
  const bool listBlocks = std::getenv("BREVLIN_SOAK_BLOCKS") != nullptr;
  const host::Flavour flavour = newer ? host::Flavour::kNewer : host::Flavour::kClassic;
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("%s-host build\n", newer ? "newer" : "classic");

  if (host::LoadHostLibrary(host::Variant::kComplete) == nullptr) return Fail("no Mss32.dll"), 2;
  const auto play = Sounds(1, kPlayFrames);
  const auto batch = Sounds(kSlots, kShortFrames);
  const auto began = std::chrono::steady_clock::now();

  const Phase loadPhase{"loads", loads,
                        [&] {
                          BareCom com;
                          BareEngine engine;
                          return (engine.ok() || Fail("the bare platform made no engine")) &&
                                 engine.Play(play, 1);
                        },
                        [&] { return LoadAndPlay(flavour, play); }};
  if (!Run(loadPhase, listBlocks)) return 1;

  // One start-up for the rest; the bare platform has COM from it too.
  const os::Module module = host::LoadProviderLibrary(flavour);
  if (module == nullptr) return Fail("no Brevlin.m3d"), 2;
  if (Entry<std::int32_t>("M3D_startup") != 0) return Fail("startup failed"), 2;
  const Phase activationPhase{"activations", activations,
                              [&] {
                                BareEngine engine;
                                return (engine.ok() || Fail("the bare platform made no engine")) &&
                                       engine.Play(play, 1);
                              },
                              [&] { return ActivateAndPlay(play); }};
  if (!Run(activationPhase, listBlocks)) return 1;

  bool ok = true;
  {
    BareEngine bareEngine;
    if (!bareEngine.ok()) return Fail("the bare platform made no engine"), 1;
    if (Entry<std::int32_t>("M3D_activate", std::int32_t{1}) != 0)
      return Fail("activation failed"), 1;
    const Phase playPhase{"plays in batches of 64", plays / kSlots,
                          [&] { return bareEngine.Play(batch, kSlots); },
                          [&] { return Plays(batch, kSlots, kSlots); }};
    ok = Run(playPhase, listBlocks);
    constexpr int kSpatialUpdates = 100000;
    std::int64_t spatialHeap = 0;
    if (ok && SpatialUpdates(kSpatialUpdates, batch, spatialHeap)) {
      std::printf("%d spatial updates of %d sounding voices: %+lld bytes of heap\n",
                  kSpatialUpdates, kSpatialVoices, static_cast<long long>(spatialHeap));
      if (spatialHeap > kHeapAllowance) ok = Fail("spatial updates left heap behind");
    } else {
      ok = false;
    }
    if (Entry<std::int32_t>("M3D_activate", std::int32_t{0}) != 0) ok = Fail("teardown failed");
  }
  Entry<std::int32_t>("M3D_shutdown");
  os::FreeLibrary(module);
  std::printf("total %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  if (!ok) return 1;
  std::printf("soak passed\n");
  return 0;
}

// Long run through a real Brevlin.m3d and the project's Mss32.dll: many
// activations and teardowns, then many bind/start/end cycles that each wait
// for the end-of-sample callback. The process's handle count and private
// memory are printed at the start and at the end; the run fails when either
// grows by more than noise.
//
// Usage: brevlin-soak classic|newer [activations] [sample cycles]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/platform.h"
#include "engine/entries.h"
#include "host/client.h"

// The process queries, declared here (kernel32).
extern "C" {
__declspec(dllimport) void* __stdcall GetCurrentProcess();
__declspec(dllimport) unsigned long __stdcall GetCurrentProcessId();
__declspec(dllimport) int __stdcall GetProcessHandleCount(void* process, unsigned long* count);
__declspec(dllimport) int __stdcall K32GetProcessMemoryInfo(void* process, void* counters,
                                                            unsigned long size);
__declspec(dllimport) unsigned long __stdcall GetProcessHeaps(unsigned long count, void** heaps);
__declspec(dllimport) int __stdcall HeapLock(void* heap);
__declspec(dllimport) int __stdcall HeapUnlock(void* heap);
__declspec(dllimport) int __stdcall HeapWalk(void* heap, void* entry);
}

namespace {

constexpr const char* kAudio = "MSS 3D audio services";
constexpr int kSlots = 64;
constexpr std::uint32_t kRate = 22050;
constexpr int kSampleFrames = 64;  // about 3 ms
// Allowed growth: a few handles and a little heap for what the system's
// libraries create once and keep (the measurement itself included).
constexpr unsigned long kHandleNoise = 8;
constexpr std::int64_t kMemoryNoise = 1 << 20;
constexpr std::int64_t kHeapNoise = 256 << 10;

using HostSound = engine::HostSoundRecord;

// The memory counters as the extended query fills them.
struct MemoryCounters {
  std::uint32_t cb;
  std::uint32_t pageFaultCount;
  std::size_t peakWorkingSetSize;
  std::size_t workingSetSize;
  std::size_t quotaPeakPagedPoolUsage;
  std::size_t quotaPagedPoolUsage;
  std::size_t quotaPeakNonPagedPoolUsage;
  std::size_t quotaNonPagedPoolUsage;
  std::size_t pagefileUsage;
  std::size_t peakPagefileUsage;
  std::size_t privateUsage;
};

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
unsigned long HandlesInSystemList() {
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

// The bytes of every block in use in every heap of the process. Wine's
// commit charge moves only when a heap takes in more pages, so a small leak
// would hide in it for a long time; the blocks show it at once.
std::int64_t HeapBytesInUse() {
  static std::vector<void*> heaps(1024);
  const unsigned long count =
      GetProcessHeaps(static_cast<unsigned long>(heaps.size()), heaps.data());
  std::int64_t bytes = 0;
  for (unsigned long i = 0; i < count && i < heaps.size(); ++i) {
    if (!HeapLock(heaps[i])) continue;
    HeapEntry entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if ((entry.flags & kHeapEntryBusy) != 0) bytes += entry.size;
    }
    HeapUnlock(heaps[i]);
  }
  return bytes;
}

struct Usage {
  unsigned long handleCount = 0;  // GetProcessHandleCount
  unsigned long listedHandles = 0;
  std::int64_t privateUsage = 0;  // PrivateUsage
  std::int64_t pagefileUsage = 0;
  std::int64_t heapBytes = 0;
  // What the checks compare: the handle count, or the listed handles where
  // the count is not kept; the private usage, or the commit charge
  // (PagefileUsage, the same figure on Windows) where it is not filled in.
  unsigned long handles() const { return handleCount != 0 ? handleCount : listedHandles; }
  std::int64_t privateBytes() const { return privateUsage != 0 ? privateUsage : pagefileUsage; }
};

Usage Measure() {
  Usage usage;
  void* process = GetCurrentProcess();
  if (!GetProcessHandleCount(process, &usage.handleCount)) std::abort();
  usage.listedHandles = HandlesInSystemList();
  MemoryCounters counters{};
  counters.cb = sizeof(counters);
  if (!K32GetProcessMemoryInfo(process, &counters, sizeof(counters))) std::abort();
  usage.privateUsage = static_cast<std::int64_t>(counters.privateUsage);
  usage.pagefileUsage = static_cast<std::int64_t>(counters.pagefileUsage);
  usage.heapBytes = HeapBytesInUse();
  return usage;
}

void Print(const char* when, const Usage& usage) {
  std::printf(
      "%s: GetProcessHandleCount %lu, handles listed %lu; PrivateUsage %lld, PagefileUsage %lld, "
      "heap blocks in use %lld bytes\n",
      when, usage.handleCount, usage.listedHandles, static_cast<long long>(usage.privateUsage),
      static_cast<long long>(usage.pagefileUsage), static_cast<long long>(usage.heapBytes));
}

std::atomic<int> ends{0};
std::atomic<std::uint32_t> endedMask[2];

using EndCallback = void(HOSTCALL*)(HostWord value);

void HOSTCALL EndOfSample(HostWord value) {
  endedMask[value / 32].fetch_or(1u << (value % 32));
  ++ends;
}

template <typename Result, typename... Args>
Result Entry(const char* name, Args... args) {
  const os::Proc entry = host::FindEntry(kAudio, name);
  if (entry == nullptr) {
    std::fprintf(stderr, "no entry %s\n", name);
    std::exit(2);
  }
  return host::CallEntry<Result>(entry, args...);
}
template <typename Result, typename... Args>
Result SampleEntry(const char* name, Args... args) {
  const os::Proc entry = host::FindEntry("MSS 3D sample services", name);
  if (entry == nullptr) {
    std::fprintf(stderr, "no entry %s\n", name);
    std::exit(2);
  }
  return host::CallEntry<Result>(entry, args...);
}

// The platform's own share: the platform calls of one activation and
// teardown (the engine, the mastering voice, a reverb submix voice with its
// effect and its parameters for every slot), without the provider. Wine's
// XAudio2 keeps some handles of every mastering voice it has destroyed, and
// a copy of every effect parameter block it was given; what the platform
// keeps, the provider is not charged with.
struct PlatformCost {
  double handlesPerCycle = 0;
  double bytesPerCycle = 0;
  double heapBytesPerCycle = 0;
};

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

PlatformCost MeasurePlatform(int cycles) {
  audio::Platform& platform = audio::DefaultPlatform();
  const audio::XAUDIO2FX_REVERB_PARAMETERS reverb = SomeReverb();
  auto cycle = [&platform, &reverb] {
    audio::Engine* engine = nullptr;
    if (platform.CreateEngine(&engine) < 0 || engine == nullptr) return;
    audio::Voice* mastering = nullptr;
    audio::XAUDIO2_DEVICE_DETAILS details{};
    if (platform.Initialize(engine, 0, 0xFFFFFFFFu) >= 0 &&
        platform.GetDeviceDetails(engine, 0, &details) >= 0) {
      platform.CreateMasteringVoice(engine, &mastering, 2, 48000, 0, 0, nullptr);
    }
    audio::Voice* submixes[kSlots] = {};
    audio::Effect* effects[kSlots] = {};
    for (int i = 0; mastering != nullptr && i < kSlots; ++i) {
      if (platform.CreateReverb(&effects[i]) < 0 || effects[i] == nullptr) break;
      audio::XAUDIO2_EFFECT_DESCRIPTOR descriptor{effects[i], 1, 1};
      const audio::XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
      if (platform.CreateSubmixVoice(engine, &submixes[i], 1, 48000, 0, 0, nullptr, &chain) >= 0 &&
          submixes[i] != nullptr) {
        platform.SetEffectParameters(submixes[i], 0, &reverb, sizeof reverb, 0);
      }
    }
    for (int i = 0; i < kSlots; ++i) {
      if (submixes[i] != nullptr) platform.DestroyVoice(submixes[i]);
      if (effects[i] != nullptr) platform.ReleaseEffect(effects[i]);
    }
    if (mastering != nullptr) platform.DestroyVoice(mastering);
    platform.ReleaseEngine(engine);
  };
  for (int i = 0; i < 5; ++i) cycle();
  const Usage before = Measure();
  for (int i = 0; i < cycles; ++i) cycle();
  const Usage after = Measure();
  PlatformCost cost;
  cost.handlesPerCycle = (static_cast<double>(after.handles()) - before.handles()) / cycles;
  cost.bytesPerCycle = static_cast<double>(after.privateBytes() - before.privateBytes()) / cycles;
  cost.heapBytesPerCycle = static_cast<double>(after.heapBytes - before.heapBytes) / cycles;
  if (cost.handlesPerCycle < 0) cost.handlesPerCycle = 0;
  if (cost.bytesPerCycle < 0) cost.bytesPerCycle = 0;
  if (cost.heapBytesPerCycle < 0) cost.heapBytesPerCycle = 0;
  return cost;
}

bool Fail(const char* what) {
  std::fprintf(stderr, "soak: %s\n", what);
  return false;
}

bool Activations(int count) {
  for (int i = 0; i < count; ++i) {
    if (Entry<std::int32_t>("M3D_activate", std::int32_t{1}) != 0) return Fail("activation failed");
    if (Entry<std::int32_t>("M3D_activate", std::int32_t{0}) != 0) return Fail("teardown failed");
  }
  return true;
}

// Every cycle binds a slot's own sound (the same data may play in only a
// few slots at once), starts it, waits for its end and ends the slot.
// Runs on an active engine.
bool SampleCycles(int count, const std::vector<std::vector<std::int16_t>>& sounds) {
  HostWord handles[kSlots];
  for (HostWord& handle : handles) {
    handle = Entry<HostWord>("M3D_allocate_3D_sample_handle");
    if (handle == 0) return Fail("no sample handle");
    // A loop count of 0 would loop without end; 1 plays once.
    Entry<void>("M3D_set_3D_sample_loop_count", handle, std::int32_t{1});
  }
  HostSound records[kSlots];
  for (int done = 0; done < count;) {
    const int batch = count - done < kSlots ? count - done : kSlots;
    ends = 0;
    endedMask[0] = 0;
    endedMask[1] = 0;
    for (int i = 0; i < batch; ++i) {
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
      SampleEntry<EndCallback>("M3D_set_3D_EOS", static_cast<HostWord>(i), handles[i],
                               static_cast<EndCallback>(&EndOfSample));
      Entry<void>("M3D_start_3D_sample", handles[i]);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ends < batch) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr,
                     "soak: %d of %d end-of-sample callbacks came; status of the first %u\n",
                     ends.load(), batch, Entry<std::uint32_t>("M3D_3D_sample_status", handles[0]));
        return Fail("an end-of-sample callback never came");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < batch; ++i) {
      if ((endedMask[i / 32] >> (i % 32) & 1) == 0)
        return Fail("a sample ended twice, another never");
      if (Entry<std::uint32_t>("M3D_3D_sample_status", handles[i]) != 2) {
        return Fail("an ended sample is not done");
      }
      Entry<void>("M3D_end_3D_sample", handles[i]);
    }
    done += batch;
  }
  for (HostWord handle : handles) Entry<void>("M3D_release_3D_sample_handle", handle);
  if (Entry<std::int32_t>("M3D_active_3D_sample_count") != 0) return Fail("handles left active");
  return true;
}

// Spatial updates of sounding voices, each one's parameters to its own
// effect: the heap blocks they leave behind, after a first round that lets
// the platform make what it keeps for good. Runs on an active engine.
constexpr int kSpatialVoices = 8;
bool SpatialUpdates(int count, const std::vector<std::vector<std::int16_t>>& sounds,
                    std::int64_t& heapGrowth, std::int64_t& privateGrowth) {
  HostWord handles[kSpatialVoices];
  HostSound records[kSpatialVoices];
  for (int i = 0; i < kSpatialVoices; ++i) {
    handles[i] = Entry<HostWord>("M3D_allocate_3D_sample_handle");
    if (handles[i] == 0) return Fail("no sample handle");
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
    // Looping for ever while it is moved.
    Entry<void>("M3D_set_3D_sample_loop_count", handles[i], std::int32_t{0});
    Entry<void>("M3D_start_3D_sample", handles[i]);
  }
  auto update = [&](int n) {
    const HostWord handle = handles[n % kSpatialVoices];
    const float x = static_cast<float>(n % 200) * 0.1f - 10.0f;
    Entry<void>("M3D_set_3D_position", handle, x, 0.0f, 4.0f);
    if (n % 16 == 0) {
      SampleEntry<void>("M3D_set_3D_sample_occlusion", handle, static_cast<float>(n % 5) * 0.25f);
    }
  };
  for (int n = 0; n < 1000; ++n) update(n);
  const Usage before = Measure();
  for (int n = 0; n < count; ++n) update(n);
  const Usage after = Measure();
  heapGrowth = after.heapBytes - before.heapBytes;
  privateGrowth = after.privateBytes() - before.privateBytes();
  for (HostWord handle : handles) Entry<void>("M3D_release_3D_sample_handle", handle);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool newer = argc > 1 && std::strcmp(argv[1], "newer") == 0;
  const int activations = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int cycles = argc > 3 ? std::atoi(argv[3]) : 10000;
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  if (host::LoadHostLibrary(host::Variant::kComplete) == nullptr) return Fail("no Mss32.dll"), 2;
  if (host::LoadProviderLibrary(newer ? host::Flavour::kNewer : host::Flavour::kClassic) ==
      nullptr) {
    return Fail("no Brevlin.m3d"), 2;
  }
  if (Entry<std::int32_t>("M3D_startup") != 0) return Fail("startup failed"), 2;

  std::vector<std::vector<std::int16_t>> sounds(kSlots);
  for (int i = 0; i < kSlots; ++i) {
    sounds[i].resize(kSampleFrames);
    for (int f = 0; f < kSampleFrames; ++f) {
      sounds[i][f] = static_cast<std::int16_t>((f % 16 - 8) * 1000 + i);
    }
  }

  const auto began = std::chrono::steady_clock::now();
  constexpr int kPlatformCycles = 100;
  const PlatformCost platform = MeasurePlatform(kPlatformCycles);
  std::printf("%s-host build\n", newer ? "newer" : "classic");
  std::printf(
      "the platform alone keeps %.2f handles, %.0f bytes of commit charge and %.0f of heap blocks "
      "per activation\n",
      platform.handlesPerCycle, platform.bytesPerCycle, platform.heapBytesPerCycle);

  // What the system creates once (COM, the audio device, XAudio2's
  // threads) comes before the first measurement.
  if (!Activations(10)) return 1;
  if (Entry<std::int32_t>("M3D_activate", std::int32_t{1}) != 0)
    return Fail("activation failed"), 1;
  if (!SampleCycles(2 * kSlots, sounds)) return 1;
  if (Entry<std::int32_t>("M3D_activate", std::int32_t{0}) != 0) return Fail("teardown failed"), 1;
  const Usage start = Measure();
  Print("start", start);

  // Each phase runs in ten parts. A leak grows the private memory in every
  // part; the heap's commitment grows in steps now and then. So memory is
  // judged by the median part, scaled to the phase, and handles, which do
  // not step, by the whole run.
  constexpr int kParts = 10;
  std::vector<long long> activationParts, sampleParts, activationHeapParts, sampleHeapParts;
  Usage before = start;
  const auto t0 = std::chrono::steady_clock::now();
  for (int part = 0; part < kParts; ++part) {
    if (!Activations(activations / kParts + (part < activations % kParts ? 1 : 0))) return 1;
    const Usage now = Measure();
    activationParts.push_back(now.privateBytes() - before.privateBytes());
    activationHeapParts.push_back(now.heapBytes - before.heapBytes);
    before = now;
  }
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("%d activation/teardown cycles in %.1f s\n", activations,
              std::chrono::duration<double>(t1 - t0).count());
  Print("after the activations", before);
  if (Entry<std::int32_t>("M3D_activate", std::int32_t{1}) != 0)
    return Fail("activation failed"), 1;
  const Usage sampleStart = Measure();
  before = sampleStart;
  for (int part = 0; part < kParts; ++part) {
    if (!SampleCycles(cycles / kParts + (part < cycles % kParts ? 1 : 0), sounds)) return 1;
    const Usage now = Measure();
    sampleParts.push_back(now.privateBytes() - before.privateBytes());
    sampleHeapParts.push_back(now.heapBytes - before.heapBytes);
    before = now;
  }
  constexpr int kSpatialUpdates = 100000;
  std::int64_t spatialHeapGrowth = 0;
  std::int64_t spatialPrivateGrowth = 0;
  if (!SpatialUpdates(kSpatialUpdates, sounds, spatialHeapGrowth, spatialPrivateGrowth)) return 1;
  std::printf(
      "%d spatial updates of %d sounding voices: %lld bytes of heap blocks, %lld bytes "
      "private\n",
      kSpatialUpdates, kSpatialVoices, static_cast<long long>(spatialHeapGrowth),
      static_cast<long long>(spatialPrivateGrowth));
  if (Entry<std::int32_t>("M3D_activate", std::int32_t{0}) != 0) return Fail("teardown failed"), 1;
  const auto t2 = std::chrono::steady_clock::now();
  std::printf("%d bind/start/end cycles with end-of-sample callbacks in %.1f s\n", cycles,
              std::chrono::duration<double>(t2 - t1).count());

  const Usage end = Measure();
  Print("end", end);
  // One more engine for the sample cycles.
  const int engines = activations + 1;
  const long long handleGrowth =
      static_cast<long long>(end.handles()) - static_cast<long long>(start.handles());
  const long long memoryGrowth = end.privateBytes() - start.privateBytes();
  const double handleAllowance = platform.handlesPerCycle * engines + kHandleNoise;
  const double memoryAllowance = platform.bytesPerCycle * engines + kMemoryNoise;
  auto steady = [](std::vector<long long> parts) {
    std::sort(parts.begin(), parts.end());
    return static_cast<double>(parts[parts.size() / 2]) * static_cast<double>(parts.size());
  };
  const double activationGrowth = steady(activationParts);
  const double sampleGrowth = steady(sampleParts);
  const double activationHeapGrowth = steady(activationHeapParts);
  const double sampleHeapGrowth = steady(sampleHeapParts);
  const double heapAllowance = platform.heapBytesPerCycle * engines + kHeapNoise;
  std::printf(
      "growth from start to end: %lld handles, %lld bytes private (commit charge), %lld bytes of "
      "heap blocks\n",
      handleGrowth, memoryGrowth, static_cast<long long>(end.heapBytes - start.heapBytes));
  std::printf("handles allowed: %.0f (the platform's %.0f and %lu of noise)\n", handleAllowance,
              platform.handlesPerCycle * engines, kHandleNoise);
  std::printf(
      "steady memory growth (median part x %d): activations %.0f bytes, sample cycles %.0f bytes; "
      "allowed %.0f (the platform's %.0f and %lld of noise)\n",
      kParts, activationGrowth, sampleGrowth, memoryAllowance, platform.bytesPerCycle * engines,
      static_cast<long long>(kMemoryNoise));
  std::printf(
      "steady heap growth (median part x %d): activations %.0f bytes, sample cycles %.0f bytes; "
      "allowed %.0f (the platform's %.0f and %lld of noise)\n",
      kParts, activationHeapGrowth, sampleHeapGrowth, heapAllowance,
      platform.heapBytesPerCycle * engines, static_cast<long long>(kHeapNoise));
  std::printf("total %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  Entry<std::int32_t>("M3D_shutdown");
  if (static_cast<double>(handleGrowth) > handleAllowance) {
    return Fail("the handle count grew"), 1;
  }
  if (activationGrowth > memoryAllowance || sampleGrowth > kMemoryNoise) {
    return Fail("private memory grew"), 1;
  }
  if (activationHeapGrowth > heapAllowance || sampleHeapGrowth > kHeapNoise) {
    return Fail("the heap grew"), 1;
  }
  // Nothing is kept per update: a copy of each call's parameters would be
  // megabytes here.
  if (spatialHeapGrowth > kHeapNoise || spatialPrivateGrowth > kMemoryNoise) {
    return Fail("spatial updates left memory behind"), 1;
  }
  std::printf("soak passed\n");
  return 0;
}

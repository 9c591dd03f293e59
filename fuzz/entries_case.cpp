/*
 * Drives the entries that a provider registers with its host by calls decoded from a byte string,
 * and checks the engine after each step. SetUpEntries runs first, once: it loads both libraries
 * and fills the table in which Call looks up names. RunEntriesCase then reads an optional start-up
 * and activation, up to 400 steps and a teardown from the bytes, while State keeps a model of the
 * handles in use that is compared with the real slot table. The fake build also checks the
 * platform's own records; the FAudio build has a render tap count bad samples, which the next
 * check reads. A failed check throws a Finding, which takes the engine down and comes back as
 * text.
 */
#include "entries_case.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "audio/fake/fake_platform.h"
#ifdef BREVLIN_FUZZ_FAUDIO
#include "audio/faudio/render_tap.h"
#endif
#include "check.h"
#include "engine/records.h"
#include "engine/worker.h"
#include "host/client.h"
#include "provider/entries.h"
#include "provider/host_volume.h"

namespace brevlin_fuzz {

namespace {

#ifdef BREVLIN_FUZZ_FAUDIO
// The branches under `if constexpr (kFake)` still have to compile here, because they stand in
// ordinary functions and not in templates. That is why the fake's header is included in both
// builds.
constexpr bool kFake = false;
#else
constexpr bool kFake = true;
#endif

constexpr const char* kSample = "MSS 3D sample services";
constexpr const char* kAudio = "MSS 3D audio services";
// Follows the same constant as Input::Volume, so the flavour that is loaded and the type in which
// volumes are passed change together.
constexpr host::Flavour kFlavour = kNewerHost ? host::Flavour::kNewer : host::Flavour::kClassic;

using engine::EndOfSampleCallback;

// ---- Entries ----------------------------------------------------------------

struct Entries {
  // Function entries by name, as registered.
  std::map<std::string, os::Proc> functions;
  // Attribute and preference tokens of the sample interface, then of the
  // audio interface, in table order.
  std::vector<std::int32_t> sampleAttributes, samplePreferences, providerAttributes;
};
// Filled once by SetUpEntries and only read by the cases. The attribute and preference functions
// below index the three vectors by position, so the order of registration matters.
Entries entries;

// An unknown name makes at() throw std::out_of_range. That is no Finding, so a misspelt label in
// kEntries ends the run instead of being reported as something the case found.
os::Proc Fn(const char* name) { return entries.functions.at(name); }

// The argument types are deduced from the expressions passed, so a caller has to give each
// argument the exact type the entry takes. Hence casts such as static_cast<const void*>(&value)
// and the spelled-out std::int32_t{0}. Result cannot be deduced and is named at each call.
template <typename Result, typename... Args>
Result Call(const char* name, Args... args) {
  return host::CallEntry<Result>(Fn(name), args...);
}

// ---- Reading the case ---------------------------------------------------------

class Input {
 public:
  // Borrows the bytes without copying them: they have to outlive the reader.
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  // Past the end this yields zeros and stays where it is, so a step cut short by the end of the
  // input still gets all its values. The loop in Run stops afterwards, when More() is false.
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // The first byte becomes the highest: 01 02 03 04 gives 0x01020304, and a lone 01 at the end of
  // the input gives 0x01000000.
  std::uint32_t Word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
    return w;
  }
  // Bytes below 0xF0 choose one of the 19 values, wrapping round: 17 gives 100.0, 19 gives 0.0
  // again. The 16 bytes from 0xF0 up take four more bytes as the raw bits of the float, so F0 3F
  // 80 00 00 reads as 1.0.
  float Float() {
    static const float kValues[] = {0.0f,
                                    -0.0f,
                                    1.0f,
                                    -1.0f,
                                    0.5f,
                                    2.0f,
                                    127.0f,
                                    360.0f,
                                    -360.0f,
                                    1e30f,
                                    -1e30f,
                                    std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::denorm_min(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN(),
                                    100.0f,
                                    0.01f};
    const std::uint8_t b = Byte();
    if (b < 0xF0) return kValues[b % (sizeof(kValues) / sizeof(kValues[0]))];
    const std::uint32_t bits = Word();
    float f;
    // Copies the bits; a cast would convert the number instead and could not produce a NaN or an
    // infinity.
    std::memcpy(&f, &bits, sizeof(f));
    return f;
  }
  // Same scheme as Float with 18 values: byte 23 gives 23 % 18 = 5, which is 64. From 0xF0 up the
  // next four bytes are the number.
  std::int32_t Int() {
    static const std::int32_t kValues[] = {0,     1,      -1,    127,   128,        64,
                                           22050, 44100,  2,     3,     -100,       -101,
                                           255,   100000, 65535, 65536, 0x7FFFFFFF, INT32_MIN};
    const std::uint8_t b = Byte();
    if (b < 0xF0) return kValues[b % (sizeof(kValues) / sizeof(kValues[0]))];
    return static_cast<std::int32_t>(Word());
  }
  // A float host gets the infinities and NaNs of Float as volumes, the other one the integer
  // extremes of Int.
  HostVolume Volume() {
    if constexpr (kNewerHost) {
      return static_cast<HostVolume>(Float());
    } else {
      return static_cast<HostVolume>(Int());
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// ---- What the host side knows --------------------------------------------------

// Sounds the host owns: lengths are true to their buffers. A quiet tone (1/1024
// of full scale): 64 voices at the largest gain, cone level and reverb send
// the engine hands on, their reverbs ringing in phase, stay below 4.0.
alignas(8) std::int16_t soundData[4096];
// The initialiser of this constant does the filling, before main and so before a case can bind the
// data. The wave is square with a period of 64 samples, 32 at +32 and 32 at -32; 32 of 32768 is
// the 1/1024 named above.
const bool soundDataFilled = [] {
  for (std::size_t i = 0; i < std::size(soundData); ++i) {
    soundData[i] = static_cast<std::int16_t>(i % 64 < 32 ? 32 : -32);
  }
  return true;
}();

// ---- What the mix sounds like (FAudio only) ------------------------------------

// Every rendered sample is finite and within +-4.0: a value that is not, from
// any entry, would otherwise stay in the mixer's filters and reverbs.
constexpr float kLoudest = 4.0f;
// Written by the render tap while the case goes on calling entries, hence atomic. Run sets it back
// to zero for each case.
std::atomic<std::uint64_t> badSamples{0};
std::atomic<std::uint32_t> firstBadBits{0};
std::atomic<std::uint64_t> samplesRendered{0};

// Installed as the render tap in the FAudio build alone. It records and does not throw: a Finding
// has to come from the thread that runs the case, which is what CheckMix is for.
[[maybe_unused]] void HearMix(void*, const float* output, std::uint32_t frames,
                              std::uint32_t channels) {
  const std::size_t count = std::size_t{frames} * channels;
  for (std::size_t i = 0; i < count; ++i) {
    const float s = output[i];
    // Written as the negation of "in range" so that a NaN counts as bad: both comparisons are
    // false for it. Testing for s < -4 or s > 4 would let it through.
    if (!(s >= -kLoudest && s <= kLoudest)) {
      std::uint32_t bits;
      std::memcpy(&bits, &s, sizeof bits);
      std::uint32_t none = 0;
      // The exchange succeeds only while the stored value is still zero, so later bad samples
      // raise the count but do not replace the first one.
      firstBadBits.compare_exchange_strong(none, bits == 0 ? 1 : bits);
      badSamples.fetch_add(1, std::memory_order_relaxed);
    }
  }
  samplesRendered.fetch_add(count, std::memory_order_relaxed);
}

// The count is not cleared here, so once a bad sample is seen each further call in the same case
// throws too. In the fake build nothing raises the count and this returns at once.
void CheckMix(const std::string& after) {
  const std::uint64_t bad = badSamples.load();
  if (bad == 0) return;
  float first;
  const std::uint32_t bits = firstBadBits.load();
  std::memcpy(&first, &bits, sizeof first);
  Check(false, std::to_string(bad) + " rendered samples not finite or beyond 4.0 (the first " +
                   std::to_string(first) + ")" + after);
}

// Atomic throughout, since the callback runs on the engine's worker while the case sets `reenter`
// and reads the other two.
struct EndRecord {
  std::atomic<int> calls{0};
  std::atomic<HostWord> lastValue{0};
  std::atomic<bool> reenter{false};
};
// Global because the callback is given nothing but its HostWord, which the case chooses freely and
// which therefore cannot lead to a State.
EndRecord ends;

// The value is stored before the count goes up, so whoever sees the new count also sees the value
// that came with it.
void HOSTCALL EndOfSample(HostWord value) {
  ends.lastValue = value;
  ++ends.calls;
  // A host may look at its samples from inside the callback.
  if (ends.reenter) Call<std::int32_t>("M3D_active_3D_sample_count");
}

// The model of one case. A handle is in `handedOut` or in `retaken` but not in both, so the two
// sizes add up to the number of active samples that CheckInvariants expects.
struct State {
  std::unique_ptr<audio::fake::FakePlatform> fake;
  // Handles allocated and not released.
  std::set<HostWord> handedOut;
  // Handles taken back into use without an allocation: a released slot that
  // an end or a bind marks done again counts as active.
  std::set<HostWord> retaken;
  // Released handles, and every handle of an earlier slot table.
  std::vector<HostWord> stale;
  // Source voice -> buffers submitted and not yet ended (fake only).
  std::map<audio::Voice*, int> pendingBuffers;
  // How many submits of the current fake are already in `pendingBuffers`. It goes back to zero
  // with a new fake, whose list of calls starts empty.
  std::size_t submitsSeen = 0;
};

// Reads the engine's own state and not an entry, so the checks on an entry's answer do not depend
// on another entry.
bool EngineActive() { return engine::engineState.masteringVoice != nullptr; }

// Four kinds in ten pick a live handle; the others try the listener, zero, released handles, near
// misses and arbitrary words. With three live handles, kind 13 and index 5 give 13 % 10 = 3 and 5
// % 3 = 2, the third handle in the set. Handles in `retaken` are reached through the stale list,
// which still holds them.
HostWord PickHandle(State& state, Input& in) {
  const std::uint8_t kind = in.Byte();
  const std::uint8_t index = in.Byte();
  switch (kind % 10) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (!state.handedOut.empty()) {
        auto it = state.handedOut.begin();
        std::advance(it, index % state.handedOut.size());
        return *it;
      }
      return 0;
    case 4:
      return engine::ListenerHandle();
    case 5:
      return 0;
    case 6:
      if (!state.stale.empty()) return state.stale[index % state.stale.size()];
      return 0;
    case 7:
      // Inside the table but off a record boundary, or just past it.
      if (engine::engineState.slots != nullptr) {
        // An even index gives the address just behind the last slot. An odd one gives that many
        // bytes into a record: the record size is even, so the remainder stays odd and cannot be
        // 0, the start of the record.
        return engine::HandleOf(engine::engineState.slots) +
               (index % 2 == 0 ? sizeof(engine::SampleSlot) * engine::kSlotCount
                               : index % sizeof(engine::SampleSlot));
      }
      return 1;
    case 8:
      return engine::ListenerHandle() + 4;
    default:
      return static_cast<HostWord>(in.Word());
  }
}

// Six of eight values of the first byte leave both format and channel count at 1, so most records
// get past those two fields and the variety lies in data, length and rate.
engine::HostSoundRecord PickSound(Input& in) {
  static const std::uint32_t kLengths[] = {0, 1, 2, 3, 100, 101, 4410, sizeof(soundData)};
  static const std::uint32_t kRates[] = {22050, 44100, 0, 1, 8000, 48000, 200000, 0xFFFFFFFFu};
  engine::HostSoundRecord sound{};
  const std::uint8_t b = in.Byte();
  sound.formatCode = b % 8 == 0 ? in.Int() : 1;
  sound.channelCount = b % 8 == 1 ? static_cast<std::uint32_t>(in.Int()) : 1;
  const std::uint8_t d = in.Byte();
  // Values of d divisible by 6 give no data. Otherwise the start moves by 0, 2 or 4 bytes: d = 3
  // gives 0, d = 4 gives 2, d = 5 gives 4.
  sound.data =
      d % 6 == 0 ? nullptr : reinterpret_cast<const std::uint8_t*>(soundData) + (d % 3) * 2;
  // The odd lengths 1, 3 and 101 do not hold a whole number of 16-bit samples.
  sound.dataLength = kLengths[in.Byte() % 8];
  // A start that was moved by up to 4 bytes costs 4 bytes of length, so the record stays inside
  // the buffer: 8192 - 4 + 4 = 8192. Lengths up to 4 become 0, because the subtraction is unsigned
  // and would wrap.
  if (sound.data != nullptr && d % 3 != 0)
    sound.dataLength = sound.dataLength > 4 ? sound.dataLength - 4 : 0;
  sound.sampleRate = kRates[in.Byte() % 8];
  sound.unused = in.Word();
  return sound;
}

// ---- Invariants -----------------------------------------------------------------

void CheckInvariants(State& state, const char* entry) {
  // Names the step in the message, since the same rules are checked after all of them.
  const std::string after = std::string(" after ") + entry;
  CheckMix(after);
  // Asked through the entry and then compared with the model. Without a slot table the answer has
  // to be 0 and there are no slots to look at.
  const std::int32_t active = Call<std::int32_t>("M3D_active_3D_sample_count");
  const engine::SampleSlot* table = engine::engineState.slots;
  if (table == nullptr) {
    Check(active == 0, "active count without a slot table" + after);
    return;
  }
  // Two handles allocated, one of them released and then bound again through its old value: one is
  // in `handedOut`, one in `retaken`, and the engine has to count 2.
  Check(static_cast<std::size_t>(active) == state.handedOut.size() + state.retaken.size(),
        "active count " + std::to_string(active) + ", handles handed out " +
            std::to_string(state.handedOut.size() + state.retaken.size()) + after);
  int voices = 0;
  for (int i = 0; i < engine::kSlotCount; ++i) {
    const engine::SampleSlot& slot = table[i];
    const std::string which = " in slot " + std::to_string(i) + after;
    // Read once, so that the comparisons and the message speak of the same value even if another
    // thread changes the status in between.
    const std::uint32_t status = slot.status;
    // Exactly one of the four bits may be set: a combination such as 3 fails, and so does 0.
    Check(status == 1 || status == 2 || status == 4 || status == 8,
          "status " + std::to_string(status) + which);
    Check(slot.slotMarker == 1, "slot marker changed" + which);
    if (slot.sourceVoice != nullptr) {
      ++voices;
      // A voice belongs to the data of a bind that succeeded. The host may
      // bind a null data pointer; that binding holds a voice that nothing
      // can start.
      Check(slot.sourceFormat.wFormatTag == 1 && slot.sourceFormat.nChannels == 1,
            "a voice for a slot without bound data" + which);
      Check(status != 1, "a voice for a free slot" + which);
    }
    if (slot.sourceVoice == nullptr) {
      // Data needs a voice, but a voice does not need data, because of the null bind described
      // above. The rule is therefore checked in this direction only.
      Check(slot.sampleData == nullptr && slot.sampleLength == 0,
            "data bound without a voice" + which);
    }
    if (slot.sampleData == nullptr) {
      Check(slot.buffer.pAudioData == nullptr, "a buffer without data" + which);
    } else {
      // What a start would submit lies inside the bound data.
      const auto* begin = slot.sampleData;
      const auto* at = slot.buffer.pAudioData;
      // The start may equal the end of the data; the next check then allows no bytes at all.
      Check(at >= begin && at <= begin + slot.sampleLength,
            "buffer start outside the data" + which);
      // With 100 bytes bound and a start at 40, at most 60 may be submitted. This relies on the
      // check before it: for a start behind the end the difference would be negative, and the cast
      // would turn it into a huge limit.
      Check(slot.buffer.AudioBytes <= static_cast<std::uint32_t>(begin + slot.sampleLength - at),
            "buffer runs past the data" + which);
    }
  }
  if constexpr (kFake) {
    // Finds errors both ways: more voices alive than held means that a slot dropped one without
    // destroying it, fewer that a slot still points to a destroyed one.
    Check(state.fake->LiveSourceVoices() == voices,
          "source voices alive " + std::to_string(state.fake->LiveSourceVoices()) +
              ", held by slots " + std::to_string(voices) + after);
    const std::vector<std::string> misuses = state.fake->Misuses();
    // The message is built even when the check holds, hence the guard around misuses[0]. Only the
    // first misuse is shown.
    Check(misuses.empty(), "platform misuse" + after + ": " + (misuses.empty() ? "" : misuses[0]));
  }
}

// Activate calls this ahead of the entry, while an old table can still be read. Handles of slots
// 0, 7, 14 and so on are kept as stale, enough for PickHandle to offer later. When the table is
// already gone, as it can be after M3D_shutdown, only the two sets are emptied.
void ForgetTable(State& state) {
  if (engine::engineState.slots != nullptr) {
    for (int i = 0; i < engine::kSlotCount; i += 7) {
      state.stale.push_back(engine::HandleOf(&engine::engineState.slots[i]));
    }
  }
  state.handedOut.clear();
  state.retaken.clear();
}

// A slot handle that an end or a bind marks done again without an allocation.
void Retake(State& state, HostWord handle) {
  // Callers do this before the end or the bind itself. A handle that is not a slot's, or is still
  // handed out, changes nothing, which keeps the two sets apart.
  const engine::SampleSlot* slot = engine::FindSlot(handle);
  if (slot != nullptr && state.handedOut.count(handle) == 0) state.retaken.insert(handle);
}

// Buffers submitted since the last look (fake only).
void CountSubmits(State& state) {
  // The fake returns its whole list of submits each time, so only the tail is new: with 3 seen and
  // 5 in the list, numbers 3 and 4 are added to their voices.
  const std::vector<audio::fake::Call> submits =
      state.fake->CallsOf(audio::fake::Op::SubmitSourceBuffer);
  for (std::size_t i = state.submitsSeen; i < submits.size(); ++i) {
    ++state.pendingBuffers[submits[i].voice];
  }
  state.submitsSeen = submits.size();
}

// Stands in for the platform finishing a buffer, which the fake does when told to. Ends at most
// one buffer per step, and none when no slot's voice has one pending.
[[maybe_unused]] void EndABuffer(State& state, Input& in) {
  // There is no fake until the case has activated the engine for the first time.
  if (state.fake == nullptr) return;
  CountSubmits(state);
  const engine::SampleSlot* table = engine::engineState.slots;
  if (table == nullptr) return;
  // The byte chooses where the search begins, and the search wraps round the table, so different
  // bytes can reach different playing slots.
  const int start = in.Byte() % engine::kSlotCount;
  for (int k = 0; k < engine::kSlotCount; ++k) {
    const engine::SampleSlot& slot = table[(start + k) % engine::kSlotCount];
    if (slot.sourceVoice == nullptr) continue;
    int& pending = state.pendingBuffers[slot.sourceVoice];
    if (pending <= 0) continue;
    // Callback and value are taken before the end is reported, because the checks below are about
    // what was set at that moment.
    const EndOfSampleCallback callback = slot.endOfSampleCallback;
    const HostWord value = slot.endOfSampleValue;
    const int before = ends.calls;
    // An odd byte makes the callback call back into the provider, to show that the engine can be
    // entered from there. It has to be set before EndBuffer, which leads to the callback.
    ends.reenter = (in.Byte() & 1) != 0;
    Check(state.fake->EndBuffer(slot.sourceVoice), "the fake refused a buffer end");
    // The host hears of the end from the engine's worker, not from inside
    // the platform's report.
    engine::WaitForEngineWorker();
    // A reference into the map, so this is what keeps the voice from being chosen again once its
    // buffers are used up.
    --pending;
    Check(slot.status == engine::kSlotDone, "a slot whose buffer ended is not done");
    if (callback != nullptr) {
      // Exactly one call is expected: a callback that comes twice for one buffer fails as well as
      // one that does not come.
      Check(ends.calls == before + 1 && ends.lastValue == value,
            "end-of-sample callback not called with its value");
    }
    return;
  }
}

// ---- One call ------------------------------------------------------------------

void CheckText(const char* text, const std::string& what) {
  // A null text passes. The search stops at the terminator, so a short string is not read beyond
  // its end.
  if (text != nullptr) Check(std::memchr(text, 0, 256) != nullptr, what + " is not a short text");
}

// Out-pointers: usually real storage, sometimes null (one bit of the mask
// for each).
template <typename T>
T* Out(std::uint8_t nullMask, int bit, T* storage) {
  // A pointer is null only when both top bits of the mask and its own bit are set: 0xC5 makes
  // pointers 0 and 2 null, 0x05 none. Three masks in four thus leave all the storage in place.
  // Bits 0 to 5 are for the pointers, so they do not collide with the top two.
  return (nullMask >> bit & 1) != 0 && (nullMask & 0xC0) == 0xC0 ? nullptr : storage;
}

// Every activation and teardown of a case goes through here, apart from the last resort in Run, so
// that the fake and the handle sets follow the engine.
void Activate(State& state, std::int32_t flag) {
  const bool wasActive = EngineActive();
  if (flag != 0 && !wasActive && kFake) {
    // A fresh fake for every activation keeps the records of one case small.
    if (state.fake == nullptr || state.fake->LiveObjects() == 0) {
      state.fake = std::make_unique<audio::fake::FakePlatform>();
      // The keys are voices of the old fake. A voice of the new one may get the same address and
      // would inherit a count that is not its own.
      state.pendingBuffers.clear();
      state.submitsSeen = 0;
      // Has to come before the call below, which creates its objects on the platform set at that
      // time.
      engine::SetAudioPlatform(state.fake.get());
    }
  }
  // Done before the call, since a teardown takes the table away. Activating an engine that is
  // already active leaves the handles in use, so the model is kept then.
  if (flag == 0 || !wasActive) ForgetTable(state);
  const std::int32_t result = Call<std::int32_t>("M3D_activate", flag);
  if (flag == 0) {
    // 0 when there was an engine to take down, 8 when there was none.
    Check(result == (wasActive ? 0 : 8), "teardown answered " + std::to_string(result));
    Check(!EngineActive(), "engine active after teardown");
    if constexpr (kFake) {
      Check(state.fake == nullptr || state.fake->LiveObjects() == 0,
            "platform objects alive after teardown");
    }
  } else if (!wasActive && result == 0) {
    // An activation may fail without being a finding; only one that reports success is held to it.
    Check(EngineActive(), "activation succeeded without an engine");
  }
}

// What a step has read for its entry before calling it, whichever the entry:
// a handle, six floats, two integers and a mask of null out-pointers. An
// entry that needs more reads it from the case itself.
struct Arguments {
  // State and reader are held by reference, so an entry that needs more values goes on reading
  // exactly where Step stopped.
  Arguments(State& caseState, Input& caseInput) : state(caseState), in(caseInput) {}
  State& state;
  Input& in;
  HostWord h = 0;
  float v[6] = {};
  std::int32_t n[2] = {};
  std::uint8_t nulls = 0;
  // Storage for the out-pointers.
  float f[6] = {};
  std::int32_t word = 0;
};

// How one entry is called; `name` is the entry's label in the table.
using CallOne = void (*)(const char* name, Arguments& a);

// The shapes that several entries share.

template <typename Result>
void Plain(const char* name, Arguments&) {
  // The answer is dropped, but its type still matters, as it is part of the signature the entry is
  // called with. What the call did to the engine is judged by CheckInvariants.
  Call<Result>(name);
}
template <typename Result>
void OfHandle(const char* name, Arguments& a) {
  Call<Result>(name, a.h);
}
void HandleOnly(const char* name, Arguments& a) { Call<void>(name, a.h); }
void IntOnly(const char* name, Arguments& a) { Call<void>(name, a.n[0]); }
void HandleInt(const char* name, Arguments& a) { Call<void>(name, a.h, a.n[0]); }
void HandleFloat(const char* name, Arguments& a) { Call<void>(name, a.h, a.v[0]); }
void HandleTwoFloats(const char* name, Arguments& a) { Call<void>(name, a.h, a.v[0], a.v[1]); }
void HandleVector(const char* name, Arguments& a) { Call<void>(name, a.h, a.v[0], a.v[1], a.v[2]); }
void HandleTwoOuts(const char* name, Arguments& a) {
  Call<void>(name, a.h, Out(a.nulls, 0, &a.f[0]), Out(a.nulls, 1, &a.f[1]));
}
void HandleVectorOut(const char* name, Arguments& a) {
  Call<void>(name, a.h, Out(a.nulls, 0, &a.f[0]), Out(a.nulls, 1, &a.f[1]),
             Out(a.nulls, 2, &a.f[2]));
}

// Attributes and preferences are asked through the entry that answers them,
// with the token the interface registered at that place.
template <std::size_t kIndex>
void SampleAttribute(const char*, Arguments& a) {
  // The index is a template argument because the table holds plain function pointers: each place
  // needs a function of its own.
  Call<HostWord>("M3D_3D_sample_query_attribute", a.h, entries.sampleAttributes[kIndex]);
}
template <std::size_t kIndex>
void SamplePreference(const char*, Arguments& a) {
  const float value = a.v[0];
  const std::int32_t answer =
      Call<std::int32_t>("M3D_3D_set_sample_preference", a.h, entries.samplePreferences[kIndex],
                         static_cast<const void*>(&value));
  // The answer has to be -1 for any handle and any value, a live slot and an ordinary number
  // included.
  Check(answer == -1, "a sample preference was taken");
}
template <std::size_t kIndex>
void ProviderAttribute(const char*, Arguments&) {
  const HostWord answer =
      Call<HostWord>("PROVIDER_query_attribute", entries.providerAttributes[kIndex]);
  // Only the first attribute is a text; the words that answer the other two are not pointers and
  // must not be read through.
  if constexpr (kIndex == 0) CheckText(reinterpret_cast<const char*>(answer), "the provider name");
}

// For most rows the name is both the key for Fn and the label in a finding. Rows that begin with
// "attribute" or "preference" have labels that are not registered functions, which is why their
// functions ignore it.
struct Entry {
  const char* name;
  CallOne call;
};

// Every registered entry in table order: the 27 of the sample interface, the
// 43 of the audio interface. A case's byte picks one by its place here.
const Entry kEntries[] = {
    // MSS 3D sample services
    {"attribute Reverb time", SampleAttribute<0>},
    {"attribute Predelay time", SampleAttribute<1>},
    {"attribute Damping", SampleAttribute<2>},
    {"attribute Environment selection", SampleAttribute<3>},
    {"attribute Effect volume", SampleAttribute<4>},
    {"attribute Reverb Quality", SampleAttribute<5>},
    {"preference Reverb time", SamplePreference<0>},
    {"preference Predelay time", SamplePreference<1>},
    {"preference Damping", SamplePreference<2>},
    {"preference Environment selection", SamplePreference<3>},
    {"preference Effect volume", SamplePreference<4>},
    {"preference Reverb Quality", SamplePreference<5>},
    {"M3D_3D_room_type", Plain<std::int32_t>},
    {"M3D_set_3D_room_type", IntOnly},
    {"M3D_set_3D_sample_effects_level", HandleFloat},
    {"M3D_3D_sample_effects_level", OfHandle<float>},
    {"M3D_set_3D_EOS",
     [](const char* name, Arguments& a) {
       // Taken in a statement of its own, ahead of the byte read inside the call, so that the
       // order of the two reads is fixed. One byte value in four then passes no callback.
       const HostWord value = a.in.Word();
       const HostWord handle = a.h;
       Call<provider::EndOfSampleCallback>(name, value, handle,
                                           a.in.Byte() % 4 == 0 ? nullptr : &EndOfSample);
     }},
    {"M3D_3D_sample_query_attribute",
     [](const char* name, Arguments& a) { Call<HostWord>(name, a.h, a.n[0]); }},
    {"M3D_3D_set_sample_preference",
     [](const char* name, Arguments& a) {
       const float value = a.v[0];
       Call<std::int32_t>(name, a.h, a.n[0],
                          a.in.Byte() % 4 == 0 ? nullptr : static_cast<const void*>(&value));
     }},
    {"M3D_set_3D_speaker_type", IntOnly},
    {"M3D_3D_speaker_type", Plain<std::int32_t>},
    {"M3D_set_3D_sample_obstruction", HandleFloat},
    {"M3D_3D_sample_obstruction", OfHandle<float>},
    {"M3D_set_3D_sample_occlusion", HandleFloat},
    {"M3D_3D_sample_occlusion", OfHandle<float>},
    {"M3D_set_3D_sample_cone",
     [](const char* name, Arguments& a) { Call<void>(name, a.h, a.v[0], a.v[1], a.n[0]); }},
    {"M3D_3D_sample_cone",
     [](const char* name, Arguments& a) {
       Call<void>(name, a.h, Out(a.nulls, 0, &a.f[0]), Out(a.nulls, 1, &a.f[1]),
                  Out(a.nulls, 2, &a.word));
     }},
    // MSS 3D audio services
    {"attribute Name", ProviderAttribute<0>},
    {"attribute Version", ProviderAttribute<1>},
    {"attribute Maximum supported samples", ProviderAttribute<2>},
    {"PROVIDER_query_attribute",
     [](const char* name, Arguments& a) { Call<HostWord>(name, a.n[0]); }},
    {"M3D_startup",
     [](const char* name, Arguments&) {
       const std::int32_t result = Call<std::int32_t>(name);
       Check(result == 0 || result == 2, "M3D_startup answered " + std::to_string(result));
     }},
    {"M3D_error",
     [](const char* name, Arguments&) { CheckText(Call<const char*>(name), "the error text"); }},
    {"M3D_shutdown",
     [](const char* name, Arguments& a) {
       // A shut-down can answer 0 and leave the engine running. The handles are forgotten only
       // when this call is the one that ended it.
       const bool wasActive = EngineActive();
       const std::int32_t result = Call<std::int32_t>(name);
       Check(result == 0 || result == 8, "M3D_shutdown answered " + std::to_string(result));
       if (wasActive && !EngineActive()) ForgetTable(a.state);
     }},
    {"M3D_set_provider_preference",
     [](const char* name, Arguments& a) {
       const float value = a.v[0];
       Call<std::int32_t>(name, a.n[0],
                          a.in.Byte() % 4 == 0 ? nullptr : static_cast<const void*>(&value));
     }},
    {"M3D_activate",
     [](const char*, Arguments& a) {
       const std::uint8_t b = a.in.Byte();
       // A remainder of 0 tears down, 1 activates with flag 1, and 2 passes the case's own
       // integer, which may be 0 as well.
       Activate(a.state, b % 3 == 0 ? 0 : (b % 3 == 1 ? 1 : a.n[0]));
     }},
    {"M3D_allocate_3D_sample_handle",
     [](const char* name, Arguments& a) {
       State& state = a.state;
       const HostWord handle = Call<HostWord>(name);
       // Zero means refused. Anything else has to be a slot that the model does not know as in
       // use, and its status has to be done.
       if (handle != 0) {
         Check(engine::FindSlot(handle) != nullptr, "allocation handed out a non-slot");
         Check(state.handedOut.count(handle) == 0 && state.retaken.count(handle) == 0,
               "allocation handed out a handle in use");
         Check(Call<std::uint32_t>("M3D_3D_sample_status", handle) == engine::kSlotDone,
               "a new handle is not done");
         state.handedOut.insert(handle);
       } else if (EngineActive()) {
         // While the engine is active a refusal is right only when the model accounts for all
         // slots. Without an engine, zero needs no further check.
         Check(state.handedOut.size() + state.retaken.size() == engine::kSlotCount,
               "allocation refused with slots free");
       }
     }},
    {"M3D_release_3D_sample_handle",
     [](const char* name, Arguments& a) {
       State& state = a.state;
       const HostWord handle = a.h;
       // Decided before the release, so that the updates below depend on what the handle was when
       // the entry received it.
       const bool slot = engine::FindSlot(handle) != nullptr;
       Call<void>(name, handle);
       if (slot) {
         // The handle is in one of the two sets or, if it was released before, in neither; erasing
         // it from both covers all three. It then goes on the stale list, from where later steps
         // use it again.
         state.handedOut.erase(handle);
         state.retaken.erase(handle);
         state.stale.push_back(handle);
         Check(Call<std::uint32_t>("M3D_3D_sample_status", handle) == engine::kSlotFree,
               "a released handle is not free");
       }
     }},
    {"M3D_start_3D_sample", HandleOnly},
    {"M3D_stop_3D_sample", HandleOnly},
    {"M3D_resume_3D_sample", HandleOnly},
    {"M3D_end_3D_sample",
     [](const char* name, Arguments& a) {
       const HostWord handle = a.h;
       Retake(a.state, handle);
       Call<void>(name, handle);
     }},
    {"M3D_set_3D_sample_data",
     [](const char* name, Arguments& a) {
       const HostWord handle = a.h;
       const engine::HostSoundRecord sound = PickSound(a.in);
       // Done whatever the bind will answer: the count check after the step expects a slot to be
       // in use again after a refused bind too.
       Retake(a.state, handle);
       const std::int32_t result =
           Call<std::int32_t>(name, handle, a.in.Byte() % 16 == 0 ? nullptr : &sound);
       Check(result == 0 || result == 1, "bind answered " + std::to_string(result));
       if (result == 1) {
         Check(Call<std::uint32_t>("M3D_3D_sample_status", handle) == engine::kSlotStopped,
               "a bound sample is not stopped");
         Check(Call<std::uint32_t>("M3D_3D_sample_offset", handle) == 0,
               "a new binding has an offset");
       }
     }},
    {"M3D_set_3D_sample_volume",
     [](const char* name, Arguments& a) { Call<void>(name, a.h, a.in.Volume()); }},
    {"M3D_set_3D_sample_playback_rate", HandleInt},
    {"M3D_set_3D_sample_offset",
     [](const char* name, Arguments& a) {
       // Negative integers become offsets far behind any data: -1 arrives as 4294967295.
       // CheckInvariants then tests that the buffer still lies inside the data.
       Call<void>(name, a.h, static_cast<std::uint32_t>(a.n[0]));
     }},
    {"M3D_set_3D_sample_loop_count", HandleInt},
    {"M3D_set_3D_sample_loop_block",
     [](const char* name, Arguments& a) { Call<void>(name, a.h, a.n[0], a.n[1]); }},
    {"M3D_3D_sample_status",
     [](const char* name, Arguments& a) {
       const HostWord handle = a.h;
       const std::uint32_t status = Call<std::uint32_t>(name, handle);
       if (engine::FindSlot(handle) == nullptr) {
         Check(status == 0, "status of a non-slot is " + std::to_string(status));
       }
     }},
    {"M3D_3D_sample_volume", OfHandle<HostVolume>},
    {"M3D_3D_sample_playback_rate", OfHandle<std::int32_t>},
    {"M3D_3D_sample_offset", OfHandle<std::uint32_t>},
    {"M3D_3D_sample_length", OfHandle<std::uint32_t>},
    {"M3D_3D_sample_loop_count", OfHandle<std::int32_t>},
    {"M3D_set_3D_sample_distances", HandleTwoFloats},
    {"M3D_3D_sample_distances", HandleTwoOuts},
    {"M3D_active_3D_sample_count", Plain<std::int32_t>},
    {"M3D_3D_open_listener",
     [](const char* name, Arguments&) {
       Check(Call<HostWord>(name) == engine::ListenerHandle(), "another listener handle");
     }},
    {"M3D_3D_close_listener", HandleOnly},
    {"M3D_3D_open_object",
     [](const char* name, Arguments&) {
       Check(Call<HostWord>(name) == 0, "an object handle was handed out");
     }},
    {"M3D_3D_close_object", HandleOnly},
    {"M3D_set_3D_position", HandleVector},
    {"M3D_set_3D_velocity",
     [](const char* name, Arguments& a) { Call<void>(name, a.h, a.v[0], a.v[1], a.v[2], a.v[3]); }},
    {"M3D_set_3D_velocity_vector", HandleVector},
    {"M3D_set_3D_orientation",
     [](const char* name, Arguments& a) {
       Call<void>(name, a.h, a.v[0], a.v[1], a.v[2], a.v[3], a.v[4], a.v[5]);
     }},
    {"M3D_3D_position", HandleVectorOut},
    {"M3D_3D_velocity", HandleVectorOut},
    {"M3D_3D_orientation",
     [](const char* name, Arguments& a) {
       Call<void>(name, a.h, Out(a.nulls, 0, &a.f[0]), Out(a.nulls, 1, &a.f[1]),
                  Out(a.nulls, 2, &a.f[2]), Out(a.nulls, 3, &a.f[3]), Out(a.nulls, 4, &a.f[4]),
                  Out(a.nulls, 5, &a.f[5]));
     }},
    {"M3D_3D_update_position", HandleFloat},
    {"M3D_3D_auto_update_position", HandleInt},
};
constexpr int kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);
// 27 and 43 rows. Inserting, removing or moving a row changes what the bytes of saved cases mean,
// since a row is chosen by its place.
static_assert(kEntryCount == 70);

void Step(State& state, Input& in) {
  // 72 choices: 0 to 69 are rows of the table, 70 is a buffer end or a pause, 71 a timer tick.
  // Byte 35 calls M3D_activate, and so does byte 107, as 107 - 72 = 35.
  const int which = in.Byte() % (kEntryCount + 2);
  if (which == kEntryCount) {
    if constexpr (kFake) {
      EndABuffer(state, in);
      CheckInvariants(state, "a buffer end");
    } else {
      // FAudio renders on its own, so up to 3 ms of waiting lets it mix what the calls before have
      // set up.
      std::this_thread::sleep_for(std::chrono::milliseconds(in.Byte() % 4));
      CheckInvariants(state, "a pause");
    }
    return;
  }
  if (which == kEntryCount + 1) {
    // SetUpEntries switched the host's timers to manual, so it is the case that decides when they
    // tick between other calls.
    host::HostControl()->TickTimers();
    CheckInvariants(state, "a timer tick");
    return;
  }
  const Entry& entry = kEntries[which];
  // Every value is read in its own statement: the order in which a call's
  // arguments are evaluated is unspecified, and a case must replay alike
  // under every compiler.
  Arguments a(state, in);
  // The same values are read for each row, used or not, so swapping the first byte for another row
  // leaves the shared bytes with their meaning. A step without raw words takes at least 12 bytes:
  // one for the row, two for the handle, six floats, two integers and the mask.
  a.h = PickHandle(state, in);
  for (float& value : a.v) value = in.Float();
  for (std::int32_t& value : a.n) value = in.Int();
  a.nulls = in.Byte();
  entry.call(entry.name, a);
  CheckInvariants(state, entry.name);
}

// Run calls this at the end of a case and again after a finding, so it has to cope with any state:
// active or not, started up several times or not at all.
void TakeDown(State& state) {
  if (EngineActive()) Activate(state, 0);
  bool lastShutdown = false;
  // Start-ups may have piled up, so shut-downs are repeated until one no longer answers 0. A case
  // makes at most 401 start-ups, far below the limit, which is there so that an entry that keeps
  // answering 0 cannot hang the run.
  for (int i = 0; i < 100000 && Call<std::int32_t>("M3D_shutdown") == 0; ++i) lastShutdown = true;
  Check(!EngineActive(), "engine active after the last shutdown");
  CheckMix(" by the end of the case");
  // The last shut-down leaves no timer, the listener's included; without a
  // start-up, the listener's update may run on while no engine is active.
  if (!lastShutdown) {
    Call<void>("M3D_3D_auto_update_position", engine::ListenerHandle(), std::int32_t{0});
  }
  Check(host::HostControl()->TimerCount() == 0,
        std::to_string(host::HostControl()->TimerCount()) + " host timers left after teardown");
  if constexpr (kFake) {
    if (state.fake != nullptr) {
      Check(state.fake->LiveObjects() == 0, "platform objects alive after teardown");
      const std::vector<std::string> misuses = state.fake->Misuses();
      Check(misuses.empty(), "platform misuse: " + (misuses.empty() ? "" : misuses[0]));
    }
  }
}

void Run(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  State state;
  // These records are global and outlive a case; a bad sample left over from the last one would
  // fail this one at its first check.
  ends.calls = 0;
  badSamples = 0;
  firstBadBits = 0;
  try {
    // Most cases start where a game is: started up and active.
    const std::uint8_t start = in.Byte();
    // Of the four remainders, 0 leaves the engine untouched, 1 only starts it up, and 2 and 3 also
    // activate it.
    if (start % 4 != 0) {
      Check(Call<std::int32_t>("M3D_startup") == 0, "first M3D_startup failed");
      if (start % 4 != 1) Activate(state, 1);
    }
    // The limit bounds the time of one case: a long input is cut off after 400 steps, and the rest
    // of its bytes goes unread.
    for (int steps = 0; in.More() && steps < 400; ++steps) Step(state, in);
    TakeDown(state);
  } catch (const Finding&) {
    // Leave the next case a clean engine.
    try {
      // This may fail again for the same reason. That second finding is dropped, so the one thrown
      // on below is the first, which names the step that caused it.
      TakeDown(state);
    } catch (const Finding&) {
    }
    // Calls the entry directly, because the checks inside Activate could throw once more from
    // here.
    if (EngineActive()) Call<std::int32_t>("M3D_activate", 0);
    engine::SetAudioPlatform(nullptr);
    throw;
  }
  // The engine holds a plain pointer to the fake, which is destroyed with `state` on return, so it
  // has to let go of it first. The path above does the same before it throws.
  engine::SetAudioPlatform(nullptr);
}

}  // namespace

// To be called once, before the first case. Whatever fails here aborts, since no case could run
// without it.
void SetUpEntries() {
  // The settings file of each activation goes to a private directory.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "brevlin-entries-fuzz-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `pattern` holds the real directory name from here on.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  std::filesystem::current_path(pattern);
  // Static because atexit takes a plain function, and a lambda that captures cannot become one.
  // Being constructed before the registration, it is also destroyed after the handler has run.
  static std::filesystem::path made;
  made = pattern;
  std::atexit([] {
    // With an error code remove_all reports a failure instead of throwing, and an exception that
    // leaves an exit handler would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  // FAudio renders without a sound card, as fast as it can.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  // The disk driver writes the mix to a file, so this throws it away; the delay of 0 below keeps
  // it from waiting between buffers.
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  if (host::LoadHostLibrary(host::Variant::kComplete) == nullptr) std::abort();
  if (host::LoadProviderLibrary(kFlavour) == nullptr) std::abort();
  host::Control* control = host::HostControl();
  control->SetManualTimers(true);
#ifdef BREVLIN_FUZZ_FAUDIO
  audio::faudio::SetRenderTap(nullptr, &HearMix, nullptr);
#endif
  for (const char* interfaceName : {kSample, kAudio}) {
    for (std::int32_t i = 0; i < control->EntryCount(interfaceName); ++i) {
      const host::EntryView view = control->EntryAt(interfaceName, i);
      const auto token = static_cast<std::int32_t>(view.token);
      // Type 0 is a function, whose token is its address. For the rest, the audio interface has
      // one list, while the sample interface is split into attributes, type 1, and preferences.
      // The test for kAudio compares pointers, which works because the loop runs over those same
      // two constants.
      if (view.type == 0) {
        // Both interfaces share this map, so a function name registered twice would count once and
        // show up in the total below.
        entries.functions[view.name] = reinterpret_cast<os::Proc>(view.token);
      } else if (interfaceName == kAudio) {
        entries.providerAttributes.push_back(token);
      } else if (view.type == 1) {
        entries.sampleAttributes.push_back(token);
      } else {
        entries.samplePreferences.push_back(token);
      }
    }
  }
  // 15 functions of the sample interface and 40 of the audio interface.
  if (entries.functions.size() != 55 || entries.sampleAttributes.size() != 6 ||
      entries.samplePreferences.size() != 6 || entries.providerAttributes.size() != 3) {
    // With the tokens the totals are 15 + 6 + 6 = 27 and 40 + 3 = 43, the rows of kEntries. Going
    // on with fewer would let the attribute and preference functions index past the ends of their
    // vectors.
    std::fprintf(stderr, "the provider registered other entries than expected\n");
    std::abort();
  }
}

// Gives back an empty string when all checks held. Only a Finding is turned into text; any other
// exception goes on to the caller.
std::string RunEntriesCase(const std::uint8_t* data, std::size_t size) {
  return FindingOf([&] { Run(data, size); });
}

}  // namespace brevlin_fuzz

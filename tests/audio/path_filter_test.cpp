// The path filter effect on its own and through the wrapper its platform
// takes (the XAPO of XAudio2 2.7 on Windows, the FAPO of FAudio natively):
// XAudio2's documented filter, the two paths apart, state carried across
// blocks and forgotten after silence, and what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "audio/paths/path_filter_effect.h"
#include "audio/types.h"

#if defined(_WIN32)
#include "audio/xaudio27/path_filter_xapo.h"
#else
#include <FAPO.h>

#include "audio/faudio/path_filter_fapo.h"

// FAudio frees an effect's registration block with SDL's allocator.
extern "C" void SDL_free(void* memory);
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kRate = 48000;

using audio::PathFilterParameters;
using audio::WAVEFORMATEX;
using audio::XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS;
using audio::XAPO_PROCESS_BUFFER_PARAMETERS;

WAVEFORMATEX FloatFormat(std::uint16_t channels, std::uint16_t bits = 32) {
  WAVEFORMATEX format{};
  format.wFormatTag = bits == 32 ? 3 : 1;
  format.nChannels = channels;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = bits;
  format.nBlockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  format.nAvgBytesPerSec = kRate * format.nBlockAlign;
  return format;
}

// The frequency an XAudio2 filter takes for a cutoff: 2 sin(pi fc / fs).
float Frequency(double cutoff) { return static_cast<float>(2.0 * std::sin(kPi * cutoff / kRate)); }

// One effect driven as its platform drives it.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual audio::HRESULT Lock(std::uint32_t inputs, const WAVEFORMATEX* in, std::uint32_t outputs,
                              const WAVEFORMATEX* out) = 0;
  virtual void Process(XAPO_PROCESS_BUFFER_PARAMETERS& in, XAPO_PROCESS_BUFFER_PARAMETERS& out) = 0;
  virtual void Set(const void* block, std::uint32_t size) = 0;
  virtual void Get(void* block, std::uint32_t size) = 0;
  virtual void Reset() = 0;

  void SetFilters(const PathFilterParameters& filters) { Set(&filters, sizeof filters); }
  PathFilterParameters GetFilters() {
    PathFilterParameters filters{-1.0f, -1.0f};
    Get(&filters, sizeof filters);
    return filters;
  }
  void LockMonoToPaths() {
    const WAVEFORMATEX in = FloatFormat(1);
    const WAVEFORMATEX out = FloatFormat(2);
    ASSERT_EQ(Lock(1, &in, 1, &out), 0);
  }
  // The two paths' output for this input, as interleaved frames; `silent`
  // marks the input buffer silent, and its contents are then garbage.
  std::vector<float> Run(std::vector<float> input, bool silent = false,
                         std::uint32_t* flags = nullptr) {
    if (silent) input.assign(input.size(), std::numeric_limits<float>::quiet_NaN());
    std::vector<float> output(2 * input.size(), 12345.0f);
    XAPO_PROCESS_BUFFER_PARAMETERS in{input.data(),
                                      silent ? audio::XAPO_BUFFER_SILENT : audio::XAPO_BUFFER_VALID,
                                      static_cast<std::uint32_t>(input.size())};
    XAPO_PROCESS_BUFFER_PARAMETERS out{output.data(), audio::XAPO_BUFFER_VALID, 0};
    Process(in, out);
    EXPECT_EQ(out.ValidFrameCount, input.size());
    if (flags != nullptr) *flags = out.BufferFlags;
    return output;
  }
};

class Plain final : public Runner {
 public:
  audio::HRESULT Lock(std::uint32_t inputs, const WAVEFORMATEX* in, std::uint32_t outputs,
                      const WAVEFORMATEX* out) override {
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS i{in, 4096};
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS o{out, 4096};
    return effect.Lock(inputs, &i, outputs, &o);
  }
  void Process(XAPO_PROCESS_BUFFER_PARAMETERS& in, XAPO_PROCESS_BUFFER_PARAMETERS& out) override {
    effect.Process(1, &in, 1, &out);
  }
  void Set(const void* block, std::uint32_t size) override { effect.SetParameters(block, size); }
  void Get(void* block, std::uint32_t size) override { effect.GetParameters(block, size); }
  void Reset() override { effect.Reset(); }

 private:
  audio::paths::PathFilterEffect effect;
};

#if defined(_WIN32)
#define COMCALL __attribute__((stdcall))
// IXAPO and IXAPOParameters, slot by slot as XAudio2 2.7 calls them.
struct XapoTable {
  audio::HRESULT(COMCALL* QueryInterface)(void*, const audio::GUID*, void**);
  std::uint32_t(COMCALL* AddRef)(void*);
  std::uint32_t(COMCALL* Release)(void*);
  audio::HRESULT(COMCALL* GetRegistrationProperties)(void*, audio::XAPO_REGISTRATION_PROPERTIES**);
  audio::HRESULT(COMCALL* IsInputFormatSupported)(void*, const WAVEFORMATEX*, const WAVEFORMATEX*,
                                                  WAVEFORMATEX**);
  audio::HRESULT(COMCALL* IsOutputFormatSupported)(void*, const WAVEFORMATEX*, const WAVEFORMATEX*,
                                                   WAVEFORMATEX**);
  audio::HRESULT(COMCALL* Initialize)(void*, const void*, std::uint32_t);
  void(COMCALL* Reset)(void*);
  audio::HRESULT(COMCALL* LockForProcess)(void*, std::uint32_t,
                                          const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*,
                                          std::uint32_t,
                                          const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*);
  void(COMCALL* UnlockForProcess)(void*);
  void(COMCALL* Process)(void*, std::uint32_t, const XAPO_PROCESS_BUFFER_PARAMETERS*, std::uint32_t,
                         XAPO_PROCESS_BUFFER_PARAMETERS*, std::int32_t);
  std::uint32_t(COMCALL* CalcInputFrames)(void*, std::uint32_t);
  std::uint32_t(COMCALL* CalcOutputFrames)(void*, std::uint32_t);
};
struct ParametersTable {
  audio::HRESULT(COMCALL* QueryInterface)(void*, const audio::GUID*, void**);
  std::uint32_t(COMCALL* AddRef)(void*);
  std::uint32_t(COMCALL* Release)(void*);
  void(COMCALL* SetParameters)(void*, const void*, std::uint32_t);
  void(COMCALL* GetParameters)(void*, void*, std::uint32_t);
};
constexpr audio::GUID kIXAPOParameters = {
    0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x01}};

extern "C" COMCALL void CoTaskMemFree(void* block);

class Wrapped final : public Runner {
 public:
  Wrapped() : xapo(audio::xaudio27::CreatePathFilterXapo()) {
    EXPECT_NE(xapo, nullptr);
    EXPECT_EQ(Table()->QueryInterface(xapo, &kIXAPOParameters, &parameters), 0);
  }
  ~Wrapped() override {
    // The object goes with its last reference, whichever interface holds it.
    EXPECT_EQ(Parameters()->Release(parameters), 1u);
    EXPECT_EQ(Table()->Release(xapo), 0u);
  }
  audio::HRESULT Lock(std::uint32_t inputs, const WAVEFORMATEX* in, std::uint32_t outputs,
                      const WAVEFORMATEX* out) override {
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS i{in, 4096};
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS o{out, 4096};
    return Table()->LockForProcess(xapo, inputs, &i, outputs, &o);
  }
  void Process(XAPO_PROCESS_BUFFER_PARAMETERS& in, XAPO_PROCESS_BUFFER_PARAMETERS& out) override {
    Table()->Process(xapo, 1, &in, 1, &out, 1);
  }
  void Set(const void* block, std::uint32_t size) override {
    Parameters()->SetParameters(parameters, block, size);
  }
  void Get(void* block, std::uint32_t size) override {
    Parameters()->GetParameters(parameters, block, size);
  }
  void Reset() override { Table()->Reset(xapo); }

  audio::XAPO_REGISTRATION_PROPERTIES Registration() {
    audio::XAPO_REGISTRATION_PROPERTIES* block = nullptr;
    EXPECT_EQ(Table()->GetRegistrationProperties(xapo, &block), 0);
    audio::XAPO_REGISTRATION_PROPERTIES copy{};
    if (block != nullptr) std::memcpy(&copy, block, sizeof copy);
    CoTaskMemFree(block);
    return copy;
  }
  audio::HRESULT CheckInput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported) {
    return Table()->IsInputFormatSupported(xapo, nullptr, requested, supported);
  }
  audio::HRESULT CheckOutput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported) {
    return Table()->IsOutputFormatSupported(xapo, nullptr, requested, supported);
  }

 private:
  const XapoTable* Table() const { return *static_cast<const XapoTable* const*>(xapo); }
  const ParametersTable* Parameters() const {
    return *static_cast<const ParametersTable* const*>(parameters);
  }
  void* xapo;
  void* parameters = nullptr;
};
#else
class Wrapped final : public Runner {
 public:
  Wrapped() : fapo(audio::faudio::CreatePathFilterFapo()) { EXPECT_NE(fapo, nullptr); }
  ~Wrapped() override {
    fapo->AddRef(fapo);
    EXPECT_EQ(fapo->Release(fapo), 1);
    EXPECT_EQ(fapo->Release(fapo), 0);
  }
  audio::HRESULT Lock(std::uint32_t inputs, const WAVEFORMATEX* in, std::uint32_t outputs,
                      const WAVEFORMATEX* out) override {
    const FAPOLockForProcessBufferParameters i{reinterpret_cast<const FAudioWaveFormatEx*>(in),
                                               4096};
    const FAPOLockForProcessBufferParameters o{reinterpret_cast<const FAudioWaveFormatEx*>(out),
                                               4096};
    return static_cast<audio::HRESULT>(fapo->LockForProcess(fapo, inputs, &i, outputs, &o));
  }
  void Process(XAPO_PROCESS_BUFFER_PARAMETERS& in, XAPO_PROCESS_BUFFER_PARAMETERS& out) override {
    fapo->Process(fapo, 1, reinterpret_cast<const FAPOProcessBufferParameters*>(&in), 1,
                  reinterpret_cast<FAPOProcessBufferParameters*>(&out), 1);
  }
  void Set(const void* block, std::uint32_t size) override {
    fapo->SetParameters(fapo, block, size);
  }
  void Get(void* block, std::uint32_t size) override { fapo->GetParameters(fapo, block, size); }
  void Reset() override { fapo->Reset(fapo); }

  audio::XAPO_REGISTRATION_PROPERTIES Registration() {
    FAPORegistrationProperties* block = nullptr;
    EXPECT_EQ(fapo->GetRegistrationProperties(fapo, &block), 0u);
    audio::XAPO_REGISTRATION_PROPERTIES copy{};
    if (block != nullptr) std::memcpy(&copy, block, sizeof copy);
    SDL_free(block);
    return copy;
  }
  audio::HRESULT CheckInput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported) {
    return static_cast<audio::HRESULT>(fapo->IsInputFormatSupported(
        fapo, nullptr, reinterpret_cast<const FAudioWaveFormatEx*>(requested),
        reinterpret_cast<FAudioWaveFormatEx**>(supported)));
  }
  audio::HRESULT CheckOutput(const WAVEFORMATEX* requested, WAVEFORMATEX** supported) {
    return static_cast<audio::HRESULT>(fapo->IsOutputFormatSupported(
        fapo, nullptr, reinterpret_cast<const FAudioWaveFormatEx*>(requested),
        reinterpret_cast<FAudioWaveFormatEx**>(supported)));
  }

 private:
  FAPO* fapo;
};
#endif

template <typename T>
class PathFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { runner.LockMonoToPaths(); }
  T runner;
};
using Runners = ::testing::Types<Plain, Wrapped>;
TYPED_TEST_SUITE(PathFilterTest, Runners);

std::vector<float> Tone(double frequency, std::size_t frames, std::size_t start = 0) {
  std::vector<float> tone(frames);
  for (std::size_t i = 0; i < frames; ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * frequency * double(start + i) / kRate));
  return tone;
}

// One path's channel of interleaved output.
std::vector<float> Channel(const std::vector<float>& frames, std::uint32_t channel) {
  std::vector<float> out;
  for (std::size_t i = channel; i < frames.size(); i += 2) out.push_back(frames[i]);
  return out;
}

// The gain of a channel against its input tone, in dB, after the filter
// has settled.
double GainDb(const std::vector<float>& input, const std::vector<float>& output) {
  double in = 0, out = 0;
  for (std::size_t i = input.size() / 2; i < input.size(); ++i) {
    in += double{input[i]} * input[i];
    out += double{output[i]} * output[i];
  }
  return 10.0 * std::log10(out / in);
}

// The impulse response's first frames, worked out by hand from XAudio2's
// difference equations (low = F band' + low', high = x - low - band',
// band = F high + band'), exact in binary: with F = f, 0, f^2, 2f^2-f^3-f^4.
TYPED_TEST(PathFilterTest, TheImpulseResponseFollowsTheDocumentedEquations) {
  this->runner.SetFilters(PathFilterParameters{0.5f, 0.25f});
  std::vector<float> impulse(4, 0.0f);
  impulse[0] = 1.0f;
  const std::vector<float> out = this->runner.Run(impulse);
  EXPECT_EQ(Channel(out, audio::kDirectPathChannel)[0], 0.0f);
  EXPECT_EQ(Channel(out, audio::kDirectPathChannel)[1], 0.25f);
  EXPECT_EQ(Channel(out, audio::kDirectPathChannel)[2], 0.3125f);
  EXPECT_EQ(Channel(out, audio::kReverbPathChannel)[1], 0.0625f);
  EXPECT_EQ(Channel(out, audio::kReverbPathChannel)[2], 0.10546875f);
}

// Each path is a low-pass of its own frequency: the direct path open
// (frequency 1, a cutoff of a sixth of the rate) passes 500 Hz and 6 kHz,
// the reverb path at a 1 kHz cutoff passes 500 Hz and takes 6 kHz well down;
// frequency 0, full occlusion, passes nothing.
TYPED_TEST(PathFilterTest, EachPathIsALowPassOfItsOwnFrequency) {
  struct Case {
    float direct, reverb;
    double tone, directLow, directHigh, reverbLow, reverbHigh;
  };
  const Case cases[] = {
      {1.0f, Frequency(1000), 500, -0.3, 0.3, -1.0, 1.5},
      {1.0f, Frequency(1000), 6000, -0.5, 2.5, -80.0, -25.0},
      {Frequency(1000), 1.0f, 6000, -80.0, -25.0, -0.5, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tone << " Hz, " << c.direct << " / " << c.reverb);
    this->runner.Reset();
    this->runner.SetFilters(PathFilterParameters{c.direct, c.reverb});
    const std::vector<float> input = Tone(c.tone, 4800);
    const std::vector<float> out = this->runner.Run(input);
    const double direct = GainDb(input, Channel(out, audio::kDirectPathChannel));
    const double reverb = GainDb(input, Channel(out, audio::kReverbPathChannel));
    EXPECT_GE(direct, c.directLow);
    EXPECT_LE(direct, c.directHigh);
    EXPECT_GE(reverb, c.reverbLow);
    EXPECT_LE(reverb, c.reverbHigh);
  }
  this->runner.Reset();
  this->runner.SetFilters(PathFilterParameters{0.0f, 0.0f});
  for (float value : this->runner.Run(Tone(300, 480))) EXPECT_EQ(value, 0.0f);
}

// The filters' memory runs on from one buffer to the next: buffers of any
// size give the bits of one long buffer.
TYPED_TEST(PathFilterTest, StateCarriesAcrossBuffersOfAnySize) {
  const std::vector<float> input = Tone(2500, 2000);
  Plain whole;
  whole.LockMonoToPaths();
  whole.SetFilters(PathFilterParameters{0.3f, 0.7f});
  const std::vector<float> expected = whole.Run(input);
  this->runner.SetFilters(PathFilterParameters{0.3f, 0.7f});
  std::vector<float> pieces;
  std::size_t at = 0;
  for (std::size_t size : {1u, 479u, 480u, 7u, 1033u}) {
    const std::vector<float> piece(input.begin() + at, input.begin() + at + size);
    const std::vector<float> out = this->runner.Run(piece);
    pieces.insert(pieces.end(), out.begin(), out.end());
    at += size;
  }
  ASSERT_EQ(at, input.size());
  ASSERT_EQ(pieces.size(), expected.size());
  EXPECT_EQ(std::memcmp(pieces.data(), expected.data(), expected.size() * sizeof(float)), 0);
}

// After the input goes silent the tail still sounds (a silent buffer's
// contents are never read); once it has died away the output is silent and
// zero, and the next sound starts as from a new effect.
TYPED_TEST(PathFilterTest, ATailRingsOutThenTheEffectIsSilentAndForgetsIt) {
  this->runner.SetFilters(PathFilterParameters{0.2f, 0.05f});
  this->runner.Run(Tone(300, 480));
  std::uint32_t flags = 0;
  const std::vector<float> tail = this->runner.Run(std::vector<float>(480), true, &flags);
  EXPECT_EQ(flags, audio::XAPO_BUFFER_VALID);
  EXPECT_NE(tail[2], 0.0f);
  for (float value : tail) EXPECT_TRUE(std::isfinite(value));
  int buffers = 0;
  std::vector<float> out;
  do {
    out = this->runner.Run(std::vector<float>(480), true, &flags);
    ++buffers;
  } while (flags != audio::XAPO_BUFFER_SILENT && buffers < 1000);
  EXPECT_EQ(flags, audio::XAPO_BUFFER_SILENT) << "the tail never ended";
  for (float value : out) EXPECT_EQ(value, 0.0f);

  Plain fresh;
  fresh.LockMonoToPaths();
  fresh.SetFilters(PathFilterParameters{0.2f, 0.05f});
  const std::vector<float> input = Tone(700, 480);
  const std::vector<float> expected = fresh.Run(input);
  const std::vector<float> again = this->runner.Run(input);
  EXPECT_EQ(std::memcmp(again.data(), expected.data(), expected.size() * sizeof(float)), 0);
}

// Parameters of another size, a null block, and frequencies that are not
// finite leave the filters as they were: nothing non-finite reaches the mix.
TYPED_TEST(PathFilterTest, ParametersItCannotUseAreIgnored) {
  EXPECT_EQ(this->runner.GetFilters().direct, 1.0f) << "open until told otherwise";
  EXPECT_EQ(this->runner.GetFilters().reverb, 1.0f);
  this->runner.SetFilters(PathFilterParameters{0.5f, 0.25f});
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  this->runner.SetFilters(PathFilterParameters{nan, 0.1f});
  this->runner.SetFilters(PathFilterParameters{0.1f, inf});
  const float three[3] = {0.1f, 0.1f, 0.1f};
  this->runner.Set(three, sizeof three);
  this->runner.Set(three, 4);
  this->runner.Set(nullptr, sizeof(PathFilterParameters));
  EXPECT_EQ(this->runner.GetFilters().direct, 0.5f);
  EXPECT_EQ(this->runner.GetFilters().reverb, 0.25f);
  float small = -1.0f;
  this->runner.Get(&small, sizeof small);
  EXPECT_EQ(small, -1.0f) << "a block of another size is not written";
}

// Frequencies beyond XAudio2's range for its filters (0 to 1), such as the 2
// of an occlusion of -1, are held to it: the filter stays stable, and a
// loud sound through it stays bounded however long it plays.
TYPED_TEST(PathFilterTest, FrequenciesBeyondTheRangeAreHeldToIt) {
  this->runner.SetFilters(PathFilterParameters{2.0f, -0.5f});
  EXPECT_EQ(this->runner.GetFilters().direct, 1.0f);
  EXPECT_EQ(this->runner.GetFilters().reverb, 0.0f);
  float largest = 0.0f;
  for (int block = 0; block < 100; ++block) {
    for (float value : this->runner.Run(Tone(9000, 480, 480u * block)))
      largest = std::max(largest, std::fabs(value));
  }
  EXPECT_LT(largest, 2.0f);
}

// One float channel in, two out: anything else is refused, and so is a
// lock with other buffer counts.
TYPED_TEST(PathFilterTest, LocksForMonoInAndTwoPathsOutOnly) {
  const WAVEFORMATEX mono = FloatFormat(1), paths = FloatFormat(2), stereo16 = FloatFormat(2, 16),
                     three = FloatFormat(3);
  EXPECT_EQ(this->runner.Lock(1, &mono, 1, &paths), 0);
  EXPECT_EQ(this->runner.Lock(1, &paths, 1, &paths), audio::paths::kFormatUnsupported);
  EXPECT_EQ(this->runner.Lock(1, &mono, 1, &three), audio::paths::kFormatUnsupported);
  EXPECT_EQ(this->runner.Lock(1, &mono, 1, &stereo16), audio::paths::kFormatUnsupported);
  EXPECT_EQ(this->runner.Lock(0, &mono, 1, &paths), audio::paths::kInvalidArgument);
  EXPECT_EQ(this->runner.Lock(1, &mono, 2, &paths), audio::paths::kInvalidArgument);
}

// What the platform asks before it makes the voice: the formats each side
// takes, and the registration (one buffer each way, no channel count
// matching, since one channel becomes two).
TEST(PathFilterWrapper, DescribesItselfAndTheFormatsItTakes) {
  Wrapped wrapped;
  const WAVEFORMATEX mono = FloatFormat(1), paths = FloatFormat(2), mono16 = FloatFormat(1, 16);
  WAVEFORMATEX* suggestion = &const_cast<WAVEFORMATEX&>(mono);
  EXPECT_EQ(wrapped.CheckInput(&mono, &suggestion), 0);
  EXPECT_EQ(wrapped.CheckInput(&paths, &suggestion), audio::paths::kFormatUnsupported);
  EXPECT_EQ(suggestion, nullptr);
  EXPECT_EQ(wrapped.CheckInput(&mono16, nullptr), audio::paths::kFormatUnsupported);
  EXPECT_EQ(wrapped.CheckOutput(&paths, nullptr), 0);
  EXPECT_EQ(wrapped.CheckOutput(&mono, nullptr), audio::paths::kFormatUnsupported);

  const audio::XAPO_REGISTRATION_PROPERTIES registration = wrapped.Registration();
  EXPECT_EQ(registration.MinInputBufferCount, 1u);
  EXPECT_EQ(registration.MaxInputBufferCount, 1u);
  EXPECT_EQ(registration.MinOutputBufferCount, 1u);
  EXPECT_EQ(registration.MaxOutputBufferCount, 1u);
  EXPECT_EQ(registration.Flags & 0x1u, 0u) << "channels must not have to match";
  EXPECT_NE(registration.Flags & audio::XAPO_FLAG_FRAMERATE_MUST_MATCH, 0u);
  EXPECT_EQ(registration.FriendlyName[0], u'B');
}

}  // namespace

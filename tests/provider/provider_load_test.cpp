// A host program's view of the provider: it loads the host library, then
// Brevlin.m3d, and checks what was registered, what the provider asked of
// the host, what it answers, and what it releases at unload. The same
// program runs natively (module table) and on Windows (the real DLLs).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "checked_call.h"
#include "host/client.h"
#include "os/os.h"
#include "provider/entries.h"
#include "provider/host_volume.h"

namespace {

using host::Variant;
using testsupport::CallChecked;

// Every look-up and comparison in the tests goes by these two strings, so they must match the
// registered interface names exactly.
constexpr const char* kSample = "MSS 3D sample services";
constexpr const char* kAudio = "MSS 3D audio services";
// Follows the build constant, so the provider is loaded the way the host it was built for loads
// it.
constexpr host::Flavour kFlavour = kNewerHost ? host::Flavour::kNewer : host::Flavour::kClassic;

// One expected entry of a registered table. Rows of type 0 are functions: their token is an
// address that differs from run to run, so the 0 written here is not compared. The other types
// must match in every field.
struct Row {
  std::uint32_t type;
  const char* name;
  std::int32_t token;  // attributes and preferences only
  std::uint32_t subtype;
};

// Compared by position, so the order is part of the check. The same six names and tokens stand
// twice, once as type 1 and once as type 2; with 15 functions that makes the 27 entries expected
// at registration.
const Row kSampleRows[] = {
    {1, "Reverb time", 1, 4},
    {1, "Predelay time", 2, 4},
    {1, "Damping", 3, 4},
    {1, "Environment selection", 4, 2},
    {1, "Effect volume", 5, 4},
    {1, "Reverb Quality", 6, 2},
    {2, "Reverb time", 1, 4},
    {2, "Predelay time", 2, 4},
    {2, "Damping", 3, 4},
    {2, "Environment selection", 4, 2},
    {2, "Effect volume", 5, 4},
    {2, "Reverb Quality", 6, 2},
    {0, "M3D_3D_room_type", 0, 0},
    {0, "M3D_set_3D_room_type", 0, 0},
    {0, "M3D_set_3D_sample_effects_level", 0, 0},
    {0, "M3D_3D_sample_effects_level", 0, 0},
    {0, "M3D_set_3D_EOS", 0, 0},
    {0, "M3D_3D_sample_query_attribute", 0, 0},
    {0, "M3D_3D_set_sample_preference", 0, 0},
    {0, "M3D_set_3D_speaker_type", 0, 0},
    {0, "M3D_3D_speaker_type", 0, 0},
    {0, "M3D_set_3D_sample_obstruction", 0, 0},
    {0, "M3D_3D_sample_obstruction", 0, 0},
    {0, "M3D_set_3D_sample_occlusion", 0, 0},
    {0, "M3D_3D_sample_occlusion", 0, 0},
    {0, "M3D_set_3D_sample_cone", 0, 0},
    {0, "M3D_3D_sample_cone", 0, 0},
};

// The tokens -100, -101 and 0 are the values PROVIDER_query_attribute is asked for further down.
// There is no row of type 2, which agrees with M3D_set_provider_preference answering -1.
const Row kAudioRows[] = {
    {1, "Name", -100, 7},
    {1, "Version", -101, 3},
    {1, "Maximum supported samples", 0, 2},
    {0, "PROVIDER_query_attribute", 0, 0},
    {0, "M3D_startup", 0, 0},
    {0, "M3D_error", 0, 0},
    {0, "M3D_shutdown", 0, 0},
    {0, "M3D_set_provider_preference", 0, 0},
    {0, "M3D_activate", 0, 0},
    {0, "M3D_allocate_3D_sample_handle", 0, 0},
    {0, "M3D_release_3D_sample_handle", 0, 0},
    {0, "M3D_start_3D_sample", 0, 0},
    {0, "M3D_stop_3D_sample", 0, 0},
    {0, "M3D_resume_3D_sample", 0, 0},
    {0, "M3D_end_3D_sample", 0, 0},
    {0, "M3D_set_3D_sample_data", 0, 0},
    {0, "M3D_set_3D_sample_volume", 0, 0},
    {0, "M3D_set_3D_sample_playback_rate", 0, 0},
    {0, "M3D_set_3D_sample_offset", 0, 0},
    {0, "M3D_set_3D_sample_loop_count", 0, 0},
    {0, "M3D_set_3D_sample_loop_block", 0, 0},
    {0, "M3D_3D_sample_status", 0, 0},
    {0, "M3D_3D_sample_volume", 0, 0},
    {0, "M3D_3D_sample_playback_rate", 0, 0},
    {0, "M3D_3D_sample_offset", 0, 0},
    {0, "M3D_3D_sample_length", 0, 0},
    {0, "M3D_3D_sample_loop_count", 0, 0},
    {0, "M3D_set_3D_sample_distances", 0, 0},
    {0, "M3D_3D_sample_distances", 0, 0},
    {0, "M3D_active_3D_sample_count", 0, 0},
    {0, "M3D_3D_open_listener", 0, 0},
    {0, "M3D_3D_close_listener", 0, 0},
    {0, "M3D_3D_open_object", 0, 0},
    {0, "M3D_3D_close_object", 0, 0},
    {0, "M3D_set_3D_position", 0, 0},
    {0, "M3D_set_3D_velocity", 0, 0},
    {0, "M3D_set_3D_velocity_vector", 0, 0},
    {0, "M3D_set_3D_orientation", 0, 0},
    {0, "M3D_3D_position", 0, 0},
    {0, "M3D_3D_velocity", 0, 0},
    {0, "M3D_3D_orientation", 0, 0},
    {0, "M3D_3D_update_position", 0, 0},
    {0, "M3D_3D_auto_update_position", 0, 0},
};

// Gives the host functions called since the records were last cleared, in call order. The names
// are copied into strings so that whole lists compare by content and not by pointer.
std::vector<std::string> CallNames(host::Control& control) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < control.CallCount(); ++i)
    names.push_back(control.CallAt(i).function);
  return names;
}

// A HostWord must be able to carry a pointer, so signed answers need narrowing: the low 32 bits
// are kept and read as signed, and 0xFFFFFFFF compares as -1.
std::int32_t Int(HostWord value) { return static_cast<std::int32_t>(value); }

// Holds one reference on the host library and one on the provider, each null while nothing is
// held. A test picks the order of loading itself, because what the provider does at attach depends
// on whether a host library is already there.
class ProviderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Module references are counted for the whole process. One left by an earlier test would let
    // the provider bind to the wrong host and would falsify what FreeHostUnloads reports.
    ASSERT_EQ(os::GetModuleHandleW(u"Mss32.dll"), nullptr) << "a host library is still loaded";
  }
  void TearDown() override {
    // The provider goes first, because its detach still calls the host to withdraw its interfaces.
    // Tests that released a library themselves left null here, so nothing is released twice.
    if (provider_ != nullptr) os::FreeLibrary(provider_);
    if (host_ != nullptr) os::FreeLibrary(host_);
    // A registration the host asked for twice keeps one reference more.
    while (os::Module left = os::GetModuleHandleW(u"Mss32.dll")) os::FreeLibrary(left);
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns a reference.
  host::Control& LoadHost(Variant variant) {
    host_ = host::LoadHostLibrary(variant);
    EXPECT_NE(host_, nullptr);
    control_ = host::HostControl();
    EXPECT_NE(control_, nullptr);
    return *control_;
  }
  // Runs the provider's detach in the middle of a test, so that its effect on the host can be
  // checked. Clearing the pointer keeps TearDown from releasing it again.
  void FreeProvider() {
    ASSERT_TRUE(os::FreeLibrary(provider_));
    provider_ = nullptr;
  }
  // Drops the test's own reference; true when that unloaded the host library.
  bool FreeHostUnloads() {
    // With the test's reference gone, a module that is still found is held by someone else, in
    // these tests by the provider's registration. Read what is needed from the control before
    // calling this.
    os::FreeLibrary(host_);
    host_ = nullptr;
    return os::GetModuleHandleW(u"Mss32.dll") == nullptr;
  }

  // Looks the entry up by name in the host's tables on each call, so it works only while the
  // interface is registered. The result is the raw word: the caller reads it through Int or as a
  // pointer. A missing entry is recorded as a failure and gives 0.
  HostWord Call(const char* interfaceName, const char* name, std::initializer_list<HostWord> args) {
    const os::Proc entry = host::FindEntry(interfaceName, name);
    EXPECT_NE(entry, nullptr) << name;
    if (entry == nullptr) return 0;
    // On a build with a callee-cleans convention, an entry declared with the wrong convention or
    // argument count can still return the right value; the stack check is what shows it.
    const testsupport::CheckedResult result = CallChecked(entry, args);
    EXPECT_TRUE(result.stackBalanced) << name << " did not remove its own arguments";
    return result.value;
  }
  std::string ErrorText() {
    // M3D_error answers null when there is no error, and a std::string must not be built from
    // null, so that case gets a text of its own. Otherwise the text is copied, and a later call
    // cannot change what was read.
    const auto text = reinterpret_cast<const char*>(Call(kAudio, "M3D_error", {}));
    return text != nullptr ? std::string(text) : std::string("(null)");
  }

  os::Module host_ = nullptr;
  os::Module provider_ = nullptr;
  // Set by LoadHost and not owned.
  host::Control* control_ = nullptr;
};

// Compares a registered table with the expected rows, position by position, then checks how many
// functions share an address.
void ExpectTable(host::Control& control, const char* interfaceName, const Row* rows,
                 std::size_t count) {
  // Stops here on a wrong size, so the loop does not ask for rows that are not there. An interface
  // that is not registered counts as -1 and fails here too.
  ASSERT_EQ(control.EntryCount(interfaceName), static_cast<std::int32_t>(count)) << interfaceName;
  std::vector<HostWord> functions;
  for (std::size_t i = 0; i < count; ++i) {
    // Rows are reported from 1, so a failure in rows[0] reads "row 1".
    SCOPED_TRACE(std::string(interfaceName) + " row " + std::to_string(i + 1));
    const host::EntryView entry = control.EntryAt(interfaceName, static_cast<std::int32_t>(i));
    EXPECT_EQ(entry.type, rows[i].type);
    EXPECT_STREQ(entry.name, rows[i].name);
    EXPECT_EQ(entry.subtype, rows[i].subtype);
    if (rows[i].type == 0) {
      EXPECT_NE(entry.token, 0u);
      // Only function addresses are collected; attribute tokens repeat by design and would spoil
      // the count of shared ones.
      functions.push_back(entry.token);
    } else {
      EXPECT_EQ(Int(entry.token), rows[i].token);
    }
  }
  // Distinct entries are distinct functions; only the listener and object
  // close entries share one.
  std::size_t shared = 0;
  // Counts equal pairs, not equal entries: two entries with one address add 1, but three would add
  // 3. A result of 1 therefore means exactly one pair.
  for (std::size_t a = 0; a < functions.size(); ++a) {
    for (std::size_t b = a + 1; b < functions.size(); ++b) shared += functions[a] == functions[b];
  }
  EXPECT_EQ(shared, std::strcmp(interfaceName, kAudio) == 0 ? 1u : 0u);
}

TEST_F(ProviderLoad, RegistersSampleThenAudioServicesAndWithdrawsAtUnload) {
  host::Control& control = LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);

  // The whole list is compared, so any further recorded host call made during the load fails the
  // test.
  EXPECT_EQ(CallNames(control),
            (std::vector<std::string>{"_RIB_provider_library_handle@0", "RIB_register_interface",
                                      "RIB_register_interface"}));
  ASSERT_EQ(control.RegistrationEventCount(), 2);
  const host::RegistrationEvent first = control.RegistrationEventAt(0);
  const host::RegistrationEvent second = control.RegistrationEventAt(1);
  EXPECT_NE(first.provider, 0u);
  EXPECT_STREQ(first.interfaceName, kSample);
  EXPECT_EQ(first.entryCount, 27);
  EXPECT_STREQ(second.interfaceName, kAudio);
  EXPECT_EQ(second.entryCount, 43);
  // Both interfaces hang on one handle, which is why a single unregistration at unload can
  // withdraw them both.
  EXPECT_EQ(second.provider, first.provider);
  ExpectTable(control, kSample, kSampleRows, std::size(kSampleRows));
  ExpectTable(control, kAudio, kAudioRows, std::size(kAudioRows));

  // The export the newer host calls exists only in the newer-host build.
  EXPECT_EQ(os::GetProcAddress(provider_, "_RIB_Main@8") != nullptr, kNewerHost);

  // Leaves only what the unload does in the records, so its event is number 0.
  control.ClearRecords();
  const HostWord handle = first.provider;
  FreeProvider();
  ASSERT_EQ(control.RegistrationEventCount(), 1);
  const host::RegistrationEvent withdrawn = control.RegistrationEventAt(0);
  EXPECT_EQ(withdrawn.kind, host::EventKind::kUnregister);
  EXPECT_EQ(withdrawn.provider, handle);
  // A null name with no entries means everything under the handle, as the two counts of -1 below
  // confirm.
  EXPECT_EQ(withdrawn.interfaceName, nullptr);
  EXPECT_EQ(withdrawn.entryCount, 0);
  EXPECT_TRUE(withdrawn.entriesPointerNull);
  EXPECT_EQ(control.EntryCount(kSample), -1);
  EXPECT_EQ(control.EntryCount(kAudio), -1);
  // Registration takes a reference on the host library. Here the detach must have given it back,
  // or the module would still be found.
  EXPECT_TRUE(FreeHostUnloads()) << "the provider kept a reference on the host library";
}

// Hosts for which the attach itself must fail. asksForHandle tells the two causes apart: false
// when a look-up fails first, true when the host was asked and answered 0.
struct RefusalCase {
  // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  Variant variant;
  bool asksForHandle;
};

class ProviderRefusal : public ProviderLoad, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProviderRefusal, RefusesTheLoadAndReleasesTheHostLibrary) {
  host::Control& control = LoadHost(GetParam().variant);
  provider_ = host::LoadProviderLibrary(kFlavour);
  // A refused load leaves provider_ null, so TearDown has nothing to release for it.
  EXPECT_EQ(provider_, nullptr);
  EXPECT_EQ(control.RegistrationEventCount(), 0);
  // Every look-up comes before any test: a missing entry point stops the
  // registration before the host is asked for a handle.
  EXPECT_EQ(CallNames(control), GetParam().asksForHandle
                                    ? std::vector<std::string>{"_RIB_provider_library_handle@0"}
                                    : std::vector<std::string>{});
  // The detach that follows a refused attach releases what registration took.
  EXPECT_TRUE(FreeHostUnloads());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ProviderRefusal,
    ::testing::Values(RefusalCase{"WithoutGetPreference", Variant::kWithoutGetPreference, false},
                      RefusalCase{"WithoutStopTimer", Variant::kWithoutStopTimer, false},
                      RefusalCase{"ZeroProviderHandle", Variant::kZeroProviderHandle, true}),
    [](const auto& test) { return std::string(test.param.label); });

// Unlike the missing entry points in the refusal cases, a missing library-handle function does not
// fail the load: the provider stays loaded, calls nothing and registers nothing.
TEST_F(ProviderLoad, HostWithoutLibraryHandleLeavesTheProviderUnregistered) {
  host::Control& control = LoadHost(Variant::kWithoutLibraryHandle);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);
  EXPECT_EQ(control.CallCount(), 0);
  EXPECT_EQ(control.RegistrationEventCount(), 0);
  // Nothing was registered, so the detach must not send an unregistration either.
  FreeProvider();
  EXPECT_EQ(control.RegistrationEventCount(), 0);
  EXPECT_TRUE(FreeHostUnloads());
}

// The attach must succeed with no host present, and the last check shows that the provider does
// not bring one in by itself.
TEST_F(ProviderLoad, LoadsWithoutAnyHostLibrary) {
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);
  FreeProvider();
  EXPECT_EQ(os::GetModuleHandleW(u"Mss32.dll"), nullptr);
}

TEST_F(ProviderLoad, StartupAndShutdownKeepTheirBalance) {
  LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);

  EXPECT_EQ(ErrorText(), "(null)");
  // A shut-down without a start-up is refused with 8 and must not push the count below zero, or
  // the start-up after it would not be the first.
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 8);
  EXPECT_EQ(ErrorText(), "Not initialized");
  EXPECT_EQ(Int(Call(kAudio, "M3D_startup", {})), 0);
  EXPECT_EQ(ErrorText(), "(null)");
  // The 2 reports that the provider was already started, yet the call counts: this start-up needs
  // a shut-down of its own.
  EXPECT_EQ(Int(Call(kAudio, "M3D_startup", {})), 2);
  EXPECT_EQ(ErrorText(), "Already started");
  // Reading the text does not clear it.
  EXPECT_EQ(ErrorText(), "Already started");
  // The balance is 2: two shut-downs succeed, the third is refused.
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
  // A successful call clears the error text, even though one start-up is still outstanding here.
  EXPECT_EQ(ErrorText(), "(null)");
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
  EXPECT_EQ(ErrorText(), "(null)");
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 8);
  EXPECT_EQ(ErrorText(), "Not initialized");
  // A new start after the last shut-down starts afresh.
  EXPECT_EQ(Int(Call(kAudio, "M3D_startup", {})), 0);
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
}

// Each case on a thread of its own, whose COM starts untouched.
TEST_F(ProviderLoad, ShutDownUndoesOnlyTheCOMSetUpThatStartUpMade) {
  if (!testsupport::kHasCom) GTEST_SKIP() << "no COM natively";
  LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);
  // Joined at once, so the two cases do not overlap and their start-up counts cannot mix. An
  // ASSERT inside leaves only the lambda, not the test.
  std::thread([this] {
    // Twice each: only the first start-up and the last shut-down touch COM.
    EXPECT_EQ(Int(Call(kAudio, "M3D_startup", {})), 0);
    EXPECT_EQ(Int(Call(kAudio, "M3D_startup", {})), 2);
    EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
    EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
    // CoInitializeEx gives 0 (S_OK) only on a thread where COM is not set up yet. A leftover from
    // start-up would give 1 or an error, so 0 proves that the last shut-down undid it.
    EXPECT_EQ(testsupport::InitializeSingleThreadedCom(), 0) << "COM was left set up";
    testsupport::UninitializeCom();
  }).join();
  std::thread([this] {
    // The game's thread is in another apartment already: start-up's
    // CoInitializeEx fails, and shut-down must leave the game's COM alone.
    ASSERT_EQ(testsupport::InitializeSingleThreadedCom(), 0);
    EXPECT_EQ(Int(Call(kAudio, "M3D_startup", {})), 0);
    EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
    // 1 is S_FALSE: COM is still set up on this thread in the same apartment. Had shut-down
    // released the game's set-up, this would be 0.
    EXPECT_EQ(testsupport::InitializeSingleThreadedCom(), 1) << "the game's COM was torn down";
    // S_FALSE counts as a successful set-up too, so two calls are needed to undo the two above.
    testsupport::UninitializeCom();
    testsupport::UninitializeCom();
  }).join();
}

TEST_F(ProviderLoad, ActivatesTheEngineOnThePlatformAndShutsItDown) {
  LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);
  ASSERT_EQ(Int(Call(kAudio, "M3D_startup", {})), 0);

  // Repeated to show that deactivation gives everything back: a slot or flag left over from one
  // cycle would make the next fail to activate or run out of handles early.
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_EQ(Int(Call(kAudio, "M3D_activate", {1})), 0);
    EXPECT_EQ(Int(Call(kAudio, "M3D_activate", {1})), 2);
    std::vector<HostWord> handles;
    // 64 is the number of sample slots, the same figure the provider reports as its maximum. The
    // next request must get 0.
    for (int i = 0; i < 64; ++i)
      handles.push_back(Call(kAudio, "M3D_allocate_3D_sample_handle", {}));
    EXPECT_EQ(Call(kAudio, "M3D_allocate_3D_sample_handle", {}), 0u);
    std::vector<HostWord> distinct = handles;
    // Sorting a copy keeps the order of allocation in handles. With duplicates removed, 64 must
    // remain, and the lowest must be the first one handed out. A later 0 would sort to the front
    // and fail that check.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), 64u);
    EXPECT_EQ(distinct.front(), handles.front()) << "allocation goes in table order";
    // Allocated handles count as active although none of them was started.
    EXPECT_EQ(Int(Call(kAudio, "M3D_active_3D_sample_count", {})), 64);
    // The 64 handles are still allocated on purpose: deactivation must free them, since the next
    // cycle asks for all 64 again.
    EXPECT_EQ(Int(Call(kAudio, "M3D_activate", {0})), 0);
    EXPECT_EQ(Int(Call(kAudio, "M3D_activate", {0})), 8);
    EXPECT_EQ(Call(kAudio, "M3D_allocate_3D_sample_handle", {}), 0u);
  }

  // The last shut-down tears an active engine down before the slot lock goes.
  ASSERT_EQ(Int(Call(kAudio, "M3D_activate", {1})), 0);
  // Leaves a handle allocated, so the shut-down below meets an engine in use.
  EXPECT_NE(Call(kAudio, "M3D_allocate_3D_sample_handle", {}), 0u);
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
  ASSERT_EQ(Int(Call(kAudio, "M3D_startup", {})), 0);
  // 8 is the answer to deactivating an engine that is not active, as in the loop above.
  EXPECT_EQ(Int(Call(kAudio, "M3D_activate", {0})), 8) << "the shut-down left the engine active";
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
}

// The end-of-sample callback shuts down as a game may: it runs on the
// engine thread. A shut-down that is not the last is done; the last is
// refused, for it would take the engine down under the voice being reported,
// and the start-up count stays as it was.
os::Proc shutdownEntry = nullptr;
// Written on the engine thread and read on the test's thread, hence atomic.
std::atomic<int> shutdownsFromTheEnd{0};
std::atomic<std::int32_t> shutdownResult{-1};
void HOSTCALL ShutDownAtTheEnd(HostWord) {
  shutdownResult = host::CallEntry<std::int32_t>(shutdownEntry);
  // Counted after the result is stored: the test waits for the count to change and then reads the
  // result, so the other order could show it the previous one.
  ++shutdownsFromTheEnd;
}

// Two start-ups give a count of 2. The first callback takes it to 1 and gets 0; the second would
// take it to 0 and gets 8, leaving it at 1 for the test's own thread to finish.
TEST_F(ProviderLoad, TheLastShutdownFromTheEndOfSampleCallbackIsRefused) {
  LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);
  // The callback receives only one word from the engine, so the entry reaches it through a global,
  // which must be set before the sample starts.
  shutdownEntry = host::FindEntry(kAudio, "M3D_shutdown");
  ASSERT_NE(shutdownEntry, nullptr);
  ASSERT_EQ(Int(Call(kAudio, "M3D_startup", {})), 0);
  ASSERT_EQ(Int(Call(kAudio, "M3D_startup", {})), 2);
  ASSERT_EQ(Int(Call(kAudio, "M3D_activate", {1})), 0);
  // 1100 samples of two bytes are the 2200 bytes in the sound record. At 22050 samples a second
  // they last about 50 ms, so both plays end quickly.
  const std::vector<std::int16_t> silence(1100, 0);
  const engine::HostSoundRecord sound{1, silence.data(), 2200, 22050, 0, 1};
  const HostWord sample = Call(kAudio, "M3D_allocate_3D_sample_handle", {});
  // Here 1 is success, unlike start-up and activation, which answer 0.
  ASSERT_EQ(Call(kAudio, "M3D_set_3D_sample_data", {sample, reinterpret_cast<HostWord>(&sound)}),
            1u);
  // Played once: a loop count of 0 would loop without end.
  Call(kAudio, "M3D_set_3D_sample_loop_count", {sample, 1});
  Call(kSample, "M3D_set_3D_EOS", {0, sample, reinterpret_cast<HostWord>(&ShutDownAtTheEnd)});
  // The counter is a global and keeps its value if the test is repeated in one process.
  shutdownsFromTheEnd = 0;
  // The same sample is played twice; what differs is the start-up count its callback meets, 2 and
  // then 1.
  for (const std::int32_t expected : {0, 8}) {
    SCOPED_TRACE(expected == 0 ? "not the last" : "the last");
    const int before = shutdownsFromTheEnd;
    Call(kAudio, "M3D_start_3D_sample", {sample});
    // Bounds the wait, so a callback that does not come fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shutdownsFromTheEnd == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(shutdownsFromTheEnd, before + 1) << "the sample did not end";
    EXPECT_EQ(shutdownResult, expected);
  }
  // One start-up is left, whose shut-down takes the engine down.
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 8);
  ASSERT_EQ(Int(Call(kAudio, "M3D_startup", {})), 0);
  EXPECT_EQ(Int(Call(kAudio, "M3D_activate", {0})), 8) << "the shut-down left the engine active";
  EXPECT_EQ(Int(Call(kAudio, "M3D_shutdown", {})), 0);
}

TEST_F(ProviderLoad, AnswersAttributesAndPreferences) {
  LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);

  // These answers need neither start-up nor activation; the test makes neither call.
  EXPECT_EQ(Int(Call(kAudio, "PROVIDER_query_attribute", {0})), 64);
  EXPECT_EQ(Int(Call(kAudio, "PROVIDER_query_attribute", {static_cast<HostWord>(-101)})), 258);
  EXPECT_STREQ(reinterpret_cast<const char*>(
                   Call(kAudio, "PROVIDER_query_attribute", {static_cast<HostWord>(-100)})),
               "DirectSound3D Hardware Support");
  // -102 and 1 lie just outside the registered tokens and get 0, not an error code.
  EXPECT_EQ(Call(kAudio, "PROVIDER_query_attribute", {static_cast<HostWord>(-102)}), 0u);
  EXPECT_EQ(Call(kAudio, "PROVIDER_query_attribute", {1}), 0u);
  EXPECT_EQ(Int(Call(kAudio, "M3D_set_provider_preference", {0, 0})), -1);

  // For each of the six registered tokens, setting a preference answers -1 and leaves the caller's
  // value alone, and the attribute reads 0 before and after. The handle is made up, so this holds
  // without any allocated sample.
  for (HostWord token = 1; token <= 6; ++token) {
    EXPECT_EQ(Call(kSample, "M3D_3D_sample_query_attribute", {0x1234, token}), 0u);
    int value = 5;
    EXPECT_EQ(Int(Call(kSample, "M3D_3D_set_sample_preference",
                       {0x1234, token, reinterpret_cast<HostWord>(&value)})),
              -1);
    EXPECT_EQ(Call(kSample, "M3D_3D_sample_query_attribute", {0x1234, token}), 0u);
    EXPECT_EQ(value, 5);
  }

  // The speaker type starts at 0 after a fresh load and is stored unchecked: -3 and 7 both come
  // back as given.
  EXPECT_EQ(Int(Call(kSample, "M3D_3D_speaker_type", {})), 0);
  Call(kSample, "M3D_set_3D_speaker_type", {static_cast<HostWord>(-3)});
  EXPECT_EQ(Int(Call(kSample, "M3D_3D_speaker_type", {})), -3);
  Call(kSample, "M3D_set_3D_speaker_type", {7});
  EXPECT_EQ(Int(Call(kSample, "M3D_3D_speaker_type", {})), 7);
}

TEST_F(ProviderLoad, EngineEntriesRefuseHandlesThatAreNotSlots) {
  LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);
  // Called through the table with the stack checked: each removes its own
  // arguments, and a handle that is not a slot gets 0.
  EXPECT_EQ(Call(kAudio, "M3D_3D_sample_status", {0x1234}), 0u);
  EXPECT_EQ(Call(kAudio, "M3D_3D_sample_length", {0}), 0u);
  // Nothing is read back here: the point is that a made-up handle does no harm and that the three
  // arguments are removed from the stack.
  Call(kAudio, "M3D_set_3D_sample_loop_block", {0x1234, 1, 2});
  Call(kAudio, "M3D_3D_close_listener", {0x1234});
  EXPECT_EQ(Int(Call(kAudio, "M3D_activate", {0})), 8);
}

// Tests the checker itself: if CallChecked could not notice an unbalanced stack, the check inside
// Call would prove nothing.
TEST_F(ProviderLoad, ThunkDetectsAWrongCallingConvention) {
  if (!testsupport::kChecksStack) GTEST_SKIP() << "one calling convention only";
  LoadHost(Variant::kComplete);
  // The host's registration functions leave their arguments to the caller.
  const os::Proc cdeclFunction = os::GetProcAddress(host_, "RIB_unregister_interface");
  ASSERT_NE(cdeclFunction, nullptr);
  EXPECT_FALSE(CallChecked(cdeclFunction, {0x999, 0, 0, 0}).stackBalanced);
}

// ---- The newer host's RIB_Main ----------------------------------------------

class RibMain : public ProviderLoad {
 protected:
  void SetUp() override {
    // Skips before the base set-up runs. gtest then leaves out the test body but still calls
    // TearDown, which copes with null modules.
    if (!kNewerHost) GTEST_SKIP() << "the classic-host build has no RIB_Main";
    ProviderLoad::SetUp();
  }
  // Finds the export on the module, not in the interface tables, because it must be callable
  // before anything is registered. An argument of 1 registers; 0 answers 1 and does nothing.
  HostWord RibMainCall(HostWord up) {
    const os::Proc entry = os::GetProcAddress(provider_, "_RIB_Main@8");
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return 0;
    const testsupport::CheckedResult result = CallChecked(entry, {0x5678, up});
    EXPECT_TRUE(result.stackBalanced);
    return result.value;
  }
};

TEST_F(RibMain, RegistersThroughTheAllocatedHandleWhenTheHostHasNoLibraryHandle) {
  host::Control& control = LoadHost(Variant::kWithoutLibraryHandle);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);

  EXPECT_EQ(Int(RibMainCall(0)), 1);
  EXPECT_EQ(control.CallCount(), 0);
  EXPECT_EQ(Int(RibMainCall(1)), 1);
  ASSERT_GE(control.CallCount(), 1);
  // Without a library-handle function the provider gets its handle from the allocator instead,
  // asking with 0.
  EXPECT_STREQ(control.CallAt(0).function, "RIB_alloc_provider_handle");
  EXPECT_EQ(control.CallAt(0).argument, 0u);
  ASSERT_EQ(control.RegistrationEventCount(), 2);
  EXPECT_STREQ(control.RegistrationEventAt(0).interfaceName, kSample);
  EXPECT_STREQ(control.RegistrationEventAt(1).interfaceName, kAudio);
  ExpectTable(control, kSample, kSampleRows, std::size(kSampleRows));
  ExpectTable(control, kAudio, kAudioRows, std::size(kAudioRows));
  // Kept now, because the record it comes from is cleared before the unload is checked.
  const HostWord handle = control.RegistrationEventAt(0).provider;

  control.ClearRecords();
  EXPECT_EQ(Int(RibMainCall(0)), 1);  // no unregistration, no unbinding
  EXPECT_EQ(control.CallCount(), 0);
  EXPECT_EQ(control.EntryCount(kAudio), 43);

  FreeProvider();
  // The handle from the allocator is withdrawn at detach just like one from the library-handle
  // function.
  ASSERT_EQ(control.RegistrationEventCount(), 1);
  EXPECT_EQ(control.RegistrationEventAt(0).kind, host::EventKind::kUnregister);
  EXPECT_EQ(control.RegistrationEventAt(0).provider, handle);
  EXPECT_TRUE(FreeHostUnloads());
}

TEST_F(RibMain, SecondRegistrationAfterTheAttachIsUnregisteredOnceWithTheLastHandle) {
  host::Control& control = LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);
  EXPECT_EQ(Int(RibMainCall(1)), 1);
  // Events 0 and 1 come from the attach, 2 and 3 from RIB_Main, which registers both interfaces
  // again under a new handle.
  ASSERT_EQ(control.RegistrationEventCount(), 4);
  const HostWord firstHandle = control.RegistrationEventAt(0).provider;
  const HostWord lastHandle = control.RegistrationEventAt(2).provider;
  EXPECT_NE(firstHandle, lastHandle);
  EXPECT_STREQ(control.RegistrationEventAt(2).interfaceName, kSample);
  EXPECT_STREQ(control.RegistrationEventAt(3).interfaceName, kAudio);
  EXPECT_EQ(control.RegistrationEventAt(3).provider, lastHandle);

  control.ClearRecords();
  FreeProvider();
  ASSERT_EQ(control.RegistrationEventCount(), 1);
  // The provider stores one handle, and the second registration replaced it, so the detach
  // withdraws only the later one.
  EXPECT_EQ(control.RegistrationEventAt(0).provider, lastHandle);
  // Two references were taken and one released: the host library stays.
  EXPECT_FALSE(FreeHostUnloads());
  // Drops the reference that the repeated registration left. The module being gone afterwards
  // shows there was exactly one.
  os::FreeLibrary(os::GetModuleHandleW(u"Mss32.dll"));
  EXPECT_EQ(os::GetModuleHandleW(u"Mss32.dll"), nullptr);
}

TEST_F(RibMain, ZeroHandleLeavesTheLibraryBoundUntilUnload) {
  // Loaded before the host, the provider attaches unregistered, so the binding that follows comes
  // from RIB_Main alone.
  provider_ = host::LoadProviderLibrary(kFlavour);  // no host library yet
  ASSERT_NE(provider_, nullptr);
  host::Control& control = LoadHost(Variant::kZeroProviderHandle);
  // Answers 1 even though the host gave no handle. At attach, the same zero handle makes the load
  // fail.
  EXPECT_EQ(Int(RibMainCall(1)), 1);
  EXPECT_EQ(CallNames(control), std::vector<std::string>{"_RIB_provider_library_handle@0"});
  EXPECT_EQ(control.RegistrationEventCount(), 0);
  // Still bound: the test's reference is not the last one.
  EXPECT_FALSE(FreeHostUnloads());
  // The detach releases the host library although nothing was registered: the binding is tracked
  // apart from the handle.
  FreeProvider();
  EXPECT_EQ(os::GetModuleHandleW(u"Mss32.dll"), nullptr);
}

TEST_F(RibMain, ZeroHandleForgetsAnEarlierRegistrationForGood) {
  host::Control& control = LoadHost(Variant::kComplete);
  provider_ = host::LoadProviderLibrary(kFlavour);
  ASSERT_NE(provider_, nullptr);
  ASSERT_EQ(control.RegistrationEventCount(), 2);
  // Switched only after the attach has registered with a real handle, so RIB_Main replaces a good
  // handle with 0.
  control.AnswerZeroProviderHandles(true);
  control.ClearRecords();
  EXPECT_EQ(Int(RibMainCall(1)), 1);
  EXPECT_EQ(control.RegistrationEventCount(), 0);

  FreeProvider();
  // The stored handle is 0 now: nothing is withdrawn, and the attach's
  // interfaces stay with the host.
  EXPECT_EQ(control.RegistrationEventCount(), 0);
  EXPECT_EQ(control.EntryCount(kAudio), 43);
  // Detach released one of the two references registration took.
  EXPECT_FALSE(FreeHostUnloads());
}

}  // namespace

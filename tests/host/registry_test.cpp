/*
 * Checks a registry that files providers' entries under interface names and logs each call made to
 * it. The tests register small arrays, then look at the result through counts, lookups and the
 * event log. An unknown interface has the count -1, which tells it apart from one without entries.
 */
#include "host/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using provider::InterfaceEntry;

// The same name is registered under types 1 and 2, so a lookup has to match the type as well as
// the name.
TEST(RibRegistry, KeepsCopiesAndFindsEntriesByInterfaceTypeAndName) {
  host::RibRegistry registry;
  const HostWord provider = registry.AllocateProviderHandle();
  EXPECT_NE(provider, registry.AllocateProviderHandle());
  {
    // The provider's array and names are gone after the call.
    std::string name = "Reverb time";
    std::string function = "M3D_go";
    InterfaceEntry entries[] = {
        {1, name.c_str(), 1, 4}, {2, name.c_str(), 1, 4}, {0, function.c_str(), 0xabc, 0}};
    registry.Register(provider, "Services", 3, entries);
    // Overwriting the sources exposes a registry that kept pointers: it would now show a name of
    // x's or the token 0.
    name.assign(name.size(), 'x');
    function.assign(function.size(), 'x');
    entries[2].token = 0;
  }
  ASSERT_EQ(registry.EntryCount("Services"), 3);
  EXPECT_STREQ(registry.EntryAt("Services", 1).name, "Reverb time");
  host::EntryView found{};
  ASSERT_TRUE(registry.FindEntry("Services", "M3D_go", 0, &found));
  EXPECT_EQ(found.token, 0xabcu);
  ASSERT_TRUE(registry.FindEntry("Services", "Reverb time", 2, &found));
  EXPECT_EQ(found.type, 2u);
  EXPECT_FALSE(registry.FindEntry("Services", "M3D_go", 1, nullptr));
  EXPECT_FALSE(registry.FindEntry("Other", "M3D_go", 0, nullptr));
  EXPECT_EQ(registry.EntryCount("Other"), -1);
}

TEST(RibRegistry, NullNameWithdrawsOnlyThatProvidersInterfaces) {
  host::RibRegistry registry;
  const InterfaceEntry entry[] = {{0, "f", 1, 0}};
  registry.Register(1, "A", 1, entry);
  registry.Register(1, "B", 1, entry);
  registry.Register(2, "C", 1, entry);
  registry.Unregister(1, nullptr, 0, nullptr);
  EXPECT_EQ(registry.EntryCount("A"), -1);
  EXPECT_EQ(registry.EntryCount("B"), -1);
  EXPECT_EQ(registry.EntryCount("C"), 1);

  // Three registrations and one withdrawal make four events, so index 3 is the withdrawal.
  ASSERT_EQ(registry.EventCount(), 4);
  const host::RegistrationEvent last = registry.EventAt(3);
  EXPECT_EQ(last.kind, host::EventKind::kUnregister);
  EXPECT_EQ(last.interfaceName, nullptr);
  EXPECT_TRUE(last.entriesPointerNull);
  EXPECT_STREQ(registry.EventAt(1).interfaceName, "B");
}

// The three calls have no interface name, a count of 3 without an array, and a negative count.
TEST(RibRegistry, BadRegistrationsAreRecordedButNotKept) {
  host::RibRegistry registry;
  registry.Register(1, nullptr, 1, nullptr);
  registry.Register(1, "A", 3, nullptr);
  registry.Register(1, "B", -1, nullptr);
  EXPECT_EQ(registry.EventCount(), 3);
  EXPECT_EQ(registry.EntryCount("A"), -1);
  EXPECT_EQ(registry.EntryCount("B"), -1);
  // Index 7 is past the three events and gives an event with no name.
  EXPECT_EQ(registry.EventAt(7).interfaceName, nullptr);
}

}  // namespace

// The native loader over the module table behaves as the Windows loader
// does for DLLs.
#include "os/module_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/os.h"

namespace {

// The notifications in order of arrival. As for a Windows DLL, 1 is the attach and 0 the detach.
std::vector<std::uint32_t> reasons;
std::int32_t attachAnswer = 1;

std::int32_t Notify(os::Module, std::uint32_t reason, void*) {
  reasons.push_back(reason);
  // Only the attach can be refused, by setting attachAnswer to 0; other reasons are answered with
  // 1.
  return reason == 1 ? attachAnswer : 1;
}

void Exported() {}

class ModuleTable : public ::testing::Test {
 protected:
  void SetUp() override {
    reasons.clear();
    attachAnswer = 1;
    // The array is local to SetUp, so the table cannot rely on it when a test looks up _Fn@4
    // later.
    const os::ModuleExport exports[] = {{"_Fn@4", &Exported}};
    os::RegisterModule(u"Test.Module", exports, 1, &Notify);
  }
};

TEST_F(ModuleTable, CountsReferencesAndNotifiesFirstAndLast) {
  EXPECT_EQ(os::GetModuleHandleW(u"Test.Module"), nullptr);
  const os::Module first = os::LoadLibraryW(u"test.MODULE");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(os::LoadLibraryW(u"Test.Module"), first);
  EXPECT_EQ(os::GetModuleHandleW(u"TEST.module"), first);
  // Two loads give one handle and a count of 2, but a single attach. GetModuleHandleW in between
  // adds no reference, so the second FreeLibrary is the one that detaches.
  EXPECT_EQ(os::ModuleReferenceCount(u"Test.Module"), 2);
  EXPECT_EQ(reasons, std::vector<std::uint32_t>{1});
  EXPECT_EQ(os::GetProcAddress(first, "_Fn@4"), &Exported);
  EXPECT_EQ(os::GetProcAddress(first, "_fn@4"), nullptr);  // export names are exact
  EXPECT_TRUE(os::FreeLibrary(first));
  EXPECT_EQ(reasons, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(os::FreeLibrary(first));
  EXPECT_EQ(reasons, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(os::GetModuleHandleW(u"Test.Module"), nullptr);
  // The handle is stale after the last release: lookups through it find nothing and a further free
  // fails.
  EXPECT_EQ(os::GetProcAddress(first, "_Fn@4"), nullptr);
  EXPECT_FALSE(os::FreeLibrary(first));
}

TEST_F(ModuleTable, RefusedAttachFailsTheLoadAfterOneDetach) {
  attachAnswer = 0;
  EXPECT_EQ(os::LoadLibraryW(u"Test.Module"), nullptr);
  EXPECT_EQ(reasons, (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(os::ModuleReferenceCount(u"Test.Module"), 0);
  EXPECT_EQ(os::GetModuleHandleW(u"Test.Module"), nullptr);
}

TEST_F(ModuleTable, UnknownNamesAndHandles) {
  EXPECT_EQ(os::LoadLibraryW(u"Missing.dll"), nullptr);
  EXPECT_EQ(os::LoadLibraryW(nullptr), nullptr);
  // One letter short of the registered name: a prefix must not match, though case may differ.
  EXPECT_EQ(os::LoadLibraryW(u"Test.Modul"), nullptr);
  EXPECT_EQ(os::GetProcAddress(nullptr, "_Fn@4"), nullptr);
  int notAModule = 0;
  EXPECT_FALSE(os::FreeLibrary(&notAModule));
}

}  // namespace

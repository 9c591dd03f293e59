#include "common/object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "alloc_probe.h"
#include "common/strings.h"

namespace {

// Reports its destruction, so a test sees exactly when Release destroys.
class Probe : public COMMON::Object {
 public:
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

TEST(Object, StartsAtZeroAndKeepsTheUserWord) {
  COMMON::AString s;
  EXPECT_EQ(s.GetRefCount(), 0);
  EXPECT_EQ(s.GetUserData(), 0u);
  s.SetUserData(0xDEADBEEFu);
  EXPECT_EQ(s.GetUserData(), 0xDEADBEEFu);
  s.Hook(7);
  EXPECT_EQ(s.GetRefCount(), 0);
  EXPECT_EQ(s.GetUserData(), 0xDEADBEEFu);
  EXPECT_EQ(s.GetSelf(), &s);
  EXPECT_EQ(s.buffer, nullptr);
  EXPECT_EQ(s.length, 0u);
  EXPECT_FALSE(s.flag);
  COMMON::WString w;
  EXPECT_EQ(w.buffer, nullptr);
  EXPECT_EQ(w.length, 0u);
  EXPECT_FALSE(w.flag);
}

TEST(Object, ReleaseDestroysAtZeroOrBelow) {
  bool destroyed = false;
  auto* fresh = new Probe(&destroyed);
  fresh->Release();  // 0 -> -1: never AddRef'ed, goes at once
  EXPECT_TRUE(destroyed);

  destroyed = false;
  auto* shared = new Probe(&destroyed);
  shared->AddRef();
  shared->AddRef();
  shared->Release();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(shared->GetRefCount(), 1);
  shared->Release();
  EXPECT_TRUE(destroyed);
}

TEST(Object, ReleaseNoDeleteNeverDestroys) {
  bool destroyed = false;
  Probe probe(&destroyed);
  probe.ReleaseNoDelete();
  probe.ReleaseNoDelete();
  EXPECT_EQ(probe.GetRefCount(), -2);
  EXPECT_FALSE(destroyed);
  probe.AddRef();
  EXPECT_EQ(probe.GetRefCount(), -1);
}

TEST(Object, ReleaseFreesAStringWithItsBuffer) {
  auto* s = new COMMON::AString;
  s->Assign("text");
  s->AddRef();
  alloc_probe::Scope probe;
  s->Release();
  EXPECT_EQ(alloc_probe::Frees(), 2) << "the object and its buffer";
}

// The order of the virtual functions is the order of the table that code
// outside may walk. The compilers of both platforms encode a pointer to a
// virtual member function as 1 + its byte offset in the table.
template <typename F>
std::size_t Slot(F function) {
  static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t words[2];
  std::memcpy(words, &function, sizeof words);
  return (words[0] - 1) / sizeof(void*);
}

TEST(Object, VirtualFunctionsInTableOrder) {
  EXPECT_EQ(Slot(&COMMON::Object::GetUserData), 0u);
  EXPECT_EQ(Slot(&COMMON::Object::SetUserData), 1u);
  EXPECT_EQ(Slot(&COMMON::Object::AddRef), 2u);
  EXPECT_EQ(Slot(&COMMON::Object::Release), 3u);
  EXPECT_EQ(Slot(&COMMON::Object::ReleaseNoDelete), 4u);
  EXPECT_EQ(Slot(&COMMON::Object::GetRefCount), 5u);
  EXPECT_EQ(Slot(&COMMON::Object::Hook), 6u);
  EXPECT_EQ(Slot(&COMMON::Object::GetSelf), 7u);
  // The strings replace only the destructor, which comes after these.
  EXPECT_EQ(Slot(&COMMON::AString::GetSelf), 7u);
  EXPECT_EQ(Slot(&COMMON::WString::GetSelf), 7u);
}

}  // namespace

#include "common/object.h"

namespace COMMON {

std::uint32_t Object::GetUserData() { return userData; }
void Object::SetUserData(std::uint32_t value) { userData = value; }
void Object::AddRef() { ++refCount; }

void Object::Release() {
  // A count below zero also destroys: an object that was never AddRef'ed
  // goes with its first Release.
  if (--refCount <= 0) delete this;
}

void Object::ReleaseNoDelete() { --refCount; }
std::int32_t Object::GetRefCount() { return refCount; }
void Object::Hook(std::uint32_t) {}
Object* Object::GetSelf() { return this; }
Object::~Object() = default;

}  // namespace COMMON

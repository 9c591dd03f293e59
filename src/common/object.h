// The reference-counted base of the common library.
#pragma once

#include <cstdint>

namespace COMMON {

// The virtual functions are declared in their table order; code that walks
// the table relies on it, so new ones go after the destructor.
class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual std::uint32_t GetUserData();
  virtual void SetUserData(std::uint32_t value);
  virtual void AddRef();
  // Destroys the object (it must come from new) once the count is 0 or less.
  virtual void Release();
  virtual void ReleaseNoDelete();
  virtual std::int32_t GetRefCount();
  virtual void Hook(std::uint32_t value);
  virtual Object* GetSelf();
  virtual ~Object();

 private:
  std::int32_t refCount = 0;
  std::uint32_t userData = 0;
};

}  // namespace COMMON

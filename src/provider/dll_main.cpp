// The DLL entry point the C runtime's start-up code calls.
#include <cstdint>

#include "provider/provider.h"

// The C++ runtime linked into this library allocates its emergency exception
// pool when the library is loaded and frees it only here (libstdc++).
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

// The C runtime's list of this library's thread callbacks: the entries
// between its two markers (mingw-w64's TLS support).
using ThreadCallback = void(__attribute__((stdcall)) *)(void* instance, std::uint32_t reason,
                                                        void* reserved);
extern "C" ThreadCallback __xl_a;
extern "C" ThreadCallback __xl_z;

namespace {

constexpr std::uint32_t kThreadDetach = 3;

// The exception tables are registered while the library loads, under a lock
// of the statically linked POSIX thread library, which gives the loading
// thread a record of its own: two handles, an event and some heap. It would
// give them back when the thread ends, which for a game's main thread is
// never, and the library may be loaded and unloaded at every level. So the
// loading thread is taken out of the library's thread-local records now, as
// if it ended; whatever is made again later is made on use.
void ForgetLoadingThread(void* instance) {
  const auto first = reinterpret_cast<std::uintptr_t>(&__xl_a) + sizeof(ThreadCallback);
  const auto end = reinterpret_cast<std::uintptr_t>(&__xl_z);
  for (std::uintptr_t at = first; at < end; at += sizeof(ThreadCallback)) {
    const ThreadCallback callback = *reinterpret_cast<const ThreadCallback*>(at);
    if (callback != nullptr) callback(instance, kThreadDetach, nullptr);
  }
}

}  // namespace

extern "C" std::int32_t HOSTCALL DllMain(void* instance, std::uint32_t reason, void* reserved) {
  const std::int32_t result = provider::LoadNotification(instance, reason, reserved);
  if (reason == 1) ForgetLoadingThread(instance);
  // Unloaded by FreeLibrary rather than at the end of the process: a game
  // that loads the provider again at every level would otherwise lose the
  // pool (18 KB) each time. Nothing throws after this.
  if (reason == 0 && reserved == nullptr) __gnu_cxx::__freeres();
  return result;
}

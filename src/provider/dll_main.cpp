// The DLL entry point the C runtime's start-up code calls.
#include "provider/provider.h"

extern "C" std::int32_t HOSTCALL DllMain(void* instance, std::uint32_t reason, void* reserved) {
  return provider::LoadNotification(instance, reason, reserved);
}

// On Windows each host variant and each provider flavour is a DLL file in a
// folder of its own under the build's binary root, which the build names.
#include <string>

#include "host/client.h"

namespace host {
namespace {

std::u16string Widen(const char* text) {
  std::u16string wide;
  while (*text != 0) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text++)));
  return wide;
}

const char* Folder(Variant variant) {
  switch (variant) {
    case Variant::kComplete:
      return "complete";
    case Variant::kWithoutGetPreference:
      return "without-get-preference";
    case Variant::kWithoutLibraryHandle:
      return "without-library-handle";
    case Variant::kWithoutStopTimer:
      return "without-stop-timer";
    case Variant::kZeroProviderHandle:
      return "zero-provider-handle";
  }
  return "complete";
}

}  // namespace

os::Module LoadHostLibrary(Variant variant) {
  const std::u16string path =
      Widen(BREVLIN_BINARY_ROOT) + u"/host/" + Widen(Folder(variant)) + u"/Mss32.dll";
  return os::LoadLibraryW(path.c_str());
}

os::Module LoadProviderLibrary(Flavour flavour) {
  const std::u16string path = Widen(BREVLIN_BINARY_ROOT) +
                              (flavour == Flavour::kNewer ? u"/newer-host" : u"/classic-host") +
                              u"/Brevlin.m3d";
  return os::LoadLibraryW(path.c_str());
}

}  // namespace host

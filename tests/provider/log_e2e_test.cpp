// The diagnostic log of the real DLL under Wine, switched on through the
// environment as a player would: CTest runs the cases with BREVLIN_LOG=info
// and BREVLIN_LOG_FILE set, once as installed and once with Wine's XAudio2
// 2.7 switched off (WINEDLLOVERRIDES), which makes activation fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "host/client.h"
#include "os/os.h"
#include "provider/host_volume.h"
#include "support/log_file.h"

namespace {

constexpr const char* kAudio = "MSS 3D audio services";
constexpr host::Flavour kFlavour = kNewerHost ? host::Flavour::kNewer : host::Flavour::kClassic;

std::string ReadLog() {
  const char* path = std::getenv("BREVLIN_LOG_FILE");
  EXPECT_NE(path, nullptr);
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Loads both libraries, starts the provider and activates it.
std::int32_t StartAndActivate() {
  EXPECT_NE(host::LoadHostLibrary(host::Variant::kComplete), nullptr);
  EXPECT_NE(host::LoadProviderLibrary(kFlavour), nullptr);
  const os::Proc startup = host::FindEntry(kAudio, "M3D_startup");
  const os::Proc activate = host::FindEntry(kAudio, "M3D_activate");
  if (startup == nullptr || activate == nullptr) return -1;
  EXPECT_EQ(host::CallEntry<std::int32_t>(startup), 0);
  return host::CallEntry<std::int32_t>(activate, std::int32_t{1});
}

// The file starts with the load's header, and every line ends in CR LF.
void ExpectLoadLines(const std::string& log) {
  const std::string loaded = std::string("brevlin: info: Brevlin ") + BREVLIN_VERSION + " (" +
                             (kNewerHost ? "newer" : "classic") +
                             "-host build) loaded; log started ";
  EXPECT_EQ(log.rfind(loaded, 0), 0u) << log;
  EXPECT_EQ(brevlin_test::LogLinesOf(log).find("<LF>"), std::string::npos) << log;
  EXPECT_NE(log.find("brevlin: info: registered with the host as provider 0x"), std::string::npos)
      << log;
  EXPECT_NE(brevlin_test::LogLinesOf(log).find(
                "brevlin: info: CoInitializeEx(multithreaded): 0x00000000\n"),
            std::string::npos)
      << log;
}

TEST(LogOfTheDll, TellsTheDeviceWhenXAudio2IsThere) {
  ASSERT_EQ(StartAndActivate(), 0);
  const std::string log = ReadLog();
  ExpectLoadLines(log);
  EXPECT_NE(log.find("brevlin: info: output device 0: 2 channels, "), std::string::npos) << log;
  EXPECT_NE(log.find("brevlin: info: engine active: 64 slots"), std::string::npos) << log;
  EXPECT_EQ(log.find("error"), std::string::npos) << log;
}

TEST(LogOfTheDll, NamesTheFailingCallWhenXAudio2IsMissing) {
  ASSERT_EQ(StartAndActivate(), 8);
  const std::string log = ReadLog();
  ExpectLoadLines(log);
  EXPECT_NE(log.find("brevlin: error: CoCreateInstance(XAudio2 2.7 engine) failed: 0x8"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("output device"), std::string::npos) << log;
}

}  // namespace

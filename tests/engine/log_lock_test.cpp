// No entry writes the log with the slot lock held: the platform's engine
// thread takes that lock for every buffer end, and a log file may be slow
// (a network drive, a full disk). The log goes to a pipe that nobody reads
// yet, so the entry's write waits; meanwhile another thread must get the
// slot lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "engine/locks.h"
#include "engine_fixture.h"
#include "os/log.h"
#include "os/scratch_dir.h"

namespace enginetest {
namespace {

using namespace std::chrono_literals;

class LogUnderLock : public EngineTest {
 protected:
  void TearDown() override {
    os::testing::ConfigureLog(nullptr, nullptr);
    EngineTest::TearDown();
  }
  brevlin_test::ScratchDir dir;
};

// Whether the slot lock could be taken while the entry was writing its
// refusal of a handle (the first of each entry is reported).
bool SlotLockFreeWhileReporting(const std::string& pipe, const std::function<void()>& entry) {
  if (::mkfifo(pipe.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo " << pipe;
    return false;
  }
  os::testing::ConfigureLog("warn", pipe.c_str());
  std::thread caller(entry);
  // The caller is then inside the write (opening the pipe waits for a reader).
  std::this_thread::sleep_for(100ms);
  auto probe = std::async(std::launch::async, [] { engine::SlotLockGuard lock; });
  const bool free = probe.wait_for(2s) == std::future_status::ready;
  // A reader lets the write through; the pipe holds the line.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  caller.join();
  probe.wait();
  // Written by the entry itself, not kept for a later one.
  char line[512] = {};
  const ssize_t got = ::read(reader, line, sizeof line - 1);
  EXPECT_GT(got, 0);
  EXPECT_NE(std::string(line).find("refused"), std::string::npos) << line;
  os::testing::ConfigureLog(nullptr, nullptr);
  ::close(reader);
  return free;
}

TEST_F(LogUnderLock, AnEntryRefusingAHandleReportsItWithoutTheSlotLock) {
  const HostWord garbage = 0x1234;
  float f[6];
  std::int32_t word = 0;
  const struct {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"status", [&] { M3D_3D_sample_status(garbage); }},
      {"volume", [&] { M3D_3D_sample_volume(garbage); }},
      {"playback rate", [&] { M3D_3D_sample_playback_rate(garbage); }},
      {"offset", [&] { M3D_3D_sample_offset(garbage); }},
      {"set offset", [&] { M3D_set_3D_sample_offset(garbage, 4); }},
      {"length", [&] { M3D_3D_sample_length(garbage); }},
      {"loop count", [&] { M3D_3D_sample_loop_count(garbage); }},
      {"set loop count", [&] { M3D_set_3D_sample_loop_count(garbage, 2); }},
      {"set loop block", [&] { M3D_set_3D_sample_loop_block(garbage, 0, 2); }},
      {"end-of-sample callback", [&] { M3D_set_3D_EOS(0, garbage, nullptr); }},
      {"position", [&] { M3D_3D_position(garbage, &f[0], &f[1], &f[2]); }},
      {"velocity", [&] { M3D_3D_velocity(garbage, &f[0], &f[1], &f[2]); }},
      {"orientation",
       [&] { M3D_3D_orientation(garbage, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]); }},
      {"update position", [&] { M3D_3D_update_position(garbage, 1.0f); }},
      {"distances", [&] { M3D_3D_sample_distances(garbage, &f[0], &f[1]); }},
      {"cone", [&] { M3D_3D_sample_cone(garbage, &f[0], &f[1], &word); }},
      {"obstruction", [&] { M3D_3D_sample_obstruction(garbage); }},
      {"occlusion", [&] { M3D_3D_sample_occlusion(garbage); }},
      {"effects level", [&] { M3D_3D_sample_effects_level(garbage); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pipe = (dir.path() / ("log" + std::to_string(n++))).string();
    EXPECT_TRUE(SlotLockFreeWhileReporting(pipe, c.call));
  }
}

}  // namespace
}  // namespace enginetest

#include "acquisition/thread_naming.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acquisition/alerts.h"
#include "acquisition/clock.h"
#include "acquisition/monitor_settings.h"
#include "acquisition/receive_rate_counter.h"
#include "acquisition/wave_recorder.h"

namespace trv {
namespace {

// What the recording namer saw: each name with the thread that asked for it.
struct NameCall {
  std::string name;
  std::thread::id thread;
};

std::mutex g_callsMutex;
std::vector<NameCall> g_calls;

void recordingNamer(const char* name) {
  const std::lock_guard lock(g_callsMutex);
  g_calls.push_back({name, std::this_thread::get_id()});
}

std::vector<NameCall> takeCalls() {
  const std::lock_guard lock(g_callsMutex);
  return std::exchange(g_calls, {});
}

// Each class that starts a thread, started and joined again (so that the
// thread has run its first lines by the time the call returns).
struct Starter {
  const char* expectedName;
  std::function<void()> startAndJoin;
};

const Starter kStarters[] = {
    {"trv-rate",
     [] {
       ReceiveRateCounter counter;
       counter.StartCounter();
       counter.StopCounter();
     }},
    {"trv-sound",
     [] {
       PlaybackThreads threads;
       threads.start([](std::stop_token) {});
       threads.waitAll();
     }},
    {"trv-recorder",
     [] {
       // Nothing is recorded, so the folder is never created.
       SteppingClock clock;
       AcquisitionSettings settings;
       WaveRecorder recorder(std::filesystem::path(::testing::TempDir()) / "never-created", clock, settings);
     }},
};

class ThreadNaming : public ::testing::Test {
 protected:
  void SetUp() override { takeCalls(); }
  void TearDown() override { setThreadNamer(nullptr); }
};

TEST_F(ThreadNaming, EachStartedThreadNamesItselfThroughTheInstalledNamer) {
  setThreadNamer(&recordingNamer);
  for (const auto& s : kStarters) {
    s.startAndJoin();
    const auto calls = takeCalls();
    ASSERT_EQ(calls.size(), 1u) << s.expectedName;
    EXPECT_EQ(calls[0].name, s.expectedName);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id())
        << s.expectedName << ": named the starting thread instead of its own";
  }
}

TEST_F(ThreadNaming, WithoutANamerThreadsStartUnnamed) {
  setThreadNamer(&recordingNamer);
  setThreadNamer(nullptr);  // removing it works as never installing it
  for (const auto& s : kStarters) s.startAndJoin();
  nameThisThread("trv-test");
  EXPECT_TRUE(takeCalls().empty());
}

}  // namespace
}  // namespace trv

#include "acquisition/receive_rate_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace trv {
namespace {

using namespace std::chrono_literals;

TEST(ReceiveRateCounter, ChoosesThePeriodFromTheTimerCapabilities) {
  struct Case {
    std::optional<TimerCaps> caps;
    unsigned expectedMs;
  };
  const Case cases[] = {
      {std::nullopt, 1},     // capabilities unknown: keep 1 ms
      {TimerCaps{1, 1000000}, 1},
      {TimerCaps{0, 1000000}, 1},  // raised to 1
      {TimerCaps{5, 1000000}, 5},
      {TimerCaps{20, 10}, 10},     // minimum not below the maximum: the maximum
      {TimerCaps{10, 10}, 10},
  };
  for (const auto& c : cases) {
    ReceiveRateCounter counter;
    counter.timerPeriodMs = 77;
    counter.ChooseTimerPeriod(c.caps);
    EXPECT_EQ(counter.timerPeriodMs, c.expectedMs)
        << "caps " << (c.caps ? std::to_string(c.caps->minPeriodMs) + ".." + std::to_string(c.caps->maxPeriodMs) : "none");
  }
  ReceiveRateCounter counter;
  counter.ChooseTimerPeriod();
  EXPECT_EQ(counter.timerPeriodMs, 1) << "steady_clock resolves far below a millisecond here";
}

TEST(ReceiveRateCounter, EveryThousandthTickTakesASnapshotAndStartsOver) {
  ReceiveRateCounter counter;
  counter.frameCount = 100;
  for (int i = 0; i < 999; ++i) counter.OnCounterTick();
  EXPECT_EQ(counter.framesPerSecond.load(), 0) << "no snapshot before the 1000th tick";
  EXPECT_EQ(counter.tickCount.load(), 999);
  counter.OnCounterTick();
  EXPECT_EQ(counter.framesPerSecond.load(), 100);
  EXPECT_EQ(counter.frameCount.load(), 0);
  EXPECT_EQ(counter.tickCount.load(), 0);

  counter.frameCount = 42;
  for (int i = 0; i < 1000; ++i) counter.OnCounterTick();
  EXPECT_EQ(counter.framesPerSecond.load(), 42);
  for (int i = 0; i < 1000; ++i) counter.OnCounterTick();
  EXPECT_EQ(counter.framesPerSecond.load(), 0) << "no frames in the last second";
}

TEST(ReceiveRateCounter, RunningTimerSnapshotsAboutOnceASecondAndStopsCleanly) {
  ReceiveRateCounter counter;
  counter.ChooseTimerPeriod();
  counter.StopCounter();  // harmless when stopped
  counter.StartCounter();
  counter.StartCounter();  // a second start keeps the one timer
  EXPECT_TRUE(counter.running());
  // Feed 50 frames before the first snapshot: they must show up as one value.
  counter.frameCount = 50;
  const auto start = std::chrono::steady_clock::now();
  while (counter.framesPerSecond.load() == 0 && std::chrono::steady_clock::now() - start < 5s)
    std::this_thread::sleep_for(5ms);
  const auto firstSnapshot = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(counter.framesPerSecond.load(), 50);
  // Loose: the first snapshot falls near one second after the start.
  EXPECT_GT(firstSnapshot, 500ms);
  EXPECT_LT(firstSnapshot, 3s);
  counter.StopCounter();
  EXPECT_FALSE(counter.running());
  const int ticks = counter.tickCount.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counter.tickCount.load(), ticks) << "no tick after the stop";
}

// A process whose address space is full cannot give a new thread its stack:
// the counter then stays stopped with a receive count of 0, and the caller
// goes on. Runs in a child process whose address space limit is lowered;
// exits 0 if the counter behaved.
[[noreturn]] void startCounterWithoutRoomForAThread() {
  ReceiveRateCounter counter;
  counter.frameCount = 50;
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  // Room for small allocations, none for a thread's stack (8 MiB).
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
  const rlimit rl{limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
  counter.StartCounter();
  const bool stayedStopped = !counter.running() && counter.framesPerSecond.load() == 0;
  counter.StopCounter();
  _exit(stayedStopped ? 0 : 2);
}

TEST(ReceiveRateCounterDeathTest, AThreadThatCannotStartLeavesTheCountAtZero) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve their shadow memory up front: an address space limit stops them first";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(startCounterWithoutRoomForAThread(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace trv

// The receive-rate counter: a periodic timer of (normally) 1 ms counts 1000
// ticks and at each thousandth takes a snapshot of the good frames received
// since the last one. The snapshot is the receive count per second that the
// settings dialog shows. It runs independently of reception. The timer
// thread wakes only for the thousandth tick and counts the ticks before it
// then, so tickCount moves once a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

namespace trv {

// Smallest and largest period a timer source supports, in milliseconds.
struct TimerCaps {
  unsigned minPeriodMs = 1;
  unsigned maxPeriodMs = 1000000;
};

// The resolution of std::chrono::steady_clock, rounded up to whole
// milliseconds; nullopt if the clock cannot say.
std::optional<TimerCaps> steadyClockCaps();

class ReceiveRateCounter {
 public:
  ReceiveRateCounter() = default;
  ReceiveRateCounter(const ReceiveRateCounter&) = delete;
  ReceiveRateCounter& operator=(const ReceiveRateCounter&) = delete;
  ~ReceiveRateCounter() { StopCounter(); }

  // timerPeriodMs := 1, or what the timer's capabilities force: the minimum
  // period (at least 1) if it is below the maximum, else the maximum.
  void ChooseTimerPeriod(std::optional<TimerCaps> caps = steadyClockCaps());
  // Starts the periodic tick (a thread sleeping until the absolute deadline
  // of each thousandth tick). A second start while running does nothing. If
  // the thread cannot be started, nothing runs and framesPerSecond stays 0;
  // never throws.
  void StartCounter();
  // Stops and joins the tick thread; harmless when stopped.
  void StopCounter();
  // One tick: three word operations, nothing else.
  void OnCounterTick();
  // The thousandth tick's work: framesPerSecond := frameCount, frameCount := 0.
  // For a caller that keeps the second by other means (the headless service
  // wakes once a second anyway, where a 1 ms thread would cost more than the
  // whole receive loop).
  void TakeSnapshot() {
    framesPerSecond.store(frameCount.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
  }
  bool running() const { return ticker_.joinable(); }

  std::uint16_t timerPeriodMs = 1;
  std::atomic<int> tickCount{0};        // ticks since the last snapshot, 0..999
  std::atomic<int> frameCount{0};       // good frames since the last snapshot
  std::atomic<int> framesPerSecond{0};  // last snapshot; 0 until the first

 private:
  std::jthread ticker_;
};

}  // namespace trv

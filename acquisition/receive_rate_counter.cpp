#include "acquisition/receive_rate_counter.h"
#include "acquisition/thread_naming.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <system_error>

namespace trv {

namespace {
constexpr int kTicksPerSnapshot = 1000;
}

std::optional<TimerCaps> steadyClockCaps() {
  using Period = std::chrono::steady_clock::period;
  // Resolution in ms, rounded up: num/den seconds = 1000*num/den ms.
  const auto perMs = (1000 * static_cast<long double>(Period::num)) / Period::den;
  if (!(perMs > 0)) return std::nullopt;
  unsigned ms = static_cast<unsigned>(perMs);
  if (ms < perMs) ++ms;
  return TimerCaps{ms, 1000000};
}

void ReceiveRateCounter::ChooseTimerPeriod(std::optional<TimerCaps> caps) {
  timerPeriodMs = 1;
  if (!caps) return;
  unsigned p = caps->minPeriodMs < 1 ? 1 : caps->minPeriodMs;
  if (p >= caps->maxPeriodMs) p = caps->maxPeriodMs;
  if (p < 1 || p > 0xFFFF) return;  // nonsense capabilities: keep 1 ms
  timerPeriodMs = static_cast<std::uint16_t>(p);
}

void ReceiveRateCounter::OnCounterTick() {
  if (tickCount.fetch_add(1, std::memory_order_relaxed) + 1 < kTicksPerSnapshot) return;
  // An increment by the receive thread between these steps is lost at worst,
  // which moves the shown count by one.
  TakeSnapshot();
  tickCount.store(0, std::memory_order_relaxed);
}

void ReceiveRateCounter::StartCounter() {
  if (ticker_.joinable()) return;
  const std::chrono::milliseconds period{timerPeriodMs};
  const auto tick = [this, period](std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    std::mutex m;
    std::condition_variable_any cv;
    auto deadline = Clock::now() + period;  // of the next tick
    std::unique_lock lock(m);
    while (!stop.stop_requested()) {
      // Only the thousandth tick does anything anyone sees (the snapshot),
      // so the thread sleeps through the ticks before it and counts them on
      // waking: one wake-up a second instead of a thousand (which alone
      // cost some 2 % of a core), the same snapshot at the same moment.
      const int ticksToSnapshot = kTicksPerSnapshot - tickCount.load(std::memory_order_relaxed);
      const auto wake = deadline + (ticksToSnapshot > 1 ? ticksToSnapshot - 1 : 0) * period;
      cv.wait_until(lock, stop, wake, [] { return false; });
      if (stop.stop_requested()) break;
      // Every tick due by now, in one go (also those missed on a busy
      // machine, so that 1000 ticks stay one second without a burst of
      // wake-ups); then aim at the next deadline still ahead.
      const auto now = Clock::now();
      const auto due = 1 + (now - deadline) / period;
      for (std::int64_t i = 0; i < due; ++i) OnCounterTick();
      deadline += due * period;
    }
  };
  // A thread that cannot be started (no memory for its stack, the process's
  // thread limit) leaves the counter stopped and the receive count at 0.
  try {
    ticker_ = std::jthread([tick = std::move(tick)](std::stop_token stop) {
      nameThisThread("trv-rate");
      tick(stop);
    });
  } catch (const std::system_error&) {
    framesPerSecond.store(0, std::memory_order_relaxed);
  }
}

void ReceiveRateCounter::StopCounter() {
  if (!ticker_.joinable()) return;
  ticker_.request_stop();
  ticker_.join();
}

}  // namespace trv

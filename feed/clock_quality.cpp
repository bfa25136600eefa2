#include "feed/clock_quality.h"

#include <sys/timex.h>

namespace trv::feed {

ClockQuality clockQualityOf(bool unsynchronised, long estimatedErrorMicros) {
  ClockQuality q;
  if (unsynchronised || estimatedErrorMicros < 0) return q;  // not locked, questionable, 0 %
  // Steps of the estimated error: 1 ms, 10 ms, 100 ms, 1 s.
  struct Step {
    long maxErrorMicros;
    std::uint8_t percent;
  };
  static constexpr Step kSteps[] = {{1000, 100}, {10000, 90}, {100000, 70}, {1000000, 40}};
  q.percent = 20;
  for (const Step& s : kSteps) {
    if (estimatedErrorMicros <= s.maxErrorMicros) {
      q.percent = s.percent;
      break;
    }
  }
  q.locked = estimatedErrorMicros <= 100000;
  q.questionable = !q.locked;
  return q;
}

ClockState systemClockState() {
  timex tx{};
  tx.modes = 0;  // read only
  const int state = ntp_adjtime(&tx);
  if (state == -1) return {};
  const bool unsync = state == TIME_ERROR || (tx.status & STA_UNSYNC) != 0;
  ClockState s;
  s.quality = clockQualityOf(unsync, tx.esterror);
  s.synchronised = !unsync;
  s.errorSeconds = tx.esterror >= 0 ? static_cast<double>(tx.esterror) / 1e6 : -1.0;
  return s;
}

}  // namespace trv::feed

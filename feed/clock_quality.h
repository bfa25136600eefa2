// How far the records' times can be trusted: the system clock's
// synchronisation state (ntp_adjtime) turned into the miniSEED header's
// "clock locked" I/O flag, its "time tag questionable" quality flag and the
// timing quality percentage of blockette 1001.
#pragma once

#include <cstdint>

namespace trv::feed {

struct ClockQuality {
  bool locked = false;        // I/O and clock flags bit 5
  bool questionable = true;   // data quality flags bit 7
  std::uint8_t percent = 0;   // blockette 1001 timing quality, 0..100
  bool operator==(const ClockQuality&) const = default;
};

// The system clock's state as the kernel tells it, with its quality.
struct ClockState {
  ClockQuality quality;
  bool synchronised = false;      // a time daemon keeps the clock (not STA_UNSYNC)
  double errorSeconds = -1.0;     // the kernel's estimated error; -1 unknown
};

// From the kernel's answer: `unsynchronised` is STA_UNSYNC (or the
// TIME_ERROR state), `estimatedErrorMicros` is the estimated error.
// Locked: synchronised with an error of at most 100 ms; the percentage falls
// with the error (100 at 1 ms or better; arrival jitter is not counted).
ClockQuality clockQualityOf(bool unsynchronised, long estimatedErrorMicros);

// Asks the kernel now (ntp_adjtime without changing anything).
ClockState systemClockState();
inline ClockQuality systemClockQuality() { return systemClockState().quality; }

}  // namespace trv::feed

// The machine's local wall-clock time, for the acquisition steps that stamp
// files (waveform recordings, the observation log).
#pragma once

#include "acquisition/clock.h"

namespace trv {

class SystemClock final : public Clock {
 public:
  // CLOCK_REALTIME broken down in the local time zone (localtime_r), with
  // the milliseconds of the current second cut, not rounded.
  LocalTime now() override;
};

}  // namespace trv

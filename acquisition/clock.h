// Where the acquisition steps get the local wall-clock time from. The real
// clock lives in the platform layer (platform/system_clock.h); the stepping
// clock here stands in for it in tests and in the offline replay, where the
// time must follow the frames rather than the machine.
#pragma once

#include <chrono>
#include <mutex>

#include "acquisition/local_time.h"

namespace trv {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime now() = 0;
};

// Calendar arithmetic on a broken-down local time: adds (or, for a negative
// count, subtracts) milliseconds with every carry through seconds, minutes,
// hours, days, months and years, leap years included (Gregorian calendar).
// A leap second (second 60) comes out as second 0 of the next minute. No
// time zone is involved: the wall-clock fields are counted as they stand.
inline LocalTime addMilliseconds(const LocalTime& t, long long milliseconds) {
  using namespace std::chrono;
  const local_days date{year{t.year} / month{static_cast<unsigned>(t.month)} /
                       std::chrono::day{static_cast<unsigned>(t.day)}};
  const local_time<std::chrono::milliseconds> stamp =
      date + hours{t.hour} + minutes{t.minute} + seconds{t.second} +
      std::chrono::milliseconds{t.millisecond} + std::chrono::milliseconds{milliseconds};
  const local_days newDay = floor<days>(stamp);
  const year_month_day ymd{newDay};
  const hh_mm_ss<std::chrono::milliseconds> hms{stamp - newDay};
  LocalTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(hms.hours().count());
  out.minute = static_cast<int>(hms.minutes().count());
  out.second = static_cast<int>(hms.seconds().count());
  out.millisecond = static_cast<int>(hms.subseconds().count());
  return out;
}

// A clock that shows a time set from outside and, if asked, moves on by a
// fixed number of milliseconds after every reading (10 ms per reading makes
// it follow a stream of 100 frames a second). Safe to read and set from
// different threads.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(LocalTime start = {}, long long stepMilliseconds = 0)
      : time_(start), stepMilliseconds_(stepMilliseconds) {}

  LocalTime now() override {
    const std::lock_guard lock(mutex_);
    const LocalTime shown = time_;
    if (stepMilliseconds_ != 0) time_ = addMilliseconds(time_, stepMilliseconds_);
    return shown;
  }

  void set(const LocalTime& t) {
    const std::lock_guard lock(mutex_);
    time_ = t;
  }

  void advance(long long milliseconds) {
    const std::lock_guard lock(mutex_);
    time_ = addMilliseconds(time_, milliseconds);
  }

  void setStep(long long stepMilliseconds) {
    const std::lock_guard lock(mutex_);
    stepMilliseconds_ = stepMilliseconds;
  }

 private:
  std::mutex mutex_;
  LocalTime time_;
  long long stepMilliseconds_ = 0;
};

}  // namespace trv

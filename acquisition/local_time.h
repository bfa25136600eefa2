// A plain broken-down local wall-clock time with milliseconds, as the
// acquisition steps stamp files and log lines with it. No time zone logic
// here: the platform layer fills it from the system clock.
#pragma once

#include <compare>

namespace trv {

struct LocalTime {
  int year = 1970;     // four digits, e.g. 2026
  int month = 1;       // 1..12
  int day = 1;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;      // 0..59
  int second = 0;      // 0..59 (60 on a leap second)
  int millisecond = 0; // 0..999

  friend constexpr auto operator<=>(const LocalTime&, const LocalTime&) = default;
};

}  // namespace trv

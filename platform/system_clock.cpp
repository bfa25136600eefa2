/*
 * Reads CLOCK_REALTIME and breaks it into local calendar fields, shifting tm's years since 1900
 * and its zero-based month.
 */
#include "platform/system_clock.h"

#include <time.h>

namespace trv {

LocalTime SystemClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t seconds = ts.tv_sec;
  tm local{};
  LocalTime out;
  if (localtime_r(&seconds, &local) == nullptr) return out;  // out of tm's range
  out.year = local.tm_year + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  // Integer division truncates: 999,999,999 ns gives 999.
  out.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return out;
}

}  // namespace trv

/*
 * Holds one refresh's texts behind a mutex so readers copy a whole record, and counts pending icon
 * redraws atomically: raised on a class change, taken one at a time.
 */
#include "acquisition/live_values.h"

#include <utility>

namespace trv {

LiveTexts LiveValues::snapshot() const {
  std::lock_guard lock(textsMutex_);
  return texts_;
}

LogTexts LiveValues::logTexts() const {
  std::lock_guard lock(textsMutex_);
  return {texts_.temperatureLog, texts_.humidityLog, texts_.pressureLog, texts_.seaLevelPressureLog};
}

void LiveValues::replaceTexts(LiveTexts texts) {
  {
    std::lock_guard lock(textsMutex_);
    // The swap leaves the old texts in the parameter, destroyed after the lock is released.
    std::swap(texts_, texts);
  }
  // The previous texts are released here, outside the lock.
}

bool LiveValues::noteClassChange() {
  const int k = intensityClass();
  if (k == lastClass()) return false;
  iconRedrawCount_.fetch_add(1, std::memory_order_acq_rel);
  lastClass_.store(k, std::memory_order_release);
  return true;
}

bool LiveValues::takeIconRedraw() {
  int n = iconRedrawCount_.load(std::memory_order_acquire);
  while (n > 0) {
    // On failure n is reloaded; the loop ends once the count reaches 0, so it never goes negative.
    if (iconRedrawCount_.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

}  // namespace trv

#include "acquisition/monitor_settings.h"

#include <cmath>

namespace trv {

int storeScaled(double value, double factor) {
  const double scaled = std::trunc(value * factor);
  if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0)) return scaled < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<int>(scaled);
}

double loadScaled(int stored, double factor) { return static_cast<double>(stored) / factor; }

}  // namespace trv

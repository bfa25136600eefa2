#include "tools/replay/replay_output.h"

#include <array>

namespace trv {

std::string replayCsvLine(long long frame, const Station& station) {
  const SensorReadings& r = station.readings();
  const Measures& m = station.measures();
  const std::array<double, 13> values{
      r.siGal,     r.velocity, r.accelX,          r.accelY,      r.accelZ,        m.compositeGal,     m.vectorSum,
      m.accel03,   m.velocityInUse, m.mmiSample, m.mmiIntensity, m.jmaIntensity, m.displayIntensity,
  };
  std::string line = std::to_string(frame);
  char buffer[32];
  for (double v : values) {
    std::snprintf(buffer, sizeof buffer, ",%.17g", v);
    line += buffer;
  }
  line += '\n';
  return line;
}

}  // namespace trv

#include "acquisition/frame_assembler.h"

#include <array>

namespace trv {

void acceptFields(const FrameBytes& frame, SensorReadings& readings) {
  const std::array<double*, kFrameFields> targets{
      &readings.siGal,       &readings.velocity, &readings.accelX,   &readings.accelY,          &readings.accelZ,
      &readings.temperature, &readings.humidity, &readings.pressure, &readings.seaLevelPressure,
  };
  for (std::size_t field = 0; field < kFrameFields; ++field) {
    if (isNonFiniteFloatBits(fieldBits(frame, field))) continue;
    *targets[field] = static_cast<double>(fieldValue(frame, field));
  }
}

}  // namespace trv

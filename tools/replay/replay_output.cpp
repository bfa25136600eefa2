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

std::string replayRefreshLine(long long frame, const RefreshRecord& record) {
  const LiveTexts& t = record.texts;
  std::string line = std::to_string(frame) + '\t' + std::to_string(record.intensityClass);
  for (const std::string* text :
       {&t.intensityText, &t.peakXText, &t.peakYText, &t.peakZText, &t.pgaText, &t.temperatureText,
        &t.humidityText, &t.pressureText, &t.seaLevelPressureText, &t.pgvText, &t.intensityGalText,
        &t.temperatureLog, &t.humidityLog, &t.pressureLog, &t.seaLevelPressureLog}) {
    line += '\t';
    line += *text;
  }
  line += '\t';
  if (record.sounds.empty()) line += '-';
  for (std::size_t i = 0; i < record.sounds.size(); ++i) {
    if (i > 0) line += ' ';
    line += record.sounds[i].label();
  }
  line += '\n';
  return line;
}

}  // namespace trv

#include "tools/support/strong_motion_record.h"

namespace trv {

std::vector<FrameBytes> packRecordFrames(const StrongMotionRecord& record, const FramePackOptions& options) {
  const auto boardValue = [](const std::vector<double>& values, std::size_t i) {
    return i < values.size() ? static_cast<float>(values[i]) : 0.0f;
  };
  std::vector<FrameBytes> frames;
  frames.reserve(record.samplesGal.size());
  for (std::size_t i = 0; i < record.samplesGal.size(); ++i) {
    const auto& s = record.samplesGal[i];
    frames.push_back(encodeFrame({boardValue(options.siGal, i), boardValue(options.velocity, i),
                                  static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2]),
                                  options.temperature, options.humidity, options.pressure,
                                  options.seaLevelPressure}));
  }
  return frames;
}

}  // namespace trv

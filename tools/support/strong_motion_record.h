// Packing strong-motion records (records/strong_motion_record.h) into
// sensor-board frames, for the replay, the board simulator and the packer.
#pragma once

#include <vector>

#include "acquisition/sensor_frame.h"
#include "records/strong_motion_record.h"

namespace trv {

// Constant environment and board values written into every packed frame.
struct FramePackOptions {
  float temperature = 20.5f;          // degC
  float humidity = 45.0f;             // %
  float pressure = 1013.25f;          // hPa
  float seaLevelPressure = 1020.10f;  // hPa
  // Board siGal (gal) and velocity (cm/s) per sample; empty gives 0 in every
  // frame, otherwise one value per sample.
  std::vector<double> siGal;
  std::vector<double> velocity;
};

// One frame per sample, fields narrowed to single precision, reserved 0.
std::vector<FrameBytes> packRecordFrames(const StrongMotionRecord& record, const FramePackOptions& options = {});

}  // namespace trv

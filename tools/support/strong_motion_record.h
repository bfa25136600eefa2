// Three-axis accelerograms for the tools: the JMA strong-motion CSV of
// data/jma/ and the station's own accelerogram CSV, and their packing into
// sensor-board frames.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/sensor_frame.h"

namespace trv {

struct StrongMotionRecord {
  std::vector<std::array<double, 3>> samplesGal;  // X = EW, Y = NS, Z = UD, 100 per second
};

// Reads either format, told apart by its first bytes:
// - JMA strong-motion CSV: seven Shift_JIS header lines (skipped as bytes,
//   never decoded; the sampling rate must be 100 Hz and the columns
//   " NS,EW,UD"), then one "ns,ew,ud" row per sample in gal;
// - station accelerogram CSV: UTF-8 byte order mark, a header line, an empty
//   line, then rows "date,time,ms, intensity, composite, X, Y, Z, velocity".
// Returns nothing and a one-line reason in error for anything else.
std::optional<StrongMotionRecord> readStrongMotionRecord(const std::filesystem::path& path, std::string& error);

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

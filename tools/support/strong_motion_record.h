// Three-axis accelerograms for the tools: the JMA strong-motion CSV of
// data/jma/ and the station's own accelerogram CSV, and their packing into
// sensor-board frames.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/local_time.h"
#include "acquisition/sensor_frame.h"

namespace trv {

// Larger accelerations than this (about 100 g) are no ground motion but a
// broken row; the reader refuses them like a non-number.
inline constexpr double kMaxRecordGal = 1.0e5;

struct StrongMotionRecord {
  std::vector<std::array<double, 3>> samplesGal;  // X = EW, Y = NS, Z = UD, 100 per second
  // Station accelerograms only: the intensity column of each row, as the
  // station showed it live (on its selected scale); empty for JMA records.
  std::vector<double> shownIntensity;
  // Local time of the first sample: the first row's date, time and
  // milliseconds, or the JMA header's "INITIAL TIME"; none if unreadable.
  std::optional<LocalTime> start;
  // 1-based line number of the last sample row.
  std::size_t lastSampleLine = 0;
  bool stationRecording = false;  // the station's own accelerogram format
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

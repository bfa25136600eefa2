// What a report says about one record: its time and length, the peaks, the
// official JMA intensity by the frequency-domain method beside the
// real-time intensity of the station, and the Modified Mercalli intensity
// from the peaks by the relations the station uses live.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/local_time.h"
#include "reports/jma_intensity.h"
#include "records/strong_motion_record.h"

namespace trv::reports {

// A station recording starts 10 s (1000 rows) before its trigger frame.
inline constexpr std::size_t kTriggerRow = 1000;

struct EventSummary {
  std::string name;                  // the record's file name without its extension
  std::optional<LocalTime> start;    // time of the first sample, if the file gives one
  double lengthSeconds = 0.0;        // samples / 100
  std::array<double, 3> peakAxisGal{};  // largest |X|, |Y|, |Z| after removing each axis's mean
  double peakVectorGal = 0.0;        // largest vector sum of those
  double peakVelocityCmS = 0.0;      // largest vector sum of the integrated velocities
  JmaIntensity jma;                  // official intensity by the JMA method
  // Highest real-time intensity: the largest value of a station recording's
  // intensity column (on the scale the station showed), or, for records
  // from elsewhere, of the station's own live computation run over the record
  // (JMA scale, 10 s window).
  double realtimeMax = -3.0;
  bool realtimeFromFile = false;
  double mmi = -9.9;                 // MMI from peakVectorGal and peakVelocityCmS, cut to a tenth
  int mmiClass = 0;
  std::optional<std::size_t> triggerSample;  // station recordings that reach their trigger frame
};

// The time series a report plots, beside the summary.
struct EventSeries {
  std::vector<std::array<double, 3>> accelGal;  // X, Y, Z with each axis's mean removed
  std::vector<double> realtimeIntensity;        // one per sample
};

// Everything for one record; nothing for a record shorter than 0.3 s, with
// "LINE: reason" in error (LINE: the record's last sample row).
struct EventAnalysis {
  EventSummary summary;
  EventSeries series;
};
std::optional<EventAnalysis> analyseRecord(const StrongMotionRecord& record, std::string name, std::string& error);

// Peak of the vector sum of the three velocities (cm/s), integrated from the
// accelerations (gal) at 100 Hz.
double peakGroundVelocity(const std::vector<std::array<double, 3>>& accelGal);

// "YYYY-MM-DD hh:mm:ss.mmm".
std::string formatTime(const LocalTime& t);

}  // namespace trv::reports

// What a report says about one record: its time and length, the peaks, the
// JMA intensity computed by the JMA method from the record beside the
// real-time intensity of the station (on the scale it was shown), the
// Modified Mercalli intensity, the response spectra, duration and energy of
// each component, and the gaps in a recording.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/local_time.h"
#include "common/intensity.h"
#include "records/strong_motion_record.h"
#include "reports/ground_motion.h"
#include "reports/jma_intensity.h"

namespace trv::reports {

// A station recording starts 10 s (1000 rows) before its trigger frame.
inline constexpr std::size_t kTriggerRow = 1000;
// JMA records are stamped in Japan Standard Time.
inline constexpr int kJstOffsetMinutes = 9 * 60;

// A span of missing rows in a station recording, known from a jump in the
// row times.
struct RecordGap {
  std::size_t firstMissingSample = 0;  // on the record's 10 ms time grid
  std::size_t missingSamples = 0;
  double seconds() const { return static_cast<double>(missingSamples) / kSampleRateHz; }
};

struct AnalysisOptions {
  // The scale of a station recording's intensity column: the station's
  // setting when the recording was made.
  Scale shownScale = Scale::Jma;
  // UTC offset of a station recording's local times; none: the system's
  // zone at the recording's start.
  std::optional<int> utcOffsetMinutes{};
};

struct EventSummary {
  std::string name;                  // the record's file name without its extension
  std::optional<LocalTime> start;    // time of the first sample, if the file gives one
  int utcOffsetMinutes = 0;          // of start and every time derived from it
  double lengthSeconds = 0.0;        // from the first to one past the last sample, gaps included
  std::array<double, 3> peakAxisGal{};  // largest |X|, |Y|, |Z| after removing each axis's mean
  double peakVectorGal = 0.0;        // largest vector sum of those
  std::size_t peakVectorSample = 0;  // where it is
  std::array<double, 3> peakVelocityAxisCmS{};  // largest |vx|, |vy|, |vz|
  double peakVelocityCmS = 0.0;      // largest vector sum of the integrated velocities
  JmaIntensity jma;                  // by the JMA method, largest 60 s window
  // Highest real-time intensity: the largest value of a station recording's
  // intensity column (on the scale the station showed, realtimeScale), or,
  // for records from elsewhere, of the station's own live computation run
  // over the record (JMA scale, 10 s window).
  double realtimeMax = -3.0;
  bool realtimeFromFile = false;
  Scale realtimeScale = Scale::Jma;
  // MMI from the larger horizontal peak acceleration and velocity (the
  // quantities the relations of Wald et al., 1999 were fitted to), cut to a
  // tenth.
  double mmi = -9.9;
  int mmiClass = 0;
  double mmiPeakGal = 0.0;
  double mmiPeakVelocityCmS = 0.0;
  std::optional<std::size_t> triggerSample;  // station recordings that reach their trigger frame
  std::array<DurationAndEnergy, 3> motion{};  // X, Y, Z, each without its mean
  std::array<double, 3> predominantPeriodS{};  // period of the largest spectral value
  std::vector<RecordGap> gaps;
  std::optional<JmaRecordHeader> jmaHeader;

  std::size_t gapSamples() const;
  // The time of a sample on the record's time grid, if the record has a start.
  std::optional<LocalTime> timeOf(std::size_t sample) const;
  // The first sample's time in UTC µs (start and its offset), if there is one.
  std::optional<std::int64_t> startUtcMicros() const;
};

// The time series a report plots, beside the summary. All on one 10 ms grid
// from the first row: a gap's samples are 0 (acceleration) and NaN (shown
// intensity).
struct EventSeries {
  std::vector<std::array<double, 3>> accelGal;  // X, Y, Z with each axis's mean removed
  std::vector<double> realtimeIntensity;        // one per sample
  std::vector<double> filteredVectorGal;        // JMA-filtered vector sum
  std::vector<WindowIntensity> windows;         // moving-window JMA intensity
  std::vector<double> periodsS;                 // of the spectra
  std::array<std::vector<double>, 3> psaGal;    // 5 %-damped, per component
  std::size_t strongBegin = 0;                  // 5 % of the total Arias integral
  std::size_t strongEnd = 0;                    // 95 %
};

// Everything for one record; nothing for a record shorter than 0.3 s, with
// "LINE: reason" in error (LINE: the record's last sample row).
struct EventAnalysis {
  EventSummary summary;
  EventSeries series;
};
std::optional<EventAnalysis> analyseRecord(const StrongMotionRecord& record, std::string name, std::string& error,
                                           const AnalysisOptions& options = {});

// Peak of the vector sum of the three velocities (cm/s), integrated from the
// accelerations (gal) at 100 Hz; the peak of each axis in axisPeaks.
double peakGroundVelocity(const std::vector<std::array<double, 3>>& accelGal,
                          std::array<double, 3>* axisPeaks = nullptr);

// "YYYY-MM-DD hh:mm:ss.mmm".
std::string formatTime(const LocalTime& t);
// ISO 8601 with the offset: "YYYY-MM-DDThh:mm:ss.mmm+hh:mm".
std::string formatIsoTime(const LocalTime& t, int utcOffsetMinutes);
// The system zone's UTC offset at a local wall-clock time.
int systemUtcOffsetMinutes(const LocalTime& t);

// The scale's name as the report prints it.
const char* scaleName(Scale scale);

}  // namespace trv::reports

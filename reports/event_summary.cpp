#include "reports/event_summary.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <ctime>
#include <limits>
#include <numbers>

#include "acquisition/clock.h"
#include "acquisition/intensity_engine.h"
#include "reports/fft.h"

namespace trv::reports {

namespace {

// Corner of the velocity's high-pass, Hz: below it lie the sensor's slow
// baseline wander and tilt, not ground motion a station of this kind records.
constexpr double kVelocityCornerHz = 0.1;
// A jump of the row times beyond this many missing samples (1 h) is taken for
// a clock that was set, not for lost rows: the rows are then laid evenly.
constexpr std::int64_t kMaxGapSamples = 360000;

std::array<double, 3> meanOf(const std::vector<std::array<double, 3>>& samples) {
  std::array<double, 3> mean{};
  for (const auto& s : samples) {
    for (std::size_t a = 0; a < 3; ++a) mean[a] += s[a];
  }
  for (double& m : mean) m /= static_cast<double>(samples.size());
  return mean;
}

// The grid index of each row: its time stamp / 10 ms, rounded, and at least
// one after the row before (a clock's jitter cannot put two rows on one
// sample). Empty when the record has no usable row times.
std::vector<std::size_t> gridIndices(const StrongMotionRecord& record) {
  const auto& ms = record.rowMilliseconds;
  if (ms.size() != record.samplesGal.size() || ms.empty()) return {};
  std::vector<std::size_t> index(ms.size());
  std::int64_t previous = -1;
  for (std::size_t r = 0; r < ms.size(); ++r) {
    std::int64_t at = static_cast<std::int64_t>(std::llround(static_cast<double>(ms[r]) / 10.0));
    at = std::max(at, previous + 1);
    if (at - previous - 1 > kMaxGapSamples) return {};
    index[r] = static_cast<std::size_t>(at);
    previous = at;
  }
  return index;
}

// The real-time intensity the station would have shown for each sample: its
// live engine (10 s window, JMA scale) run over the record from rest.
// The live method's filters start from rest at the record's first sample
// and its window fills over 10 s: what it gives until then is that start,
// not a measure of the record, and is left out (NaN: no value).
constexpr std::size_t kLiveStartSamples = 10 * static_cast<std::size_t>(kSampleRateHz);

std::vector<double> liveIntensity(const std::vector<std::array<double, 3>>& samples) {
  IntensityEngine engine;
  SensorReadings readings;
  std::vector<double> out;
  out.reserve(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    readings.accelX = samples[i][0];
    readings.accelY = samples[i][1];
    readings.accelZ = samples[i][2];
    engine.process(readings, static_cast<int>(i % kSampleIndexFrames), IntensityOptions{});
    engine.endOfFrame(readings);
    out.push_back(i < kLiveStartSamples ? std::numeric_limits<double>::quiet_NaN() : engine.measures().jmaIntensity);
  }
  return out;
}

}  // namespace

std::size_t EventSummary::gapSamples() const {
  std::size_t total = 0;
  for (const auto& g : gaps) total += g.missingSamples;
  return total;
}

std::optional<std::int64_t> EventSummary::startUtcMicros() const {
  if (!start) return std::nullopt;
  std::tm tm{};
  tm.tm_year = start->year - 1900;
  tm.tm_mon = start->month - 1;
  tm.tm_mday = start->day;
  tm.tm_hour = start->hour;
  tm.tm_min = start->minute;
  tm.tm_sec = start->second;
  const auto asIfUtc = static_cast<std::int64_t>(::timegm(&tm));
  return (asIfUtc - std::int64_t{60} * utcOffsetMinutes) * 1000000 + std::int64_t{1000} * start->millisecond;
}

std::optional<LocalTime> EventSummary::timeOf(std::size_t sample) const {
  if (!start) return std::nullopt;
  return addMilliseconds(*start, static_cast<long long>(sample) * 10);
}

// Velocity by integration in the frequency domain, which cannot drift. A
// straight running sum of the acceleration turns every constant offset into
// a ramp and every slow baseline wander into a large swing, and both grow
// with the record's length. Here each axis, already free of its mean, is
// zero-padded to at least twice its length (so that the circular transform
// does not fold the end of the motion back onto its start), transformed,
// divided by i 2 pi f (integration) and weighted by the zero-phase high-pass
// 1 / sqrt(1 + (fc/f)^8), fc = 0.1 Hz (a fourth-order Butterworth magnitude
// without its phase shift, so peaks stay where they are), with 0 at 0 Hz.
// The velocity therefore has no constant and no trend, and nothing slower
// than about 10 s that the acceleration's integral would otherwise pile up.
double peakGroundVelocity(const std::vector<std::array<double, 3>>& accelGal, std::array<double, 3>* axisPeaks) {
  const std::size_t n = accelGal.size();
  if (n == 0) return 0.0;
  RealFft fft(paddedLength(2 * n));
  const std::size_t padded = fft.size();
  std::vector<std::complex<double>> factor(padded / 2 + 1);
  for (std::size_t k = 1; k < factor.size(); ++k) {
    const double f = static_cast<double>(k) * kSampleRateHz / static_cast<double>(padded);
    const double highPass = 1.0 / std::sqrt(1.0 + std::pow(kVelocityCornerHz / f, 8.0));
    factor[k] = highPass / (std::complex<double>(0.0, 2.0 * std::numbers::pi * f) * static_cast<double>(padded));
  }
  const auto velocity = filteredAxes(accelGal, factor, fft);
  double peak = 0.0;
  std::array<double, 3> axes{};
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t a = 0; a < 3; ++a) axes[a] = std::max(axes[a], std::abs(velocity[a][i]));
    peak = std::max(peak, std::sqrt(velocity[0][i] * velocity[0][i] + velocity[1][i] * velocity[1][i] +
                                    velocity[2][i] * velocity[2][i]));
  }
  if (axisPeaks != nullptr) *axisPeaks = axes;
  return peak;
}

std::optional<EventAnalysis> analyseRecord(const StrongMotionRecord& record, std::string name, std::string& error,
                                           const AnalysisOptions& options) {
  if (record.samplesGal.size() < kAccel03Samples) {
    error = std::to_string(record.lastSampleLine) + ": the record ends after " +
            std::to_string(record.samplesGal.size()) + " samples, shorter than 0.3 s (" +
            std::to_string(kAccel03Samples) + " samples)";
    return std::nullopt;
  }
  EventAnalysis out;
  EventSummary& s = out.summary;
  EventSeries& series = out.series;
  s.name = std::move(name);
  s.start = record.start;
  s.jmaHeader = record.jma;
  if (record.jma || !record.stationRecording) {
    s.utcOffsetMinutes = kJstOffsetMinutes;
  } else {
    s.utcOffsetMinutes = options.utcOffsetMinutes.value_or(record.start ? systemUtcOffsetMinutes(*record.start) : 0);
  }

  // The samples at their true times. A station recording that lost rows
  // (a pause of the board, a bad cable) has a jump in its row times; laying
  // its rows evenly would pull everything after the hole forward and change
  // the frequency content. Each row goes to its own 10 ms slot instead, and
  // the missing slots hold 0 after each component's mean is removed: the
  // filters and integrals then see no motion there, which adds no energy
  // and no peak that was not recorded, where an interpolation across a
  // hole in the strong part would invent a smooth motion of its own.
  const auto index = gridIndices(record);
  const std::array<double, 3> mean = meanOf(record.samplesGal);
  const std::size_t n = index.empty() ? record.samplesGal.size() : index.back() + 1;
  series.accelGal.assign(n, {0.0, 0.0, 0.0});
  std::vector<double> shown(n, std::numeric_limits<double>::quiet_NaN());
  const bool haveShown = record.stationRecording && record.shownIntensity.size() == record.samplesGal.size();
  for (std::size_t r = 0; r < record.samplesGal.size(); ++r) {
    const std::size_t at = index.empty() ? r : index[r];
    for (std::size_t a = 0; a < 3; ++a) series.accelGal[at][a] = record.samplesGal[r][a] - mean[a];
    if (haveShown) shown[at] = record.shownIntensity[r];
    if (!index.empty() && r > 0 && at > index[r - 1] + 1) {
      const std::size_t first = index[r - 1] + 1;
      s.gaps.push_back({first, at - first});
    }
  }
  s.lengthSeconds = static_cast<double>(n) / kSampleRateHz;

  auto jma = analyseJmaIntensity(series.accelGal);
  s.jma = jma->largest;
  series.filteredVectorGal = std::move(jma->filteredVectorGal);
  series.windows = std::move(jma->windows);

  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = series.accelGal[i];
    for (std::size_t axis = 0; axis < 3; ++axis) s.peakAxisGal[axis] = std::max(s.peakAxisGal[axis], std::abs(a[axis]));
    const double vector = std::hypot(a[0], a[1], a[2]);
    if (vector > s.peakVectorGal) {
      s.peakVectorGal = vector;
      s.peakVectorSample = i;
    }
  }
  s.peakVelocityCmS = peakGroundVelocity(series.accelGal, &s.peakVelocityAxisCmS);

  s.realtimeFromFile = haveShown;
  s.realtimeScale = haveShown ? options.shownScale : Scale::Jma;
  series.realtimeIntensity = haveShown ? std::move(shown) : liveIntensity(series.accelGal);
  s.realtimeMax = -9.9;
  for (const double v : series.realtimeIntensity) {
    if (!std::isnan(v)) s.realtimeMax = std::max(s.realtimeMax, v);
  }

  s.mmiPeakGal = std::max(s.peakAxisGal[0], s.peakAxisGal[1]);
  s.mmiPeakVelocityCmS = std::max(s.peakVelocityAxisCmS[0], s.peakVelocityAxisCmS[1]);
  s.mmi = truncateToTenth(mmiFromMotion(s.mmiPeakGal, s.mmiPeakVelocityCmS));
  s.mmiClass = classifyIntensity(s.mmi, Scale::Mmi);
  if (record.stationRecording && record.samplesGal.size() > kTriggerRow) {
    s.triggerSample = index.empty() ? kTriggerRow : index[kTriggerRow];
  }

  // Spectra, duration and energy per component; the strong part from the
  // Arias integral of all three together.
  const double dt = 1.0 / kSampleRateHz;
  series.periodsS = spectrumPeriods();
  std::vector<double> component(n), total(n);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    for (std::size_t i = 0; i < n; ++i) component[i] = series.accelGal[i][axis];
    s.motion[axis] = durationAndEnergy(component, dt);
    series.psaGal[axis] = pseudoSpectralAcceleration(component, dt, series.periodsS);
    const auto top = std::max_element(series.psaGal[axis].begin(), series.psaGal[axis].end());
    s.predominantPeriodS[axis] = series.periodsS[static_cast<std::size_t>(top - series.psaGal[axis].begin())];
  }
  for (std::size_t i = 0; i < n; ++i) total[i] = std::hypot(series.accelGal[i][0], series.accelGal[i][1], series.accelGal[i][2]);
  const DurationAndEnergy all = durationAndEnergy(total, dt);
  series.strongBegin = all.d5Sample;
  series.strongEnd = std::max(all.d95Sample, all.d5Sample + 1);
  return out;
}

std::string formatTime(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

std::string formatIsoTime(const LocalTime& t, int utcOffsetMinutes) {
  const int magnitude = std::abs(utcOffsetMinutes);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond, utcOffsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

int systemUtcOffsetMinutes(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // the zone's rule for that date decides
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

const char* scaleName(Scale scale) { return scale == Scale::Mmi ? "Modified Mercalli" : "JMA"; }

}  // namespace trv::reports

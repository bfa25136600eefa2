#include "reports/event_summary.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "acquisition/intensity_engine.h"
#include "common/intensity.h"
#include "reports/fft.h"

namespace trv::reports {

namespace {

// Corner of the velocity's high-pass, Hz: below it lie the sensor's slow
// baseline wander and tilt, not ground motion a station of this kind records.
constexpr double kVelocityCornerHz = 0.1;

std::vector<std::array<double, 3>> withoutMean(const std::vector<std::array<double, 3>>& samples) {
  std::array<double, 3> mean{};
  for (const auto& s : samples) {
    for (std::size_t a = 0; a < 3; ++a) mean[a] += s[a];
  }
  for (double& m : mean) m /= static_cast<double>(samples.size());
  std::vector<std::array<double, 3>> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (std::size_t a = 0; a < 3; ++a) out[i][a] = samples[i][a] - mean[a];
  }
  return out;
}

// The real-time intensity the station would have shown for each sample: its
// live engine (10 s window, JMA scale) run over the record from rest.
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
    out.push_back(engine.measures().jmaIntensity);
  }
  return out;
}

}  // namespace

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
double peakGroundVelocity(const std::vector<std::array<double, 3>>& accelGal) {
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
  const std::vector<double> velocity = filteredVectorSum(accelGal, factor, fft);
  return *std::max_element(velocity.begin(), velocity.end());
}

std::optional<EventAnalysis> analyseRecord(const StrongMotionRecord& record, std::string name, std::string& error) {
  const auto jma = computeJmaIntensity(record.samplesGal);
  if (!jma) {
    error = std::to_string(record.lastSampleLine) + ": the record ends after " +
            std::to_string(record.samplesGal.size()) + " samples, shorter than 0.3 s (" +
            std::to_string(kAccel03Samples) + " samples)";
    return std::nullopt;
  }
  EventAnalysis out;
  EventSummary& s = out.summary;
  s.name = std::move(name);
  s.start = record.start;
  s.lengthSeconds = static_cast<double>(record.samplesGal.size()) / kSampleRateHz;
  s.jma = *jma;

  out.series.accelGal = withoutMean(record.samplesGal);
  for (const auto& a : out.series.accelGal) {
    for (std::size_t axis = 0; axis < 3; ++axis) s.peakAxisGal[axis] = std::max(s.peakAxisGal[axis], std::abs(a[axis]));
    s.peakVectorGal = std::max(s.peakVectorGal, std::hypot(a[0], a[1], a[2]));
  }
  s.peakVelocityCmS = peakGroundVelocity(out.series.accelGal);

  s.realtimeFromFile = record.stationRecording && record.shownIntensity.size() == record.samplesGal.size();
  out.series.realtimeIntensity = s.realtimeFromFile ? record.shownIntensity : liveIntensity(record.samplesGal);
  s.realtimeMax = *std::max_element(out.series.realtimeIntensity.begin(), out.series.realtimeIntensity.end());

  s.mmi = truncateToTenth(mmiFromMotion(s.peakVectorGal, s.peakVelocityCmS));
  s.mmiClass = classifyIntensity(s.mmi, Scale::Mmi);
  if (record.stationRecording && record.samplesGal.size() > kTriggerRow) s.triggerSample = kTriggerRow;
  return out;
}

std::string formatTime(const LocalTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

}  // namespace trv::reports

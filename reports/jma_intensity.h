// The JMA instrumental intensity of a three-component record, by the JMA's
// frequency-domain method: each component, without its mean, is transformed
// (zero-padded to a power of two), weighted by the period-effect, high-cut
// and low-cut filters, transformed back; the 0.3-second acceleration a of
// the vector sum gives I = 2 log10(a) + 0.94, rounded at the third decimal
// and cut to one.
//
// The 0.3-second rule is applied in a 60-second window moved along the
// filtered record one second at a time, and the largest value is the
// record's: a recording holding several shakings (an aftershock sequence, a
// long noisy recording) reports its strongest, not their sum. A record of
// at most 60 s is one window, which gives the value of the whole record.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace trv::reports {

inline constexpr double kSampleRateHz = 100.0;
inline constexpr std::size_t kAccel03Samples = 30;  // 0.3 s at 100 Hz
inline constexpr std::size_t kJmaWindowSamples = 6000;     // 60 s
inline constexpr std::size_t kJmaWindowStepSamples = 100;  // 1 s

struct JmaIntensity {
  double accel03Gal = 0.0;  // a: the vector sum is at or above it for 0.3 s in total
  double intensity = -3.0;  // I, to one decimal (-3.0 at the least, as live)
  double computed = -3.0;   // 2 log10(a) + 0.94 before rounding (-3.0 at the least)
  int intensityClass = 0;   // 0..9 on the JMA scale
  // The window that gave it: samples [windowBegin, windowEnd).
  std::size_t windowBegin = 0;
  std::size_t windowEnd = 0;
};

// One window's intensity, for the intensity-over-time plot.
struct WindowIntensity {
  std::size_t begin = 0;  // first sample of the 60 s window
  std::size_t end = 0;    // one past its last
  double intensity = -3.0;
};

struct JmaAnalysis {
  JmaIntensity largest;                   // the record's intensity
  std::vector<double> filteredVectorGal;  // the filtered vector sum, one value per sample
  std::vector<WindowIntensity> windows;   // in time order
};

// Gain of the three filters together at f Hz: sqrt(1/f) (period effect)
// x 1/sqrt(1 + 0.694y^2 + 0.241y^4 + 0.0557y^6 + 0.009664y^8 + 0.00134y^10
// + 0.000155y^12) with y = f / 10 Hz (high cut) x sqrt(1 - exp(-(f/0.5)^3))
// (low cut). 0 at 0 Hz, where the low cut wins.
double jmaFilterGain(double frequencyHz);

// samplesGal: X, Y, Z of each sample at 100 Hz. Nothing if the record is
// shorter than 0.3 s (fewer than 30 samples).
std::optional<JmaAnalysis> analyseJmaIntensity(std::span<const std::array<double, 3>> samplesGal);
std::optional<JmaIntensity> computeJmaIntensity(std::span<const std::array<double, 3>> samplesGal);

}  // namespace trv::reports

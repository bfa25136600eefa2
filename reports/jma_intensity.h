// The JMA instrumental intensity of a whole three-component record, by the
// JMA's frequency-domain method: each component is transformed (zero-padded
// to a power of two), weighted by the period-effect, high-cut and low-cut
// filters, transformed back; the 0.3-second acceleration a of the vector sum
// gives I = 2 log10(a) + 0.94, rounded at the third decimal and cut to one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace trv::reports {

inline constexpr double kSampleRateHz = 100.0;
inline constexpr std::size_t kAccel03Samples = 30;  // 0.3 s at 100 Hz

struct JmaIntensity {
  double accel03Gal = 0.0;  // a: the vector sum is at or above it for 0.3 s in total
  double intensity = -3.0;  // I, to one decimal (-3.0 at the least, as live)
  int intensityClass = 0;   // 0..9 on the JMA scale
};

// Gain of the three filters together at f Hz: sqrt(1/f) (period effect)
// x 1/sqrt(1 + 0.694y^2 + 0.241y^4 + 0.0557y^6 + 0.009664y^8 + 0.00134y^10
// + 0.000155y^12) with y = f / 10 Hz (high cut) x sqrt(1 - exp(-(f/0.5)^3))
// (low cut). 0 at 0 Hz, where the low cut wins.
double jmaFilterGain(double frequencyHz);

// samplesGal: X, Y, Z of each sample at 100 Hz. Nothing if the record is
// shorter than 0.3 s (fewer than 30 samples).
std::optional<JmaIntensity> computeJmaIntensity(std::span<const std::array<double, 3>> samplesGal);

}  // namespace trv::reports

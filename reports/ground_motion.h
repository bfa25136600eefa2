// Engineering measures of one acceleration component sampled evenly:
// 5 %-damped response spectra, Arias intensity, significant duration and
// cumulative absolute velocity. Accelerations in gal (cm/s^2), times in s.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace trv::reports {

inline constexpr double kSpectrumDamping = 0.05;
inline constexpr double kStandardGravity = 9.80665;  // m/s^2

// The periods of the report's spectra (s): 76 on a logarithmic scale from
// 0.05 to 10 s, the nearest of them moved onto 0.1, 0.2, 0.3, 0.5, 1, 2 and
// 3 s exactly, so that those values can be read off without interpolation.
std::vector<double> spectrumPeriods();

// Pseudo-spectral acceleration omega^2 max|x| (gal) of a linear oscillator
// of each period with the given damping, at rest at the start, driven by
// the ground acceleration taken as linear between samples: the exact
// piecewise solution of Nigam and Jennings (1969), one 2x2 recurrence per
// sample, so no sub-stepping is needed at short periods.
std::vector<double> pseudoSpectralAcceleration(std::span<const double> accelGal, double dtSeconds,
                                               std::span<const double> periodsSeconds,
                                               double damping = kSpectrumDamping);

struct DurationAndEnergy {
  double ariasMPerS = 0.0;         // pi / (2 g) * integral of a^2 dt, a in m/s^2
  double significantDurationS = 0.0;  // D5-95: from 5 % to 95 % of the Arias integral
  double cavCmPerS = 0.0;          // integral of |a| dt
  std::size_t d5Sample = 0;        // first sample at or above 5 % of the Arias integral
  std::size_t d95Sample = 0;       // first sample at or above 95 %
};

// The integrals are sums over samples times dt (rectangles): exact for the
// sampled values, and what a hand computation of a small fixture gives.
// accelGal should be free of its mean already.
DurationAndEnergy durationAndEnergy(std::span<const double> accelGal, double dtSeconds);

}  // namespace trv::reports

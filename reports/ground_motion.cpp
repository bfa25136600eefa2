#include "reports/ground_motion.h"

#include <algorithm>
#include <cmath>

namespace trv::reports {

std::vector<double> spectrumPeriods() {
  constexpr std::size_t kCount = 76;
  constexpr double kFirst = 0.05, kLast = 10.0;
  std::vector<double> periods(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    periods[i] = kFirst * std::pow(kLast / kFirst, static_cast<double>(i) / static_cast<double>(kCount - 1));
  }
  periods.front() = kFirst;
  periods.back() = kLast;
  for (const double exact : {0.1, 0.2, 0.3, 0.5, 1.0, 2.0, 3.0}) {
    auto nearest = std::min_element(periods.begin(), periods.end(), [&](double a, double b) {
      return std::abs(std::log(a / exact)) < std::abs(std::log(b / exact));
    });
    *nearest = exact;
  }
  return periods;
}

std::vector<double> pseudoSpectralAcceleration(std::span<const double> accel, double dt,
                                               std::span<const double> periods, double zeta) {
  std::vector<double> psa;
  psa.reserve(periods.size());
  for (const double period : periods) {
    // x'' + 2 zeta w x' + w^2 x = -a(t), a linear from sample i to i+1:
    // (x, v) at i+1 = A (x, v) at i + B (a_i, a_i+1).
    const double w = 2.0 * M_PI / period;
    const double root = std::sqrt(1.0 - zeta * zeta);
    const double wd = w * root;
    const double e = std::exp(-zeta * w * dt);
    const double s = std::sin(wd * dt);
    const double c = std::cos(wd * dt);
    const double w2 = w * w, w3 = w2 * w;
    const double a11 = e * (zeta / root * s + c);
    const double a12 = e * s / wd;
    const double a21 = -w / root * e * s;
    const double a22 = e * (c - zeta / root * s);
    const double k1 = (2.0 * zeta * zeta - 1.0) / (w2 * dt);
    const double k2 = 2.0 * zeta / (w3 * dt);
    const double b11 = e * ((k1 + zeta / w) * s / wd + (k2 + 1.0 / w2) * c) - k2;
    const double b12 = -e * (k1 * s / wd + k2 * c) - 1.0 / w2 + k2;
    const double b21 = e * ((k1 + zeta / w) * (c - zeta / root * s) - (k2 + 1.0 / w2) * (wd * s + zeta * w * c)) +
                       1.0 / (w2 * dt);
    const double b22 = -e * (k1 * (c - zeta / root * s) - k2 * (wd * s + zeta * w * c)) - 1.0 / (w2 * dt);
    double x = 0.0, v = 0.0, peak = 0.0;
    for (std::size_t i = 0; i + 1 < accel.size(); ++i) {
      const double xNext = a11 * x + a12 * v + b11 * accel[i] + b12 * accel[i + 1];
      v = a21 * x + a22 * v + b21 * accel[i] + b22 * accel[i + 1];
      x = xNext;
      peak = std::max(peak, std::abs(x));
    }
    psa.push_back(w2 * peak);
  }
  return psa;
}

DurationAndEnergy durationAndEnergy(std::span<const double> accelGal, double dt) {
  DurationAndEnergy out;
  double sumSquares = 0.0;  // (m/s^2)^2 s
  for (const double a : accelGal) {
    const double ms2 = a / 100.0;
    sumSquares += ms2 * ms2 * dt;
    out.cavCmPerS += std::abs(a) * dt;
  }
  out.ariasMPerS = M_PI / (2.0 * kStandardGravity) * sumSquares;
  if (sumSquares <= 0.0) return out;
  double running = 0.0;
  bool have5 = false;
  for (std::size_t i = 0; i < accelGal.size(); ++i) {
    const double ms2 = accelGal[i] / 100.0;
    running += ms2 * ms2 * dt;
    if (!have5 && running >= 0.05 * sumSquares) {
      out.d5Sample = i;
      have5 = true;
    }
    if (running >= 0.95 * sumSquares) {
      out.d95Sample = i;
      break;
    }
  }
  out.significantDurationS = static_cast<double>(out.d95Sample - out.d5Sample) * dt;
  return out;
}

}  // namespace trv::reports

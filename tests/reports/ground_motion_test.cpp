// Response spectra, Arias intensity, D5-95 and CAV against closed forms, an
// independent integration and hand-computed fixtures.
#include "reports/ground_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace trv::reports {
namespace {

constexpr double kDt = 0.01;  // s, 100 Hz

TEST(SpectrumPeriods, SpanFiveHundredthsToTenSecondsLogarithmicallyWithTheListedOnesExactly) {
  const auto periods = spectrumPeriods();
  ASSERT_GE(periods.size(), 60u);
  EXPECT_EQ(periods.front(), 0.05);
  EXPECT_EQ(periods.back(), 10.0);
  for (const double listed : {0.1, 0.2, 0.3, 0.5, 1.0, 2.0, 3.0}) {
    EXPECT_NE(std::find(periods.begin(), periods.end(), listed), periods.end()) << listed << " s";
  }
  // Logarithmic: neighbours within a few per cent of the grid's ratio, 200^(1/75) = 1.073.
  for (std::size_t i = 1; i < periods.size(); ++i) {
    const double ratio = periods[i] / periods[i - 1];
    EXPECT_GT(ratio, 1.03) << "at " << periods[i] << " s";
    EXPECT_LT(ratio, 1.12) << "at " << periods[i] << " s";
  }
}

// A step of ground acceleration A from rest: x = -(A/w^2)(1 - e^(-zwt)(cos wd t
// + ...)), whose first extreme is (A/w^2)(1 + exp(-z pi / sqrt(1 - z^2))),
// so PSA = A (1 + exp(-z pi / sqrt(1 - z^2))): 2A undamped.
TEST(ResponseSpectrum, MatchesTheClosedFormOfAStepForUndampedAndDampedOscillators) {
  const double a = 50.0;
  const std::vector<double> step(2000, a);  // 20 s
  const std::vector<double> periods{0.05, 0.1, 0.3, 1.0, 3.0, 10.0};
  for (const double zeta : {0.0, 0.05, 0.2}) {
    const auto psa = pseudoSpectralAcceleration(step, kDt, periods, zeta);
    for (std::size_t i = 0; i < periods.size(); ++i) {
      const double expected = a * (1.0 + std::exp(-zeta * std::numbers::pi / std::sqrt(1.0 - zeta * zeta)));
      // The peak lies between samples: within (w dt)^2 / 8 of it.
      const double w = 2.0 * std::numbers::pi / periods[i];
      const double tolerance = expected * std::max(1e-9, (w * kDt) * (w * kDt) / 8.0);
      EXPECT_NEAR(psa[i], expected, tolerance) << "T = " << periods[i] << " s, damping " << zeta;
    }
  }
}

// An independent solution: classical Runge-Kutta with 50 steps per sample on
// the same input, linear between samples, sampled at the samples.
double rungeKuttaPsa(const std::vector<double>& accel, double period, double zeta) {
  const double w = 2.0 * std::numbers::pi / period;
  constexpr int kSub = 50;
  const double h = kDt / kSub;
  double x = 0.0, v = 0.0, peak = 0.0;
  const auto f = [&](double ground, double px, double pv) {
    return std::pair{pv, -ground - 2.0 * zeta * w * pv - w * w * px};
  };
  for (std::size_t i = 0; i + 1 < accel.size(); ++i) {
    for (int k = 0; k < kSub; ++k) {
      const auto ground = [&](double fraction) { return accel[i] + (accel[i + 1] - accel[i]) * fraction; };
      const double s0 = static_cast<double>(k) / kSub, s1 = (k + 0.5) / kSub, s2 = (k + 1.0) / kSub;
      const auto [k1x, k1v] = f(ground(s0), x, v);
      const auto [k2x, k2v] = f(ground(s1), x + h / 2 * k1x, v + h / 2 * k1v);
      const auto [k3x, k3v] = f(ground(s1), x + h / 2 * k2x, v + h / 2 * k2v);
      const auto [k4x, k4v] = f(ground(s2), x + h * k3x, v + h * k3v);
      x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
      v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    peak = std::max(peak, std::abs(x));
  }
  return w * w * peak;
}

TEST(ResponseSpectrum, AgreesWithAFineTimeSteppingIntegrationOnAnIrregularRecord) {
  // 12 s of three tones under a rising and falling envelope, with a jolt.
  std::vector<double> accel(1200);
  for (std::size_t i = 0; i < accel.size(); ++i) {
    const double t = static_cast<double>(i) * kDt;
    const double envelope = std::sin(std::numbers::pi * t / 12.0);
    accel[i] = envelope * (80.0 * std::sin(2 * std::numbers::pi * 1.3 * t) + 40.0 * std::sin(2 * std::numbers::pi * 4.7 * t + 1.0) +
                           25.0 * std::sin(2 * std::numbers::pi * 0.4 * t));
  }
  accel[300] += 150.0;
  const std::vector<double> periods{0.05, 0.1, 0.2, 0.3, 0.5, 0.77, 1.0, 2.0, 3.0, 10.0};
  const auto psa = pseudoSpectralAcceleration(accel, kDt, periods);
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const double reference = rungeKuttaPsa(accel, periods[i], kSpectrumDamping);
    EXPECT_NEAR(psa[i], reference, reference * 1e-5) << "T = " << periods[i] << " s";
  }
}

TEST(DurationAndEnergy, MatchHandComputedFixtures) {
  const double ariasPerSquare = std::numbers::pi / (2.0 * kStandardGravity) * kDt;  // per (m/s^2)^2 sample
  const struct {
    const char* what;
    std::vector<double> accelGal;
    double arias;   // m/s
    double d595;    // s
    double cav;     // cm/s
  } cases[] = {
      // squares 1, 1, 4 (m/s^2)^2: 5 % is reached at sample 1, 95 % at sample 5.
      {"three pulses", {0, 100, 0, -100, 0, 200, 0, 0}, 6 * ariasPerSquare, 0.04, 4.0},
      // one pulse: 5 % and 95 % on the same sample.
      {"one pulse", {0, 0, -300, 0}, 9 * ariasPerSquare, 0.0, 3.0},
      // ten equal samples: 5 % at the first (0.1 >= 0.05), 95 % at the tenth.
      {"ten equal", std::vector<double>(10, 50.0), 10 * 0.25 * ariasPerSquare, 0.09, 5.0},
      {"silence", std::vector<double>(10, 0.0), 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const auto m = durationAndEnergy(c.accelGal, kDt);
    EXPECT_NEAR(m.ariasMPerS, c.arias, 1e-12) << c.what;
    EXPECT_NEAR(m.significantDurationS, c.d595, 1e-12) << c.what;
    EXPECT_NEAR(m.cavCmPerS, c.cav, 1e-12) << c.what;
  }
}

}  // namespace
}  // namespace trv::reports

#include "reports/jma_intensity.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

#include "acquisition/intensity_engine.h"
#include "common/intensity.h"
#include "reports/fft.h"

namespace trv::reports {

double jmaFilterGain(double f) {
  if (!(f > 0.0)) return 0.0;
  const double y = f / 10.0;
  const double y2 = y * y;
  // Horner form of 1 + 0.694y^2 + 0.241y^4 + 0.0557y^6 + 0.009664y^8 + 0.00134y^10 + 0.000155y^12.
  const double highCutDenominator =
      1.0 + y2 * (0.694 + y2 * (0.241 + y2 * (0.0557 + y2 * (0.009664 + y2 * (0.00134 + y2 * 0.000155)))));
  const double periodEffect = std::sqrt(1.0 / f);
  const double highCut = 1.0 / std::sqrt(highCutDenominator);
  const double lowCut = std::sqrt(1.0 - std::exp(-std::pow(f / 0.5, 3.0)));
  return periodEffect * highCut * lowCut;
}

std::optional<JmaIntensity> computeJmaIntensity(std::span<const std::array<double, 3>> samplesGal) {
  const std::size_t n = samplesGal.size();
  if (n < kAccel03Samples) return std::nullopt;

  RealFft fft(paddedLength(n));
  const std::size_t padded = fft.size();
  // The filter is real and even: it scales every bin without shifting its
  // phase. 1/padded undoes the unnormalised inverse transform.
  std::vector<std::complex<double>> gain(padded / 2 + 1);
  for (std::size_t k = 0; k < gain.size(); ++k) {
    gain[k] = jmaFilterGain(static_cast<double>(k) * kSampleRateHz / static_cast<double>(padded)) /
              static_cast<double>(padded);
  }
  // Each component without its mean: a constant (a sensor's offset, gravity
  // on a vertical axis) would otherwise meet the zero padding as a step at
  // both ends of the record, and the step's broad spectrum passes the filter.
  std::array<double, 3> mean{};
  for (const auto& s : samplesGal) {
    for (std::size_t a = 0; a < 3; ++a) mean[a] += s[a] / static_cast<double>(n);
  }
  std::vector<std::array<double, 3>> centred(samplesGal.begin(), samplesGal.end());
  for (auto& s : centred) {
    for (std::size_t a = 0; a < 3; ++a) s[a] -= mean[a];
  }
  std::vector<double> vectorSum = filteredVectorSum(centred, gain, fft);

  const auto rank = vectorSum.begin() + static_cast<std::ptrdiff_t>(kAccel03Samples - 1);
  std::nth_element(vectorSum.begin(), rank, vectorSum.end(), std::greater<>());

  JmaIntensity result;
  result.accel03Gal = *rank;
  result.intensity = jmaIntensityFromAccel03(result.accel03Gal);
  result.intensityClass = classifyIntensity(result.intensity, Scale::Jma);
  return result;
}

}  // namespace trv::reports

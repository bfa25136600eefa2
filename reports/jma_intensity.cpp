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

namespace {

// The 0.3-second rule on samples [begin, end) of the filtered vector sum.
JmaIntensity accel03Intensity(const std::vector<double>& vectorSum, std::size_t begin, std::size_t end,
                              std::vector<double>& scratch) {
  scratch.assign(vectorSum.begin() + static_cast<std::ptrdiff_t>(begin),
                 vectorSum.begin() + static_cast<std::ptrdiff_t>(end));
  const auto rank = scratch.begin() + static_cast<std::ptrdiff_t>(kAccel03Samples - 1);
  std::nth_element(scratch.begin(), rank, scratch.end(), std::greater<>());
  JmaIntensity result;
  result.accel03Gal = *rank;
  result.intensity = jmaIntensityFromAccel03(result.accel03Gal);
  result.computed = result.accel03Gal > 0.0 ? std::max(-3.0, 2.0 * std::log10(result.accel03Gal) + 0.94) : -3.0;
  result.intensityClass = classifyIntensity(result.intensity, Scale::Jma);
  result.windowBegin = begin;
  result.windowEnd = end;
  return result;
}

}  // namespace

std::optional<JmaAnalysis> analyseJmaIntensity(std::span<const std::array<double, 3>> samplesGal) {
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
  JmaAnalysis out;
  out.filteredVectorGal = filteredVectorSum(centred, gain, fft);

  // Windows every second, the last one ending with the record.
  const std::size_t window = std::min(n, kJmaWindowSamples);
  std::vector<double> scratch;
  for (std::size_t begin = 0;; begin += kJmaWindowStepSamples) {
    begin = std::min(begin, n - window);
    const JmaIntensity here = accel03Intensity(out.filteredVectorGal, begin, begin + window, scratch);
    out.windows.push_back({begin, begin + window, here.intensity});
    if (out.windows.size() == 1 || here.accel03Gal > out.largest.accel03Gal) out.largest = here;
    if (begin + window == n) break;
  }
  return out;
}

std::optional<JmaIntensity> computeJmaIntensity(std::span<const std::array<double, 3>> samplesGal) {
  auto analysis = analyseJmaIntensity(samplesGal);
  if (!analysis) return std::nullopt;
  return analysis->largest;
}

}  // namespace trv::reports

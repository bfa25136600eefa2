#include "reports/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace trv::reports {

namespace {

std::mutex& plannerMutex() {
  static std::mutex m;
  return m;
}

fftw_plan asPlan(void* p) { return static_cast<fftw_plan>(p); }

}  // namespace

std::size_t paddedLength(std::size_t n) {
  std::size_t p = 2;
  while (p < n) p *= 2;
  return p;
}

void RealFft::FreeBuffer::operator()(void* p) const { fftw_free(p); }

void RealFft::DestroyPlan::operator()(void* plan) const {
  const std::lock_guard lock(plannerMutex());
  fftw_destroy_plan(asPlan(plan));
}

RealFft::RealFft(std::size_t n)
    : n_(n),
      samples_(static_cast<double*>(fftw_malloc(sizeof(double) * n))),
      spectrum_(static_cast<std::complex<double>*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)))) {
  if (!samples_ || !spectrum_) throw std::bad_alloc();
  // std::complex<double> and fftw_complex share their layout (two doubles).
  auto* spectrum = reinterpret_cast<fftw_complex*>(spectrum_.get());
  const std::lock_guard lock(plannerMutex());
  const int length = static_cast<int>(n);
  forwardPlan_.reset(fftw_plan_dft_r2c_1d(length, samples_.get(), spectrum, FFTW_ESTIMATE));
  inversePlan_.reset(fftw_plan_dft_c2r_1d(length, spectrum, samples_.get(), FFTW_ESTIMATE));
  if (!forwardPlan_ || !inversePlan_) throw std::bad_alloc();
}

void RealFft::forward() { fftw_execute(asPlan(forwardPlan_.get())); }

// A complex-to-real plan overwrites its input spectrum; nothing reads it after.
void RealFft::inverse() { fftw_execute(asPlan(inversePlan_.get())); }

std::array<std::vector<double>, 3> filteredAxes(std::span<const std::array<double, 3>> samples,
                                                std::span<const std::complex<double>> factor, RealFft& fft) {
  const std::size_t n = samples.size();
  std::array<std::vector<double>, 3> axes;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    auto time = fft.samples();
    for (std::size_t i = 0; i < n; ++i) time[i] = samples[i][axis];
    std::fill(time.begin() + static_cast<std::ptrdiff_t>(n), time.end(), 0.0);
    fft.forward();
    auto spectrum = fft.spectrum();
    for (std::size_t k = 0; k < spectrum.size(); ++k) spectrum[k] *= factor[k];
    fft.inverse();
    axes[axis].assign(time.begin(), time.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return axes;
}

std::vector<double> filteredVectorSum(std::span<const std::array<double, 3>> samples,
                                      std::span<const std::complex<double>> factor, RealFft& fft) {
  const auto axes = filteredAxes(samples, factor, fft);
  std::vector<double> sum(samples.size());
  for (std::size_t i = 0; i < sum.size(); ++i) {
    sum[i] = std::sqrt(axes[0][i] * axes[0][i] + axes[1][i] * axes[1][i] + axes[2][i] * axes[2][i]);
  }
  return sum;
}

}  // namespace trv::reports

// Real-to-complex and complex-to-real transforms of one length through FFTW,
// with their aligned buffers. The plans are made with FFTW_ESTIMATE, which
// measures nothing, so the same input gives bit-identical output run after
// run. FFTW's planner is not thread-safe: every plan is made and destroyed
// under one process-wide lock; executing a plan needs none.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace trv::reports {

// The smallest power of two that is at least n (and at least 2).
std::size_t paddedLength(std::size_t n);

class RealFft {
 public:
  // n: a power of two, at least 2.
  explicit RealFft(std::size_t n);

  std::size_t size() const { return n_; }
  // n samples; forward() reads them, inverse() writes them.
  std::span<double> samples() { return {samples_.get(), n_}; }
  // n/2 + 1 coefficients, bin k at k / (n dt) Hz.
  std::span<std::complex<double>> spectrum() { return {spectrum_.get(), n_ / 2 + 1}; }

  void forward();
  // Unnormalised: a forward and an inverse transform multiply by n.
  void inverse();

 private:
  struct FreeBuffer {
    void operator()(void* p) const;
  };
  struct DestroyPlan {
    void operator()(void* plan) const;
  };

  std::size_t n_;
  std::unique_ptr<double[], FreeBuffer> samples_;
  std::unique_ptr<std::complex<double>[], FreeBuffer> spectrum_;
  std::unique_ptr<void, DestroyPlan> forwardPlan_;
  std::unique_ptr<void, DestroyPlan> inversePlan_;
};

// Filters each axis of a three-component record in the frequency domain, as
// below, and returns the three filtered axes.
std::array<std::vector<double>, 3> filteredAxes(std::span<const std::array<double, 3>> samples,
                                                std::span<const std::complex<double>> factor, RealFft& fft);

// Filters each axis of a three-component record in the frequency domain:
// the axis, zero-padded to fft.size() (at least the record's length), is
// transformed, its bin k multiplied by factor[k] (n/2 + 1 factors, the
// inverse transform's 1/n included), and transformed back. Returns the
// vector sum of the three filtered axes, one value per sample.
std::vector<double> filteredVectorSum(std::span<const std::array<double, 3>> samples,
                                      std::span<const std::complex<double>> factor, RealFft& fft);

}  // namespace trv::reports

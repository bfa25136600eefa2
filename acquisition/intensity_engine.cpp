#include "acquisition/intensity_engine.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace trv {

namespace {

// An intensity that rounds to zero from below comes out of floor and ceil
// as -0.0, which printf shows as "-0.0": a zero intensity is +0.0.
double withoutNegativeZero(double v) { return v == 0.0 ? 0.0 : v; }

// log10 for the intensity formulas: inputs at or below zero (a board value
// below zero, or exactly zero) give minus infinity, which the lower limits
// and the zero weights absorb; never a NaN.
double log10OrMinusInfinity(double v) {
  return v > 0.0 ? std::log10(v) : -std::numeric_limits<double>::infinity();
}

}  // namespace

AccelFilters::Axes AccelFilters::step(const Axes& x, int sampleIndex) {
  const auto slot = static_cast<std::size_t>(sampleIndex) % kRingFrames;
  Axes& y = ring_[slot];
  for (std::size_t a = 0; a < 3; ++a) {
    const double w = x[a] + 1.305822111 * w1_[a] - 0.377919888 * w2_[a];
    y[a] = 0.018024444 * w + 0.036048889 * w1_[a] + 0.018024444 * w2_[a];
    w2_[a] = w1_[a];
    w1_[a] = w;
  }
  // The full sums in slot order (not running sums), so that the means carry
  // no accumulated rounding; the partial sums before this slot still hold.
  std::size_t j = std::min(partialValid_, slot);
  double sumX = 0.0, sumY = 0.0, sumZ = 0.0;
  if (j > 0) {
    sumX = partial_[j - 1][0];
    sumY = partial_[j - 1][1];
    sumZ = partial_[j - 1][2];
  }
  for (; j < kRingFrames; ++j) {
    sumX += ring_[j][0];
    sumY += ring_[j][1];
    sumZ += ring_[j][2];
    partial_[j] = {sumX, sumY, sumZ};
  }
  partialValid_ = kRingFrames;
  const Axes m{sumX / 100.0, sumY / 100.0, sumZ / 100.0};
  for (std::size_t a = 0; a < 3; ++a) s_[a] = 0.4375 * (y[a] - m[a]) + 0.5625 * s_[a];
  return s_;
}

void AccelFilters::startFrom(const Axes& x) {
  for (std::size_t a = 0; a < 3; ++a) {
    // Constant input x: w = x + 1.305822111 w - 0.377919888 w, and the
    // output has the low-pass's unity gain at 0 Hz.
    const double w = x[a] / (1.0 - 1.305822111 + 0.377919888);
    const double y = 0.018024444 * w + 0.036048889 * w + 0.018024444 * w;
    w1_[a] = w2_[a] = w;
    for (Axes& entry : ring_) entry[a] = y;
    s_[a] = 0.0;
  }
  partialValid_ = 0;
}

// The maxima are kept up to date instead of being searched every frame: a
// group is searched again only when the value that was its maximum is
// overwritten by a smaller one, and the groups only when the group that held
// the window's maximum lost it. Samples are never NaN (the floor clamps
// them), so the order is total and the result is the same value as a full
// search; only the sign of a zero may differ, which truncateToTenth removes.
double MmiWindow::store(double sample, int sampleIndex) {
  const auto slot = static_cast<std::size_t>(sampleIndex) % kSlots;
  const double old = slots_[slot];
  slots_[slot] = sample;
  const std::size_t group = slot / kGroupSlots;
  const double oldGroupMax = groupMax_[group];
  if (sample > oldGroupMax) {
    groupMax_[group] = sample;
  } else if (old == oldGroupMax && sample < old) {
    const auto first = slots_.begin() + static_cast<std::ptrdiff_t>(group * kGroupSlots);
    groupMax_[group] = *std::max_element(first, first + kGroupSlots);
  }
  const double groupMax = groupMax_[group];
  if (groupMax > windowMax_) {
    windowMax_ = groupMax;
  } else if (groupMax < oldGroupMax && oldGroupMax == windowMax_) {
    windowMax_ = *std::max_element(groupMax_.begin(), groupMax_.end());
  }
  return windowMax_;
}

double VelocityIntegrator::step(double a) {
  // Retention from 0.73 at rest up to about 0.992 at 55 gal and above.
  const double r = 0.15 * std::log10(std::min(std::fabs(a), 55.0) + 1.0) + 0.73;
  v_ = r * v_ + (previousAccel_ + a) * 0.01 * 0.5;  // trapezoid over 10 ms
  return v_ * 2.0 / (r + 1.0);
}

void JmaWindow::replaceInSorted(double oldValue, double newValue) {
  const auto first = ringSorted_.begin();
  const auto last = ringSorted_.end();
  const auto oldPos = std::lower_bound(first, last, oldValue, std::greater<>());
  if (newValue > oldValue) {
    const auto newPos = std::lower_bound(first, oldPos, newValue, std::greater<>());
    std::move_backward(newPos, oldPos, oldPos + 1);
    *newPos = newValue;
  } else {
    const auto newPos = std::upper_bound(oldPos + 1, last, newValue, std::greater<>());
    std::move(oldPos + 1, newPos, oldPos);
    *(newPos - 1) = newValue;
  }
}

double JmaWindow::completeBlock() {
  std::partial_sort_copy(currentBlock_.begin(), currentBlock_.end(), blockTops_[blockIndex_].begin(),
                         blockTops_[blockIndex_].end(), std::greater<>());
  blockIndex_ = blockIndex_ == kBlocks - 1 ? 0 : blockIndex_ + 1;
  // Merge the 60 descending lists until the 30th value is taken: a heap of
  // the lists' heads (value, block), the largest on top; 30 pops instead of
  // 30 scans of all 60 heads.
  std::array<std::pair<double, std::size_t>, kBlocks> heap;
  for (std::size_t b = 0; b < kBlocks; ++b) heap[b] = {blockTops_[b][0], b};
  const auto byValue = [](const auto& l, const auto& r) { return l.first < r.first; };
  std::make_heap(heap.begin(), heap.end(), byValue);
  std::array<std::size_t, kBlocks> heads{};
  for (std::size_t taken = 1;; ++taken) {
    std::pop_heap(heap.begin(), heap.end(), byValue);
    auto& [value, block] = heap.back();
    if (taken == kTop) return value;
    // kTop values per list: a list never runs dry before the kTop-th pop.
    value = blockTops_[block][++heads[block]];
    std::push_heap(heap.begin(), heap.end(), byValue);
  }
}

double JmaWindow::step(double compositeGal, int sampleIndex, bool window60s, double accel03) {
  const auto index = static_cast<std::size_t>(sampleIndex);
  if (!window60s) {
    replaceInSorted(ring_[index], compositeGal);
    ring_[index] = compositeGal;
    return ringSorted_[kAccel03Rank];
  }
  const std::size_t slot = index % kBlockFrames;
  currentBlock_[slot] = compositeGal;
  if (slot == 0) accel03 = sortBufferAccel03_;
  if (slot == kBlockFrames - 1) sortBufferAccel03_ = completeBlock();
  return accel03;
}

void JmaWindow::resetForStart() {
  ring_.fill(0.0);
  ringSorted_.fill(0.0);
  for (auto& top : blockTops_) top.fill(0.0);
  blockIndex_ = 0;
}

double jmaIntensityFromAccel03(double accel03) {
  if (accel03 <= 0.0) return kJmaFloor;
  const double x = (2.0 * std::log10(accel03) + 0.94) * 100.0;
  const double r = x > 0.0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
  const double intensity = std::floor(r / 10.0) / 10.0;
  return kJmaFloor > intensity ? kJmaFloor : withoutNegativeZero(intensity);
}

double mmiFromMotion(double vectorSumGal, double velocityCmPerS) {
  const double logA = log10OrMinusInfinity(vectorSumGal);
  const double logV = log10OrMinusInfinity(velocityCmPerS);
  // Each threshold is where the two lines of its pair cross.
  const double ia = vectorSumGal >= 66.36175 ? 3.66 * logA - 1.66 : 2.20 * logA + 1.00;
  const double iv = velocityCmPerS < 5.8401414 ? 2.10 * logV + 3.40 : 3.47 * logV + 2.35;
  double k = (ia - 5.0) / 2.0;
  if (k < 0.0) k = 0.0;
  if (k > 1.0) k = 1.0;
  // A zero-weighted estimate takes no part, so its minus infinity never
  // meets a zero weight.
  double sample = k == 0.0 ? ia : k == 1.0 ? iv : (1.0 - k) * ia + k * iv;
  if (kMmiFloor > sample) sample = kMmiFloor;
  return sample;
}

double truncateToTenth(double m) { return withoutNegativeZero(std::floor(10.0 * m) / 10.0); }

void IntensityEngine::process(const SensorReadings& r, int sampleIndex, const IntensityOptions& options) {
  Measures& m = measures_;
  if (restartFilters_) filters_.startFrom({r.accelX, r.accelY, r.accelZ});
  restartFilters_ = false;
  framesSeen_ = true;
  const auto [sX, sY, sZ] = filters_.step({r.accelX, r.accelY, r.accelZ}, sampleIndex);
  m.compositeGalComputed = std::sqrt(sX * sX + sY * sY + sZ * sZ);
  m.compositeGal = options.useBoardSiGal ? r.siGal : m.compositeGalComputed;

  m.vectorSum = std::sqrt(r.accelX * r.accelX + r.accelY * r.accelY + r.accelZ * r.accelZ);

  m.accel03 = jmaWindow_.step(m.compositeGal, sampleIndex, options.window60s, m.accel03);

  const double uX = integrators_[0].step(r.accelX);
  const double uY = integrators_[1].step(r.accelY);
  const double uZ = integrators_[2].step(r.accelZ);
  m.velocityComputed = std::sqrt(uX * uX + uY * uY + uZ * uZ);
  m.velocityInUse = options.useBoardVelocity ? r.velocity : m.velocityComputed;
  if (m.velocityInUse > peaks_.peakVelocity) peaks_.peakVelocity = m.velocityInUse;

  m.mmiSample = mmiFromMotion(m.vectorSum, m.velocityInUse);
  m.mmiIntensity = truncateToTenth(mmiWindow_.store(m.mmiSample, sampleIndex));

  if (std::bit_cast<std::uint64_t>(m.accel03) != std::bit_cast<std::uint64_t>(lastAccel03_)) {
    lastAccel03_ = m.accel03;
    lastJmaIntensity_ = jmaIntensityFromAccel03(m.accel03);
  }
  m.jmaIntensity = lastJmaIntensity_;
  m.displayIntensity = options.mmiScale ? m.mmiIntensity : m.jmaIntensity;

  updatePeaks(r);
}

void IntensityEngine::updatePeaks(const SensorReadings& r) {
  Peaks& p = peaks_;
  const Measures& m = measures_;
  if (std::fabs(r.accelX) > std::fabs(p.peakX)) p.peakX = r.accelX;
  if (std::fabs(r.accelY) > std::fabs(p.peakY)) p.peakY = r.accelY;
  if (std::fabs(r.accelZ) > std::fabs(p.peakZ)) p.peakZ = r.accelZ;
  if (m.vectorSum > p.peakVectorSum) p.peakVectorSum = m.vectorSum;
  if (m.accel03 > p.peakAccel03) p.peakAccel03 = m.accel03;
  if (m.jmaIntensity > p.peakJma) p.peakJma = m.jmaIntensity;
  if (m.mmiIntensity > p.peakMmi) p.peakMmi = m.mmiIntensity;
}

void IntensityEngine::endOfFrame(const SensorReadings& r) {
  integrators_[0].endOfFrame(r.accelX);
  integrators_[1].endOfFrame(r.accelY);
  integrators_[2].endOfFrame(r.accelZ);
}

void IntensityEngine::resetForStart() {
  restartFilters_ = framesSeen_;
  jmaWindow_.resetForStart();
  for (auto& integrator : integrators_) integrator.resetVelocity();
  measures_.compositeGal = 0.0;
  measures_.compositeGalComputed = 0.0;
  measures_.accel03 = 0.0;
  measures_.velocityComputed = 0.0;
  measures_.velocityInUse = 0.0;
}

}  // namespace trv

// A literal, unoptimised computation of the per-frame motion measures, used
// as an independent oracle for IntensityEngine: it copies and sorts the
// whole window on every frame (10 s) or once a second (60 s), exactly as the
// formulas are written, and shares no code with the engine.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "acquisition/intensity_engine.h"
#include "acquisition/measures.h"

namespace trv::test {

class LiteralIntensity {
 public:
  void process(const SensorReadings& r, int sampleIndex, const IntensityOptions& o) {
    const std::array<double, 3> a{r.accelX, r.accelY, r.accelZ};
    std::array<double, 3> smoothed{};
    for (int i = 0; i < 3; ++i) {
      if (restartFilters) {
        // A start after a break: the filters as a board at rest at this
        // frame's values would have left them.
        w1[i] = w2[i] = a[i] / (1.0 - 1.305822111 + 0.377919888);
        ring100[i].fill(0.018024444 * w1[i] + 0.036048889 * w1[i] + 0.018024444 * w1[i]);
        s[i] = 0.0;
      }
      const double w = a[i] + 1.305822111 * w1[i] - 0.377919888 * w2[i];
      const double y = 0.018024444 * w + 0.036048889 * w1[i] + 0.018024444 * w2[i];
      w2[i] = w1[i];
      w1[i] = w;
      ring100[i][sampleIndex % 100] = y;
      double sum = 0.0;
      for (int k = 0; k < 100; ++k) sum += ring100[i][k];
      const double mean = sum / 100.0;
      s[i] = 0.4375 * (y - mean) + 0.5625 * s[i];
      smoothed[i] = s[i];
    }
    restartFilters = false;
    framesSeen = true;
    m.compositeGalComputed =
        std::sqrt(smoothed[0] * smoothed[0] + smoothed[1] * smoothed[1] + smoothed[2] * smoothed[2]);
    m.compositeGal = o.useBoardSiGal ? r.siGal : m.compositeGalComputed;
    m.vectorSum = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);

    if (!o.window60s) {
      ring10s[sampleIndex] = m.compositeGal;
      std::vector<double> copy(ring10s.begin(), ring10s.end());
      std::sort(copy.begin(), copy.end(), std::greater<>());
      m.accel03 = copy[29];
    } else {
      currentBlock[sampleIndex % 100] = m.compositeGal;
      if (sampleIndex % 100 == 0) {
        std::sort(sortBuffer.begin(), sortBuffer.end(), std::greater<>());
        m.accel03 = sortBuffer[29];
      }
      if (sampleIndex % 100 == 99) {
        blocks[blockIndex] = currentBlock;
        for (int b = 0; b < 60; ++b) std::copy(blocks[b].begin(), blocks[b].end(), sortBuffer.begin() + b * 100);
        blockIndex = blockIndex == 59 ? 0 : blockIndex + 1;
      }
    }

    std::array<double, 3> u{};
    for (int i = 0; i < 3; ++i) {
      const double ret = 0.15 * std::log10(std::min(std::fabs(a[i]), 55.0) + 1.0) + 0.73;
      v[i] = ret * v[i] + (previousAccel[i] + a[i]) * 0.01 * 0.5;
      u[i] = v[i] * 2 / (ret + 1);
    }
    m.velocityComputed = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    m.velocityInUse = o.useBoardVelocity ? r.velocity : m.velocityComputed;
    if (m.velocityInUse > p.peakVelocity) p.peakVelocity = m.velocityInUse;

    const double A = m.vectorSum, V = m.velocityInUse;
    const double ia = A >= 66.36175 ? 3.66 * std::log10(A) - 1.66 : 2.20 * std::log10(A) + 1.00;
    const double iv = V < 5.8401414 ? 2.10 * std::log10(V) + 3.40 : 3.47 * std::log10(V) + 2.35;
    const double k = std::clamp((ia - 5) / 2, 0.0, 1.0);
    m.mmiSample = k == 0 ? ia : k == 1 ? iv : (1 - k) * ia + k * iv;
    if (-9.9 > m.mmiSample) m.mmiSample = -9.9;
    mmiWindow[sampleIndex % 300] = m.mmiSample;
    std::vector<double> mmiCopy(mmiWindow.begin(), mmiWindow.end());
    std::sort(mmiCopy.begin(), mmiCopy.end(), std::greater<>());
    m.mmiIntensity = std::floor(10 * mmiCopy[0]) / 10;
    if (m.mmiIntensity == 0) m.mmiIntensity = 0.0;  // a zero intensity is +0.0, never -0.0

    if (m.accel03 == 0) {
      m.jmaIntensity = -3.0;
    } else {
      const double x = (2 * std::log10(m.accel03) + 0.94) * 100;
      const double rounded = x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
      m.jmaIntensity = std::floor(rounded / 10) / 10;
      if (-3.0 > m.jmaIntensity) m.jmaIntensity = -3.0;
      if (m.jmaIntensity == 0) m.jmaIntensity = 0.0;  // a zero intensity is +0.0, never -0.0
    }
    m.displayIntensity = o.mmiScale ? m.mmiIntensity : m.jmaIntensity;

    if (std::fabs(a[0]) > std::fabs(p.peakX)) p.peakX = a[0];
    if (std::fabs(a[1]) > std::fabs(p.peakY)) p.peakY = a[1];
    if (std::fabs(a[2]) > std::fabs(p.peakZ)) p.peakZ = a[2];
    p.peakVectorSum = std::max(p.peakVectorSum, m.vectorSum);
    p.peakAccel03 = std::max(p.peakAccel03, m.accel03);
    p.peakJma = std::max(p.peakJma, m.jmaIntensity);
    p.peakMmi = std::max(p.peakMmi, m.mmiIntensity);
  }

  void endOfFrame(const SensorReadings& r) { previousAccel = {r.accelX, r.accelY, r.accelZ}; }

  void resetForStart() {
    restartFilters = framesSeen;
    ring10s.fill(0);
    for (auto& b : blocks) b.fill(0);
    blockIndex = 0;
    m.compositeGal = m.compositeGalComputed = m.accel03 = 0;
    v.fill(0);
    m.velocityComputed = m.velocityInUse = 0;
  }

  Measures m{};
  Peaks p{};

 private:
  std::array<double, 3> w1{}, w2{}, s{}, v{}, previousAccel{};
  bool framesSeen = false, restartFilters = false;
  std::array<std::array<double, 100>, 3> ring100{};
  std::array<double, 1000> ring10s{};
  std::array<double, 100> currentBlock{};
  std::array<std::array<double, 100>, 60> blocks{};
  int blockIndex = 0;
  std::vector<double> sortBuffer = std::vector<double>(6000, 0.0);
  std::array<double, 300> mmiWindow = [] {
    std::array<double, 300> empty;
    empty.fill(-9.9);  // no frame yet: the MMI of no motion
    return empty;
  }();
};

}  // namespace trv::test

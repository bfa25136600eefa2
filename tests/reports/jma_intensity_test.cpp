// The official intensity by the JMA frequency-domain method: the JMA's own
// worked example and a second published record, the filter's response to
// pure tones, the 0.3 s rule and the velocity integration.
#include "reports/jma_intensity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include "reports/event_summary.h"
#include "records/strong_motion_record.h"

namespace trv::reports {
namespace {

StrongMotionRecord readJma(const char* file) {
  std::string error;
  auto record = readStrongMotionRecord(std::filesystem::path(STATION_DATA_DIR) / "jma" / file, error);
  EXPECT_TRUE(record) << error;
  return record ? *record : StrongMotionRecord{};
}

TEST(JmaIntensity, MatchesThePublishedValuesOfTheBundledRecords) {
  // Yonago, 2000 Western Tottori: the JMA's worked example, a = 127.85 gal, I = 5.1 (5+).
  const auto yonago = computeJmaIntensity(readJma("AA06EA01.csv").samplesGal);
  ASSERT_TRUE(yonago);
  EXPECT_NEAR(yonago->accel03Gal, 127.85, 127.85 * 0.005);
  EXPECT_DOUBLE_EQ(yonago->intensity, 5.1);
  EXPECT_EQ(yonago->intensityClass, 6);
  // Uki, 2016 Kumamoto foreshock: published 5.7 (6-).
  const auto uki = computeJmaIntensity(readJma("Q4149CF2.csv").samplesGal);
  ASSERT_TRUE(uki);
  EXPECT_DOUBLE_EQ(uki->intensity, 5.7);
  EXPECT_EQ(uki->intensityClass, 7);
}

// A long pure tone comes out scaled by the filter's gain at its frequency;
// this catches a wrong normalisation, a wrong frequency of a bin and a
// filter applied at the wrong place.
TEST(JmaIntensity, WeightsAPureToneByTheFilterGain) {
  for (const double f : {0.3, 1.0, 2.0, 8.0, 12.5}) {
    std::vector<std::array<double, 3>> samples(6000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = {100.0 * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / 100.0), 0.0, 0.0};
    }
    const auto jma = computeJmaIntensity(samples);
    ASSERT_TRUE(jma);
    EXPECT_NEAR(jma->accel03Gal, 100.0 * jmaFilterGain(f), 100.0 * jmaFilterGain(f) * 0.02) << f << " Hz";
  }
  // Gain: the period effect sqrt(1/f) dominates near 1 Hz; nothing passes at 0 Hz.
  EXPECT_DOUBLE_EQ(jmaFilterGain(0.0), 0.0);
  EXPECT_NEAR(jmaFilterGain(1.0), std::sqrt(1 - std::exp(-8.0)) / std::sqrt(1 + 0.694e-2 + 0.241e-4), 1e-6);
}

TEST(JmaIntensity, NeedsThirtySamplesAndTakesTheThirtiethLargest) {
  std::vector<std::array<double, 3>> samples(29, {1.0, 0.0, 0.0});
  EXPECT_FALSE(computeJmaIntensity(samples));
  samples.assign(4096, {0.0, 0.0, 0.0});
  const auto quiet = computeJmaIntensity(samples);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->accel03Gal, 0.0);
  EXPECT_EQ(quiet->intensity, -3.0);  // the live floor
  EXPECT_EQ(quiet->intensityClass, 0);
}

// A constant on every sample (a sensor's offset, gravity on Z) is no ground
// motion: the intensity of a shake stays what it is without it.
TEST(JmaIntensity, IgnoresAConstantOffsetOnAnyComponent) {
  std::vector<std::array<double, 3>> shake(3000, {0.0, 0.0, 0.0});
  for (std::size_t i = 1000; i < 1500; ++i) shake[i][0] = 30.0 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 100.0);
  const auto reference = computeJmaIntensity(shake);
  ASSERT_TRUE(reference);
  const std::array<double, 3> offsets[] = {{5.0, 5.0, 5.0}, {0.0, 0.0, 980.0}, {-40.0, 12.0, 0.0}};
  for (const auto& offset : offsets) {
    for (const bool quiet : {false, true}) {
      auto samples = shake;
      for (auto& s : samples) {
        if (quiet) s = {0.0, 0.0, 0.0};
        for (std::size_t a = 0; a < 3; ++a) s[a] += offset[a];
      }
      const auto jma = computeJmaIntensity(samples);
      ASSERT_TRUE(jma);
      const double expected = quiet ? -3.0 : reference->intensity;
      EXPECT_NEAR(jma->intensity, expected, 0.05)
          << "offset " << offset[0] << ", " << offset[1] << ", " << offset[2] << (quiet ? " on a quiet record" : "");
    }
  }
}

TEST(PeakGroundVelocity, IntegratesWithoutDriftOrOffset) {
  // a = A sin(2 pi f t) has a velocity amplitude A / (2 pi f). The shaking
  // starts from rest and ends at rest, as on a real record: 10 s quiet, 5 s
  // rising, 20 s steady, 5 s falling, 10 s quiet.
  const double a = 50.0, f = 1.0;
  std::vector<std::array<double, 3>> samples(5000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 100.0;
    const double ramp = std::clamp(std::min(t - 10.0, 40.0 - t) / 5.0, 0.0, 1.0);
    const double envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * ramp);
    samples[i] = {envelope * a * std::sin(2 * std::numbers::pi * f * t), 0.0, 0.0};
  }
  EXPECT_NEAR(peakGroundVelocity(samples), a / (2 * std::numbers::pi * f), 0.03 * a / (2 * std::numbers::pi * f));

  // A constant offset (a sensor's bias, gravity on Z) must not turn into a
  // growing ramp: one 10 ms spike of 100 gal gives 1 cm/s at most.
  std::vector<std::array<double, 3>> offset(6000, {0.0, 0.0, 0.0});
  offset[3000] = {100.0, 0.0, 0.0};
  std::string error;
  StrongMotionRecord record;
  record.samplesGal = offset;
  for (auto& s : record.samplesGal) s[2] += 980.0;  // and gravity on Z
  const auto analysis = analyseRecord(record, "spike", error);
  ASSERT_TRUE(analysis) << error;
  EXPECT_LT(analysis->summary.peakVelocityCmS, 1.05);
  EXPECT_NEAR(analysis->summary.peakAxisGal[2], 0.0, 1e-9);
}

}  // namespace
}  // namespace trv::reports

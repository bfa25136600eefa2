// The detector's filters and averages against direct computations, the
// minimum duration, the verdict on a real record and on a door slam, and
// the [Detection] settings' bad values.
#include "detection/sta_lta_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "detection/detection_settings.h"
#include "detection/verdict.h"
#include "records/strong_motion_record.h"

namespace trv::detection {
namespace {

constexpr double kRate = 100.0;
constexpr std::int64_t kStep = 10'000;  // µs a frame

TEST(Biquad, ButterworthGainsAtTheCornersAndInTheBand) {
  struct Case { double hz; double lowPassGain; double highPassGain; };
  // |H| of a second-order Butterworth: 1/√2 at the corner; the high-pass
  // at 1 Hz, the low-pass at 20 Hz (bilinear: exact at the corners).
  const std::vector<Case> cases = {
      {1.0, 1.0, std::sqrt(0.5)}, {5.0, 0.998, 0.9992}, {20.0, std::sqrt(0.5), 1.0}, {0.25, 1.0, 0.0625}};
  for (const auto& c : cases) {
    Biquad lp = Biquad::butterworthLowPass(20.0, kRate), hp = Biquad::butterworthHighPass(1.0, kRate);
    // The gain from the output's RMS over the second half (the transient
    // gone): √2 · RMS for a sine.
    double lpEnergy = 0, hpEnergy = 0;
    const int n = static_cast<int>(40 * kRate / std::min(c.hz, 1.0));
    for (int i = 0; i < n; ++i) {
      const double x = std::sin(2 * std::numbers::pi * c.hz * i / kRate);
      const double l = lp.step(x), h = hp.step(x);
      if (i >= n / 2) {
        lpEnergy += l * l;
        hpEnergy += h * h;
      }
    }
    const double lpPeak = std::sqrt(2 * lpEnergy / (n - n / 2)), hpPeak = std::sqrt(2 * hpEnergy / (n - n / 2));
    EXPECT_NEAR(lpPeak, c.lowPassGain, 0.01) << c.hz << " Hz, low-pass";
    EXPECT_NEAR(hpPeak, c.highPassGain, 0.01) << c.hz << " Hz, high-pass";
  }
}

// The averages against their direct sums: with the characteristic function
// cf[k] of the band-passed axes, after the first n0 samples (plain means)
// STA[n] = Σ α(1−α)^(n−k) cf[k] + (1−α)^(n−n0) STA[n0].
TEST(StaLtaDetector, AveragesMatchTheirDirectSums) {
  DetectionSettings s;
  s.staSeconds = 0.2;  // 20 samples
  s.ltaSeconds = 1.0;  // 100 samples
  s.onRatio = 100;     // nothing declared: the averages run freely
  StaLtaDetector d(s, kRate);
  std::array<Biquad, 3> hp, lp;
  for (auto& f : hp) f = Biquad::butterworthHighPass(1.0, kRate);
  for (auto& f : lp) f = Biquad::butterworthLowPass(20.0, kRate);
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> cf;
  for (int i = 0; i < 400; ++i) {
    const double burst = i >= 250 && i < 270 ? 20.0 : 1.0;  // a step the STA follows faster
    const std::array<double, 3> x{burst * g(rng), burst * g(rng), burst * g(rng)};
    d.push(x[0], x[1], x[2], i * kStep);
    double c = 0;
    for (int k = 0; k < 3; ++k) {
      const double y = lp[k].step(hp[k].step(x[k]));
      c += y * y;
    }
    cf.push_back(c);
    const auto direct = [&](std::size_t length) {
      // Plain mean up to `length` samples, then exponential.
      const std::size_t n0 = std::min(cf.size(), length);
      double mean = 0;
      for (std::size_t k = 0; k < n0; ++k) mean += cf[k] / static_cast<double>(n0);
      double v = mean;
      const double a = 1.0 / static_cast<double>(length);
      for (std::size_t k = n0; k < cf.size(); ++k) v += (cf[k] - v) * a;
      return v;
    };
    ASSERT_NEAR(d.sta(), direct(20), 1e-9 * direct(20) + 1e-12) << "sample " << i;
    ASSERT_NEAR(d.lta(), direct(100), 1e-9 * direct(100) + 1e-12) << "sample " << i;
    ASSERT_NEAR(d.ratio(), d.sta() / d.lta(), 1e-12) << "sample " << i;
  }
}

// Board noise, then a 5 Hz burst of `burstSeconds` on X whose power is ten
// times the quiet LTA: the ratio peaks near 6.3 after 1 s.
std::vector<DetectionRecord> burst(double burstSeconds) {
  StaLtaDetector d(DetectionSettings{}, kRate);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 0.003);
  std::vector<DetectionRecord> out;
  std::int64_t i = 0;
  const auto push = [&](double extra) {
    if (auto r = d.push(noise(rng) + extra, noise(rng), noise(rng), i++ * kStep)) out.push_back(std::move(*r));
  };
  for (int k = 0; k < 6000; ++k) push(0);
  const double amplitude = std::sqrt(2 * 10 * d.lta());
  for (int k = 0; k < burstSeconds * kRate; ++k) push(amplitude * std::sin(2 * std::numbers::pi * 5 * k / kRate));
  for (int k = 0; k < 3000; ++k) push(0);
  return out;
}

TEST(StaLtaDetector, OnlyARatioAboveOnForTheMinimumDurationIsADetection) {
  struct Case { double seconds; std::size_t detections; };
  for (const Case c : {Case{1.0, 0}, Case{3.0, 1}, Case{8.0, 1}}) {
    const auto found = burst(c.seconds);
    ASSERT_EQ(found.size(), c.detections) << c.seconds << " s burst";
    if (found.empty()) continue;
    const Detection& det = found.front().detection;
    // It starts when the ratio first rose above on (0.43 s into the burst),
    // not when it was declared 2 s later.
    EXPECT_NEAR(det.startMicros / 1e6, 60.0 + 0.43, 0.15) << c.seconds << " s burst";
    EXPECT_GT(det.durationSeconds(), c.seconds) << c.seconds << " s burst";
    EXPECT_GT(det.peakRatio, 3.5) << c.seconds << " s burst";
  }
}

TEST(StaLtaDetector, FinishEndsADeclaredDetectionAtTheLastFrame) {
  StaLtaDetector d(DetectionSettings{}, kRate);
  std::int64_t i = 0;
  for (int k = 0; k < 1000; ++k) d.push(0.003 * std::sin(k * 1.3), 0, 0, i++ * kStep);
  for (int k = 0; k < 500; ++k) d.push(std::sin(2 * std::numbers::pi * 3 * k / kRate), 0, 0, i++ * kStep);
  ASSERT_TRUE(d.declared());
  const auto r = d.finish(i * kStep);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->detection.endMicros, i * kStep);
  EXPECT_NEAR(r->detection.dominantHz, 3.0, 0.1);
  EXPECT_FALSE(d.declared());
  EXPECT_FALSE(d.finish(i * kStep));
}

// The record as a board would give it, `leadFrames` of quiet noise first
// (a record with its own quiet before the shaking needs none).
std::vector<DetectionRecord> detectRecord(const std::vector<std::array<double, 3>>& samples, int leadFrames) {
  StaLtaDetector d(DetectionSettings{}, kRate);
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 0.003);
  std::vector<DetectionRecord> out;
  std::int64_t i = 0;
  const auto push = [&](const std::array<double, 3>& a) {
    if (auto r = d.push(a[0] + noise(rng), a[1] + noise(rng), a[2] + noise(rng), i++ * kStep)) {
      r->detection.verdict = judge(*r);
      out.push_back(std::move(*r));
    }
  };
  for (int k = 0; k < leadFrames; ++k) push({0, 0, 0});
  for (const auto& s : samples) push(s);
  for (int k = 0; k < 12000; ++k) push({0, 0, 0});
  return out;
}

TEST(Verdict, TheBundledTottoriRecordIsAnEarthquake) {
  std::string error;
  const auto rec = readStrongMotionRecord(std::string(STATION_DATA_DIR) + "/jma/AA06EA01.csv", error);
  ASSERT_TRUE(rec) << error;
  const auto found = detectRecord(rec->samplesGal, 0);
  ASSERT_FALSE(found.empty());
  const auto& first = found.front();
  const auto f = verdictFeatures(first);
  EXPECT_EQ(first.detection.verdict, Verdict::Earthquake)
      << "duration " << f.durationSeconds << " s, " << f.dominantHz << " Hz, rise " << f.riseSeconds << " s, decay "
      << f.decaySeconds << " s, tail " << f.tailSeconds << " s, strong " << f.strongShare;
  // The record's P waves come 11.9 s after its first sample.
  EXPECT_NEAR(first.detection.startMicros / 1e6, 11.9, 3.0);
  EXPECT_GT(first.detection.pgaGal, 100.0);
}

TEST(Verdict, ADoorSlamIsLocal) {
  // A sharp impulse ringing at 18 Hz for half a second, 10 gal, stronger
  // than intensity 4's shaking.
  std::vector<std::array<double, 3>> slam(300);
  for (std::size_t k = 0; k < slam.size(); ++k) {
    const double t = static_cast<double>(k) / kRate;
    const double v = 10.0 * std::exp(-t / 0.1) * std::sin(2 * std::numbers::pi * 18 * t);
    slam[k] = {0.8 * v, 0.5 * v, 0.3 * v};
  }
  const auto found = detectRecord(slam, 3000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().detection.verdict, Verdict::Local) << found.front().detection.dominantHz << " Hz";
}

TEST(DetectionSettings, OutOfRangeValuesAreClampedAndSaid) {
  struct Case {
    std::map<std::string, std::string> file;
    DetectionSettings expected;
    std::size_t problems;
  };
  const auto with = [](auto change) {
    DetectionSettings s;
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {{}, DetectionSettings{}, 0},
      {{{"StaSeconds", "0"}}, with([](auto& s) { s.staSeconds = 0.1; }), 1},
      {{{"LtaSeconds", "100000"}}, with([](auto& s) { s.ltaSeconds = 600; }), 1},
      {{{"OnRatio", "abc"}}, DetectionSettings{}, 1},
      {{{"OnRatio", "nan"}}, DetectionSettings{}, 1},
      {{{"MinimumSeconds", "-4"}}, with([](auto& s) { s.minimumSeconds = 0; }), 1},
      {{{"OnRatio", "2"}, {"OffRatio", "3"}}, with([](auto& s) { s.onRatio = 2; s.offRatio = 2; }), 1},
      {{{"StaSeconds", "8"}, {"LtaSeconds", "10"}}, with([](auto& s) { s.staSeconds = 8; s.ltaSeconds = 16; }), 1},
      {{{"Enabled", "0"}}, with([](auto& s) { s.enabled = false; }), 0},
      {{{"Enabled", "yes"}}, DetectionSettings{}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    const auto s = readDetectionSettings(
        [&](const std::string& key) -> std::optional<std::string> {
          const auto it = c.file.find(key);
          return it == c.file.end() ? std::nullopt : std::optional(it->second);
        },
        true, problems);
    std::string context;
    for (const auto& [k, v] : c.file) context += k + "=" + v + " ";
    EXPECT_EQ(problems.size(), c.problems) << context << (problems.empty() ? "" : problems.front());
    for (const auto& p : problems) EXPECT_TRUE(p.starts_with("[Detection] ")) << p;
    EXPECT_EQ(s.enabled, c.expected.enabled) << context;
    EXPECT_DOUBLE_EQ(s.staSeconds, c.expected.staSeconds) << context;
    EXPECT_DOUBLE_EQ(s.ltaSeconds, c.expected.ltaSeconds) << context;
    EXPECT_DOUBLE_EQ(s.onRatio, c.expected.onRatio) << context;
    EXPECT_DOUBLE_EQ(s.offRatio, c.expected.offRatio) << context;
    EXPECT_DOUBLE_EQ(s.minimumSeconds, c.expected.minimumSeconds) << context;
  }
  std::vector<std::string> problems;
  EXPECT_FALSE(readDetectionSettings([](const std::string&) { return std::nullopt; }, false, problems).enabled);
}

}  // namespace
}  // namespace trv::detection

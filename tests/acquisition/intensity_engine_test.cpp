#include "acquisition/intensity_engine.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "acquisition/wave_recorder.h"
#include "support/literal_intensity.h"

namespace trv {
namespace {

// Drives an engine frame by frame with its own sampleIndex, as the station does.
struct Driver {
  IntensityEngine engine;
  IntensityOptions options;
  int sampleIndex = 0;

  const Measures& frame(const SensorReadings& r) {
    engine.process(r, sampleIndex, options);
    engine.endOfFrame(r);
    sampleIndex = sampleIndex == 999 ? 0 : sampleIndex + 1;
    return engine.measures();
  }
  // A frame whose combined acceleration is the board's siGal.
  const Measures& board(double siGal) {
    options.useBoardSiGal = true;
    SensorReadings r;
    r.siGal = siGal;
    return frame(r);
  }
  void restart() {
    engine.resetForStart();
    sampleIndex = 0;
  }
};

// The accel03 whose x = (2 log10(a) + 0.94) * 100 is about x.
double accelNearX(double x) { return std::pow(10.0, (x / 100.0 - 0.94) / 2.0); }

// The accel03 that gives exactly x, searched among neighbouring doubles.
double accelForX(double x) {
  const double a = accelNearX(x);
  for (double lo = a, hi = a, i = 0; i < 10000; ++i) {
    if ((2.0 * std::log10(lo) + 0.94) * 100.0 == x) return lo;
    if ((2.0 * std::log10(hi) + 0.94) * 100.0 == x) return hi;
    lo = std::nextafter(lo, 0.0);
    hi = std::nextafter(hi, 1e9);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

TEST(JmaIntensity, RoundsAtTheThirdDecimalAndTruncatesAtTheSecond) {
  const double x2495 = accelForX(249.5);
  ASSERT_FALSE(std::isnan(x2495));
  const struct {
    double accel03;
    double expected;
    const char* what;
  } cases[] = {
      {1.0, 0.9, "1 gal: x = 94"},
      {10.0, 2.9, "10 gal: x = 294"},
      {100.0, 4.9, "100 gal: x = 494"},
      {x2495, 2.5, "x = 249.5 rounds up to 250"},
      {accelNearX(249.4), 2.4, "x = 249.4 rounds down to 249"},
      {accelNearX(249.4999), 2.4, "x just below 249.5"},
      {accelNearX(-50.6), -0.6, "x = -50.6 rounds to -51, then floor(-5.1) = -6"},
      {accelNearX(-50.4), -0.5, "x = -50.4 rounds to -50, floor(-5.0) = -5"},
      {0.0, -3.0, "accel03 of 0"},
      {1e-4, -3.0, "tiny accel03 limited to -3.0"},
      {-5.0, -3.0, "negative board siGal has no logarithm"},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(jmaIntensityFromAccel03(c.accel03), c.expected) << c.what << " (accel03 " << c.accel03 << ")";
  }
}

// 2 log10(a) + 0.94 just under zero rounds to zero from below; floor and
// ceil then give -0.0, which printf writes as "-0.0".
TEST(JmaIntensity, ZeroFromBelowIsWrittenAsZero) {
  for (const double x : {-0.3, -0.0001, -0.49}) {
    const double i = jmaIntensityFromAccel03(accelNearX(x));
    EXPECT_EQ(i, 0.0) << "x " << x;
    EXPECT_FALSE(std::signbit(i)) << "x " << x;
  }
  EXPECT_FALSE(std::signbit(truncateToTenth(-0.0)));

  // Through the engine into the recorder's row (the window's text: see the
  // display refresh's tests).
  Driver d;
  for (int i = 0; i < 30; ++i) d.board(accelNearX(-0.3));
  const Measures& m = d.engine.measures();
  ASSERT_EQ(m.jmaIntensity, 0.0);
  const std::string row = formatWaveRow(LocalTime{2024, 1, 2, 3, 4, 5, 60}, waveRecordOf(m, SensorReadings{}));
  EXPECT_NE(row.find(",060,  0.0, "), std::string::npos) << row;
}

TEST(Mmi, BranchesThresholdsAndWeights) {
  // At the crossing Ia is just above 5; with V = 1 cm/s (Iv = 3.40) the
  // weight k is small and positive.
  const auto mixed = [](double ia) {
    const double k = (ia - 5.0) / 2.0;
    return (1.0 - k) * ia + k * 3.40;
  };
  const double upperA = mixed(3.66 * std::log10(66.36175) - 1.66);
  const double lowerV = 2.10 * std::log10(5.8401414 * (1 - 1e-12)) + 3.40;
  const struct {
    double a, v, expected;
    const char* what;
  } cases[] = {
      {0.0, 0.0, -9.9, "at rest: minus infinity limited to -9.9"},
      {10.0, 0.0, 3.2, "Ia = 3.2 <= 5 ignores a velocity of 0"},
      {10.0, 500.0, 3.2, "Ia <= 5 ignores any velocity"},
      {66.36175, 1.0, upperA, "A exactly at the crossing uses the upper line"},
      {2000.0, 10.0, 3.47 + 2.35, "Ia >= 7 gives Iv (upper velocity line)"},
      {2000.0, 5.8401414, 3.47 * std::log10(5.8401414) + 2.35, "V exactly at the crossing uses the upper line"},
      {2000.0, 5.8401414 * (1 - 1e-12), lowerV, "V just below the crossing uses the lower line"},
      {200.0, 10.0, 5.93218, "Ia = 6.7618, k = 0.8809, Iv = 5.82: weighted"},
      {200.0, -1.0, -9.9, "negative board velocity with a weight: limited, not NaN"},
      {10.0, -1.0, 3.2, "negative board velocity without weight is ignored"},
      {66.36175, 0.0, -9.9, "Ia just above 5 gives a velocity of 0 a weight: limited"},
  };
  for (const auto& c : cases) {
    const double got = mmiFromMotion(c.a, c.v);
    EXPECT_FALSE(std::isnan(got)) << c.what;
    EXPECT_NEAR(got, c.expected, 1e-4) << c.what << " (A " << c.a << ", V " << c.v << ")";
  }
  // The threshold decides the line even where both lines almost meet.
  const double below = std::nextafter(66.36175, 0.0);
  EXPECT_EQ(mmiFromMotion(66.36175, 1.0), upperA);
  EXPECT_EQ(mmiFromMotion(below, 1.0), mixed(2.20 * std::log10(below) + 1.00));
  EXPECT_NE(mmiFromMotion(below, 1.0), mixed(3.66 * std::log10(below) - 1.66));
}

TEST(Mmi, IntensityIsTheTruncatedMaximumOfThe300FrameWindow) {
  Driver d;
  // vectorSum that gives Ia = 3.99: A = 10^((3.99 - 1) / 2.2).
  const double a = std::pow(10.0, (3.99 - 1.0) / 2.2);
  SensorReadings r;
  r.accelX = a;
  EXPECT_EQ(d.frame(r).mmiIntensity, 3.9) << "3.99 truncates to 3.9";
  r.accelX = 0.0;
  for (int i = 1; i < 300; ++i) ASSERT_EQ(d.frame(r).mmiIntensity, 3.9) << "frame " << i << " still holds 3.99";
  EXPECT_EQ(d.frame(r).mmiIntensity, -9.9) << "slot 0 overwritten on frame 300";
}

TEST(Accel03, FewerThan30NonZeroValuesGiveMinus3AndTheWindowSlides) {
  Driver d;
  for (int i = 0; i < 29; ++i) d.board(100.0 + i);
  EXPECT_EQ(d.engine.measures().accel03, 0.0);
  EXPECT_EQ(d.engine.measures().jmaIntensity, -3.0);
  EXPECT_EQ(d.board(50.0).accel03, 50.0) << "30 non-zero values: the 30th largest";
  for (int i = 30; i < 1000; ++i) d.board(i % 2 ? 0.0 : -1.0);  // also negative board values
  EXPECT_EQ(d.engine.measures().accel03, 50.0);
  EXPECT_EQ(d.board(0.0).accel03, 0.0) << "frame 1000 overwrites the first value: only 29 positive values left";
  EXPECT_EQ(d.engine.measures().jmaIntensity, -3.0);
}

TEST(Accel03, SixtySecondModeTimingAndTheOldSortBufferAfterARestart) {
  Driver d;
  d.options.window60s = true;
  for (int i = 0; i <= 99; ++i) ASSERT_EQ(d.board(5.0).accel03, 0.0) << "frame " << i;
  EXPECT_EQ(d.board(5.0).accel03, 5.0) << "frame 100 takes the first completed block";
  for (int i = 101; i < 250; ++i) ASSERT_EQ(d.board(5.0).accel03, 5.0) << "frame " << i;

  d.restart();
  EXPECT_EQ(d.engine.measures().accel03, 0.0) << "reset to 0";
  EXPECT_EQ(d.board(1.0).accel03, 5.0) << "first frame after a start sorts the old buffer";
  for (int i = 1; i <= 99; ++i) ASSERT_EQ(d.board(1.0).accel03, 5.0) << "frame " << i;
  EXPECT_EQ(d.board(1.0).accel03, 1.0) << "the new reception enters on its 101st frame (old blocks were zeroed)";
}

TEST(Accel03, SixtySecondWindowForgetsABlockAfter60Seconds) {
  Driver d;
  d.options.window60s = true;
  for (int i = 0; i < 100; ++i) d.board(i < 40 ? 80.0 : 1.0);  // block 0: 40 values of 80 gal
  for (int i = 100; i <= 6100; ++i) {
    const double accel03 = d.board(2.0).accel03;
    if (i < 6100) {
      ASSERT_EQ(accel03, 80.0) << "frame " << i;
    }
  }
  EXPECT_EQ(d.engine.measures().accel03, 2.0) << "block 0 replaced at frame 6099, seen at 6100";
}

TEST(Measures, ConstantOffsetIsRemovedByTheRunningMean) {
  Driver d;
  SensorReadings r;
  r.accelZ = 980.0;  // gravity left in the signal
  r.accelX = -12.5;
  for (int i = 0; i < 3000; ++i) d.frame(r);
  EXPECT_LT(d.engine.measures().compositeGalComputed, 1e-9);
  EXPECT_EQ(d.engine.measures().vectorSum, std::sqrt(980.0 * 980.0 + 12.5 * 12.5));
}

TEST(Measures, AtRestEverythingIsAtItsLowerLimit) {
  Driver d;
  const Measures& m = d.frame(SensorReadings{});
  EXPECT_EQ(m.compositeGalComputed, 0.0);
  EXPECT_EQ(m.vectorSum, 0.0);
  EXPECT_EQ(m.accel03, 0.0);
  EXPECT_EQ(m.jmaIntensity, -3.0);
  EXPECT_EQ(m.mmiSample, -9.9);
}

TEST(Velocity, DecaysByTheRetentionAtRestAfterASpike) {
  Driver d;
  SensorReadings r;
  r.accelY = 10.0;
  d.frame(r);
  r.accelY = 0.0;
  double previous = d.frame(r).velocityComputed;  // still integrates the previous 10 gal
  EXPECT_NEAR(previous, (0.73 * (10.0 * 0.01 * 0.5 * 1) + 0.05) * 2 / 1.73, 1e-3);
  for (int i = 0; i < 5; ++i) {
    const double v = d.frame(r).velocityComputed;
    EXPECT_NEAR(v / previous, 0.73, 1e-12) << "frame " << i + 2;
    previous = v;
  }
}

TEST(Velocity, BoardVelocityOfZeroLeavesMmiOnAcceleration) {
  Driver d;
  d.options.useBoardVelocity = true;
  SensorReadings r;
  r.accelX = 30.0;
  r.velocity = 0.0;
  for (int i = 0; i < 10; ++i) d.frame(r);
  EXPECT_EQ(d.engine.measures().velocityInUse, 0.0);
  EXPECT_EQ(d.engine.peaks().peakVelocity, 0.0);
  EXPECT_EQ(d.engine.measures().mmiSample, 2.20 * std::log10(30.0) + 1.00);
}

TEST(Peaks, StrictlyGreaterOnlyAxesKeepTheirSign) {
  Driver d;
  SensorReadings r;
  r.accelX = -8.0;
  r.accelY = 3.0;
  d.frame(r);
  r.accelX = 8.0;  // same magnitude: not replaced
  r.accelY = -3.5;
  d.frame(r);
  EXPECT_EQ(d.engine.peaks().peakX, -8.0);
  EXPECT_EQ(d.engine.peaks().peakY, -3.5);
  EXPECT_EQ(d.engine.peaks().peakVectorSum, std::sqrt(64.0 + 3.5 * 3.5));
}

// Synthetic shaking: a decaying chirp on three axes with an offset, plus
// board values, so that every branch of the formulas is exercised.
SensorReadings shaking(int frame) {
  const double t = frame / 100.0;
  const double envelope = 300.0 * std::exp(-std::pow((t - 20.0) / 6.0, 2));
  SensorReadings r;
  r.accelX = static_cast<float>(envelope * std::sin(2 * M_PI * (0.5 + 0.1 * t) * t) + 3.0);
  r.accelY = static_cast<float>(envelope * 0.7 * std::cos(2 * M_PI * 1.3 * t));
  r.accelZ = static_cast<float>(envelope * 0.4 * std::sin(2 * M_PI * 4.1 * t) - 980.0);
  r.siGal = static_cast<float>(envelope * 0.5);
  r.velocity = static_cast<float>(envelope * 0.05);
  return r;
}

void expectSameBits(const Measures& got, const Measures& want, const std::string& context) {
  const std::pair<double, double> fields[] = {
      {got.compositeGalComputed, want.compositeGalComputed}, {got.compositeGal, want.compositeGal},
      {got.vectorSum, want.vectorSum}, {got.accel03, want.accel03}, {got.velocityComputed, want.velocityComputed},
      {got.velocityInUse, want.velocityInUse}, {got.mmiSample, want.mmiSample}, {got.mmiIntensity, want.mmiIntensity},
      {got.jmaIntensity, want.jmaIntensity}, {got.displayIntensity, want.displayIntensity},
  };
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(fields[i].first), std::bit_cast<std::uint64_t>(fields[i].second))
        << context << ", measure #" << i << ": " << fields[i].first << " vs " << fields[i].second;
  }
}

// Runs engine and literal oracle side by side over two receptions (with the
// reset between them) and changes of every option on the way.
TEST(IntensityEngine, MatchesTheLiteralComputationBitForBit) {
  // Every combination of the board values and the window; the scale, which
  // only selects displayIntensity, alternates with them.
  for (int mode = 0; mode < 8; ++mode) {
    const IntensityOptions options{.useBoardSiGal = (mode & 1) != 0, .useBoardVelocity = (mode & 2) != 0,
                                   .window60s = (mode & 4) != 0, .mmiScale = ((mode ^ (mode >> 1)) & 1) != 0};
    IntensityEngine engine;
    test::LiteralIntensity literal;
    int sampleIndex = 0;
    for (int frame = 0; frame < 9000; ++frame) {
      if (frame == 5432) {
        engine.resetForStart();
        literal.resetForStart();
        sampleIndex = 0;
      }
      IntensityOptions o = options;
      if (frame >= 7000) o.window60s = !o.window60s;  // the mode read on every frame
      const SensorReadings r = shaking(frame);
      engine.process(r, sampleIndex, o);
      literal.process(r, sampleIndex, o);
      engine.endOfFrame(r);
      literal.endOfFrame(r);
      expectSameBits(engine.measures(), literal.m, "mode " + std::to_string(mode) + ", frame " + std::to_string(frame));
      if (HasFatalFailure()) return;
      sampleIndex = sampleIndex == 999 ? 0 : sampleIndex + 1;
    }
    EXPECT_EQ(engine.peaks().peakJma, literal.p.peakJma) << "mode " << mode;
    EXPECT_EQ(engine.peaks().peakMmi, literal.p.peakMmi) << "mode " << mode;
    EXPECT_EQ(engine.peaks().peakX, literal.p.peakX) << "mode " << mode;
    EXPECT_EQ(engine.peaks().peakVelocity, literal.p.peakVelocity) << "mode " << mode;
  }
}

// The filter keeps the partial sums of its ring and the MMI window the
// maxima of its slot groups, both of which rely on knowing which slot a
// frame wrote: frame numbers that jump (forwards, backwards, onto the same
// slot again) must give the literal results all the same.
TEST(IntensityEngine, MatchesTheLiteralComputationWhenTheSampleIndexJumps) {
  IntensityEngine engine;
  test::LiteralIntensity literal;
  const int steps[] = {1, 1, 37, 1, 0, 1, 999, 1, 250, 1, 1, 613, 1};
  int sampleIndex = 0;
  for (int frame = 0; frame < 4000; ++frame) {
    const IntensityOptions o{.window60s = frame >= 2000};
    const SensorReadings r = shaking(frame + 1500);
    engine.process(r, sampleIndex, o);
    literal.process(r, sampleIndex, o);
    engine.endOfFrame(r);
    literal.endOfFrame(r);
    expectSameBits(engine.measures(), literal.m, "frame " + std::to_string(frame) + ", sampleIndex " +
                                                     std::to_string(sampleIndex));
    if (HasFatalFailure()) return;
    sampleIndex = (sampleIndex + steps[frame % std::size(steps)]) % 1000;
  }
}

}  // namespace
}  // namespace trv

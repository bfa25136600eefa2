#include "acquisition/display_refresh.h"
#include "acquisition/intensity_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace trv {
namespace {

// One refresh pipeline over a private block.
struct Fixture {
  SilentSoundPlayer player;
  std::atomic<int> siSel{0};
  AlertStep alerts{player, "base", siSel};
  std::array<std::byte, gal::kBlockBytes> block{};
  GalPublisher publisher{block.data()};
  LiveValues live;
  DisplayRefresh refresh{live, alerts, publisher};
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct EnvCase {
  float value;
  const char* window;
  const char* log;
};

TEST(DisplayRefresh, EnvironmentTextsAndPlaceholders) {
  const std::vector<EnvCase> climate = {
      {23.4f, " 23.4", " 23.4"},   {999.9f, "999.9", "999.9"},  {-99.9f, "-99.9", "-99.9"},
      {1000.0f, "---.-", "1000."}, {-100.0f, "---.-", "-100."}, {999.999f, "---.-", "1000."},
      {kNaN, "  nan", "  nan"},    {kInf, "---.-", "  inf"},    {-kInf, "---.-", " -inf"},
  };
  const std::vector<EnvCase> pressure = {
      {1013.25f, "1013.25", "1013.25"}, {987.6f, " 987.60", " 987.60"}, {9999.99f, "9999.99", "9999.99"},
      {10000.0f, "----.--", "10000.0"}, {-1000.0f, "----.--", "-1000.0"}, {kNaN, "    nan", "    nan"},
      {kInf, "----.--", "    inf"},
  };
  Fixture f;
  Peaks peaks;
  for (const auto& c : climate) {
    const auto r = f.refresh.run(peaks, Scale::Jma, {c.value, c.value, 1013.25f, 1013.25f});
    EXPECT_EQ(r.texts.temperatureText, c.window) << "temperature " << c.value;
    EXPECT_EQ(r.texts.temperatureLog, c.log) << "temperature " << c.value;
    EXPECT_EQ(r.texts.humidityText, c.window) << "humidity " << c.value;
    EXPECT_EQ(r.texts.humidityLog, c.log) << "humidity " << c.value;
  }
  for (const auto& c : pressure) {
    const auto r = f.refresh.run(peaks, Scale::Jma, {20.0f, 50.0f, c.value, c.value});
    EXPECT_EQ(r.texts.pressureText, c.window) << "pressure " << c.value;
    EXPECT_EQ(r.texts.pressureLog, c.log) << "pressure " << c.value;
    EXPECT_EQ(r.texts.seaLevelPressureText, c.window) << "sea-level pressure " << c.value;
    EXPECT_EQ(r.texts.seaLevelPressureLog, c.log) << "sea-level pressure " << c.value;
  }
}

TEST(DisplayRefresh, PeakTextsAreCutToTheirWidthsAndThePeaksStartOver) {
  Fixture f;
  Peaks peaks;
  peaks.peakX = -0.5;
  peaks.peakY = 12.5;
  peaks.peakZ = 123456789.0;  // "%9.3f" gives 13 characters; nine are kept
  peaks.peakVectorSum = 1234.5678;
  peaks.peakVelocity = 0.0004;
  peaks.peakAccel03 = 98.7654;
  peaks.peakJma = 4.9;
  peaks.peakMmi = 6.2;
  const auto r = f.refresh.run(peaks, Scale::Jma, {});
  EXPECT_EQ(r.texts.intensityText, " 4.9");
  EXPECT_EQ(r.texts.peakXText, "   -0.500 gal");
  EXPECT_EQ(r.texts.peakYText, "   12.500 gal");
  EXPECT_EQ(r.texts.peakZText, "123456789 gal");
  EXPECT_EQ(r.texts.pgaText, " 1234.568");
  EXPECT_EQ(r.texts.pgvText, "    0.000");
  EXPECT_EQ(r.texts.intensityGalText, "   98.765 gal");
  EXPECT_EQ(f.live.snapshot(), r.texts) << "the record holds what the window gets";

  EXPECT_EQ(peaks.peakX, 0.0);
  EXPECT_EQ(peaks.peakY, 0.0);
  EXPECT_EQ(peaks.peakZ, 0.0);
  EXPECT_EQ(peaks.peakVectorSum, 0.0);
  EXPECT_EQ(peaks.peakVelocity, 0.0);
  EXPECT_EQ(peaks.peakAccel03, 0.0);
  EXPECT_EQ(peaks.peakMmi, -100.0);
  EXPECT_EQ(peaks.peakJma, -3.0);
}

struct ScaleCase {
  Scale scale;
  double peakJma;
  double peakMmi;
  const char* text;
  int cls;
  std::uint8_t published;  // always from the JMA peak
};

TEST(DisplayRefresh, SelectedScaleGivesTextAndClassWhileTheBlockGetsTheJmaPeak) {
  const std::vector<ScaleCase> cases = {
      {Scale::Jma, -3.0, 5.0, "-3.0", 0, 0},   {Scale::Jma, 0.0, 5.0, " 0.0", 0, 30},
      {Scale::Jma, 4.9, 1.0, " 4.9", 5, 79},   {Scale::Jma, 7.0, 1.0, " 7.0", 9, 100},
      {Scale::Mmi, 4.9, 10.0, "10.0", 9, 79},  {Scale::Mmi, -3.0, -100.0, "-100", 0, 0},
      {Scale::Mmi, 2.0, 5.5, " 5.5", 5, 50},
  };
  for (const auto& c : cases) {
    Fixture f;
    Peaks peaks;
    peaks.peakJma = c.peakJma;
    peaks.peakMmi = c.peakMmi;
    const auto r = f.refresh.run(peaks, c.scale, {});
    const std::string ctx = std::string(c.scale == Scale::Jma ? "JMA" : "MMI") + " jma " +
                            std::to_string(c.peakJma) + " mmi " + std::to_string(c.peakMmi);
    EXPECT_EQ(r.texts.intensityText, c.text) << ctx;
    EXPECT_EQ(r.intensityClass, c.cls) << ctx;
    EXPECT_EQ(f.live.intensityClass(), c.cls) << ctx;
    EXPECT_EQ(std::to_integer<int>(f.block[gal::kIntensityValue]), c.published) << ctx;
    EXPECT_EQ(std::to_integer<int>(f.block[gal::kIntensityBusy]), 0) << ctx;
    EXPECT_EQ(std::to_integer<int>(f.block[gal::kIntensityNew]), 0xFF) << ctx;
  }
}

TEST(DisplayRefresh, AZeroIntensityFromBelowShowsAsZero) {
  // 2 log10(a) + 0.94 = -0.003: rounds to zero from below.
  const double accel03 = std::pow(10.0, (-0.003 - 0.94) / 2.0);
  Fixture f;
  Peaks peaks;
  peaks.peakJma = jmaIntensityFromAccel03(accel03);
  const auto r = f.refresh.run(peaks, Scale::Jma, {20.0f, 50.0f, 1013.25f, 1013.25f});
  EXPECT_EQ(r.texts.intensityText, " 0.0");
  EXPECT_EQ(r.intensityClass, 0);
}

TEST(DisplayRefresh, CountsOneIconRedrawPerClassChange) {
  Fixture f;
  Peaks peaks;
  std::vector<int> counts;
  for (double jma : {-3.0, -3.0, 2.6, 2.6, 3.7, -3.0}) {
    peaks.peakJma = jma;
    f.refresh.run(peaks, Scale::Jma, {});
    counts.push_back(f.live.iconRedrawCount());
  }
  // The first refresh changes the class from the initial -3 to 0.
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2, 2, 3, 4}));
  EXPECT_EQ(f.live.lastClass(), 0);
  EXPECT_TRUE(f.live.takeIconRedraw());
  EXPECT_EQ(f.live.iconRedrawCount(), 3);
  f.live.resetForStart();
  EXPECT_FALSE(f.live.takeIconRedraw());
  EXPECT_EQ(f.live.iconRedrawCount(), 0);
}

TEST(DisplayRefresh, RecordsTheSoundsTheAlertStepStarted) {
  Fixture f;
  Peaks peaks;
  std::vector<std::string> labels;
  for (int i = 0; i < 10; ++i) {
    peaks.peakJma = 3.0;  // class 3 each time (the refresh resets the peak)
    const auto r = f.refresh.run(peaks, Scale::Jma, {});
    f.alerts.waitForPlaybacks();
    for (const auto& s : r.sounds) labels.push_back(std::to_string(i) + " " + s.label());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"1 alert:3", "9 notice:3"}));
}

TEST(DisplayRefresh, RunsWithoutABlock) {
  SilentSoundPlayer player;
  std::atomic<int> siSel{0};
  AlertStep alerts(player, "base", siSel);
  GalPublisher publisher(nullptr);
  LiveValues live;
  DisplayRefresh refresh(live, alerts, publisher);
  Peaks peaks;
  peaks.peakJma = 1.0;
  EXPECT_EQ(refresh.run(peaks, Scale::Jma, {}).intensityClass, 1);
}

TEST(DisplayRefresh, RawEnvironmentComesFromTheFrameFieldsUnfiltered) {
  const auto frame = encodeFrame({1, 2, 3, 4, 5, kInf, 55.5f, kNaN, 1013.25f});
  const RawEnvironment raw = rawEnvironment(frame);
  EXPECT_TRUE(std::isinf(raw.temperature));
  EXPECT_EQ(raw.humidity, 55.5f);
  EXPECT_TRUE(std::isnan(raw.pressure));
  EXPECT_EQ(raw.seaLevelPressure, 1013.25f);
}

}  // namespace
}  // namespace trv

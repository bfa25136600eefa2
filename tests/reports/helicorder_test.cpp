// The helicorder's layout, read back from its columns and from the PNG's
// pixels: lines where there are samples and none where there are not, each
// line kept in its own band however strong the motion, and recordings and
// detections shaded on the lines and columns of their times.
#include "reports/helicorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reports/png_image.h"

namespace trv::reports {
namespace {

using test::Image;
using test::Pixel;

constexpr std::int64_t kDay = 1'797'379'200'000'000;  // 2026-12-16 00:00 UTC, µs
constexpr std::int64_t kMinute = 60'000'000;

// The lines' inks are dark or saturated; grid and shades are light.
bool traceInk(const Pixel& p) { return std::min({p.r, p.g, p.b}) < 60; }
bool recordingShade(const Pixel& p) { return p.r > 240 && p.g > 195 && p.g < 225 && p.b > 150 && p.b < 180; }
bool detectionShade(const Pixel& p) {
  return p.r > 220 && p.r < 240 && p.g > 180 && p.g < 205 && p.b > 205 && p.b < 225;
}

TEST(HelicorderLayout, PlacesTimesOnLinesAndColumns) {
  struct Case {
    int minutesPerLine;
    std::int64_t offsetMicros;
    std::optional<HelicorderPoint> want;
  };
  const std::vector<Case> cases = {
      {30, 0, HelicorderPoint{0, 0}},
      {30, 30 * kMinute - 1, HelicorderPoint{0, 1439}},
      {30, 30 * kMinute, HelicorderPoint{1, 0}},
      {30, 15 * kMinute, HelicorderPoint{0, 720}},
      {15, 15 * kMinute, HelicorderPoint{1, 0}},
      {15, 24 * 60 * kMinute - 1, HelicorderPoint{95, 1439}},
      {30, 24 * 60 * kMinute, std::nullopt},
      {30, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    const HelicorderLayout l{kDay, c.minutesPerLine, kHelicorderColumns};
    const auto got = l.pointOf(kDay + c.offsetMicros);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.minutesPerLine << " min, offset " << c.offsetMicros;
    if (got) {
      EXPECT_EQ(got->line, c.want->line) << c.minutesPerLine << " min, offset " << c.offsetMicros;
      EXPECT_EQ(got->column, c.want->column) << c.minutesPerLine << " min, offset " << c.offsetMicros;
    }
  }
}

// 100 Hz: samples 0..N from `start`, a sine of `amplitude` counts about
// `offset`.
std::vector<std::int32_t> sine(std::int64_t n, double amplitude, double offset) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    v[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(offset + amplitude * std::sin(i * 0.05));
  }
  return v;
}

struct HelicorderPicture : ::testing::Test {
  void SetUp() override {
    // 00:00-01:00 and 01:30-02:00 with data (lines 0, 1, 3); 01:00-01:30 a
    // gap (line 2); nothing after 02:00. Line 3 holds a burst 500 times its
    // background, around an offset of 1e6 counts.
    const auto first = sine(360'000, 100, 5000);
    day.add(kDay, 100.0, first);
    auto third = sine(180'000, 100, 1e6);
    for (std::size_t i = 90'000; i < 91'000; ++i) third[i] = static_cast<std::int32_t>(1e6 + (i % 2 ? 5e4 : -5e4));
    day.add(kDay + 90 * kMinute, 100.0, third);
    // Outside the day: left out.
    day.add(kDay - 10 * kMinute, 100.0, sine(1000, 100, 0));
    day.marks.push_back({kDay + 600 * kMinute, kDay + 605 * kMinute, HelicorderMark::Kind::Recording});
    day.marks.push_back({kDay + 720 * kMinute, kDay + 730 * kMinute, HelicorderMark::Kind::Detection});
  }
  HelicorderDay day{{kDay, 30, kHelicorderColumns}};
};

TEST_F(HelicorderPicture, ColumnsHoldTheSamplesOfTheirLineOnly) {
  EXPECT_EQ(day.samples(), 540'000u);
  for (const int line : {0, 1, 3}) {
    EXPECT_EQ(day.lineSamples(line), 180'000u) << "line " << line;
    for (int col = 0; col < kHelicorderColumns; col += 97) {
      const HelicorderColumn& c = day.column(line, col);
      ASSERT_TRUE(c.hasData) << "line " << line << " column " << col;
      EXPECT_LE(c.max - c.min, 201) << "line " << line << " column " << col;
    }
  }
  EXPECT_NEAR(day.lineMean(0), 5000, 2);
  EXPECT_NEAR(day.lineMean(3), 1e6, 2);
  for (const int line : {2, 4, 47}) {
    EXPECT_EQ(day.lineSamples(line), 0u) << "line " << line;
    EXPECT_FALSE(day.column(line, 0).hasData) << "line " << line;
  }
  // The burst: 10 s from the middle of line 3, columns 720..728.
  EXPECT_GE(day.column(3, 720).max - day.column(3, 720).min, 99'000);
}

TEST_F(HelicorderPicture, PixelsShowLinesWhereDataAreAndMarksWhereTheirTimesAre) {
  std::string error;
  const HelicorderText text{.title = "XX.TRV01.00.HNZ 2026-12-16", .utcOffsetSeconds = {}, .note = ""};
  const auto png = renderHelicorderPng(day, text, error);
  ASSERT_TRUE(png) << error;
  const Image image(*png);
  ASSERT_TRUE(image.valid());
  const HelicorderGeometry g = helicorderGeometry(day.layout());
  const int x0 = static_cast<int>(g.columnX(day.layout(), 0)) + 1;
  const int x1 = static_cast<int>(g.columnX(day.layout(), kHelicorderColumns)) - 1;
  const auto band = [&](int line) {
    return std::pair{static_cast<int>(g.lineY(line) - g.spacing / 2), static_cast<int>(g.lineY(line) + g.spacing / 2)};
  };
  for (int line = 0; line < day.layout().lines(); ++line) {
    const auto [y0, y1] = band(line);
    const int ink = image.count(x0, x1, y0, y1, traceInk);
    if (line == 0 || line == 1 || line == 3) {
      EXPECT_GE(ink, x1 - x0 - 5) << "line " << line << " has samples in every column";
    } else {
      EXPECT_EQ(ink, 0) << "line " << line << " has no samples (the burst of line 3 is clipped, not spilled)";
    }
  }
  // Line 3's burst is clipped at its band's edge: its column is inked to
  // within a pixel of the band's top.
  const int burstX = static_cast<int>(g.columnX(day.layout(), 720));
  EXPECT_TRUE(traceInk(image.at(burstX, band(3).first + 1)));
  // 10:00-10:05 is on line 20, columns 0..240; 12:00-12:10 on line 24.
  const auto [r0, r1] = band(20);
  EXPECT_GT(image.count(x0, x0 + 230, r0 + 1, r0 + 4, recordingShade), 600);
  EXPECT_EQ(image.count(x0 + 260, x1, r0, r1, recordingShade), 0);
  EXPECT_EQ(image.count(x0, x1, band(19).first, band(19).second, recordingShade), 0);
  const auto [d0, d1] = band(24);
  EXPECT_GT(image.count(x0, x0 + 470, d0 + 1, d0 + 4, detectionShade), 1200);
  EXPECT_EQ(image.count(x0 + 500, x1, d0, d1, detectionShade), 0);
}

TEST(HelicorderScale, SpacingIsARoundNumberAboveTheBackground) {
  struct Case {
    double amplitudeCounts;
    double wantGal;
  };
  // 1e-4 gal a count; the median column peak of a sine is its amplitude.
  for (const Case& c : std::vector<Case>{{100, 0.1}, {1000, 1.0}, {300, 0.5}, {1, 0.01}}) {
    HelicorderDay day({kDay, 30, kHelicorderColumns});
    day.add(kDay, 100.0, sine(180'000, c.amplitudeCounts, 0));
    EXPECT_NEAR(helicorderSpacingGal(day, 1e-4), c.wantGal, 1e-9) << "amplitude " << c.amplitudeCounts;
  }
}

}  // namespace
}  // namespace trv::reports

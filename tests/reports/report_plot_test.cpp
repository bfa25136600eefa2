// The intensity panel of the report's plot, read back from its PNG: the
// class labels beside the panel, clear of the traces, and the real-time
// intensity drawn only once its filters have started.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "reports/event_summary.h"
#include "reports/report_plot.h"
#include "reports/report_plot_figure.h"
#include "reports/png_image.h"

namespace trv::reports {
namespace {

namespace fs = std::filesystem;
using namespace plot;

using test::Image;
using test::Pixel;

// The class labels' blue-grey ink (the bands' shading is far lighter).
bool classLabelInk(const Pixel& p) { return p.b - p.r > 40 && p.b < 220; }
// The real-time intensity's pink.
bool realtimeInk(const Pixel& p) { return p.r - p.g > 50 && p.b - p.g > 20; }

// The intensity panel: below the three acceleration panels and the
// filtered vector sum.
constexpr int kPanelX = static_cast<int>(kLeft);
constexpr int kPanelY = static_cast<int>(kTop + 3 * (kAccelHeight + kGap) + kFilteredHeight + kGap);
constexpr int kPanelRight = static_cast<int>(kLeft + kPanelWidth);
constexpr int kPanelBottom = static_cast<int>(kPanelY + kIntensityHeight);

TEST(ReportPlot, IntensityPanelLabelsItsClassesBesideItAndLeavesOutTheFiltersStart) {
  std::string error;
  const auto record = readStrongMotionRecord(fs::path(STATION_DATA_DIR) / "jma" / "Q4149CF2.csv", error);
  ASSERT_TRUE(record) << error;
  const auto analysis = analyseRecord(*record, "Q4149CF2", error);
  ASSERT_TRUE(analysis) << error;

  // A JMA record's real-time intensity is computed from its first sample:
  // its first 10 s are the filters starting, no value.
  const auto& live = analysis->series.realtimeIntensity;
  ASSERT_GT(live.size(), 1000u);
  EXPECT_TRUE(std::isnan(live[0]));
  EXPECT_TRUE(std::isnan(live[999]));
  EXPECT_FALSE(std::isnan(live[1000]));
  EXPECT_NEAR(analysis->summary.realtimeMax, 5.7, 0.2);

  const auto png = renderReportPng(*analysis, 1, error);
  ASSERT_TRUE(png) << error;
  const Image image(*png);
  ASSERT_TRUE(image.valid());
  // The record is 300 s long: its first 10 s are the panel's first 30th.
  const int tenSeconds = kPanelX + static_cast<int>(kPanelWidth / 30.0);
  EXPECT_EQ(image.count(kPanelX + 2, tenSeconds - 2, kPanelY + 2, kPanelBottom - 2, realtimeInk), 0)
      << "the real-time intensity is drawn before its filters have started";
  EXPECT_GT(image.count(tenSeconds + 2, kPanelRight - 2, kPanelY + 2, kPanelBottom - 2, realtimeInk), 100)
      << "no real-time intensity after its start";
  // No class label inside the panel, over the traces; all of them in the
  // margin at its right.
  EXPECT_EQ(image.count(kPanelRight - 40, kPanelRight - 2, kPanelY + 2, kPanelBottom - 2, classLabelInk), 0)
      << "class labels inside the panel";
  EXPECT_GT(image.count(kPanelRight + 2, kPanelRight + 40, kPanelY, kPanelBottom, classLabelInk), 100)
      << "no class labels beside the panel";
}


TEST(ReportPlot, ClassLabelsCloserThanALineAreSpreadWithinThePanel) {
  struct Case {
    const char* what;
    std::vector<double> wanted, placed;
  };
  const std::vector<Case> cases{
      {"far apart: left in place", {10, 40, 80}, {10, 40, 80}},
      {"two close: moved apart about their middle", {50, 54}, {45.5, 58.5}},
      {"half classes 11 px apart: spread evenly", {100, 111, 122}, {98, 111, 124}},
      {"crowded at the top: kept below it", {0, 5, 10}, {5, 18, 31}},
      {"crowded at the bottom: kept above it", {190, 195, 200}, {169, 182, 195}},
      {"pushed up to the one above: stays clear of it", {150, 182, 190, 195}, {150, 169, 182, 195}},
      {"pushed up into the one above: joins it", {160, 182, 190, 195}, {156, 169, 182, 195}},
  };
  for (const auto& c : cases) {
    const auto placed = plot::spreadLabels(c.wanted, 13, 5, 195);
    ASSERT_EQ(placed.size(), c.wanted.size()) << c.what;
    for (std::size_t i = 0; i < placed.size(); ++i) {
      EXPECT_NEAR(placed[i], c.placed[i], 1e-9) << c.what << ", label " << i;
    }
  }
}

}  // namespace
}  // namespace trv::reports

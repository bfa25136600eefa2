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

#include "reports/event_summary.h"
#include "reports/report_plot.h"
#include "reports/report_plot_figure.h"

namespace trv::reports {
namespace {

namespace fs = std::filesystem;
using namespace plot;

struct Pixel {
  int r, g, b;
};

// A decoded PNG (ARGB32, opaque).
class Image {
 public:
  explicit Image(const std::string& png) {
    struct Reader {
      const std::string& bytes;
      std::size_t at = 0;
    } reader{png};
    surface_.reset(cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
          auto* r = static_cast<Reader*>(closure);
          if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
          std::memcpy(data, r->bytes.data() + r->at, length);
          r->at += length;
          return CAIRO_STATUS_SUCCESS;
        },
        &reader));
  }
  bool valid() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  Pixel at(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
    std::uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
  }
  // Pixels of the rectangle [x0, x1) x [y0, y1) for which `is` holds.
  template <class Test>
  int count(int x0, int x1, int y0, int y1, Test is) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += is(at(x, y)) ? 1 : 0;
    return n;
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_{nullptr, &cairo_surface_destroy};
};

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

}  // namespace
}  // namespace trv::reports

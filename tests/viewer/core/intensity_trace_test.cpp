#include "viewer/core/intensity_trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace trv::viewer {
namespace {

constexpr std::uint32_t kWide = IntensityTrace::kWidePen.colour;
constexpr std::uint32_t kCore = IntensityTrace::kCorePen.colour;
constexpr std::uint32_t kBack = IntensityTrace::kBackground;
constexpr std::uint32_t kGrid = IntensityTrace::kGridColour;

bool isTrace(std::uint32_t p) { return p == kWide || p == kCore; }

TEST(IntensityTrace, StartsWithBackgroundAndClassGrid) {
  const IntensityTrace t;
  const PixelBuffer& s = t.strip();
  ASSERT_EQ(s.width(), 1200);
  ASSERT_EQ(s.height(), 100);
  for (int row : {8, 13, 18, 23, 28, 38, 48, 58, 68}) {
    EXPECT_EQ(s.pixel(0, row), kGrid) << "row " << row;
    EXPECT_EQ(s.pixel(1198, row), kGrid) << "row " << row;
    EXPECT_EQ(s.pixel(1199, row), kBack) << "row " << row << ": the grid ends before column 1199";
  }
  EXPECT_EQ(s.pixel(500, 73), kBack);
  EXPECT_EQ(s.pixel(500, 99), kBack);
}

// A second, equal sample puts the newest point on the row of the byte: the
// core segment (362,r)-(364,r) is horizontal.
TEST(IntensityTrace, SampleBytesLandOnTheirRows) {
  struct Case {
    std::uint8_t byte;
    int row;
  };
  for (const Case c : std::vector<Case>{{30, 73}, {95, 8}, {16, 87}, {103, 0}, {40, 63}}) {
    IntensityTrace t;
    t.consume(c.byte);
    t.consume(c.byte);
    EXPECT_EQ(t.strip().pixel(362, c.row), kCore) << "byte " << int(c.byte);
    EXPECT_EQ(t.strip().pixel(363, c.row), kCore) << "byte " << int(c.byte);
    EXPECT_FALSE(isTrace(t.strip().pixel(364, c.row))) << "byte " << int(c.byte) << ": end point set";
    if (c.row > 0) {
      EXPECT_EQ(t.strip().pixel(363, c.row - 1), kWide) << "byte " << int(c.byte) << ": wide pen above the core";
    }
  }
}

TEST(IntensityTrace, FirstSampleRisesFromTheBottomRowWithTheCoreFrom358) {
  IntensityTrace t;
  t.consume(30);  // v = 0: row 73
  const PixelBuffer& s = t.strip();
  EXPECT_EQ(s.pixel(358, 87), kCore);  // (358,87)-(360,87): the start values -14
  EXPECT_EQ(s.pixel(359, 87), kCore);
  EXPECT_EQ(s.pixel(360, 87), kCore);  // the new segment starts at (360, 87)
  EXPECT_EQ(s.pixel(359, 86), kWide);  // steep wide segment: its second column is to the left
  EXPECT_EQ(s.pixel(362, 73), kBack);  // (362, 73) is the end point: not set yet
  EXPECT_EQ(s.pixel(362, 74), kCore);  // last pixel of the segment, below its end point
  EXPECT_EQ(s.pixel(361, 74), kWide);
  for (int y = 74; y <= 87; ++y) {
    bool inked = false;
    for (int x = 359; x <= 362; ++x) inked = inked || s.pixel(x, y) == kCore;
    EXPECT_TRUE(inked) << "no core pixel on row " << y << ": the steep segment has a gap";
  }
  EXPECT_EQ(t.column(), 2);
  EXPECT_EQ(t.previous(), 0);
  EXPECT_EQ(t.beforePrevious(), -14);
}

TEST(IntensityTrace, ConstantInputExtendsAHorizontalLineTwoColumnsPerStep) {
  IntensityTrace t;
  t.consume(50);  // row 53
  for (int step = 2; step <= 6; ++step) {
    t.consume(50);
    const int end = 360 + 2 * step;  // newest end point, not set
    EXPECT_EQ(t.strip().pixel(end - 1, 53), kCore) << "step " << step;
    EXPECT_EQ(t.strip().pixel(end - 2, 53), kCore) << "step " << step;
    EXPECT_EQ(t.strip().pixel(end - 1, 52), kWide) << "step " << step;
    EXPECT_EQ(t.strip().pixel(end, 53), kBack) << "step " << step;
    EXPECT_EQ(t.strip().pixel(end - 1, 54), kBack) << "step " << step << ": line thicker than two";
  }
  EXPECT_EQ(t.column(), 12);
}

TEST(IntensityTrace, The181stSampleShiftsTheStripWithoutAGap) {
  IntensityTrace t;
  auto byteOf = [](int i) { return static_cast<std::uint8_t>(20 + (i * 7) % 70); };
  for (int i = 0; i < 180; ++i) t.consume(byteOf(i));
  ASSERT_EQ(t.column(), 360);
  const PixelBuffer before = t.strip();  // visible window: columns 360 .. 719
  t.consume(byteOf(180));
  ASSERT_EQ(t.column(), 2);  // visible window: columns 2 .. 361
  const PixelBuffer& after = t.strip();
  // The 179 older samples moved left by 360 columns, unchanged.
  for (int x = 2; x <= 358; ++x) {
    for (int y = 0; y < IntensityTrace::kUsedRows; ++y) {
      ASSERT_EQ(after.pixel(x, y), before.pixel(x + 360, y)) << "column " << x << " row " << y;
    }
  }
  // The new segment starts where the last one ended, and every visible
  // column carries the trace.
  EXPECT_EQ(after.pixel(360, IntensityTrace::rowOf(byteOf(179) - 30)), kCore);
  for (int x = 2; x <= 361; ++x) {
    bool inked = false;
    for (int y = 0; y < IntensityTrace::kUsedRows; ++y) inked = inked || isTrace(after.pixel(x, y));
    EXPECT_TRUE(inked) << "visible column " << x << " is empty";
  }
  // The right half is the clean template again beyond the new item.
  for (int y = 0; y < IntensityTrace::kUsedRows; ++y) {
    EXPECT_EQ(after.pixel(400, y), after.pixel(800, y)) << "row " << y;
  }
}

TEST(IntensityTrace, OutOfRangeBytesAreClippedAndTheNextSampleClimbsBack) {
  IntensityTrace t;
  t.consume(30);
  t.consume(0);    // row 103: below the bitmap
  t.consume(0);    // stays there: nothing drawn in columns 364 .. 365
  for (int y = 0; y < 100; ++y) EXPECT_FALSE(isTrace(t.strip().pixel(365, y))) << "row " << y;
  t.consume(30);   // steep segment from row 103 back to 73
  bool climbs = false;
  for (int y = 74; y < 100; ++y) climbs = climbs || t.strip().pixel(367, y) == kCore || t.strip().pixel(366, y) == kCore;
  EXPECT_TRUE(climbs);
  t.consume(255);  // row -152: above the bitmap
  t.consume(255);
  for (int y = 0; y < 100; ++y) EXPECT_FALSE(isTrace(t.strip().pixel(371, y))) << "row " << y;
}

}  // namespace
}  // namespace trv::viewer

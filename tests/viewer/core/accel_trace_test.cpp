/*
 * Tests AccelTrace, which turns batches of five samples on each axis into a displayed range row
 * and into trace strips, one strip for each scale set and axis. updateRange records each axis's
 * largest absolute sample, skipping NaN. It re-arms a hold counter for every row whose threshold
 * that peak reaches, and shows the highest row still held; the minimum-range option keeps row 0
 * from showing. consume draws each batch two columns further along, joining it to the previous
 * batch's last sample. Once a strip is full, the next batch shifts the strip left by 360 columns.
 */
#include "viewer/core/accel_trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace trv::viewer {
namespace {

// Non-finite inputs must neither pick a range nor put ink on a strip.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An AccelBatch is indexed [axis][sample], so this fills all five samples of all three axes with
// the same value.
AccelBatch constantBatch(double gal) {
  AccelBatch b;
  for (auto& axis : b) axis.fill(gal);
  return b;
}

// A quiet batch with one sample (axis Y, position 2) at `gal`.
AccelBatch spike(double gal) {
  AccelBatch b = constantBatch(0.0);
  b[1][2] = gal;
  return b;
}

// The boundaries are inclusive: 2.999 gal stays on row 0 and 3.0 reaches row 1. Negative peaks
// count by their magnitude, so -80 gives row 9. Anything at or beyond 3000, including 1e300 and
// -inf, settles on row 19. A NaN peak reaches no row, and with minRange the result never drops
// below row 1.
TEST(AccelRange, OneBatchPicksTheRowOfItsLargestAbsoluteSample) {
  struct Case {
    double gal;
    bool minRange;
    int row;
  };
  const std::vector<Case> cases = {
      {0.0, false, 0},   {2.999, false, 0}, {3.0, false, 1},   {-3.0, false, 1},  {4.999, false, 1},
      {5.0, false, 2},   {-80.0, false, 9}, {1200.0, false, 16}, {2999.9, false, 18}, {3000.0, false, 19},
      {1e300, false, 19}, {-kInf, false, 19}, {kNaN, false, 0},  {0.0, true, 1},    {kNaN, true, 1},
      {200.0, true, 12},
  };
  // Each case uses a fresh trace, so no hold from an earlier case can raise the row.
  for (const auto& c : cases) {
    AccelTrace t(c.minRange);
    t.updateRange(spike(c.gal));
    EXPECT_EQ(t.rangeIndex(), c.row) << c.gal << " gal, minRange " << c.minRange;
  }
}

// Axis X peaks at 4 from |-4| with both NaNs skipped, and the all-NaN axis Z peaks at 0. The
// largest peak, 4, reaches threshold 3 but not 5, giving row 1.
TEST(AccelRange, BatchPeakIsStrictAndIgnoresNaN) {
  AccelTrace t(false);
  AccelBatch b = constantBatch(0.0);
  b[0] = {1.0, kNaN, -4.0, 2.0, kNaN};
  b[2] = {kNaN, kNaN, kNaN, kNaN, kNaN};
  t.updateRange(b);
  EXPECT_EQ(t.batchPeak()[0], 4.0);
  EXPECT_EQ(t.batchPeak()[1], 0.0);
  EXPECT_EQ(t.batchPeak()[2], 0.0);
  EXPECT_EQ(t.rangeIndex(), 1);
}

// One 1200 gal spike arms rows 1 .. 16 together, so they all expire together. 2.9 gal arms
// nothing, so the display drops straight from 16 to 0 instead of stepping down.
TEST(AccelRange, ABurstIsHeld179BatchesThenFallsInOneStep) {
  AccelTrace t(false);
  t.updateRange(spike(1200.0));
  for (int row = 1; row <= 16; ++row) EXPECT_EQ(t.holdCounter(row), 179) << "row " << row;
  EXPECT_EQ(t.holdCounter(17), 0);
  for (int quiet = 1; quiet <= 178; ++quiet) {
    t.updateRange(spike(2.9));
    ASSERT_EQ(t.rangeIndex(), 16) << "after " << quiet << " quiet batches";
  }
  t.updateRange(spike(2.9));  // the 179th batch after the peak
  EXPECT_EQ(t.rangeIndex(), 0);
}

// The -12 gal batch comes 100 batches after the peak and re-arms only rows 1 .. 4. Row 16 expires
// at batch 179, leaving row 4, which expires 179 batches after its own re-arming, at batch 279.
TEST(AccelRange, ALowerPeakUnderAHeldRowKeepsItsOwnCounter) {
  AccelTrace t(false);
  t.updateRange(spike(1200.0));  // rows 1 .. 16
  for (int i = 0; i < 99; ++i) t.updateRange(spike(0.0));
  t.updateRange(spike(-12.0));   // rows 1 .. 4 re-armed, 100 batches after the peak
  EXPECT_EQ(t.rangeIndex(), 16);
  for (int i = 0; i < 78; ++i) t.updateRange(spike(0.0));
  EXPECT_EQ(t.rangeIndex(), 16);  // 178 batches after the peak
  t.updateRange(spike(0.0));
  EXPECT_EQ(t.rangeIndex(), 4);   // row 16 expired; row 4 still held
  for (int i = 0; i < 99; ++i) t.updateRange(spike(0.0));
  EXPECT_EQ(t.rangeIndex(), 4);   // 178 batches after the -12 gal one
  t.updateRange(spike(0.0));
  EXPECT_EQ(t.rangeIndex(), 0);
}

// setMinRange(true) raises the shown row to 1 without touching the counters, so the next batch
// shows 12 again. Switching it off clears only row 1's counter, so row 0 shows until the next
// updateRange finds rows 2 .. 12 still held.
TEST(AccelRange, MinimumRangeCommand) {
  AccelTrace t(true);
  EXPECT_EQ(t.rangeIndex(), 1);
  for (int i = 0; i < 400; ++i) t.updateRange(spike(0.0));
  EXPECT_EQ(t.rangeIndex(), 1) << "minRange never shows row 0";

  AccelTrace held(false);
  held.updateRange(spike(250.0));
  ASSERT_EQ(held.rangeIndex(), 12);
  held.setMinRange(true);
  EXPECT_EQ(held.rangeIndex(), 1) << "switching on shows row 1 at once";
  held.updateRange(spike(0.0));
  EXPECT_EQ(held.rangeIndex(), 12) << "the next batch restores the held row";
  held.setMinRange(false);
  EXPECT_EQ(held.rangeIndex(), 0);
  EXPECT_EQ(held.holdCounter(1), 0);
  EXPECT_GT(held.holdCounter(2), 0) << "only the threshold-3 counter is cleared";
  held.updateRange(spike(0.0));
  EXPECT_EQ(held.rangeIndex(), 12);
}

// Indices below 0 or past 18 all resolve to the 5000 entry. Row 0's rowCount of 61 equals the
// strip height that the trace tests scan.
TEST(AccelRange, RowsOutsideTheTablePaintAsRow19) {
  for (int index : {-1, 19, 20, 1000}) EXPECT_EQ(accelRangeRow(index).label, std::string("5000")) << index;
  EXPECT_EQ(accelRangeRow(18).label, std::string("3000"));
  EXPECT_EQ(accelRangeRow(0).rowCount, 61);
}

// Each scale set maps gal to a strip row around centre row 30. Set 1 puts ±10 gal on rows 0 and
// 60, set 2 on rows 20 and 40, and set 3 on rows 27 and 33. A row outside 0 .. 60, such as -1 for
// 3.1 gal in set 0, must leave the whole column free of trace ink.
TEST(AccelTrace, SamplesLandOnTheirRowsInEachScaleSet) {
  struct Case {
    int set;
    double gal;
    int row;
  };
  const std::vector<Case> cases = {{1, 10.0, 0},  {2, 10.0, 20},  {3, 10.0, 27}, {1, -10.0, 60},
                                   {2, -10.0, 40}, {3, -10.0, 33}, {0, 0.29, 28}, {0, -0.29, 32},
                                   {7, 9999.0, 1}, {0, 3.1, -1}};
  // Each case checks both the static mapping and what consume draws on every axis strip.
  for (const auto& c : cases) {
    EXPECT_EQ(AccelTrace::rowOf(c.gal, c.set), c.row) << c.gal << " gal in set " << c.set;
    AccelTrace t(false);
    t.consume(constantBatch(c.gal));
    for (int axis = 0; axis < kAxes; ++axis) {
      const PixelBuffer& s = t.strip(c.set, axis);
      const std::uint32_t ink = AccelTrace::kTraceColours[std::size_t(axis)];
      // s0 .. s2 sit in column 361 at the row; s4 (column 362) is the end point.
      if (c.row >= 0 && c.row <= 60) {
        EXPECT_EQ(s.pixel(361, c.row), ink) << c.gal << " gal in set " << c.set << ", axis " << axis;
        EXPECT_NE(s.pixel(362, c.row), ink) << c.gal << " gal in set " << c.set << ", axis " << axis;
      } else {
        for (int y = 0; y < 61; ++y) EXPECT_NE(s.pixel(361, y), ink) << "off-strip sample drawn at row " << y;
      }
    }
  }
}

// A fresh trace starts from zero (row 30 in set 0), so the first batch draws rows 20 .. 30 at
// column 360. Column 359 keeps the template's centre line, and lastSample keeps the batch's last
// value as the next batch's starting point.
TEST(AccelTrace, TheFirstBatchIsJoinedToZero) {
  AccelTrace t(false);
  t.consume(constantBatch(1.0));  // row 20 in set 0
  const PixelBuffer& s = t.strip(0, 0);
  for (int y = 20; y <= 30; ++y) EXPECT_EQ(s.pixel(360, y), AccelTrace::kTraceColours[0]) << "row " << y;
  EXPECT_EQ(s.pixel(359, 30), AccelTrace::kCentreColour);
  EXPECT_EQ(t.lastSample()[0], 1.0);
}

// Samples at rows 30, 20, 40 and 40 share column 361 and are joined into one run from row 20 to
// row 40. Column 362 climbs from 40 towards 25 but leaves the end point itself unset.
TEST(AccelTrace, SamplesSharingAColumnAreJoinedVertically) {
  AccelTrace t(false);
  AccelBatch b = constantBatch(0.0);
  b[2] = {0.0, 1.0, -1.0, -1.0, 0.5};  // set 0 rows 30, 20, 40, 40, 25
  t.consume(b);
  const PixelBuffer& s = t.strip(0, 2);
  for (int y = 20; y <= 40; ++y) EXPECT_EQ(s.pixel(361, y), AccelTrace::kTraceColours[2]) << "row " << y;
  for (int y = 26; y <= 40; ++y) EXPECT_EQ(s.pixel(362, y), AccelTrace::kTraceColours[2]) << "row " << y;
  EXPECT_EQ(s.pixel(362, 25), AccelTrace::kBackground) << "the batch's end point is the next batch's start";
}

// 5e8 gal would overflow int row arithmetic in set 0. Each value is consumed twice, so the second
// batch also joins one off-strip point to another; none of that may put ink on any strip.
TEST(AccelTrace, HostileSamplesStayOffTheBand) {
  struct Case {
    const char* name;
    double gal;
  };
  const std::vector<Case> cases = {{"NaN", kNaN},   {"+inf", kInf},       {"-inf", -kInf},
                                   {"1e300", 1e300}, {"-1e300", -1e300}, {"beyond int in set 0", 5e8}};
  for (const auto& c : cases) {
    AccelTrace t(false);
    t.consume(constantBatch(c.gal));
    t.consume(constantBatch(c.gal));  // joined to the same off-strip point
    for (int set = 0; set < kScaleSets; ++set) {
      for (int axis = 0; axis < kAxes; ++axis) {
        for (int y = 0; y < 61; ++y) {
          for (int x = 362; x <= 364; ++x) {
            ASSERT_NE(t.strip(set, axis).pixel(x, y), AccelTrace::kTraceColours[std::size_t(axis)])
                << c.name << ": set " << set << " axis " << axis << " (" << x << "," << y << ")";
          }
        }
      }
    }
  }
}

// A NaN sample cuts the segments into and out of it on its own axis only; axis Y still draws at
// column 362.
TEST(AccelTrace, ANaNBreaksTheTraceInsteadOfJoiningIt) {
  AccelTrace t(false);
  t.consume(constantBatch(0.5));   // row 25 in set 0
  AccelBatch b = constantBatch(0.5);
  b[0][0] = kNaN;                  // s0 of X: no segment to it or from it
  t.consume(b);
  const PixelBuffer& s = t.strip(0, 0);
  EXPECT_NE(s.pixel(362, 25), AccelTrace::kTraceColours[0]);
  EXPECT_EQ(s.pixel(363, 25), AccelTrace::kTraceColours[0]);  // s1 .. s4 still drawn
  EXPECT_EQ(t.strip(0, 1).pixel(362, 25), AccelTrace::kTraceColours[1]);
}

// The values cycle from -4 to 4 so the columns differ. After 180 batches the column is 360; the
// 181st moves columns 360 .. 720 to 0 .. 360 and resets the column to 2.
TEST(AccelTrace, The181stBatchShiftsAllStripsKeepingTheJoinColumn) {
  AccelTrace t(false);
  for (int i = 0; i < 180; ++i) t.consume(constantBatch((i % 9) - 4.0));
  ASSERT_EQ(t.column(), 360);
  std::vector<PixelBuffer> before;
  for (int set = 0; set < kScaleSets; ++set)
    for (int axis = 0; axis < kAxes; ++axis) before.push_back(t.strip(set, axis));
  t.consume(constantBatch(0.0));
  ASSERT_EQ(t.column(), 2);
  for (int set = 0; set < kScaleSets; ++set) {
    for (int axis = 0; axis < kAxes; ++axis) {
      // The snapshot index matches the push order above: the set first, then the axis.
      const PixelBuffer& old = before[std::size_t(set * kAxes + axis)];
      // Columns 360 .. 720 moved to 0 .. 360; column 360 (the join) is then
      // drawn on by the new batch.
      for (int x = 0; x < 360; ++x)
        for (int y = 0; y < 61; ++y)
          ASSERT_EQ(t.strip(set, axis).pixel(x, y), old.pixel(x + 360, y))
              << "set " << set << " axis " << axis << " column " << x << " row " << y;
      // Column 500 lies beyond the new batch, so it must equal column 800 of the old strip: the
      // untouched template.
      for (int y = 0; y < 61; ++y)
        ASSERT_EQ(t.strip(set, axis).pixel(500, y), old.pixel(800, y)) << "template row " << y;
    }
  }
}

}  // namespace
}  // namespace trv::viewer

#include "viewer/core/viewer_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "common/shared_gal_block.h"

namespace trv::viewer {
namespace {

// The shared block as the monitor fills it.
struct Block {
  // Zeroed by default, so no item is pending until a publish call sets its flags.
  std::array<std::byte, 256> bytes{};

  std::uint8_t at(std::size_t offset) const { return std::to_integer<std::uint8_t>(bytes[offset]); }
  void set(std::size_t offset, std::uint8_t v) { bytes[offset] = std::byte{v}; }
  // The sample byte is written before the flag pair, so the payload is in place when the viewer
  // sees the flags.
  void publishIntensity(std::uint8_t sample) {
    set(gal::kIntensityValue, sample);
    gal::storeFlagPair(bytes.data(), gal::kIntensityBusy, gal::kPublishedFlags);
  }
  // Stores the same value in all five slots of each of the three axes, eight bytes apart, and then
  // sets the acceleration flag pair.
  void publishBatch(double gal) {
    for (int axis = 0; axis < 3; ++axis)
      for (std::size_t k = 0; k < 5; ++k) gal::storeDouble(bytes.data(), gal::axisOffset(axis) + 8 * k, gal);
    gal::storeFlagPair(bytes.data(), gal::kAccelBusy, gal::kPublishedFlags);
  }
};

// ViewerCore::tick appends to a caller's vector, and this wraps it so each test can compare one
// tick's repaints directly.
std::vector<Rect> tick(ViewerCore& core) {
  std::vector<Rect> r;
  core.tick(r);
  return r;
}

TEST(ViewerCorePolling, OpenWritesOnlyTheThreeStartBytes) {
  Block block;
  // Filling with 0x55 shows any byte that openBlock writes beyond the first three.
  block.bytes.fill(std::byte{0x55});
  ViewerCore core(false);
  core.openBlock(block.bytes.data());
  EXPECT_EQ(block.at(0), 1);
  EXPECT_EQ(block.at(1), 0);
  EXPECT_EQ(block.at(2), 30);
  for (std::size_t i = 3; i < 256; ++i) ASSERT_EQ(block.at(i), 0x55) << "byte " << i;
}

TEST(ViewerCorePolling, NoMonitorMeansNoItemIsEverDrawn) {
  Block block;
  ViewerCore core(false);
  // A core that never ticked, used as the reference for an intensity strip that stayed unchanged.
  const ViewerCore fresh(false);
  core.openBlock(block.bytes.data());
  for (int i = 0; i < 300; ++i) {
    // With the zeroed block nothing is published, so only the caption may ask for a repaint.
    for (const Rect& r : tick(core)) ASSERT_EQ(r, kCaptionRepaint) << "tick " << i;
  }
  EXPECT_EQ(core.intensity().column(), 0);
  EXPECT_EQ(core.accel().column(), 0);
  EXPECT_EQ(block.at(0), 1);
  EXPECT_EQ(block.at(2), 30);
  EXPECT_TRUE(std::equal(core.intensityStrip().data(), core.intensityStrip().data() + 1200 * 100,
                         fresh.intensityStrip().data()));
}

TEST(ViewerCorePolling, WithoutABlockNothingIsReadOrWritten) {
  ViewerCore core(false);
  // A null block is accepted, and later ticks still run the caption cycle.
  core.openBlock(nullptr);
  for (int i = 0; i < 10; ++i) {
    for (const Rect& r : tick(core)) EXPECT_EQ(r, kCaptionRepaint) << "tick " << i;
  }
  EXPECT_EQ(core.intensity().column(), 0);
  EXPECT_EQ(core.accel().column(), 0);

  Block block;
  core.openBlock(block.bytes.data());
  core.closeBlock();
  block.publishIntensity(50);
  block.publishBatch(1.0);
  tick(core);
  // The flags stay at 0xFF after closeBlock because the viewer no longer reads or clears them.
  EXPECT_EQ(block.at(1), 0xFF) << "a closed block is not touched";
  EXPECT_EQ(block.at(6), 0xFF);
}

TEST(ViewerCorePolling, BothItemsInOneTickIntensityFirstFlagsKeepTheirOtherBits) {
  Block block;
  ViewerCore core(false);
  core.openBlock(block.bytes.data());
  block.publishIntensity(40);
  block.publishBatch(2.0);
  const std::vector<Rect> repaint = tick(core);
  // The order matters: the intensity item comes first, then the acceleration label and graph.
  EXPECT_EQ(repaint, (std::vector<Rect>{kIntensityRepaint, kLabelRepaint, kGraphRepaint}));
  // Consumption turns 0xFF into 0xFE, so only one bit of each flag byte is cleared and the rest
  // are kept.
  EXPECT_EQ(block.at(1), 0xFE);
  EXPECT_EQ(block.at(6), 0xFE);
  // Each consumed item moves its trace column on by two.
  EXPECT_EQ(core.intensity().column(), 2);
  EXPECT_EQ(core.intensity().previous(), 10);
  EXPECT_EQ(core.accel().column(), 2);
  EXPECT_EQ(core.accel().lastSample()[2], 2.0);
  // A second tick with nothing newly published yields no repaint.
  EXPECT_TRUE(tick(core).empty()) << "each item is consumed once";
}

TEST(ViewerCorePolling, ABusyItemWaitsUntilTheBusyByteClears) {
  Block block;
  ViewerCore core(false);
  core.openBlock(block.bytes.data());
  block.publishIntensity(40);
  block.publishBatch(2.0);
  block.set(gal::kIntensityBusy, 1);
  // Any nonzero busy byte, not just 1, holds the item back.
  block.set(gal::kAccelBusy, 7);
  tick(core);
  EXPECT_EQ(block.at(1), 0xFF);
  EXPECT_EQ(block.at(6), 0xFF);
  EXPECT_EQ(core.intensity().column(), 0);
  EXPECT_EQ(core.accel().column(), 0);
  block.set(gal::kIntensityBusy, 0);
  block.set(gal::kAccelBusy, 0);
  tick(core);
  // After the busy bytes clear, both items are taken, and the extra tick allows for them landing
  // on different ticks.
  tick(core);
  EXPECT_EQ(core.intensity().column(), 2);
  EXPECT_EQ(core.accel().column(), 2);
}

TEST(ViewerCorePolling, APendingBatchAtStartIsTakenAndRepublishingAdvancesOnce) {
  Block block;
  block.publishBatch(1.0);
  block.publishIntensity(60);  // the viewer's start write discards this one
  ViewerCore core(false);
  core.openBlock(block.bytes.data());
  tick(core);
  EXPECT_EQ(core.accel().column(), 2);
  EXPECT_EQ(core.intensity().column(), 0);
  block.publishIntensity(60);
  // Two publications before one tick move the column by two, the same as a single item.
  block.publishIntensity(70);
  tick(core);
  EXPECT_EQ(core.intensity().column(), 2);
  EXPECT_EQ(core.intensity().previous(), 40);
}

TEST(ViewerCorePolling, HostileBlockBytesDrawWithoutCrashAndTheNewestItemStaysOffTheBand) {
  Block block;
  // With every byte 0xFF, every double reads as NaN and every sample byte is 255.
  block.bytes.fill(std::byte{0xFF});  // every double a NaN, sample byte 255
  ViewerCore core(false);
  core.openBlock(block.bytes.data());
  const double hostile[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  for (int round = 0; round < 2; ++round) {
    for (double v : hostile) {
      for (std::uint8_t sample : {std::uint8_t{0}, std::uint8_t{255}}) {
        block.publishIntensity(sample);
        block.publishBatch(v);
        tick(core);
        block.publishIntensity(sample);
        block.publishBatch(v);
        // Publishing the same value twice means the second segment joins two off-strip points.
        tick(core);  // the same hostile value again: its segment lies wholly off the strip
        // Column x - 1 is the newest drawn column, which no trace pen may reach for off-strip
        // values.
        const int x = core.accel().column() + 360;
        for (int set = 0; set < kScaleSets; ++set)
          for (int axis = 0; axis < kAxes; ++axis)
            for (int y = 0; y < 61; ++y)
              ASSERT_NE(core.accelStrip(set, axis).pixel(x - 1, y), AccelTrace::kTraceColours[std::size_t(axis)])
                  << v << " set " << set << " axis " << axis << " row " << y;
        for (int y = 0; y < 100; ++y)
          ASSERT_NE(core.intensityStrip().pixel(core.intensity().column() + 359, y),
                    IntensityTrace::kCorePen.colour)
              << "byte " << int(sample) << " row " << y;
      }
    }
  }
  // Range 19 is the top row, reached once the extreme values have been seen.
  EXPECT_EQ(core.rangeIndex(), 19);  // the infinities and 1e300 arm the top row
}

TEST(CaptionCycle, StatesChangeOnTheirTicksOnly) {
  ViewerCore core(false);
  struct Expect {
    int tick;
    int state;
  };
  // Each state is checked both on the tick where it begins and on the last tick before it changes:
  // 2 lasts from tick 8 to 1495, 4 from 1508 to 1995, and the cycle returns to 0 at tick 2001.
  const std::vector<Expect> expected = {{1, 0},    {3, 0},    {4, 1},    {7, 1},    {8, 2},    {1495, 2},
                                        {1496, 1}, {1500, 0}, {1504, 3}, {1508, 4}, {1995, 4}, {1996, 3},
                                        {2000, 3}, {2001, 0}, {2004, 0}, {2005, 1}, {2009, 2}};
  // A repaint is expected on state-change ticks only, so the ticks between them must return an
  // empty list.
  const std::vector<int> repaintTicks = {4, 8, 1496, 1500, 1504, 1508, 1996, 2001, 2005, 2009};
  std::size_t next = 0;
  for (int t = 1; t <= 2009; ++t) {
    const std::vector<Rect> repaint = tick(core);
    const bool expectRepaint = std::find(repaintTicks.begin(), repaintTicks.end(), t) != repaintTicks.end();
    ASSERT_EQ(!repaint.empty(), expectRepaint) << "tick " << t;
    if (expectRepaint) {
      ASSERT_EQ(repaint, std::vector<Rect>{kCaptionRepaint}) << "tick " << t;
    }
    if (next < expected.size() && expected[next].tick == t) {
      EXPECT_EQ(core.captionState(), expected[next].state) << "tick " << t;
      ++next;
    }
  }
  EXPECT_EQ(next, expected.size());
}

TEST(ViewerCoreCommands, MinimumRangeToggleRepaintsTheWholeClientArea) {
  ViewerCore core(false);
  std::vector<Rect> repaint;
  core.toggleMinRange(repaint);
  EXPECT_TRUE(core.minRange());
  // The toggle moves rangeIndex between 0 and 1, and each call appends one full-client repaint.
  EXPECT_EQ(core.rangeIndex(), 1);
  core.toggleMinRange(repaint);
  EXPECT_FALSE(core.minRange());
  EXPECT_EQ(core.rangeIndex(), 0);
  EXPECT_EQ(repaint, (std::vector<Rect>{kClientRepaint, kClientRepaint}));
  // The constructor's flag starts the core in minimum range.
  EXPECT_EQ(ViewerCore(true).rangeIndex(), 1);
}

// A sheet whose every pixel names its own coordinates.
PixelBuffer coordinateSheet() {
  PixelBuffer sheet(kSheetWidth, kSheetHeight);
  for (int y = 0; y < kSheetHeight; ++y)
    for (int x = 0; x < kSheetWidth; ++x) sheet.setPixel(x, y, rgb(x & 0xFF, y & 0xFF, (x >> 8) | ((y >> 8) << 4)));
  return sheet;
}

TEST(ViewerCorePaint, ComposesSheetRegionsCaptionLabelsAndGraphs) {
  const PixelBuffer sheet = coordinateSheet();
  Block block;
  ViewerCore core(false);
  core.openBlock(block.bytes.data());
  // Per the caption table, state 2 begins at tick 8, so ten ticks are enough.
  for (int i = 0; i < 10; ++i) tick(core);  // caption state 2 (the note)
  block.publishIntensity(50);
  block.publishBatch(0.0);
  tick(core);
  PixelBuffer client;
  // paint sizes the empty client buffer itself, to 406 by 262.
  core.paint(sheet, client);
  ASSERT_EQ(client.width(), 406);
  ASSERT_EQ(client.height(), 262);

  struct Probe {
    const char* what;
    Point window;
    Point sheet;
  };
  // Most regions copy the sheet at the same place. Caption sprite 2 is taken 243 rows lower on the
  // sheet, and label cells come from other sheet areas.
  const std::vector<Probe> fromSheet = {
      {"top-left", {0, 0}, {0, 0}},           {"above the intensity graph", {200, 11}, {200, 11}},
      {"right of it", {400, 50}, {400, 50}},  {"intensity caption row", {200, 110}, {200, 110}},
      {"left edge", {3, 200}, {3, 200}},      {"right edge", {394, 150}, {394, 150}},
      {"separator", {100, 166}, {100, 166}},  {"last separator", {393, 234}, {393, 234}},
      {"bottom", {405, 261}, {405, 261}},     {"acceleration caption, left", {149, 245}, {149, 245}},
      {"caption sprite 2", {150, 238}, {150, 481}}, {"caption sprite 2 end", {395, 252}, {395, 495}},
      {"label cell 3", {6, 132}, {90, 268}},  {"label cell, Y strip", {33, 199}, {117, 301}},
      {"label cell, Z strip, 35th row", {20, 234}, {104, 302}},
  };
  for (const auto& p : fromSheet) {
    EXPECT_EQ(client.pixel(p.window.x, p.window.y), sheet.pixel(p.sheet.x, p.sheet.y)) << p.what;
  }
  // The intensity window: strip columns 2 .. 361, rows 0 .. 87.
  for (int y = 0; y < 88; ++y) {
    for (int x = 0; x < 360; ++x) {
      // The window at client (34, 12) shows strip columns shifted by two. For example, client (34,
      // 12) shows strip pixel (2, 0).
      ASSERT_EQ(client.pixel(34 + x, 12 + y), core.intensityStrip().pixel(2 + x, y)) << x << "," << y;
    }
  }
  // The acceleration bands (row 0: all 61 rows squeezed to 33): background
  // at the edges, the centre line blended into the middle row.
  for (int axis = 0; axis < 3; ++axis) {
    // The bands are 34 rows apart: 133, 167 and 201.
    const int top = 133 + 34 * axis;
    EXPECT_EQ(client.pixel(100, top), AccelTrace::kBackground) << "axis " << axis;
    EXPECT_EQ(client.pixel(100, top + 32), AccelTrace::kBackground) << "axis " << axis;
    const std::uint32_t middle = client.pixel(100, top + 16);
    EXPECT_GT(middle & 0xFF, AccelTrace::kBackground & 0xFF) << "axis " << axis;
    EXPECT_LT((middle >> 8) & 0xFF, 127u) << "axis " << axis;
  }
}

TEST(ViewerCorePaint, LabelCellFollowsTheRangeAndBandsTheScaleSet) {
  const PixelBuffer sheet = coordinateSheet();
  Block block;
  ViewerCore core(false);
  core.openBlock(block.bytes.data());
  // 1e9 gal goes past every scale and sets the range to row 19.
  block.publishBatch(1e9);  // row 19: label 5000, set 7, source rows 15 .. 45
  tick(core);
  ASSERT_EQ(core.rangeIndex(), 19);
  PixelBuffer client(406, 262);
  core.paint(sheet, client);
  EXPECT_EQ(client.pixel(6, 166), sheet.pixel(286, 302));
  // Set 7 holds 1e9 gal off the strip: its band shows the join rising from
  // the centre line (source row 30) out of the top in the newest column.
  EXPECT_EQ(client.pixel(34 + 358, 133), AccelTrace::kTraceColours[0]);
  EXPECT_EQ(client.pixel(34 + 358, 133 + 32), AccelTrace::kBackground);
  EXPECT_EQ(client.pixel(34 + 359, 133), AccelTrace::kBackground);

  std::vector<Rect> repaint;
  core.toggleMinRange(repaint);  // row 1: label 5
  core.paint(sheet, client);
  // After the toggle, the label cell shows another part of the sheet.
  EXPECT_EQ(client.pixel(10, 140), sheet.pixel(122, 276));
}

TEST(ViewerCorePaint, ASheetOfAnotherSizeIsUsedWithoutReadingOutsideIt) {
  ViewerCore core(false);
  PixelBuffer client;
  core.paint(PixelBuffer(10, 10, rgb(1, 2, 3)), client);
  // Client pixels that fall inside the 10 by 10 sheet are copied from it, while (40, 21) lies
  // outside it and shows the intensity background.
  EXPECT_EQ(client.pixel(5, 5), rgb(1, 2, 3));
  EXPECT_EQ(client.pixel(40, 21), IntensityTrace::kBackground);
  // An empty sheet must paint without reading any sheet pixel.
  core.paint(PixelBuffer{}, client);
}

TEST(WindowDrag, FollowsTheCursorOffsetFromThePress) {
  WindowDrag drag;
  // follow gives no rectangle until a press starts a drag.
  EXPECT_FALSE(drag.follow({5, 5}).has_value());
  drag.press(Rect{100, 200, 522, 447}, Point{150, 220});
  drag.press(Rect{0, 0, 1, 1}, Point{0, 0});  // ignored while active
  EXPECT_TRUE(drag.active());
  // The cursor moved by (+10, -20) from the press, so the rectangle moves by the same amount:
  // (100, 200) becomes (110, 180).
  EXPECT_EQ(drag.follow({160, 200}), (Rect{110, 180, 532, 427}));
  EXPECT_EQ(drag.follow({150, 220}), (Rect{100, 200, 522, 447}));
  drag.release();
  EXPECT_FALSE(drag.follow({160, 200}).has_value());
  // After release, a new press starts a new drag, and negative coordinates pass through unchanged.
  drag.press(Rect{0, 0, 10, 10}, Point{0, 0});
  EXPECT_EQ(drag.follow({-3, 4}), (Rect{-3, 4, 7, 14}));
}

}  // namespace
}  // namespace trv::viewer

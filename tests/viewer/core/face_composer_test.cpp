#include "viewer/core/face_composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/shared_gal_block.h"

namespace trv::viewer {
namespace {

// A sheet where every pixel differs from its neighbours, so that a region
// copied from the wrong place or a column scrolled too far shows.
PixelBuffer texturedSheet() {
  PixelBuffer sheet(kSheetWidth, kSheetHeight);
  for (int y = 0; y < kSheetHeight; ++y)
    for (int x = 0; x < kSheetWidth; ++x) sheet.setPixel(x, y, rgb((x * 7 + y) & 0xFF, (y * 13) & 0xFF, (x ^ y) & 0xFF));
  return sheet;
}

// The textured sheet with the rows between the acceleration bands drawn in
// one colour each, as the built-in sheet has them: the bands then scroll as
// one area, rows between included.
PixelBuffer sheetWithPlainGaps() {
  PixelBuffer sheet = texturedSheet();
  for (std::size_t band = 0; band + 1 < kBandAreas.size(); ++band) {
    for (int y = kBandAreas[band].bottom; y < kBandAreas[band + 1].top; ++y)
      sheet.fillRect(Rect{kBandsArea.left, y, kBandsArea.right, y + 1}, rgb(90, 90, 90 + y));
  }
  return sheet;
}

// What the window does with the changes: moves the scrolled areas in its own
// copy and takes the new areas from the face.
void applyChanges(const std::vector<FaceChange>& changes, const PixelBuffer& face, PixelBuffer& screen) {
  for (const FaceChange& c : changes) {
    const Rect& r = c.rect;
    if (c.leftShift > 0) {
      copyPixels(screen, r.left, r.top, r.width() - c.leftShift, r.height(), screen, r.left + c.leftShift, r.top);
    } else {
      copyPixels(screen, r.left, r.top, r.width(), r.height(), face, r.left, r.top);
    }
  }
}

// A window that moves the scrolled areas in its own copy and paints the
// rest from the face only when it gets round to it, as a backing store does:
// the areas it still has to paint move with a scroll that holds them, and
// each is brought up to date on the face (refresh) just before it is copied.
struct LazyWindow {
  PixelBuffer screen{kClientWidth, kClientHeight};
  std::vector<Rect> dirty;

  static bool inside(const Rect& a, const Rect& b) {
    return a.left >= b.left && a.right <= b.right && a.top >= b.top && a.bottom <= b.bottom;
  }
  void follow(const std::vector<FaceChange>& changes) {
    for (const FaceChange& c : changes) {
      const Rect& r = c.rect;
      if (c.leftShift == 0) {
        dirty.push_back(r);
        continue;
      }
      copyPixels(screen, r.left, r.top, r.width() - c.leftShift, r.height(), screen, r.left + c.leftShift, r.top);
      for (Rect& d : dirty) {
        if (!inside(d, r)) continue;
        d.left = std::max(d.left - c.leftShift, r.left);
        d.right -= c.leftShift;
      }
      dirty.push_back({r.right - c.leftShift, r.top, r.right, r.bottom});  // uncovered on the right
    }
  }
  void paint(FaceComposer& composer, const ViewerCore& core, PixelBuffer& face) {
    for (const Rect& d : dirty) {
      if (d.right <= d.left) continue;
      composer.refresh(core, face, d);
      copyPixels(screen, d.left, d.top, d.width(), d.height(), face, d.left, d.top);
    }
    dirty.clear();
  }
};

// First differing pixel, or "" when the buffers are the same.
std::string firstDifference(const PixelBuffer& got, const PixelBuffer& want) {
  if (got.width() != want.width() || got.height() != want.height()) return "sizes differ";
  if (std::memcmp(got.data(), want.data(), static_cast<std::size_t>(want.width() * want.height()) * 4) == 0) return "";
  for (int y = 0; y < want.height(); ++y)
    for (int x = 0; x < want.width(); ++x)
      if (got.pixel(x, y) != want.pixel(x, y)) return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  return "";
}

struct Feed {
  std::array<std::byte, 256> block{};

  void intensity(std::uint8_t sample) {
    block[gal::kIntensityValue] = std::byte{sample};
    gal::storeFlagPair(block.data(), gal::kIntensityBusy, gal::kPublishedFlags);
  }
  void batch(const AccelBatch& samples) {
    for (int axis = 0; axis < kAxes; ++axis)
      for (std::size_t k = 0; k < kBatchSamples; ++k)
        gal::storeDouble(block.data(), gal::axisOffset(axis) + 8 * k, samples[static_cast<std::size_t>(axis)][k]);
    gal::storeFlagPair(block.data(), gal::kAccelBusy, gal::kPublishedFlags);
  }
};

// Batch `n` of a run that passes through quiet stretches, growing shaking
// that climbs the ranges and falls back after the hold, clipped peaks,
// NaN samples and huge values.
AccelBatch batchNumber(int n) {
  AccelBatch b{};
  const double amplitude = n < 200 ? 1.5 : n < 420 ? 40.0 * (n - 199) : n < 520 ? 0.5 : n < 700 ? 2500.0 : 4.0;
  for (int axis = 0; axis < kAxes; ++axis) {
    for (int k = 0; k < kBatchSamples; ++k) {
      double v = amplitude * std::sin(0.37 * (5 * n + k) + axis);
      if (n % 97 == 13 && k == 2) v = std::numeric_limits<double>::quiet_NaN();
      if (n % 131 == 7 && axis == 1) v = 1e300;
      b[static_cast<std::size_t>(axis)][static_cast<std::size_t>(k)] = v;
    }
  }
  return b;
}

// The face kept up to date piece by piece, and the window's copy of it that
// only follows the changes, both equal a face painted from scratch: through
// many wraps of both graphs, range changes both ways, the minimum-range
// option, the caption cycle and ticks with nothing new. A wrong column
// stays on the face until it scrolls off (180 batches) or the range
// changes, so comparing on every third tick and at every range change
// finds any.
TEST(FaceComposer, StaysPixelIdenticalToAFullPaint) {
  for (const bool plainGaps : {false, true}) {
    const PixelBuffer sheet = plainGaps ? sheetWithPlainGaps() : texturedSheet();
    for (const bool minRange : {false, true}) {
      Feed feed;
      ViewerCore core(minRange);
      core.openBlock(feed.block.data());
      FaceComposer composer;
      PixelBuffer face, screen(kClientWidth, kClientHeight), want;
      std::vector<FaceChange> changes;
      std::vector<Rect> repaint;
      int batches = 0, intensities = 0, lastRange = core.rangeIndex();
      for (int t = 0; t < 2300; ++t) {
        // Batches on every other tick, intensity every fifth tick, and once
        // in a while a stretch with nothing at all.
        const bool quiet = t % 600 > 560;
        if (!quiet && t % 2 == 0) feed.batch(batchNumber(batches++));
        if (!quiet && t % 5 == 0) feed.intensity(static_cast<std::uint8_t>((intensities++ * 37) % 256));
        repaint.clear();
        core.tick(repaint);
        if (t == 1500 || t == 1900) core.toggleMinRange(repaint);
        changes.clear();
        composer.compose(core, sheet, face, changes);
        applyChanges(changes, face, screen);
        if (quiet && repaint.empty()) {
          ASSERT_TRUE(changes.empty()) << "nothing new, yet changes; tick " << t;
        }
        const bool rangeChanged = core.rangeIndex() != lastRange;
        lastRange = core.rangeIndex();
        if (t % 3 != 0 && !rangeChanged) continue;
        core.paint(sheet, want);
        const std::string context = std::string(plainGaps ? "plain gaps" : "textured gaps") + ", minRange " +
                                    std::to_string(minRange) + ", tick " + std::to_string(t) + ", range " +
                                    std::to_string(core.rangeIndex());
        ASSERT_EQ(firstDifference(face, want), "") << "face, " << context;
        ASSERT_EQ(firstDifference(screen, want), "") << "window copy, " << context;
      }
    }
  }
}

// With the scroll left to the window, the face lags behind in its graph
// areas, yet every pixel the window paints is current: when it paints after
// every item (the new edges only, no work for refresh), after every third
// (older edges have moved left, beyond the columns composed last), and when
// it is exposed and paints everything.
TEST(FaceComposer, ADeferredScrollStillGivesTheWindowAFullPaint) {
  for (const int paintEvery : {1, 3}) {
    const PixelBuffer sheet = sheetWithPlainGaps();
    Feed feed;
    ViewerCore core(false);
    core.openBlock(feed.block.data());
    FaceComposer composer;
    PixelBuffer face, want;
    LazyWindow window;
    std::vector<FaceChange> changes;
    std::vector<Rect> repaint;
    int batches = 0, intensities = 0;
    for (int t = 0; t < 1500; ++t) {
      if (t % 2 == 0) feed.batch(batchNumber(batches++));
      if (t % 5 == 0) feed.intensity(static_cast<std::uint8_t>((intensities++ * 37) % 256));
      repaint.clear();
      core.tick(repaint);
      if (t == 900) core.toggleMinRange(repaint);
      changes.clear();
      composer.compose(core, sheet, face, changes, true);
      window.follow(changes);
      if (t % paintEvery != 0) continue;
      if (t % 97 == 0) window.dirty.push_back(kClientRepaint);  // exposed
      window.paint(composer, core, face);
      core.paint(sheet, want);
      const std::string context = "painting every " + std::to_string(paintEvery) + ", tick " + std::to_string(t);
      ASSERT_EQ(firstDifference(window.screen, want), "") << "window, " << context;
    }
    composer.refresh(core, face, kClientRepaint);
    core.paint(sheet, want);
    EXPECT_EQ(firstDifference(face, want), "") << "face after a full refresh, painting every " << paintEvery;
  }
}

// A steady tick changes only the graphs' right edges and scrolls the rest:
// far fewer pixels than the face. With plain rows between the bands (the
// built-in sheet), the bands move as one area.
TEST(FaceComposer, ASteadyBatchScrollsAndRepaintsOnlyTheNewColumns) {
  for (const bool plainGaps : {false, true}) {
    const PixelBuffer sheet = plainGaps ? sheetWithPlainGaps() : texturedSheet();
    Feed feed;
    ViewerCore core(false);
    core.openBlock(feed.block.data());
    FaceComposer composer;
    PixelBuffer face;
    std::vector<FaceChange> changes;
    std::vector<Rect> repaint;
    composer.compose(core, sheet, face, changes);
    ASSERT_EQ(changes, (std::vector<FaceChange>{{kClientRepaint, 0}}));
    feed.batch(batchNumber(0));
    feed.intensity(40);
    core.tick(repaint);
    changes.clear();
    composer.compose(core, sheet, face, changes);
    const int fresh = 2 + FaceComposer::kRedrawColumns;
    std::vector<FaceChange> want{{kIntensityArea, 2}, {{394 - fresh, 12, 394, 100}, 0}};
    if (plainGaps) {
      want.push_back({kBandsArea, 2});
      want.push_back({{394 - fresh, 133, 394, 234}, 0});
    } else {
      for (const Rect& band : kBandAreas) want.push_back({band, 2});
      for (const Rect& band : kBandAreas) want.push_back({{394 - fresh, band.top, 394, band.bottom}, 0});
    }
    EXPECT_EQ(changes, want) << (plainGaps ? "plain gaps" : "textured gaps");
  }
}

}  // namespace
}  // namespace trv::viewer

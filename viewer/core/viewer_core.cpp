/*
 * Polls the shared block once per timer tick, feeds new intensity values and acceleration batches
 * into their traces, and collects the client rectangles that need repainting. Painting builds the
 * client buffer from the background sheet and the traces' strips: fixed sheet regions first, then
 * the caption sprite, the intensity window, the range label cells and the three resampled bands.
 * The paint steps are public so a caller can refresh only the parts a tick reported.
 */
#include "viewer/core/viewer_core.h"

#include "common/shared_gal_block.h"

namespace trv::viewer {

namespace {

// The three acceleration strips on the window: one 360 x 33 band each, with a
// label cell to the left (the last one a row taller, down to the separator).
struct AccelStripPlace {
  int top;          // first window row of the band
  int labelTop;     // first window row of the label cell
  int labelHeight;
};
// Band tops 133, 167 and 201 leave one sheet row (132, 166, 200) above each band as a separator;
// the last label cell is 35 rows so it ends at row 235 (exclusive), where the bottom sheet region
// starts.
constexpr std::array<AccelStripPlace, kAxes> kAccelPlaces{{{133, 132, 34}, {167, 166, 34}, {201, 200, 35}}};
constexpr int kGraphLeft = 34;
constexpr int kLabelLeft = 6;
constexpr int kLabelWidth = 28;
constexpr int kBandHeight = 33;
constexpr Point kIntensityWindow{34, 12};

// Sheet regions copied to the same place in the window: everything but the
// graph areas, the label column and the caption area.
constexpr std::array<Rect, 11> kSheetRegions{{
    {0, 0, 34, 100},
    {34, 0, 394, 12},
    {394, 0, 406, 100},
    {0, 100, 406, 132},
    {0, 132, 6, 235},
    {394, 132, 406, 235},
    {0, 235, 406, 405},
    {34, 132, 394, 133},  // strip separators
    {34, 166, 394, 167},
    {34, 200, 394, 201},
    {34, 234, 394, 235},
}};

}  // namespace

ViewerCore::ViewerCore(bool minRange) : accel_(minRange) {}

void ViewerCore::openBlock(std::byte* block) {
  block_ = block;
  // A null block only detaches; nothing is written.
  if (block_ == nullptr) return;
  gal::storeFlagPair(block_, gal::kIntensityBusy, 0x0001);  // busy 1, flag 0
  gal::storeByte(block_, gal::kIntensityValue, 30);         // intensity 0.0
}

void ViewerCore::tick(std::vector<Rect>& repaint) {
  // The caption advances even without a block, so it keeps cycling while both graphs are idle.
  if (caption_.step()) repaint.push_back(kCaptionRepaint);
  if (block_ == nullptr) return;
  pollIntensity(repaint);
  pollAccel(repaint);
}

void ViewerCore::pollIntensity(std::vector<Rect>& repaint) {
  if (!gal::itemWaiting(block_, gal::kIntensityBusy)) return;
  // The value is read and counted before its new bit is cleared.
  intensity_.consume(gal::loadByte(block_, gal::kIntensityValue));
  ++intensityItems_;
  gal::clearNewBit(block_, gal::kIntensityNew);
  repaint.push_back(kIntensityRepaint);
}

void ViewerCore::pollAccel(std::vector<Rect>& repaint) {
  if (!gal::itemWaiting(block_, gal::kAccelBusy)) return;
  AccelBatch batch{};
  // Each axis's samples lie as consecutive doubles from axisOffset(axis): sample k = 2 of axis 1
  // is read at axisOffset(1) + 16.
  for (int axis = 0; axis < kAxes; ++axis) {
    for (int k = 0; k < kBatchSamples; ++k) {
      batch[static_cast<std::size_t>(axis)][static_cast<std::size_t>(k)] =
          gal::loadDouble(block_, gal::axisOffset(axis) + static_cast<std::size_t>(k) * sizeof(double));
    }
  }
  accel_.consume(batch);
  ++accelBatches_;
  gal::clearNewBit(block_, gal::kAccelNew);
  repaint.push_back(kLabelRepaint);
  repaint.push_back(kGraphRepaint);
}

void ViewerCore::toggleMinRange(std::vector<Rect>& repaint) {
  accel_.setMinRange(!accel_.minRange());
  // The whole client area is queued, not only the label and graph rectangles.
  repaint.push_back(kClientRepaint);
}

void ViewerCore::paint(const PixelBuffer& sheet, PixelBuffer& client) const {
  // A client of any other size is replaced with a fresh black 406 x 262 buffer; one of the right
  // size is drawn over in place.
  if (client.width() != kClientWidth || client.height() != kClientHeight) {
    client = PixelBuffer(kClientWidth, kClientHeight);
  }
  // Order matters: the bottom sheet region covers the caption area, so the caption sprite must be
  // copied after it.
  paintSheetRegions(sheet, client);
  paintCaption(sheet, client);
  paintIntensity(client, 0, HistoryStrip::kVisibleColumns);
  paintLabels(sheet, client);
  paintBands(client, 0, HistoryStrip::kVisibleColumns);
}

void ViewerCore::paintSheetRegions(const PixelBuffer& sheet, PixelBuffer& client) const {
  for (const Rect& r : kSheetRegions) {
    // The last region reaches row 405, beyond the 262-row client; copyPixels clips it.
    copyPixels(client, r.left, r.top, r.width(), r.height(), sheet, r.left, r.top);
  }
}

void ViewerCore::paintCaption(const PixelBuffer& sheet, PixelBuffer& client) const {
  // The sprite's sheet row depends on the caption state; its sheet column equals its window x
  // (150).
  copyPixels(client, CaptionCycle::kWindowPosition.x, CaptionCycle::kWindowPosition.y, CaptionCycle::kSpriteWidth,
             CaptionCycle::kSpriteHeight, sheet, CaptionCycle::kSpriteColumn,
             CaptionCycle::spriteRow(caption_.state()));
}

void ViewerCore::paintIntensity(PixelBuffer& client, int firstColumn, int columns) const {
  // Window column firstColumn shows strip column intensity_.column() + firstColumn, so a partial
  // repaint of graph columns 100..159 copies the same pixels a full repaint puts there.
  copyPixels(client, kIntensityWindow.x + firstColumn, kIntensityWindow.y, columns, IntensityTrace::kUsedRows,
             intensity_.strip(), intensity_.column() + firstColumn, 0);
}

void ViewerCore::paintLabels(const PixelBuffer& sheet, PixelBuffer& client) const {
  const AccelRange& range = accelRangeRow(accel_.rangeIndex());
  // All three label places show the same sheet cell, picked by the current range row.
  for (const AccelStripPlace& place : kAccelPlaces) {
    copyPixels(client, kLabelLeft, place.labelTop, kLabelWidth, place.labelHeight, sheet, range.labelCell.x,
               range.labelCell.y);
  }
}

void ViewerCore::paintBands(PixelBuffer& client, int firstColumn, int columns) const {
  // The horizontal scale is 1:1, so any run of columns resamples exactly as
  // it does within the whole band.
  const AccelRange& range = accelRangeRow(accel_.rangeIndex());
  const int left = accel_.column() + firstColumn;
  for (int axis = 0; axis < kAxes; ++axis) {
    const AccelStripPlace& place = kAccelPlaces[static_cast<std::size_t>(axis)];
    // Only rows firstRow .. firstRow + rowCount of the strip are shown, resampled to 33 window
    // rows; the width stays `columns`, so each window column averages only its own strip column.
    const Rect source{left, range.firstRow, left + columns, range.firstRow + range.rowCount};
    const Rect target{kGraphLeft + firstColumn, place.top, kGraphLeft + firstColumn + columns, place.top + kBandHeight};
    stretchPixels(client, target, accel_.strip(range.scaleSet, axis), source);
  }
}

}  // namespace trv::viewer
